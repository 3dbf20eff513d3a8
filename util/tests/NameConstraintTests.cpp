// Name constraints over decoded names: which name lies inside which subtree,
// the decision over a chain, and the readers of the alternative-name and
// name-constraint extensions.

#include <gtest/gtest.h>

#include "VostrelUtil/NameConstraints.h"

#include "NameDer.h"

#include <cwctype>
#include <regex>
#include <string>
#include <vector>

using namespace VostrelUtil;
using namespace nameder;

namespace {

constexpr char kO[] = "2.5.4.10";
constexpr char kCN[] = "2.5.4.3";
constexpr char kOU[] = "2.5.4.11";
constexpr char kEmail[] = "1.2.840.113549.1.9.1";

// One attribute per RDN, most general first.
GeneralName Dn(std::vector<std::pair<const char*, const wchar_t*>> rdns) {
    GeneralName name;
    name.form = NameForm::Directory;
    for (const auto& [oid, value] : rdns) name.directory.push_back({{oid, value}});
    return name;
}

// Several attributes per RDN, most general RDN first.
GeneralName DnOfRdns(std::vector<std::vector<std::pair<const char*, const wchar_t*>>> rdns) {
    GeneralName name;
    name.form = NameForm::Directory;
    for (const auto& rdn : rdns) {
        name.directory.emplace_back();
        for (const auto& [oid, value] : rdn) name.directory.back().push_back({oid, value});
    }
    return name;
}

GeneralName Text(NameForm form, const wchar_t* text) {
    GeneralName name;
    name.form = form;
    name.text = text;
    return name;
}

GeneralName Ip(std::vector<BYTE> bytes) {
    GeneralName name;
    name.form = NameForm::IpAddress;
    name.address = std::move(bytes);
    return name;
}

GeneralName Form(NameForm form) {
    GeneralName name;
    name.form = form;
    return name;
}

}  // namespace

TEST(NameConstraints, NamesLieInsideASubtreeOnlyOfTheirOwnForm) {
    const GeneralName other = Dn({{kO, L"Other Org"}});
    const GeneralName maker = Dn({{kO, L"Kelmar Verozaru Inc."}, {kCN, L"Kelmar Verozaru Inc."}});
    const struct {
        const char* what;
        GeneralName name;
        GeneralName base;
        bool inside;
    } cases[] = {
        // Directory names: the base's RDNs begin the name.
        {"the base itself", other, other, true},
        {"a name below the base", Dn({{kO, L"Other Org"}, {kCN, L"Tools"}}), other, true},
        {"the maker's name after the base's",
         Dn({{kO, L"Other Org"}, {kO, L"Kelmar Verozaru Inc."}, {kCN, L"Kelmar Verozaru Inc."}}),
         other, true},
        {"another organisation", maker, other, false},
        {"the base's name not first", Dn({{kCN, L"Tools"}, {kO, L"Other Org"}}), other, false},
        {"a name shorter than the base", other, Dn({{kO, L"Other Org"}, {kCN, L"Tools"}}), false},
        {"case and blanks do not count", Dn({{kO, L"  OTHER   org "}}), other, true},
        {"another attribute type", Dn({{kCN, L"Other Org"}}), other, false},
        {"an empty base holds every name", maker, Dn({}), true},
        {"one letter more", Dn({{kO, L"Other Orgs"}}), other, false},
        // An RDN of several attributes equals only an RDN of the same set.
        {"an RDN of two attributes against the base's one of the first",
         DnOfRdns({{{kCN, L"x"}, {kOU, L"other"}}}), Dn({{kCN, L"x"}}), false},
        {"an RDN of one attribute against the base's of two",
         Dn({{kCN, L"x"}}), DnOfRdns({{{kCN, L"x"}, {kOU, L"other"}}}), false},
        {"the same two attributes in another order, a name below",
         DnOfRdns({{{kOU, L"OTHER"}, {kCN, L"x"}}, {{kCN, L"y"}}}),
         DnOfRdns({{{kCN, L"x"}, {kOU, L"other"}}}), true},
        {"two attributes, the second another value",
         DnOfRdns({{{kCN, L"x"}, {kOU, L"another"}}}),
         DnOfRdns({{{kCN, L"x"}, {kOU, L"other"}}}), false},
        {"two attributes, the first another value",
         DnOfRdns({{{kCN, L"y"}, {kOU, L"other"}}}),
         DnOfRdns({{{kCN, L"x"}, {kOU, L"other"}}}), false},
        // DNS names.
        {"DNS: the domain", Text(NameForm::Dns, L"kelmar-verozaru.test"),
         Text(NameForm::Dns, L"kelmar-verozaru.test"), true},
        {"DNS: a host below", Text(NameForm::Dns, L"Build.Kelmar-Verozaru.TEST"),
         Text(NameForm::Dns, L"kelmar-verozaru.test"), true},
        {"DNS: a longer label is no host below", Text(NameForm::Dns, L"evilkelmar-verozaru.test"),
         Text(NameForm::Dns, L"kelmar-verozaru.test"), false},
        {"DNS: another domain", Text(NameForm::Dns, L"kelmar-verozaru.example"),
         Text(NameForm::Dns, L"kelmar-verozaru.test"), false},
        {"DNS: a leading dot holds only hosts below", Text(NameForm::Dns, L"kelmar-verozaru.test"),
         Text(NameForm::Dns, L".kelmar-verozaru.test"), false},
        {"DNS: below a leading dot", Text(NameForm::Dns, L"a.kelmar-verozaru.test"),
         Text(NameForm::Dns, L".kelmar-verozaru.test"), true},
        {"DNS: an empty base", Text(NameForm::Dns, L"anything.example"), Text(NameForm::Dns, L""),
         true},
        // Mailboxes.
        {"mail: the host", Text(NameForm::Rfc822, L"codesign@kelmar-verozaru.test"),
         Text(NameForm::Rfc822, L"kelmar-verozaru.test"), true},
        {"mail: a host below is not the host", Text(NameForm::Rfc822, L"a@b.kelmar-verozaru.test"),
         Text(NameForm::Rfc822, L"kelmar-verozaru.test"), false},
        {"mail: below a leading dot", Text(NameForm::Rfc822, L"a@b.kelmar-verozaru.test"),
         Text(NameForm::Rfc822, L".kelmar-verozaru.test"), true},
        {"mail: one mailbox", Text(NameForm::Rfc822, L"codesign@KELMAR-verozaru.test"),
         Text(NameForm::Rfc822, L"codesign@kelmar-verozaru.test"), true},
        {"mail: the local part keeps its case",
         Text(NameForm::Rfc822, L"CodeSign@kelmar-verozaru.test"),
         Text(NameForm::Rfc822, L"codesign@kelmar-verozaru.test"), false},
        {"mail: another mailbox", Text(NameForm::Rfc822, L"sales@kelmar-verozaru.test"),
         Text(NameForm::Rfc822, L"codesign@kelmar-verozaru.test"), false},
        {"mail: another host", Text(NameForm::Rfc822, L"codesign@kelmar-verozaru.example"),
         Text(NameForm::Rfc822, L"kelmar-verozaru.test"), false},
        {"mail: no host at all", Text(NameForm::Rfc822, L"codesign"),
         Text(NameForm::Rfc822, L"kelmar-verozaru.test"), false},
        // URIs: their host.
        {"URI: a host below", Text(NameForm::Uri, L"https://www.kelmar-verozaru.test/tools"),
         Text(NameForm::Uri, L".kelmar-verozaru.test"), true},
        {"URI: user and port", Text(NameForm::Uri, L"https://me@kelmar-verozaru.test:8443/x"),
         Text(NameForm::Uri, L"kelmar-verozaru.test"), true},
        {"URI: another host", Text(NameForm::Uri, L"https://kelmar-verozaru.example/tools"),
         Text(NameForm::Uri, L".kelmar-verozaru.test"), false},
        {"URI: the domain's name hidden in the user part",
         Text(NameForm::Uri, L"https://kelmar-verozaru.test@evil.example/"),
         Text(NameForm::Uri, L"kelmar-verozaru.test"), false},
        {"URI: no host", Text(NameForm::Uri, L"urn:kelmar-verozaru.test"),
         Text(NameForm::Uri, L"kelmar-verozaru.test"), false},
        // Addresses.
        {"IP: inside the network", Ip({192, 0, 2, 7}), Ip({192, 0, 2, 0, 255, 255, 255, 0}), true},
        {"IP: outside it", Ip({192, 0, 3, 7}), Ip({192, 0, 2, 0, 255, 255, 255, 0}), false},
        {"IP: another family", Ip({192, 0, 2, 7}), Ip(std::vector<BYTE>(32, 0)), false},
        // Forms not checked, and forms that differ.
        {"a registered id", Form(NameForm::RegisteredId), Form(NameForm::RegisteredId), false},
        {"an other name", Form(NameForm::Other), Form(NameForm::Other), false},
        {"a DNS name under a directory base", Text(NameForm::Dns, L"Other Org"), other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NameWithinSubtree(c.name, c.base), c.inside);
    }
}

// A URI constraint is matched against the URI's host alone (RFC 5280
// 4.2.1.10, RFC 3986 3.2): without a leading dot it names one host (not the
// hosts below it, as a DNS constraint would), with one the hosts below it
// (not its own).
TEST(NameConstraints, AUriConstraintNamesOneHostOrTheHostsBelowADot) {
    const GeneralName host = Text(NameForm::Uri, L"example.com");
    const GeneralName below = Text(NameForm::Uri, L".example.com");
    const struct {
        const wchar_t* uri;
        bool inHost;   // inside "example.com"
        bool inBelow;  // inside ".example.com"
    } cases[] = {
        {L"http://example.com/x", true, false},
        {L"http://sub.example.com/x", false, true},
        {L"http://deep.sub.example.com/", false, true},
        {L"http://evilexample.com/", false, false},
        {L"http://example.com.evil.test/", false, false},
        {L"HTTP://EXAMPLE.Com", true, false},
        {L"https://Sub.EXAMPLE.com:443/x", false, true},
        {L"http://example.com:8080/x", true, false},
        {L"http://example.com:/x", true, false},
        {L"http://example.com?q=sub.example.com", true, false},
        {L"http://example.com#frag", true, false},
        {L"http://example.com./", true, false},
        // User information is no part of the host.
        {L"http://user@example.com/", true, false},
        {L"http://user:secret@sub.example.com/", false, true},
        {L"http://example.com@evil.test/", false, false},
        {L"http://sub.example.com@example.com/", true, false},
        // An IPv6 literal is no domain name.
        {L"http://[2001:db8::1]/", false, false},
        {L"http://[2001:db8::1]:8080/", false, false},
        // A port that is no number, and no host at all.
        {L"http://example.com:http/", false, false},
        {L"urn:example.com", false, false},
        {L"mailto:a@example.com", false, false},
        {L"file:///example.com/x", false, false},
        {L"http:///x", false, false},
        {L"http://user@/x", false, false},
        {L"http://[2001:db8::1/", false, false},
        {L"http://a@b@example.com/", false, false},
        {L"http://ex%61mple.com/", false, false},
        {L"//example.com/x", false, false},
        // An authority that does not match the grammar names no host, not
        // the one a lenient reader finds after an "@" or inside brackets.
        {L"http://evil.test\\@example.com/", false, false},
        {L"http://a@b@x.example.com/", false, false},
        {L"http://[example.com]/", false, false},
        {L"http://[sub.example.com]/", false, false},
        // A future address spelled like a host below the base is an address,
        // brackets and all, and no domain name.
        {L"http://[v1.sub.example.com]/", false, false},
        // An escape in the user information needs two hexadecimal digits.
        {L"http://u%4g@example.com/", false, false},
        {L"1http://example.com/", false, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.uri)));
        EXPECT_EQ(NameWithinSubtree(Text(NameForm::Uri, c.uri), host), c.inHost);
        EXPECT_EQ(NameWithinSubtree(Text(NameForm::Uri, c.uri), below), c.inBelow);
        // An empty base holds no URI.
        EXPECT_FALSE(NameWithinSubtree(Text(NameForm::Uri, c.uri), Text(NameForm::Uri, L"")));
    }
    EXPECT_TRUE(NameMatchable(Text(NameForm::Uri, L"http://user@[2001:db8::1]:8/")));
    EXPECT_TRUE(NameMatchable(Text(NameForm::Uri, L"ftp+x.y-z://example.com")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Uri, L"urn:example.com")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Uri, L"http://ex%61mple.com/")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Uri, L"http://[example.com]/")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Uri, L"http://evil.test\\@example.com/")));
    EXPECT_TRUE(NameMatchable(Text(NameForm::Uri, L"http://[v1.x:y]/")));
    EXPECT_TRUE(NameMatchable(Text(NameForm::Uri, L"http://%41:b@example.com/")));
    EXPECT_TRUE(NameMatchable(Text(NameForm::Uri, L"http://[v1.sub.example.com]/")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Uri, L"http://u%4g@example.com/")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Uri, L"http://[1:2:3:4::5:6:7:8]/")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Uri, L"http://[v.x]/")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Uri, L"http://[::1.2.3.04]/")));
    // Mail and DNS names are read by their grammars too.
    EXPECT_TRUE(NameMatchable(Text(NameForm::Dns, L"*.Example.com.")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Dns, L"")));
    EXPECT_TRUE(NameMatchable(Text(NameForm::Rfc822, L"\"a@b\"@example.com")));
    EXPECT_FALSE(NameMatchable(Text(NameForm::Rfc822, L"no host")));
}

namespace {

CertificateNames Named(std::vector<std::pair<const char*, const wchar_t*>> subject,
                       std::vector<GeneralName> altNames = {}) {
    CertificateNames names;
    names.subject = Dn(std::move(subject)).directory;
    names.altNames = std::move(altNames);
    return names;
}

CertificateNames Constrains(std::vector<GeneralName> permitted, std::vector<GeneralName> excluded,
                            bool critical = true, bool uncheckable = false) {
    CertificateNames names = Named({{kCN, L"Vostrel Test Authority"}});
    names.constraints.present = true;
    names.constraints.critical = critical;
    names.constraints.permitted = std::move(permitted);
    names.constraints.excluded = std::move(excluded);
    names.constraints.uncheckable = uncheckable;
    return names;
}

template <typename F>
CertificateNames With(CertificateNames names, F change) {
    change(names);
    return names;
}

}  // namespace

// Leaf first, the root last.
TEST(NameConstraints, EveryCertificateKeepsToTheConstraintsOfEveryIssuerAboveIt) {
    const CertificateNames root = Named({{kCN, L"Vostrel Test Root"}});
    const CertificateNames authority = Named({{kCN, L"Vostrel Test Authority"}});
    const GeneralName other = Dn({{kO, L"Other Org"}});
    const GeneralName makerOrg = Dn({{kO, L"Kelmar Verozaru Inc."}});
    const CertificateNames maker = Named({{kO, L"Kelmar Verozaru Inc."}, {kCN, L"Kelmar"}});
    const CertificateNames inside = Named({{kO, L"Other Org"}, {kCN, L"Tools"}});
    const CertificateNames makerAfter =
        Named({{kO, L"Other Org"}, {kO, L"Kelmar Verozaru Inc."}, {kCN, L"Kelmar"}});
    CertificateNames multiValued;
    multiValued.subject = DnOfRdns({{{kCN, L"x"}, {kOU, L"other"}}}).directory;
    const CertificateNames permitsOther = Constrains({other}, {});
    const CertificateNames excludesMaker = Constrains({}, {makerOrg});
    const GeneralName domain = Text(NameForm::Dns, L"kelmar-verozaru.test");
    const CertificateNames permitsDomain = Constrains({domain}, {});
    struct Case {
        const char* what;
        std::vector<CertificateNames> chain;
        LONG expected;
    } cases[] = {
        {"no constraints", {maker, authority, root}, 0},
        {"inside the permitted subtree", {inside, permitsOther, root}, 0},
        {"the maker's name after the permitted one", {makerAfter, permitsOther, root}, 0},
        {"outside the permitted subtree", {maker, permitsOther, root}, kTrustInvalidName},
        {"inside the excluded subtree", {maker, excludesMaker, root}, kTrustInvalidName},
        {"outside the excluded subtree", {inside, excludesMaker, root}, 0},
        // CN=x+OU=other under a subtree of CN=x: outside it, both ways.
        {"an RDN of two attributes under a permitted RDN of one",
         {multiValued, Constrains({Dn({{kCN, L"x"}})}, {}), root},
         kTrustInvalidName},
        {"an RDN of two attributes under an excluded RDN of one",
         {multiValued, Constrains({}, {Dn({{kCN, L"x"}})}), root},
         0},
        {"the root's constraints hold too", {maker, authority, permitsOther}, kTrustInvalidName},
        {"an issuer's constraints hold for the authority below it",
         {inside, authority, permitsOther},
         kTrustInvalidName},
        {"an authority's own constraints do not hold for itself", {inside, permitsOther}, 0},
        {"a self-issued authority below is passed over",
         {inside, With(authority, [](auto& n) { n.selfIssued = true; }), permitsOther, root},
         0},
        {"a self-issued leaf is not",
         {With(maker, [](auto& n) { n.selfIssued = true; }), permitsOther, root},
         kTrustInvalidName},
        {"a leaf's constraints restrict nothing",
         {With(maker, [&](auto& n) { n.constraints = permitsOther.constraints; }), authority, root},
         0},
        // Forms: a constraint of one form leaves names of the others free.
        {"a DNS constraint leaves the subject free",
         {Named({{kO, L"Kelmar Verozaru Inc."}},
                {Text(NameForm::Dns, L"build.kelmar-verozaru.test")}),
          permitsDomain, root},
         0},
        {"an alternative DNS name outside",
         {Named({{kO, L"Kelmar Verozaru Inc."}}, {Text(NameForm::Dns, L"kelmar.example")}),
          permitsDomain, root},
         kTrustInvalidName},
        {"one of two alternative names outside",
         {Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"kelmar-verozaru.test"),
                                Text(NameForm::Dns, L"kelmar.example")}),
          permitsDomain, root},
         kTrustInvalidName},
        {"a directory name among the alternative names",
         {Named({}, {Dn({{kO, L"Kelmar Verozaru Inc."}})}), permitsOther, root},
         kTrustInvalidName},
        {"an empty subject has no directory name", {Named({}), permitsOther, root}, 0},
        {"the subject's e-mail address is a mailbox",
         {Named({{kCN, L"x"}, {kEmail, L"codesign@kelmar-verozaru.example"}}),
          Constrains({Text(NameForm::Rfc822, L"kelmar-verozaru.test")}, {}), root},
         kTrustInvalidName},
        {"the subject's e-mail address inside",
         {Named({{kCN, L"x"}, {kEmail, L"codesign@kelmar-verozaru.test"}}),
          Constrains({Text(NameForm::Rfc822, L"kelmar-verozaru.test")}, {}), root},
         0},
        {"an excluded URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"https://www.kelmar-verozaru.test/")}),
          Constrains({}, {Text(NameForm::Uri, L".kelmar-verozaru.test")}), root},
         kTrustInvalidName},
        {"a URI without host under a permitted URI",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"urn:x")}),
          Constrains({Text(NameForm::Uri, L"kelmar-verozaru.test")}, {}), root},
         kTrustInvalidName},
        // A URI constraint without a leading dot names one host, both ways.
        {"a host below a permitted URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://sub.example.com/x")}),
          Constrains({Text(NameForm::Uri, L"example.com")}, {}), root},
         kTrustInvalidName},
        {"the permitted URI host itself",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://example.com/x")}),
          Constrains({Text(NameForm::Uri, L"example.com")}, {}), root},
         0},
        {"a host below an excluded URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://sub.example.com/x")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         0},
        {"the excluded URI host itself, behind user information and a port",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://u:p@EXAMPLE.com:8/x")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         kTrustInvalidName},
        {"a URI without host under an excluded URI",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"urn:x")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         kTrustInvalidName},
        {"a URI without host under constraints of other forms",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"urn:x")}),
          Constrains({Text(NameForm::Dns, L"example.com")}, {}), root},
         0},
        // An authority outside the grammar names no host: refused by a URI
        // constraint of either kind, whatever host a lenient reader finds.
        {"a backslash before the '@' of a permitted host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://evil.test\\@example.com/")}),
          Constrains({Text(NameForm::Uri, L"example.com")}, {}), root},
         kTrustInvalidName},
        {"a second '@' before a host below a permitted base",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://a@b@x.example.com/")}),
          Constrains({Text(NameForm::Uri, L".example.com")}, {}), root},
         kTrustInvalidName},
        {"brackets around a permitted name that is no address",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://[example.com]/")}),
          Constrains({Text(NameForm::Uri, L"example.com")}, {}), root},
         kTrustInvalidName},
        {"brackets around the excluded name, no address",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://[example.com]/")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         kTrustInvalidName},
        {"an empty host under an excluded URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http:///x")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         kTrustInvalidName},
        {"an empty host after user information and before a port, under excluded ones",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://u@:8/x")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com"), Text(NameForm::Uri, L".test")}),
          root},
         kTrustInvalidName},
        {"an IPv6 literal under an excluded URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://[2001:db8::1]/")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         0},
        {"a future address spelled like a host below an excluded URI base",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://[v1.sub.example.com]/")}),
          Constrains({}, {Text(NameForm::Uri, L".example.com")}), root},
         0},
        {"the same under a permitted one",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://[v1.sub.example.com]/")}),
          Constrains({Text(NameForm::Uri, L".example.com")}, {}), root},
         kTrustInvalidName},
        // Brackets around what is no address: nine groups with a "::", a
        // future address without its version, an octet with a leading zero.
        {"an IPv6 literal of nine groups under an excluded URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://[1:2:3:4::5:6:7:8]/")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         kTrustInvalidName},
        {"a future address without a version under an excluded URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://[v.x]/")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         kTrustInvalidName},
        {"an IPv4 octet with a leading zero under an excluded URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://[::1.2.3.04]/")}),
          Constrains({}, {Text(NameForm::Uri, L"example.com")}), root},
         kTrustInvalidName},
        {"a bad escape in the user information under a permitted URI host",
         {Named({{kCN, L"x"}}, {Text(NameForm::Uri, L"http://u%4g@example.com/")}),
          Constrains({Text(NameForm::Uri, L"example.com")}, {}), root},
         kTrustInvalidName},
        // A form nobody checks here.
        {"a critical constraint not checked refuses",
         {inside, Constrains({}, {}, true, true), root},
         kTrustInvalidName},
        {"a non-critical one is passed over", {inside, Constrains({}, {}, false, true), root}, 0},
        {"nothing to judge", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckChainNames(c.chain), c.expected);
    }
}

namespace {

GeneralName TextOf(NameForm form, std::wstring text) {
    GeneralName name;
    name.form = form;
    name.text = std::move(text);
    return name;
}

// Asks the product about a sample a grammar table's own pattern reads (or
// not): one it reads can be matched and is free under an excluded constraint
// of another host; one it does not is refused there. For mail also as the
// subject's e-mail address.
void ExpectProductReads(NameForm form, const std::wstring& sample, bool reads) {
    SCOPED_TRACE(testing::PrintToString(sample) + (reads ? " reads" : " reads as nothing"));
    const CertificateNames root = Named({{kCN, L"Vostrel Test Root"}});
    const CertificateNames elsewhere = Constrains({}, {TextOf(form, L"evil.test")});
    EXPECT_EQ(NameMatchable(TextOf(form, sample)), reads);
    std::vector<CertificateNames> leaves = {Named({{kCN, L"x"}}, {TextOf(form, sample)})};
    if (form == NameForm::Rfc822) {
        leaves.emplace_back();
        leaves.back().subject = {{{kCN, L"x"}}, {{kEmail, sample}}};
    }
    for (const CertificateNames& leaf : leaves)
        EXPECT_EQ(CheckChainNames({leaf, elsewhere, root}), reads ? 0 : kTrustInvalidName);
}

}  // namespace

// Mail and DNS names are read by their grammars as URIs are: a mailbox is a
// local part, "@" and a host name, a DNS name a host name; one that is
// neither names nothing a constraint can be compared with and is refused by
// every constraint of its form, permitted or excluded, whatever a lenient
// reader (one that takes the text after the last "@", or stops at a NUL)
// would compare. The DNS root's dot names the same host in every form.
TEST(NameConstraints, MailAndDnsNamesAreReadByTheirGrammars) {
    const CertificateNames root = Named({{kCN, L"Vostrel Test Root"}});
    const GeneralName mailHost = Text(NameForm::Rfc822, L"example.com");
    const GeneralName mailBelow = Text(NameForm::Rfc822, L".example.com");
    const GeneralName dnsHost = Text(NameForm::Dns, L"example.com");
    auto mail = [](const wchar_t* text) { return Text(NameForm::Rfc822, text); };
    auto subjectMail = [](std::wstring text) {
        CertificateNames names;
        names.subject = {{{kO, L"Kelmar Verozaru Inc."}}, {{kEmail, text}}};
        return names;
    };
    const std::wstring nul(1, L'\0');
    struct Case {
        const char* what;
        CertificateNames leaf;
        std::vector<GeneralName> permitted, excluded;
        LONG expected;
    } cases[] = {
        // No local part, no "@": no mailbox.
        {"no local part under an excluded host",
         Named({{kCN, L"x"}}, {mail(L"@example.com")}),
         {},
         {mailHost},
         kTrustInvalidName},
        {"no local part, letters of another case",
         Named({{kCN, L"x"}}, {mail(L"@EXAMPLE.Com")}),
         {},
         {mailHost},
         kTrustInvalidName},
        {"no local part below an excluded domain",
         Named({{kCN, L"x"}}, {mail(L"@sub.example.com")}),
         {},
         {mailBelow},
         kTrustInvalidName},
        {"no local part in the subject's e-mail address, no alternative name",
         subjectMail(L"@example.com"),
         {},
         {mailHost},
         kTrustInvalidName},
        {"no local part beside a mailbox outside the excluded host",
         Named({{kCN, L"x"}}, {mail(L"user@evil.test"), mail(L"@example.com")}),
         {},
         {mailHost},
         kTrustInvalidName},
        {"no local part under a permitted host",
         Named({{kCN, L"x"}}, {mail(L"@example.com")}),
         {mailHost},
         {},
         kTrustInvalidName},
        {"a bare host under the excluded host",
         Named({{kCN, L"x"}}, {mail(L"example.com")}),
         {},
         {mailHost},
         kTrustInvalidName},
        {"a bare host under the permitted host",
         Named({{kCN, L"x"}}, {mail(L"example.com")}),
         {mailHost},
         {},
         kTrustInvalidName},
        {"a second unquoted '@'",
         Named({{kCN, L"x"}}, {mail(L"a@b@example.com")}),
         {mailHost},
         {},
         kTrustInvalidName},
        {"an escape that takes the closing quote",
         Named({{kCN, L"x"}}, {mail(L"\"a\\\"@example.com")}),
         {mailHost},
         {},
         kTrustInvalidName},
        // A wildcard host names no mailbox, below a permitted domain or
        // beside an excluded host.
        {"a wildcard host below the permitted domain",
         Named({{kCN, L"x"}}, {mail(L"user@*.example.com")}),
         {mailBelow},
         {},
         kTrustInvalidName},
        {"a wildcard host beside the excluded host",
         Named({{kCN, L"x"}}, {mail(L"user@*.example.com")}),
         {},
         {mailHost},
         kTrustInvalidName},
        // The root's dot: the same host.
        {"the excluded host with the root's dot",
         Named({{kCN, L"x"}}, {mail(L"user@example.com.")}),
         {},
         {mailHost},
         kTrustInvalidName},
        {"the permitted host with the root's dot",
         Named({{kCN, L"x"}}, {mail(L"user@Example.COM.")}),
         {mailHost},
         {},
         0},
        {"the excluded mailbox with the root's dot",
         Named({{kCN, L"x"}}, {mail(L"user@example.com.")}),
         {},
         {Text(NameForm::Rfc822, L"user@example.com")},
         kTrustInvalidName},
        {"the permitted host written with the root's dot",
         Named({{kCN, L"x"}}, {mail(L"codesign@Kelmar-Verozaru.test")}),
         {Text(NameForm::Rfc822, L"kelmar-verozaru.test.")},
         {},
         0},
        {"the excluded host written with the root's dot",
         Named({{kCN, L"x"}}, {mail(L"codesign@kelmar-verozaru.test")}),
         {},
         {Text(NameForm::Rfc822, L"kelmar-verozaru.test.")},
         kTrustInvalidName},
        {"two dots are no host",
         Named({{kCN, L"x"}}, {mail(L"user@example.com..")}),
         {mailHost},
         {},
         kTrustInvalidName},
        // Hosts that are no host names.
        {"a blank after the excluded host",
         Named({{kCN, L"x"}}, {mail(L"user@example.com ")}),
         {},
         {mailHost},
         kTrustInvalidName},
        {"a NUL after the excluded host in the subject's e-mail address",
         subjectMail(L"user@example.com" + nul + L"x"),
         {},
         {mailHost},
         kTrustInvalidName},
        {"an address literal",
         Named({{kCN, L"x"}}, {mail(L"user@[192.0.2.1]")}),
         {},
         {mailHost},
         kTrustInvalidName},
        // What is read rightly stays: local parts as written, quoted ones,
        // hosts without case.
        {"a quoted local part holding '@' under the permitted host",
         Named({{kCN, L"x"}}, {mail(L"\"evil.test@x\"@example.com")}),
         {mailHost},
         {},
         0},
        {"a quoted local part under the excluded host",
         Named({{kCN, L"x"}}, {mail(L"\"a b\"@EXAMPLE.com")}),
         {},
         {mailHost},
         kTrustInvalidName},
        {"a mailbox outside the excluded host",
         Named({{kCN, L"x"}}, {mail(L"user@evil.test")}),
         {},
         {mailHost},
         0},
        {"the local part's case under an excluded mailbox",
         Named({{kCN, L"x"}}, {mail(L"User@example.com")}),
         {},
         {Text(NameForm::Rfc822, L"user@example.com")},
         0},
        {"no mailbox under constraints of another form",
         Named({{kCN, L"x"}}, {mail(L"@example.com")}),
         {dnsHost},
         {},
         0},
        // DNS names that are no host names.
        {"a NUL before a host below the permitted DNS domain",
         Named({{kCN, L"x"}}, {TextOf(NameForm::Dns, L"evil.test" + nul + L".example.com")}),
         {dnsHost},
         {},
         kTrustInvalidName},
        {"a NUL after the excluded DNS domain",
         Named({{kCN, L"x"}}, {TextOf(NameForm::Dns, L"example.com" + nul)}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"a port after the excluded DNS domain",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"example.com:443")}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"a path after it",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"example.com/x")}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"a backslash after it",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"example.com\\")}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"a blank inside it",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"www.example .com")}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"a blank before it",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L" example.com")}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"an empty DNS name under an excluded domain",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"")}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"an empty label",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"www..example.com")}),
         {dnsHost},
         {},
         kTrustInvalidName},
        // DNS names read rightly today.
        {"a wildcard below the permitted domain",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"*.Example.com")}),
         {dnsHost},
         {},
         0},
        {"a wildcard below the excluded domain",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"*.example.com")}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"the excluded domain with the root's dot",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"EXAMPLE.com.")}),
         {},
         {dnsHost},
         kTrustInvalidName},
        {"an underscore and a hyphen outside the excluded domain",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"_x.my-example.com")}),
         {},
         {dnsHost},
         0},
        {"no host name under constraints of another form",
         Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"example.com:443")}),
         {},
         {mailHost},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckChainNames({c.leaf, Constrains(c.permitted, c.excluded), root}), c.expected);
    }
}

// A constraint's base is one of its form's bases or none. A base of no form
// (for mail: no local part before "@", a blank, a NUL, a wildcard, an empty
// label, an empty base, an address literal, a port; for DNS and URI: a base
// that is no host name) cannot be honoured as written, and the decision fails
// closed, never open: permitted, such a base holds no name; excluded, it bars
// every name of its form, inside what it seems to say or not. Names of other
// forms stay free, an empty DNS base holds every DNS name, a leading "."
// stays the domain form and the root's dot names the same host.
TEST(NameConstraints, ABaseOfNoFormHoldsNoNameAndBarsEveryNameOfItsForm) {
    const CertificateNames root = Named({{kCN, L"Vostrel Test Root"}});
    const std::wstring nul(1, L'\0');
    const struct {
        NameForm form;
        std::wstring inside, outside;  // a name inside what the bases seem to say, one outside
        GeneralName otherForm;         // a name of another form
        std::vector<std::wstring> noForm, forms;
    } cases[] = {
        {NameForm::Rfc822,
         L"user@example.com",
         L"user@evil.test",
         Text(NameForm::Dns, L"www.example.com"),
         {L"@example.com", L"@EXAMPLE.Com", L"@", L"", L" example.com", L"example.com ",
          L"example.com" + nul, L"user@example.com" + nul, L"*.example.com", L"user@*.example.com",
          L".", L"..example.com", L"example..com", L"example.com..", L"user@", L"@.example.com",
          L"\"a\\\"@example.com", L"a b@example.com", L"user@[192.0.2.1]", L"example.com:25"},
         {L"example.com", L"Example.COM.", L".example.com", L".example.com.", L"user@example.com",
          L"\"a b\"@example.com", L"_dmarc.example.com"}},
        {NameForm::Dns,
         L"www.example.com",
         L"www.evil.test",
         Text(NameForm::Rfc822, L"user@example.com"),
         {L" example.com", L"example.com ", L"example.com" + nul, L"*.example.com", L"*", L".",
          L"..example.com", L"example..com", L"example.com..", L"example.com:443", L"example.com/x",
          L"user@example.com"},
         {L"example.com", L"example.com.", L".example.com", L"_srv.Example.com"}},
        {NameForm::Uri,
         L"http://www.example.com/",
         L"http://www.evil.test/",
         Text(NameForm::Dns, L"www.example.com"),
         {L"", L" example.com", L".example.com ", L"example.com" + nul, L"*.example.com", L".",
          L"..example.com", L"example..com", L"example.com..", L"example.com:80",
          L"http://www.example.com/", L"[2001:db8::1]", L"user@www.example.com"},
         {L"www.example.com", L"www.example.com.", L".example.com", L"192.0.2.1"}},
    };
    for (const auto& c : cases) {
        const CertificateNames inside = Named({{kCN, L"x"}}, {TextOf(c.form, c.inside)});
        const CertificateNames outside = Named({{kCN, L"x"}}, {TextOf(c.form, c.outside)});
        const CertificateNames otherForm = Named({{kCN, L"x"}}, {c.otherForm});
        for (const std::wstring& text : c.noForm) {
            SCOPED_TRACE(testing::PrintToString(text) + " (no form)");
            const GeneralName base = TextOf(c.form, text);
            EXPECT_FALSE(SubtreeMatchable(base));
            for (const CertificateNames& leaf : {inside, outside}) {
                EXPECT_EQ(CheckChainNames({leaf, Constrains({base}, {}), root}), kTrustInvalidName)
                    << "permitted";
                EXPECT_EQ(CheckChainNames({leaf, Constrains({}, {base}), root}), kTrustInvalidName)
                    << "excluded";
            }
            EXPECT_EQ(CheckChainNames({otherForm, Constrains({base}, {}), root}), 0);
            EXPECT_EQ(CheckChainNames({otherForm, Constrains({}, {base}), root}), 0);
        }
        for (const std::wstring& text : c.forms) {
            SCOPED_TRACE(testing::PrintToString(text));
            const GeneralName base = TextOf(c.form, text);
            EXPECT_TRUE(SubtreeMatchable(base));
            EXPECT_EQ(CheckChainNames({outside, Constrains({}, {base}), root}), 0) << "excluded";
            EXPECT_EQ(CheckChainNames({outside, Constrains({base}, {}), root}), kTrustInvalidName)
                << "permitted";
        }
    }
    // The empty DNS base: every host name, permitted or excluded.
    const GeneralName everyHost = Text(NameForm::Dns, L"");
    EXPECT_TRUE(SubtreeMatchable(everyHost));
    const CertificateNames host = Named({{kCN, L"x"}}, {Text(NameForm::Dns, L"www.evil.test")});
    EXPECT_EQ(CheckChainNames({host, Constrains({everyHost}, {}), root}), 0);
    EXPECT_EQ(CheckChainNames({host, Constrains({}, {everyHost}), root}), kTrustInvalidName);
    // A base of no form beside one that holds the name: permitted, the name
    // is held by the other; excluded, it is barred all the same.
    const GeneralName noLocal = Text(NameForm::Rfc822, L"@example.com");
    const GeneralName evil = Text(NameForm::Rfc822, L"evil.test");
    const CertificateNames evilMail =
        Named({{kCN, L"x"}}, {Text(NameForm::Rfc822, L"me@evil.test")});
    EXPECT_EQ(CheckChainNames({evilMail, Constrains({noLocal, evil}, {}), root}), 0);
    EXPECT_EQ(CheckChainNames({evilMail, Constrains({evil}, {noLocal}), root}), kTrustInvalidName);
    // The issue's case: E= in the subject, letters of another case.
    CertificateNames subjectMail;
    subjectMail.subject = {{{kO, L"Kelmar Verozaru Inc."}}, {{kEmail, L"USER@Example.Com"}}};
    EXPECT_EQ(CheckChainNames({subjectMail, Constrains({}, {noLocal}), root}), kTrustInvalidName);
}

// A URI's host is a host name as DNS names and mail hosts spell one: a
// reg-name with an empty label, a wildcard or a character outside a host name
// names no host, whatever a reader that skips empty labels would take it for,
// and is refused by every URI constraint, permitted or excluded.
TEST(NameConstraints, AUriHostIsReadAsAHostName) {
    const CertificateNames root = Named({{kCN, L"Vostrel Test Root"}});
    auto uri = [](const wchar_t* text) { return Text(NameForm::Uri, text); };
    const GeneralName below = uri(L".example.com");
    const GeneralName host = uri(L"example.com");
    const struct {
        const wchar_t* name;
        std::vector<GeneralName> permitted, excluded;
        LONG expected;
    } cases[] = {
        {L"http://.example.com/", {}, {below}, kTrustInvalidName},
        {L"http://example.com../", {}, {host}, kTrustInvalidName},
        {L"http://a..example.com/", {below}, {}, kTrustInvalidName},
        {L"http://*.example.com/", {below}, {}, kTrustInvalidName},
        {L"http://a~b.example.com/", {below}, {}, kTrustInvalidName},
        {L"http://a!b.example.com/", {below}, {}, kTrustInvalidName},
        {L"http://user@.example.com:80/", {}, {uri(L".evil.test")}, kTrustInvalidName},
        {L"http://.example.com/", {Text(NameForm::Dns, L"example.com")}, {}, 0},
        // Host names, the root's dot one of them.
        {L"http://example.com./", {}, {host}, kTrustInvalidName},
        {L"http://example.com./", {host}, {}, 0},
        {L"http://a_b.example.com/", {below}, {}, 0},
        {L"http://a.example.com/", {}, {uri(L".evil.test")}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const CertificateNames leaf = Named({{kCN, L"x"}}, {uri(c.name)});
        EXPECT_EQ(CheckChainNames({leaf, Constrains(c.permitted, c.excluded), root}), c.expected);
    }
}

namespace {

// The grammar of a host name (RFC 1034 3.5 as certificates use it: labels of
// letters, digits, "-" and "_", one trailing dot for the root), as a pattern.
const std::wstring& HostNamePattern() {
    static const std::wstring label = L"[A-Za-z0-9_-]+";
    static const std::wstring host = label + L"(?:\\." + label + L")*\\.?";
    return host;
}

// RFC 3986's ABNF of a URI with an authority, rule by rule (2.1-2.3, 3.1,
// 3.2.1-3.2.3), as one pattern; the host is its group 1.
const std::wregex& UriWithAuthority() {
    static const std::wregex pattern = [] {
        const std::wstring unreserved = L"[A-Za-z0-9._~-]";
        const std::wstring pctEncoded = L"%[0-9A-Fa-f]{2}";
        const std::wstring subDelims = L"[!$&'()*+,;=]";
        const std::wstring h16 = L"[0-9A-Fa-f]{1,4}";
        const std::wstring decOctet = L"(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[0-9])";
        const std::wstring ipv4 = decOctet + L"(?:\\." + decOctet + L"){3}";
        const std::wstring ls32 = L"(?:" + h16 + L":" + h16 + L"|" + ipv4 + L")";
        auto times = [&](int n) { return L"(?:" + h16 + L":){" + std::to_wstring(n) + L"}"; };
        auto upTo = [&](int n) {  // [ *n( h16 ":" ) h16 ]
            return L"(?:(?:" + h16 + L":){0," + std::to_wstring(n) + L"}" + h16 + L")?";
        };
        const std::wstring ipv6 = L"(?:" + times(6) + ls32 + L"|::" + times(5) + ls32 + L"|" +
                                  upTo(0) + L"::" + times(4) + ls32 + L"|" + upTo(1) + L"::" +
                                  times(3) + ls32 + L"|" + upTo(2) + L"::" + times(2) + ls32 +
                                  L"|" + upTo(3) + L"::" + h16 + L":" + ls32 + L"|" + upTo(4) +
                                  L"::" + ls32 + L"|" + upTo(5) + L"::" + h16 + L"|" + upTo(6) +
                                  L"::)";
        const std::wstring ipvFuture =
            L"[vV][0-9A-Fa-f]+\\.(?:" + unreserved + L"|" + subDelims + L"|:)+";
        const std::wstring ipLiteral = L"\\[(?:" + ipv6 + L"|" + ipvFuture + L")\\]";
        const std::wstring regName =
            L"(?:" + unreserved + L"|" + pctEncoded + L"|" + subDelims + L")*";
        const std::wstring userinfo =
            L"(?:" + unreserved + L"|" + pctEncoded + L"|" + subDelims + L"|:)*";
        const std::wstring host = L"(" + ipLiteral + L"|" + ipv4 + L"|" + regName + L")";
        const std::wstring authority = L"(?:" + userinfo + L"@)?" + host + L"(?::[0-9]*)?";
        return std::wregex(L"[A-Za-z][A-Za-z0-9+.-]*://" + authority + L"(?:[/?#][\\s\\S]*)?");
    }();
    return pattern;
}

// The host the grammar gives a URI when it is one a constraint can be
// matched against: an IP literal, or a reg-name that is a host name (so not
// empty, not percent-escaped, no empty label, no wildcard).
bool GrammarHost(const std::wstring& uri, std::wstring& host) {
    static const std::wregex hostName(HostNamePattern());
    std::wsmatch match;
    if (!std::regex_match(uri, match, UriWithAuthority())) return false;
    host = match[1].str();
    return !host.empty() && (host.front() == L'[' || std::regex_match(host, hostName));
}

// A host below ".example.com": letters folded, one trailing dot dropped; an
// IP-literal is no domain name.
bool BelowExampleCom(std::wstring host) {
    if (host.front() == L'[') return false;
    for (wchar_t& c : host) c = static_cast<wchar_t>(std::towlower(c));
    if (host.back() == L'.') host.pop_back();
    return host.size() > 12 && host.ends_with(L".example.com");
}

}  // namespace

// Every printable ASCII character and a few that are none (one of each
// byte value beyond ASCII a certificate's text could smuggle in) at every
// place of an authority: in the user information, the host, the port, an IP
// literal, and in place of or next to "@", ":", "[" and "]". The grammar
// decides what the host is; a URI constraint holds the URI when the host
// lies below its base, and refuses it, permitted or excluded, when the
// grammar gives no host to compare.
TEST(NameConstraints, AUriAuthorityIsReadByItsGrammar) {
    std::wstring host;
    ASSERT_TRUE(GrammarHost(L"ftp+x://u:p%41@Sub.Example.com.:80/x", host));
    EXPECT_EQ(host, L"Sub.Example.com.");
    // Every sample is asked of the product too.
    for (const wchar_t* uri :
         {L"http://[::1]/", L"http://[1:2:3:4:5:6:7::]", L"http://[::a:1.2.3.4]",
          L"http://[v7.a:b]/", L"http://192.0.2.1:/", L"http://a_b-c.d./"}) {
        EXPECT_TRUE(GrammarHost(uri, host)) << testing::PrintToString(std::wstring(uri));
        ExpectProductReads(NameForm::Uri, uri, true);
    }
    for (const wchar_t* uri :
         {L"http://a b/", L"http://[example.com]/", L"http://a@b@c/", L"http://[1::2::3]/",
          L"http://[::1.2.3.256]/", L"http://a:b/", L"http:///", L"http://%41/", L"urn:a",
          L"http://.a.b/", L"http://a.b../", L"http://a..b/", L"http://*.a.b/", L"http://a~b/",
          L"http://a!b/", L"http://./"}) {
        EXPECT_FALSE(GrammarHost(uri, host)) << testing::PrintToString(std::wstring(uri));
        ExpectProductReads(NameForm::Uri, uri, false);
    }

    const std::wstring places[] = {
        // The user information, around its ":" and next to the "@" after it.
        L"http://uXv@a.example.com/",
        L"http://u:Xp@a.example.com/",
        L"http://uX@a.example.com/",
        L"http://u@Xa.example.com/",
        // In place of the "@".
        L"http://evil.testXa.example.com/",
        // The host.
        L"http://Xa.example.com/",
        L"http://aXb.example.com/",
        L"http://a.example.comX/",
        // The port, and in place of or next to the ":" before it.
        L"http://a.example.com:8X0/",
        L"http://a.example.com:X/",
        L"http://a.example.comX8080/",
        L"http://a.example.comX:80/",
        // An IP literal, in place of and next to its brackets and a ":".
        L"http://[2001:db8::X1]/",
        L"http://[2001Xdb8::1]/",
        L"http://[X2001:db8::1]/",
        L"http://[2001:db8::1X]/",
        L"http://X[2001:db8::1]/",
        L"http://[2001:db8::1]X/",
        L"http://[2001:db8::1]:X80/",
        L"http://X2001:db8::1]/",
        L"http://[2001:db8::1X/",
        L"http://[v1.aXb]/",
    };
    std::vector<std::wstring> characters;
    for (wchar_t c = 0x20; c <= 0x7E; ++c) characters.emplace_back(1, c);
    for (const wchar_t* beyond : {L"\x80", L"\xC3\xA9", L"\xFF", L"\u00E9", L"\u0430"})
        characters.emplace_back(beyond);

    const CertificateNames root = Named({{kCN, L"Vostrel Test Root"}});
    const GeneralName base = Text(NameForm::Uri, L".example.com");
    const CertificateNames permits = Constrains({base}, {});
    const CertificateNames excludes = Constrains({}, {base});
    std::vector<std::string> wrong;
    size_t held[2] = {0, 0};
    size_t total = 0;
    for (const std::wstring& place : places) {
        for (const std::wstring& character : characters) {
            std::wstring uri = place;
            uri.replace(uri.find(L'X'), 1, character);
            const CertificateNames leaf = Named({{kCN, L"x"}}, {Text(NameForm::Uri, uri.c_str())});
            const bool usable = GrammarHost(uri, host);
            const bool below = usable && BelowExampleCom(host);
            const bool expected[2] = {usable && below, usable && !below};
            for (int excluded = 0; excluded < 2; ++excluded) {
                ++total;
                held[excluded] += expected[excluded];
                const LONG result = CheckChainNames({leaf, excluded ? excludes : permits, root});
                if ((result == 0) != expected[excluded])
                    wrong.push_back(testing::PrintToString(uri) +
                                    (excluded ? " excluded: " : " permitted: ") +
                                    (expected[excluded] ? "held" : "refused") +
                                    " by the grammar, " + (result == 0 ? "held" : "refused"));
            }
        }
    }
    // Neither kind of constraint holds all of them or none.
    for (size_t kind : held) {
        EXPECT_GT(kind, 0u);
        EXPECT_LT(kind, total / 2);
    }
    std::string shown;
    for (size_t i = 0; i < wrong.size() && i < 40; ++i) shown += "\n  " + wrong[i];
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << total << " differ:" << shown;
}

namespace {

// The grammars of a DNS name (a host name, its first label possibly the
// wildcard "*") and of a mailbox (RFC 5321 4.1.2 without address literals: a
// dot-atom or a quoted string, "@", a host name), each as one pattern. A
// mailbox's local part is group 1, its host group 2.
const std::wregex& DnsNameGrammar() {
    static const std::wregex pattern(L"(?:\\*\\.)?" + HostNamePattern());
    return pattern;
}

const std::wregex& MailboxGrammar() {
    static const std::wregex pattern = [] {
        const std::wstring atext = L"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]";
        const std::wstring dotAtom = atext + L"+(?:\\." + atext + L"+)*";
        const std::wstring qtext = L"[\\x20\\x21\\x23-\\x5B\\x5D-\\x7E]";
        const std::wstring quotedPair = L"\\\\[\\x20-\\x7E]";
        const std::wstring quoted = L"\"(?:" + qtext + L"|" + quotedPair + L")*\"";
        return std::wregex(L"(" + dotAtom + L"|" + quoted + L")@(" + HostNamePattern() + L")");
    }();
    return pattern;
}

// A host folded for comparison: letters without case, the root's dot dropped.
std::wstring FoldedHost(std::wstring host) {
    for (wchar_t& c : host) c = static_cast<wchar_t>(std::towlower(c));
    if (!host.empty() && host.back() == L'.') host.pop_back();
    return host;
}

// The printable ASCII characters, and a few that are none: NUL, a tab, and
// one of each byte value beyond ASCII a certificate's text could smuggle in.
std::vector<std::wstring> TableCharacters() {
    std::vector<std::wstring> characters;
    for (wchar_t c = 0x20; c <= 0x7E; ++c) characters.emplace_back(1, c);
    characters.emplace_back(1, L'\0');
    characters.emplace_back(1, L'\t');
    for (const wchar_t* beyond : {L"\x80", L"\xC3\xA9", L"\xFF", L"\u00E9", L"\u0430"})
        characters.emplace_back(beyond);
    return characters;
}

// Each place with each character under a permitted and an excluded
// constraint of base; expected says what the grammar makes of the name:
// whether it is one (usable) and whether it lies inside base.
struct GrammarTable {
    size_t total = 0;
    size_t held[2] = {0, 0};
    std::vector<std::string> wrong;

    template <typename Expected>
    void Run(NameForm form, const GeneralName& base, const std::vector<std::wstring>& places,
             bool alsoInSubject, Expected expected) {
        const CertificateNames root = Named({{kCN, L"Vostrel Test Root"}});
        const CertificateNames permits = Constrains({base}, {});
        const CertificateNames excludes = Constrains({}, {base});
        for (const std::wstring& place : places) {
            for (const std::wstring& character : TableCharacters()) {
                std::wstring text = place;
                text.replace(text.find(L'X'), 1, character);
                bool inside = false;
                const bool usable = expected(text, inside);
                const bool holds[2] = {usable && inside, usable && !inside};
                std::vector<CertificateNames> leaves = {Named({{kCN, L"x"}}, {TextOf(form, text)})};
                if (alsoInSubject) {
                    CertificateNames subject;
                    subject.subject = {{{kCN, L"x"}}, {{kEmail, text}}};
                    leaves.push_back(subject);
                }
                for (size_t l = 0; l < leaves.size(); ++l) {
                    for (int excluded = 0; excluded < 2; ++excluded) {
                        ++total;
                        held[excluded] += holds[excluded];
                        const LONG result =
                            CheckChainNames({leaves[l], excluded ? excludes : permits, root});
                        if ((result == 0) != holds[excluded])
                            wrong.push_back(testing::PrintToString(text) + (l ? " (subject)" : "") +
                                            (excluded ? " excluded: " : " permitted: ") +
                                            (holds[excluded] ? "held" : "refused") +
                                            " by the grammar, " +
                                            (result == 0 ? "held" : "refused"));
                    }
                }
            }
        }
    }

    void Check() const {
        // Neither kind of constraint holds all of them or none.
        for (size_t kind : held) {
            EXPECT_GT(kind, 0u);
            EXPECT_LT(kind, total / 2);
        }
        std::string shown;
        for (size_t i = 0; i < wrong.size() && i < 40; ++i) shown += "\n  " + wrong[i];
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << total << " differ:" << shown;
    }
};

}  // namespace

// Every printable ASCII character and a few that are none at every place of a
// mailbox (in, before and after the local part, quoted and not, in place of
// and around the "@", in, around and in place of the host's labels and dots),
// as an alternative name and as the subject's e-mail address, under a
// permitted and an excluded constraint of the host example.com. The grammar
// decides what the mailbox is; a mailbox that is none is refused by both.
TEST(NameConstraints, AMailboxIsReadByItsGrammar) {
    std::wsmatch match;
    const std::wstring sample = L"\"a\\\"@b\"@Example.COM.";
    ASSERT_TRUE(std::regex_match(sample, match, MailboxGrammar()));
    EXPECT_EQ(match[2].str(), L"Example.COM.");
    // Every sample is asked of the product too.
    for (const wchar_t* yes :
         {L"a.b+c@x", L"\"\"@x", L"\"a b\"@x-y.z_", L"!#$%&'*+/=?^_`{|}~-@x"}) {
        EXPECT_TRUE(std::regex_match(std::wstring(yes), MailboxGrammar()))
            << testing::PrintToString(std::wstring(yes));
        ExpectProductReads(NameForm::Rfc822, yes, true);
    }
    for (const wchar_t* no : {L"@x", L"x", L"a..b@x", L".a@x", L"a.@x", L"a@b@x", L"a@x..", L"a@.x",
                              L"\"a\\\"@x", L"a b@x", L"a@[1.2.3.4]", L"a@*.x", L"a@x "}) {
        EXPECT_FALSE(std::regex_match(std::wstring(no), MailboxGrammar()))
            << testing::PrintToString(std::wstring(no));
        ExpectProductReads(NameForm::Rfc822, no, false);
    }

    const std::vector<std::wstring> places = {
        // The local part: at its start, inside, at its end, around a dot.
        L"Xuser@example.com",
        L"usXer@example.com",
        L"userX@example.com",
        L"u.Xser@example.com",
        L"uX.ser@example.com",
        // A quoted local part, and after an escaping backslash in it.
        L"\"uXser\"@example.com",
        L"\"u\\Xser\"@example.com",
        L"\"user\"X@example.com",
        // In place of the "@" and after it.
        L"userXexample.com",
        L"user@Xexample.com",
        // The host: inside a label, around and in place of its dot, at its end.
        L"user@examXple.com",
        L"user@exampleX.com",
        L"user@example.Xcom",
        L"user@exampleXcom",
        L"user@example.comX",
        L"user@example.com.X",
    };
    GrammarTable table;
    table.Run(NameForm::Rfc822, Text(NameForm::Rfc822, L"example.com"), places, true,
              [](const std::wstring& text, bool& inside) {
                  std::wsmatch m;
                  if (!std::regex_match(text, m, MailboxGrammar())) return false;
                  inside = FoldedHost(m[2].str()) == L"example.com";
                  return true;
              });
    table.Check();
}

// The same over DNS names: every character inside a label, at either end of
// the name, around and in place of dots, and in place of a wildcard, under a
// permitted and an excluded DNS constraint of example.com (the domain and the
// hosts below it).
TEST(NameConstraints, ADnsNameIsReadByItsGrammar) {
    // Every sample is asked of the product too.
    for (const wchar_t* yes : {L"a", L"*.a.b", L"A-_.b.", L"1.2.3.4", L"-a-.b_"}) {
        EXPECT_TRUE(std::regex_match(std::wstring(yes), DnsNameGrammar()))
            << testing::PrintToString(std::wstring(yes));
        ExpectProductReads(NameForm::Dns, yes, true);
    }
    for (const wchar_t* no : {L"", L".", L".a", L"a..b", L"a.b..", L"*", L"*.", L"a.*.b", L"**.a",
                              L"a b", L"a:1", L"a/b", L"a\\b", L"a@b"}) {
        EXPECT_FALSE(std::regex_match(std::wstring(no), DnsNameGrammar()))
            << testing::PrintToString(std::wstring(no));
        ExpectProductReads(NameForm::Dns, no, false);
    }

    const std::vector<std::wstring> places = {
        // At the ends of the name.
        L"Xwww.example.com",
        L"www.example.comX",
        L"www.example.com.X",
        // Inside a label and at the ends of one, next to a dot.
        L"wXw.example.com",
        L"wwwX.example.com",
        L"www.Xexample.com",
        L"www.examXple.com",
        L"www.exampleX.com",
        L"www.example.Xcom",
        // In place of a dot.
        L"wwwXexample.com",
        L"www.exampleXcom",
        // In place of and next to a wildcard.
        L"X.example.com",
        L"*X.example.com",
        L"X*.example.com",
        // The domain itself.
        L"Xexample.com",
        L"exampleX.com",
    };
    GrammarTable table;
    table.Run(NameForm::Dns, Text(NameForm::Dns, L"example.com"), places, false,
              [](const std::wstring& text, bool& inside) {
                  if (!std::regex_match(text, DnsNameGrammar())) return false;
                  const std::wstring host = FoldedHost(text);
                  inside = host == L"example.com" || host.ends_with(L".example.com");
                  return true;
              });
    table.Check();
}

namespace {

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> bytes;
    for (int v : values) bytes.push_back(static_cast<BYTE>(v));
    return bytes;
}

}  // namespace

// The readers of the alternative-name and name-constraint extensions: what
// is not their type is refused (and leaves the output as it was).
TEST(NameConstraints, TheReadersTakeOnlyTheirType) {
    const struct {
        const char* what;
        std::vector<BYTE> der;
        bool decodes;
        size_t names;
    } altNames[] = {
        {"DNS name", Bytes({0x30, 0x05, 0x82, 0x03, 'a', '.', 'b'}), true, 1},
        {"mailbox and URI", Bytes({0x30, 0x08, 0x81, 0x01, 'a', 0x86, 0x03, 'x', ':', 'y'}), true,
         2},
        {"registered id", Bytes({0x30, 0x05, 0x88, 0x03, 0x2A, 0x03, 0x04}), true, 1},
        {"IPv4 address", Bytes({0x30, 0x06, 0x87, 0x04, 192, 0, 2, 1}), true, 1},
        {"an address of five bytes", Bytes({0x30, 0x07, 0x87, 0x05, 192, 0, 2, 1, 0}), false, 0},
        {"an OCTET STRING", Bytes({0x04, 0x03, 0x01, 0x02, 0x03}), false, 0},
        {"trailing bytes", Bytes({0x30, 0x05, 0x82, 0x03, 'a', '.', 'b', 0x00}), false, 0},
        {"an unknown choice", Bytes({0x30, 0x03, 0x89, 0x01, 0x00}), false, 0},
        {"a DNS name that is no IA5 text", Bytes({0x30, 0x03, 0x82, 0x01, 0xC3}), false, 0},
        {"a cut length", Bytes({0x30, 0x05, 0x82, 0x07, 'a', '.', 'b'}), false, 0},
        {"nothing", Bytes({}), false, 0},
    };
    for (const auto& c : altNames) {
        SCOPED_TRACE(c.what);
        std::vector<GeneralName> names(2);
        EXPECT_EQ(DecodeGeneralNames(c.der.data(), static_cast<DWORD>(c.der.size()), names),
                  c.decodes);
        EXPECT_EQ(names.size(), c.decodes ? c.names : 2u);
    }

    const struct {
        const char* what;
        std::vector<BYTE> der;
        bool decodes;
        size_t permitted, excluded;
        bool uncheckable;
    } constraints[] = {
        {"permitted DNS", Bytes({0x30, 0x09, 0xA0, 0x07, 0x30, 0x05, 0x82, 0x03, 'a', '.', 'b'}),
         true, 1, 0, false},
        {"excluded DNS", Bytes({0x30, 0x09, 0xA1, 0x07, 0x30, 0x05, 0x82, 0x03, 'a', '.', 'b'}),
         true, 0, 1, false},
        {"both", Bytes({0x30, 0x12, 0xA0, 0x07, 0x30, 0x05, 0x82, 0x03, 'a', '.',
                        'b',  0xA1, 0x07, 0x30, 0x05, 0x82, 0x03, 'c',  '.', 'd'}),
         true, 1, 1, false},
        {"a registered id: read, not checked",
         Bytes({0x30, 0x09, 0xA0, 0x07, 0x30, 0x05, 0x88, 0x03, 0x2A, 0x03, 0x04}), true, 1, 0,
         true},
        {"a minimum of 1",
         Bytes({0x30, 0x0C, 0xA0, 0x0A, 0x30, 0x08, 0x82, 0x03, 'a', '.', 'b', 0x80, 0x01, 0x01}),
         true, 1, 0, true},
        {"a minimum of 0",
         Bytes({0x30, 0x0C, 0xA0, 0x0A, 0x30, 0x08, 0x82, 0x03, 'a', '.', 'b', 0x80, 0x01, 0x00}),
         true, 1, 0, false},
        {"a maximum",
         Bytes({0x30, 0x0C, 0xA0, 0x0A, 0x30, 0x08, 0x82, 0x03, 'a', '.', 'b', 0x81, 0x01, 0x02}),
         true, 1, 0, true},
        {"an address and mask",
         Bytes({0x30, 0x0E, 0xA0, 0x0C, 0x30, 0x0A, 0x87, 0x08, 192, 0, 2, 0, 255, 255, 255, 0}),
         true, 1, 0, false},
        {"an address without mask",
         Bytes({0x30, 0x0A, 0xA0, 0x08, 0x30, 0x06, 0x87, 0x04, 192, 0, 2, 0}), false, 0, 0, false},
        {"excluded before permitted",
         Bytes({0x30, 0x12, 0xA1, 0x07, 0x30, 0x05, 0x82, 0x03, 'a', '.',
                'b',  0xA0, 0x07, 0x30, 0x05, 0x82, 0x03, 'c',  '.', 'd'}),
         false, 0, 0, false},
        {"an OCTET STRING", Bytes({0x04, 0x03, 0x01, 0x02, 0x03}), false, 0, 0, false},
        {"a subtree that is no SEQUENCE",
         Bytes({0x30, 0x07, 0xA0, 0x05, 0x82, 0x03, 'a', '.', 'b'}), false, 0, 0, false},
    };
    for (const auto& c : constraints) {
        SCOPED_TRACE(c.what);
        NameConstraintSet set;
        set.permitted.resize(3);
        EXPECT_EQ(DecodeNameConstraints(c.der.data(), static_cast<DWORD>(c.der.size()), set),
                  c.decodes);
        EXPECT_EQ(set.present, c.decodes);
        EXPECT_EQ(set.permitted.size(), c.decodes ? c.permitted : 3u);
        EXPECT_EQ(set.excluded.size(), c.excluded);
        EXPECT_EQ(set.uncheckable, c.uncheckable);
    }
}

namespace {

// The DER of a name of one organisation attribute (a UTF8String).
std::vector<BYTE> OrganisationName(const std::string& value) {
    return NameOf({{kOidO, 0x0C, value}});
}

DistinguishedName Decoded(const std::vector<BYTE>& der) {
    DistinguishedName name;
    EXPECT_TRUE(DecodeDistinguishedName(der.data(), static_cast<DWORD>(der.size()), name));
    return name;
}

}  // namespace

// Directory values as the certificates carry them, through the reader: the
// blanks at either end count no more than in names built here.
TEST(NameConstraints, DecodedDirectoryValuesCompareFolded) {
    const struct {
        const char* what;
        std::string name, base;
        bool within;
    } cases[] = {
        {"the same value", "Other Org", "Other Org", true},
        {"a trailing blank in the name", "Other Org ", "other org", true},
        {"a trailing blank in the base", "Other Org", "Other Org ", true},
        {"blanks at both ends and inside", "  Other   Org ", "other org", true},
        {"a leading blank in the base", "Other Org", " Other Org", true},
        {"another value", "Other Orgs", "Other Org", false},
        {"another value with a trailing blank", "Other Orgs ", "Other Org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> nameDer = OrganisationName(c.name);
        const std::vector<BYTE> baseDer = OrganisationName(c.base);
        GeneralName name = Form(NameForm::Directory);
        GeneralName base = Form(NameForm::Directory);
        ASSERT_TRUE(DecodeDistinguishedName(nameDer.data(), static_cast<DWORD>(nameDer.size()),
                                            name.directory));
        ASSERT_TRUE(DecodeDistinguishedName(baseDer.data(), static_cast<DWORD>(baseDer.size()),
                                            base.directory));
        ASSERT_EQ(name.directory.size(), 1u);
        ASSERT_EQ(name.directory[0].size(), 1u);
        EXPECT_EQ(name.directory[0][0].value.find(L'\0'), std::wstring::npos);
        EXPECT_EQ(NameWithinSubtree(name, base), c.within);
    }
}

// A subject value keeps every character it was written with: read from its
// own bytes, never through the platform's decoder (which counts a terminator
// of its own for some string types), a NUL the value was written with stays,
// at its end or inside. So the value is compared as
// written: an e-mail address with a NUL is no mailbox and is refused by every
// mail constraint, permitted or excluded; a directory value with a NUL is
// another value than the one without.
TEST(NameConstraints, ASubjectValueKeepsTheNulsItWasWrittenWith) {
    const std::wstring nul(1, L'\0');
    const struct {
        const char* what;
        BYTE tag;
        std::string bytes;
        std::wstring value;
    } values[] = {
        {"UTF8String", 0x0C, "Kelmar Verozaru Inc.", L"Kelmar Verozaru Inc."},
        {"UTF8String, a NUL at the end", 0x0C, std::string("Kelmar Verozaru Inc.\0", 21),
         L"Kelmar Verozaru Inc." + nul},
        {"UTF8String, two at the end", 0x0C, std::string("x\0\0", 3), L"x" + nul + nul},
        {"UTF8String, one inside", 0x0C, std::string("a\0b", 3), L"a" + nul + L"b"},
        {"UTF8String, a NUL alone", 0x0C, std::string("\0", 1), nul},
        {"UTF8String beyond ASCII, then a NUL", 0x0C, std::string("\xC3\xA9\0", 3),
         L"\u00E9" + nul},
        {"IA5String", 0x16, "user@example.com", L"user@example.com"},
        {"IA5String, a NUL at the end", 0x16, std::string("user@example.com\0", 17),
         L"user@example.com" + nul},
        {"PrintableString", 0x13, "Other Org", L"Other Org"},
        {"BMPString", 0x1E, std::string("\0a\0b", 4), L"ab"},
        {"BMPString, a NUL at the end", 0x1E, std::string("\0a\0b\0\0", 6), L"ab" + nul},
        {"BMPString, a character of a zero byte, then a NUL", 0x1E, std::string("\x01\x00\0\0", 4),
         L"\u0100" + nul},
        {"T61String, a NUL at the end", 0x14, std::string("gh\0", 3), L"gh" + nul},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.what);
        const DistinguishedName name = Decoded(NameOf({{kOidO, v.tag, v.bytes}}));
        ASSERT_EQ(name.size(), 1u);
        ASSERT_EQ(name[0].size(), 1u);
        EXPECT_EQ(name[0][0].oid, "2.5.4.10");
        EXPECT_EQ(name[0][0].value, v.value);
    }

    const CertificateNames root = Named({{kCN, L"Vostrel Test Root"}});
    auto mail = [](const wchar_t* text) { return Text(NameForm::Rfc822, text); };
    // The subject's e-mail address, read from its DER.
    const struct {
        std::string address;
        std::vector<GeneralName> permitted, excluded;
        LONG expected;
    } mails[] = {
        {std::string("user@example.com\0", 17), {mail(L"example.com")}, {}, kTrustInvalidName},
        {std::string("user@example.com\0\0", 18), {mail(L"example.com")}, {}, kTrustInvalidName},
        {std::string("user@example.com.\0", 18), {mail(L"example.com")}, {}, kTrustInvalidName},
        {std::string("user@sub.example.com\0", 21), {mail(L".example.com")}, {}, kTrustInvalidName},
        {std::string("user@example.com\0", 17), {mail(L"user@example.com")}, {}, kTrustInvalidName},
        {std::string("user@example.com\0", 17), {}, {mail(L"example.com")}, kTrustInvalidName},
        {std::string("user@evil.test\0", 15), {}, {mail(L"example.com")}, kTrustInvalidName},
        {std::string("user@exa\0mple.com", 17), {}, {mail(L"evil.test")}, kTrustInvalidName},
        {"user@example.com", {mail(L"example.com")}, {}, 0},
        {"user@evil.test", {}, {mail(L"example.com")}, 0},
    };
    for (const auto& m : mails) {
        SCOPED_TRACE(testing::PrintToString(m.address));
        CertificateNames leaf;
        leaf.subject =
            Decoded(NameOf({{kOidO, 0x0C, "Kelmar Verozaru Inc."}, {kOidEmail, 0x16, m.address}}));
        EXPECT_EQ(CheckChainNames({leaf, Constrains(m.permitted, m.excluded), root}), m.expected);
    }
    // The organisation against a directory subtree of the maker's name.
    GeneralName makerOrg = Form(NameForm::Directory);
    makerOrg.directory = Decoded(OrganisationName("Kelmar Verozaru Inc."));
    const struct {
        const char* what;
        BYTE tag;
        std::string organisation;
        LONG permitted, excluded;
    } organisations[] = {
        {"the maker's name", 0x0C, "Kelmar Verozaru Inc.", 0, kTrustInvalidName},
        {"as a PrintableString", 0x13, "Kelmar Verozaru Inc.", 0, kTrustInvalidName},
        {"a NUL at the end", 0x0C, std::string("Kelmar Verozaru Inc.\0", 21), kTrustInvalidName, 0},
        {"a NUL and more", 0x0C, std::string("Kelmar Verozaru Inc.\0x", 22), kTrustInvalidName, 0},
        {"a NUL at the end of an IA5String", 0x16, std::string("Kelmar Verozaru Inc.\0", 21),
         kTrustInvalidName, 0},
    };
    for (const auto& o : organisations) {
        SCOPED_TRACE(o.what);
        CertificateNames leaf;
        leaf.subject = Decoded(NameOf({{kOidO, o.tag, o.organisation}}));
        EXPECT_EQ(CheckChainNames({leaf, Constrains({makerOrg}, {}), root}), o.permitted);
        EXPECT_EQ(CheckChainNames({leaf, Constrains({}, {makerOrg}), root}), o.excluded);
    }
}
