// The index behind the catalog search: which catalog lists a tag first (pure,
// on lists of catalogs and their tags), and the folder index that reads again
// only the catalogs that changed, with its reads counted through the reader
// and the loader it is given. Catalogs here are text files of
// tags, one per line, which the counting reader turns into member tags.

#include <gtest/gtest.h>

#include "VostrelUtil/CatalogMembers.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

const std::wstring kTag1 = L"0102030405060708090A0B0C0D0E0F1011121314";
const std::wstring kTag2 = L"A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1";
const std::wstring kTag3 = L"00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF";
const std::wstring kTag4 = L"DEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEF";
const std::wstring kMissing = L"1111111111111111111111111111111111111111";

struct Catalog {
    const wchar_t* path;
    std::vector<std::wstring> tags;
};

// Three catalogs in search order; kTag2 is listed by the first and the last.
const std::vector<Catalog> kCatalogs = {
    {L"a.cat", {kTag1, kTag2}},
    {L"b.cat", {kTag3, L"not hex", L"ABC"}},
    {L"c.cat", {kTag2, kTag4}},
};

struct LookupCase {
    const char* what;
    std::vector<std::wstring> tags;
    const wchar_t* catalog;  // nullptr: none lists them
    std::wstring tag;
};

const LookupCase kLookups[] = {
    {"one tag of the first catalog", {kTag1}, L"a.cat", kTag1},
    {"a SHA-256 digest", {kTag3}, L"b.cat", kTag3},
    {"only the last catalog lists it", {kTag4}, L"c.cat", kTag4},
    {"two catalogs list it: the first searched", {kTag2}, L"a.cat", kTag2},
    {"the earlier catalog wins over the earlier tag", {kTag4, kTag1}, L"a.cat", kTag1},
    {"one catalog lists both: the first tag", {kTag2, kTag1}, L"a.cat", kTag2},
    {"a tag no catalog lists is passed over", {kMissing, kTag3}, L"b.cat", kTag3},
    {"lower-case hexadecimal spells the same digest",
     {L"deadbeefdeadbeefdeadbeefdeadbeefdeadbeef"},
     L"c.cat",
     L"deadbeefdeadbeefdeadbeefdeadbeefdeadbeef"},
    {"a shorter prefix of a digest is another digest", {kTag1.substr(0, 38)}, nullptr, L""},
    {"a tag that is no digest is never listed", {L"not hex", L"ABC"}, nullptr, L""},
    {"no catalog lists it", {kMissing}, nullptr, L""},
    {"no tags", {}, nullptr, L""},
};

CatalogListingIndex IndexOf(const std::vector<Catalog>& catalogs) {
    CatalogListingIndex index;
    for (const Catalog& c : catalogs) index.Add(c.path, c.tags);
    index.Finish();
    return index;
}

}  // namespace

TEST(CatalogListingIndex, FirstCatalogListingATagAndTheFirstTagItLists) {
    CatalogListingIndex index = IndexOf(kCatalogs);
    EXPECT_EQ(index.CatalogCount(), 3u);
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.what);
        std::wstring path = L"untouched", tag = L"untouched";
        EXPECT_EQ(index.Find(c.tags, path, tag), c.catalog ? 1 : 0);
        EXPECT_EQ(path, c.catalog ? c.catalog : L"untouched");
        EXPECT_EQ(tag, c.catalog ? c.tag : L"untouched");
    }
}

// Every catalog listing one of the tags, in search order, each with the
// first of the tags it lists: a later catalog may hold the valid signature
// an earlier one lacks.
TEST(CatalogListingIndex, AllCatalogsListingATagInSearchOrder) {
    CatalogListingIndex index = IndexOf(kCatalogs);
    using L = std::vector<CatalogListing>;
    const struct {
        const char* what;
        std::vector<std::wstring> tags;
        L listings;
    } cases[] = {
        {"two catalogs list it", {kTag2}, {{L"a.cat", kTag2}, {L"c.cat", kTag2}}},
        {"each catalog with the first tag it lists",
         {kTag4, kTag1, kTag2},
         {{L"a.cat", kTag1}, {L"c.cat", kTag4}}},
        {"one catalog only", {kMissing, kTag3}, {{L"b.cat", kTag3}}},
        {"none", {kMissing, L"not hex"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        L listings{{L"untouched", L"untouched"}};
        EXPECT_EQ(index.FindAll(c.tags, listings), c.listings.empty() ? 0 : 1);
        const L expected = c.listings.empty() ? L{{L"untouched", L"untouched"}} : c.listings;
        EXPECT_EQ(listings, expected);
    }
    // A catalog that lists a digest twice is one listing.
    CatalogListingIndex twice = IndexOf({{L"x.cat", {kTag1, kTag1}}, {L"y.cat", {kTag1}}});
    L listings;
    EXPECT_EQ(twice.FindAll({kTag1}, listings), 1);
    EXPECT_EQ(listings, (L{{L"x.cat", kTag1}, {L"y.cat", kTag1}}));
}

TEST(CatalogListingIndex, AnswersOnlyOnceFinished) {
    CatalogListingIndex index;
    std::wstring path = L"untouched", tag = L"untouched";
    index.Add(L"a.cat", {kTag1});
    EXPECT_EQ(index.Find({kTag1}, path, tag), 0);
    index.Finish();
    EXPECT_EQ(index.Find({kTag1}, path, tag), 1);
    EXPECT_EQ(path, L"a.cat");
    // A catalog added later is searched after the others once finished again.
    index.Add(L"b.cat", {kTag2, kTag1});
    path = tag = L"untouched";
    EXPECT_EQ(index.Find({kTag2}, path, tag), 0);
    EXPECT_EQ(path, L"untouched");
    index.Finish();
    EXPECT_EQ(index.Find({kTag2}, path, tag), 1);
    EXPECT_EQ(path, L"b.cat");
    EXPECT_EQ(index.Find({kTag1}, path, tag), 1);
    EXPECT_EQ(path, L"a.cat");

    // No catalogs at all.
    CatalogListingIndex empty;
    empty.Finish();
    EXPECT_EQ(empty.Find({kTag1}, path, tag), 0);
}

// Catalogs assigned again and again, some kept, some gone, some new, in
// changing orders: the index that keeps what it held answers every tag as an
// index built anew from the same catalogs does, down to which catalogs list
// a digest that several list.
TEST(CatalogListingIndex, AssignedCatalogsAnswerAsAnIndexBuiltAnew) {
    const std::vector<std::wstring> universe = {kTag1, kTag2, kTag3, kTag4, kMissing};
    std::vector<CatalogListingIndex::Catalog> pool;
    auto make = [&](const wchar_t* path, std::vector<std::wstring> tags) {
        pool.push_back(std::make_shared<const CatalogDigests>(path, tags));
        return pool.size() - 1;
    };
    const size_t a = make(L"a.cat", {kTag1, kTag2, kTag1});
    const size_t b = make(L"b.cat", {kTag2, kTag3});
    const size_t c = make(L"c.cat", {kTag2});
    const size_t c2 = make(L"c.cat", {kTag4, kTag2, L"not hex"});  // c.cat rewritten
    const size_t d = make(L"d.cat", {kTag1, kTag3, kTag4, kMissing});
    const size_t e = make(L"e.cat", {});
    const std::vector<std::vector<size_t>> steps = {
        {a, b, c},
        {a, b, c2},        // one rewritten
        {a, c2},           // one removed
        {d, a, c2},        // one added first
        {c2, a, d},        // order changed only
        {c2, a, d, b, e},  // two added last, one listing nothing
        {b},               // all but one gone
        {},                // none
        {d, c, b, a, c2},  // all new again, two of one name
    };
    CatalogListingIndex kept;
    for (size_t step = 0; step < steps.size(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<CatalogListingIndex::Catalog> catalogs;
        for (size_t i : steps[step]) catalogs.push_back(pool[i]);
        // The index built anew takes each catalog's tags afresh.
        CatalogListingIndex fresh;
        const std::map<size_t, std::vector<std::wstring>> tagsOf = {
            {a, {kTag1, kTag2, kTag1}},
            {b, {kTag2, kTag3}},
            {c, {kTag2}},
            {c2, {kTag4, kTag2, L"not hex"}},
            {d, {kTag1, kTag3, kTag4, kMissing}},
            {e, {}}};
        for (size_t i : steps[step]) fresh.Add(pool[i]->path, tagsOf.at(i));
        fresh.Finish();
        kept.Assign(catalogs);
        EXPECT_EQ(kept.CatalogCount(), steps[step].size());
        kept.Finish();
        for (const std::wstring& tag : universe) {
            for (const std::vector<std::wstring>& tags :
                 {std::vector<std::wstring>{tag}, std::vector<std::wstring>{tag, kTag2}}) {
                std::vector<CatalogListing> got{{L"untouched", L""}}, want{{L"untouched", L""}};
                EXPECT_EQ(kept.FindAll(tags, got), fresh.FindAll(tags, want));
                EXPECT_EQ(got, want) << testing::PrintToString(tags);
            }
        }
    }
    // Explicitly, after the last step: kTag2 is listed by c, b, a and the
    // rewritten c, in that order.
    std::vector<CatalogListing> listings;
    ASSERT_EQ(kept.FindAll({kTag2}, listings), 1);
    EXPECT_EQ(listings,
              (std::vector<CatalogListing>{
                  {L"c.cat", kTag2}, {L"b.cat", kTag2}, {L"a.cat", kTag2}, {L"c.cat", kTag2}}));
    // Not answered between an assignment and its finish.
    kept.Assign({pool[d]});
    EXPECT_EQ(kept.FindAll({kTag1}, listings), 0);
    kept.Finish();
    ASSERT_EQ(kept.FindAll({kTag1}, listings), 1);
    EXPECT_EQ(listings, (std::vector<CatalogListing>{{L"d.cat", kTag1}}));
}

namespace {

// Catalogs written as text, one tag per line; "broken" is no catalog.
std::string Text(const std::vector<std::wstring>& tags) {
    std::string text;
    for (const std::wstring& t : tags) text += std::string(t.begin(), t.end()) + "\n";
    return text;
}

// Counts every catalog it reads, by file name.
struct CountingReader {
    std::map<std::wstring, int> reads;
    int total = 0;
    int operator()(const std::wstring& path, const std::string& text,
                   std::vector<std::wstring>& tags) {
        ++reads[path.substr(path.find_last_of(L'\\') + 1)];
        ++total;
        if (text.rfind("broken", 0) == 0) return 0;
        std::istringstream lines(text);
        std::string line;
        while (lines >> line) tags.emplace_back(line.begin(), line.end());
        return 1;
    }
    // The reader for an index, counting into this one.
    CatalogFolderIndex::Reader Bound() {
        return [this](const std::wstring& p, const std::string& b, std::vector<std::wstring>& t) {
            return (*this)(p, b, t);
        };
    }
};

void SetLastWrite(const std::wstring& path, uint64_t time) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME at{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &at));
    CloseHandle(file);
}

}  // namespace

TEST(CatalogFolderIndex, ReadsACatalogAgainOnlyWhenItChanged) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"a.cat", Text({kTag1})));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"b.cat", Text({kTag2})));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"broken.cat", "broken"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"other.txt", Text({kTag4})));
    CountingReader counter;
    CatalogFolderIndex index(counter.Bound());
    std::wstring path, tag;
    auto found = [&](const std::wstring& wanted) -> std::wstring {
        path.clear();
        return index.Find(dir.Path(), {wanted}, path, tag) ? path.substr(dir.Path().size() + 1)
                                                           : L"none";
    };

    // First use: every "*.cat" file read once, the broken one skipped.
    EXPECT_EQ(found(kTag1), L"a.cat");
    EXPECT_EQ(counter.total, 3);
    EXPECT_EQ(counter.reads[L"broken.cat"], 1);
    EXPECT_EQ(counter.reads.count(L"other.txt"), 0u);
    // Unchanged folder: nothing read again, whatever is looked up.
    EXPECT_EQ(found(kTag2), L"b.cat");
    EXPECT_EQ(found(kTag4), L"none");
    EXPECT_EQ(found(kTag1), L"a.cat");
    EXPECT_EQ(counter.total, 3);

    // Added: seen at the next search, which reads it alone.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"c.cat", Text({kTag3, kTag4})));
    EXPECT_EQ(found(kTag3), L"c.cat");
    EXPECT_EQ(counter.total, 4);
    EXPECT_EQ(counter.reads[L"c.cat"], 1);
    EXPECT_EQ(counter.reads[L"broken.cat"], 1);  // once per change of its own
    EXPECT_EQ(found(kTag4), L"c.cat");
    EXPECT_EQ(found(kTag2), L"b.cat");
    EXPECT_EQ(counter.total, 4);

    // Removed: dropped, nothing read.
    ASSERT_TRUE(DeleteFileW((dir / L"a.cat").c_str()));
    EXPECT_EQ(found(kTag1), L"none");
    EXPECT_EQ(found(kTag3), L"c.cat");
    EXPECT_EQ(counter.total, 4);

    // Replaced by a catalog of a different size: read alone.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"b.cat", Text({kTag1, kTag2})));
    EXPECT_EQ(found(kTag1), L"b.cat");
    EXPECT_EQ(found(kTag4), L"c.cat");
    EXPECT_EQ(counter.total, 5);
    EXPECT_EQ(counter.reads[L"b.cat"], 2);

    // Replaced by one of the same size with another last-write time.
    SetLastWrite(dir / L"c.cat", 133000000000000000ull);
    EXPECT_EQ(found(kTag3), L"c.cat");
    const int before = counter.total;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"c.cat", Text({kTag3, kMissing})));
    SetLastWrite(dir / L"c.cat", 133000000010000000ull);
    EXPECT_EQ(found(kTag4), L"none");
    EXPECT_EQ(found(kMissing), L"c.cat");
    EXPECT_EQ(counter.total, before + 1);

    // Replaced by one of the same size with the same last-write time, in
    // place: a copy keeps both.
    const int kept = counter.total;
    const std::wstring kTag5(kTag3.size(), L'2');
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"c.cat", Text({kTag5, kMissing})));
    SetLastWrite(dir / L"c.cat", 133000000010000000ull);
    EXPECT_EQ(found(kTag5), L"c.cat");
    EXPECT_EQ(found(kTag3), L"none");
    EXPECT_EQ(counter.total, kept + 1);

    // Another folder has an index of its own; this one is not read again.
    testsupport::TempDir other;
    ASSERT_TRUE(testsupport::WriteFileBytes(other / L"z.cat", Text({kTag1})));
    path.clear();
    EXPECT_EQ(index.Find(other.Path(), {kTag1}, path, tag), 1);
    EXPECT_EQ(path, other / L"z.cat");
    EXPECT_EQ(found(kTag1), L"b.cat");
    EXPECT_EQ(counter.total, kept + 1 + 1);

    // Every catalog of the folder that lists a tag, in the folder's order.
    ASSERT_TRUE(testsupport::WriteFileBytes(other / L"y.cat", Text({kTag2, kTag1})));
    std::vector<CatalogListing> listings;
    ASSERT_EQ(index.FindAll(other.Path(), {kTag1}, listings), 1);
    std::vector<std::wstring> listed;
    for (const CatalogListing& l : listings) listed.push_back(l.catalogPath);
    std::vector<std::wstring> expected;
    for (const CatalogFileStamp& file : ListCatalogFiles(other.Path()))
        expected.push_back(other / file.name);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed.size(), 2u);

    // A folder that is missing lists nothing.
    path = L"untouched";
    EXPECT_EQ(index.Find(dir / L"missing", {kTag1}, path, tag), 0);
    EXPECT_EQ(path, L"untouched");
}

namespace {
constexpr uint64_t kSecond = 10000000;  // in FILETIME units
constexpr uint64_t kChanged = 133000000000000000ull;
}  // namespace

// A stamp tells a change only when the file's change time lies a whole tick
// of the file system's clock before the listing that last confirmed it.
TEST(CatalogFolderIndex, StampsTellChangesOnlyATickAfterTheirChangeTime) {
    const uint64_t kFine = kChanged + 1234567;  // a change time below the second
    const struct {
        const char* what;
        uint64_t changeTime;
        uint64_t confirmedAt;
        bool mayHide;
    } cases[] = {
        {"confirmed a tick after the change", kChanged, kChanged + kStampTick, false},
        {"confirmed long after", kChanged, kChanged + 3600 * kSecond, false},
        {"confirmed within the tick", kChanged, kChanged + kStampTick - 1, true},
        {"confirmed at the change", kChanged, kChanged, true},
        {"changed after the confirmation", kChanged, kChanged - kSecond, true},
        {"no change time given", 0, kChanged, true},
        // A file system that keeps times finer than a second ticks with the
        // system's clock; one that keeps whole seconds, in up to 2 s.
        {"fine: seen within its tick", kFine, kFine + kFineStampTick - 1, true},
        {"fine: seen a tick after", kFine, kFine + kFineStampTick, false},
        {"whole seconds: seen 100 ms after", kChanged, kChanged + kFineStampTick, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogFileStamp stamp{L"a.cat", 10, kChanged - 5 * kSecond, c.changeTime, 7};
        EXPECT_EQ(StampMayHideAChange(stamp, c.confirmedAt), c.mayHide);
    }
}

// One catalog, a.cat, holding kTag1 and listed under a stamp and at a time
// the test sets, its reads counted.
class CatalogFolderIndexOfOneCatalog : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({kTag1}))); }
    bool Found(const std::wstring& wanted) {
        std::wstring catalog, tag;
        return index.Find(dir.Path(), {wanted}, catalog, tag) == 1;
    }

    testsupport::TempDir dir;
    const std::wstring path = dir / L"a.cat";
    CatalogFileStamp stamp{L"a.cat", 0, kChanged, kChanged, 7};
    uint64_t now = kChanged + kSecond;
    CountingReader counter;
    // Every time the index takes the catalog's bytes, and what the test does
    // right after (while the index holds them but has not yet used them).
    int loads = 0;
    std::function<void()> afterLoad;
    CatalogFolderIndex index{
        counter.Bound(),
        [this](const std::wstring&) { return std::vector<CatalogFileStamp>{stamp}; },
        [this] { return now; },
        [this](const std::wstring& p, std::string& bytes) {
            ++loads;
            const int loaded = ReadCatalogFileBytes(p, bytes);
            if (afterLoad) std::exchange(afterLoad, nullptr)();
            return loaded;
        }};
};

// With a listing that stays the same while a catalog's bytes change (a
// rewrite within the tick of its last change), the bytes decide until a
// listing a tick after the change confirms them; from then on the stamp
// alone does.
TEST_F(CatalogFolderIndexOfOneCatalog, ACatalogWhoseStampCannotTellIsKnownByItsBytes) {
    auto found = [&](const std::wstring& wanted) { return Found(wanted); };
    EXPECT_TRUE(found(kTag1));
    EXPECT_EQ(counter.total, 1);
    // Unchanged bytes: not read again.
    EXPECT_TRUE(found(kTag1));
    EXPECT_EQ(counter.total, 1);
    // Other bytes of the same length under the same stamp.
    ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({kTag4})));
    EXPECT_FALSE(found(kTag1));
    EXPECT_TRUE(found(kTag4));
    EXPECT_EQ(counter.total, 2);

    // A listing a tick after the change confirms the stamp: later rewrites
    // under it would have moved the change time, which the stamp shows.
    now = kChanged + kStampTick + kSecond;
    EXPECT_TRUE(found(kTag4));
    ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({kTag1})));
    EXPECT_TRUE(found(kTag4));
    EXPECT_EQ(counter.total, 2);
    stamp.changeTime = now;
    EXPECT_TRUE(found(kTag1));
    EXPECT_EQ(counter.total, 3);

    // Without a change time the bytes always decide.
    stamp.changeTime = 0;
    EXPECT_TRUE(found(kTag1));
    EXPECT_EQ(counter.total, 4);
    now += 3600 * kSecond;
    ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({kTag2})));
    EXPECT_TRUE(found(kTag2));
    EXPECT_EQ(counter.total, 5);
}

// Each catalog is judged by the moment its own bytes were seen, not by the
// listing of the search that read it: one read within the tick of its change
// is looked at again at the next search (its rewrite in place is seen), one
// read after its tick is not (a rewrite would have moved its change time).
TEST(CatalogFolderIndex, EachCatalogIsJudgedByTheMomentItsBytesWereSeen) {
    const struct {
        const wchar_t* rewritten;
        const wchar_t* newTagAt;  // where the rewritten catalog's new tag is found
        int reads;
    } cases[] = {
        {L"a.cat", L"a.cat", 3},  // read 1 s after its change: looked at, read again alone
        {L"b.cat", L"none", 2},   // read 3 s after: its stamp is trusted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.rewritten)));
        testsupport::TempDir dir;
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"a.cat", Text({kTag1})));
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"b.cat", Text({kTag2})));
        const std::vector<CatalogFileStamp> listing = {{L"a.cat", 0, kChanged, kChanged, 7},
                                                       {L"b.cat", 0, kChanged, kChanged, 8}};
        // The clock moves on with every look at it: a.cat read a second after
        // the change, b.cat three seconds after (a long first search), then 4 s.
        const std::vector<uint64_t> times = {kChanged + kSecond, kChanged + 3 * kSecond};
        size_t looked = 0;
        CountingReader counter;
        CatalogFolderIndex index(
            counter.Bound(), [&](const std::wstring&) { return listing; },
            [&] { return looked < times.size() ? times[looked++] : kChanged + 4 * kSecond; });
        auto found = [&](const std::wstring& wanted) {
            std::wstring catalog, tag;
            return index.Find(dir.Path(), {wanted}, catalog, tag) == 1
                       ? catalog.substr(dir.Path().size() + 1)
                       : std::wstring(L"none");
        };
        EXPECT_EQ(found(kTag1), L"a.cat");
        EXPECT_EQ(counter.total, 2);
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / c.rewritten, Text({kTag3})));
        EXPECT_EQ(found(kTag3), c.newTagAt);
        EXPECT_EQ(counter.total, c.reads);
    }
}

// A catalog rewritten in place inside the tick of its change, after a search
// that confirmed it inside that tick, is seen by a search after the tick: the
// doubt is judged at the moment the bytes were last seen, not at the later
// search's.
TEST_F(CatalogFolderIndexOfOneCatalog, ARewriteInsideTheTickIsSeenAfterTheTick) {
    now = kChanged + kSecond / 2;
    auto found = [&](const std::wstring& wanted) { return Found(wanted); };
    EXPECT_TRUE(found(kTag1));
    now = kChanged + kSecond;
    EXPECT_TRUE(found(kTag1));  // confirmed again, still inside the tick
    ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({kTag2})));
    now = kChanged + kStampTick + kSecond;
    EXPECT_TRUE(found(kTag2));
    EXPECT_FALSE(found(kTag1));
    EXPECT_EQ(counter.total, 2);
}

// A system update rewrites every catalog of the folder at once: each is read
// once, by the first search after the rewrite, and the next search reads and
// digests none of them again (their reads came a tick after their change).
TEST(CatalogFolderIndex, ABulkRewriteIsReadOncePerChange) {
    testsupport::TempDir dir;
    constexpr int kCatalogs = 20;
    std::vector<CatalogFileStamp> listing;
    for (int i = 0; i < kCatalogs; ++i) {
        const std::wstring name = L"c" + std::to_wstring(i) + L".cat";
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / name, Text({kTag1})));
        // Fine change times, as NTFS and the file systems under Wine keep them.
        listing.push_back({name, 0, kChanged, kChanged + 1234567 + i * 1000, uint64_t(100 + i)});
    }
    uint64_t now = kChanged + kSecond;
    CountingReader counter;
    CatalogFolderIndex index(
        counter.Bound(), [&](const std::wstring&) { return listing; }, [&] { return now; });
    std::wstring catalog, tag;
    ASSERT_EQ(index.Find(dir.Path(), {kTag1}, catalog, tag), 1);
    EXPECT_EQ(counter.total, kCatalogs);
    // Rewritten in place (new change times) and searched twice.
    for (int i = 0; i < kCatalogs; ++i) {
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / listing[i].name, Text({kTag2})));
        listing[i].changeTime += 2 * kSecond;
    }
    now += 3 * kSecond;
    EXPECT_EQ(index.Find(dir.Path(), {kTag1}, catalog, tag), 0);
    EXPECT_EQ(index.Find(dir.Path(), {kTag2}, catalog, tag), 1);
    EXPECT_EQ(counter.total, 2 * kCatalogs);
    // Proof that the second search trusted the stamps: bytes changed under
    // them now go unseen (a real rewrite would have moved the change time).
    for (int i = 0; i < kCatalogs; ++i)
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / listing[i].name, Text({kTag3})));
    EXPECT_EQ(index.Find(dir.Path(), {kTag2}, catalog, tag), 1);
    EXPECT_EQ(counter.total, 2 * kCatalogs);
}

// "*.cat" whatever the letters' case: catalogs installed as "NAME.CAT" count.
TEST(CatalogFolderIndex, CatalogsAreNamedByTheirExtensionInAnyCase) {
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"a.cat", L"B.CAT", L"c.Cat", L"d.cat.txt", L"e.catx", L"cat"})
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / name, Text({kTag1})));
    ASSERT_TRUE(CreateDirectoryW((dir / L"f.cat").c_str(), nullptr));
    std::vector<std::wstring> names;
    for (const CatalogFileStamp& file : ListCatalogFiles(dir.Path())) names.push_back(file.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"B.CAT", L"a.cat", L"c.Cat"}));
    CatalogFolderIndex index(
        [](const std::wstring&, const std::string& b, std::vector<std::wstring>& t) {
            return CountingReader()(L"x", b, t);
        });
    std::vector<CatalogListing> listings;
    ASSERT_EQ(index.FindAll(dir.Path(), {kTag1}, listings), 1);
    EXPECT_EQ(listings.size(), 3u);
}

// A catalog rewritten (within the tick of its change, so under the same
// stamp) after the index took its bytes but before it would note the moment
// of the read, at that moment a tick after the change: the moment noted is
// the one before the bytes were taken, so the catalog stays in doubt and the
// rewrite is seen at the next search. Noting it after the read would trust
// the stamp from then on and keep the old members for good.
TEST_F(CatalogFolderIndexOfOneCatalog, ARewriteBetweenTheReadAndTheMomentNotedIsSeen) {
    const struct {
        const char* what;
        bool atFirstRead;  // else at a later look that confirms the bytes
    } cases[] = {{"at the catalog's first read", true}, {"at a look that confirms it", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({kTag1})));
        CatalogFolderIndex fresh{
            // an index of its own for each case
            counter.Bound(),
            [this](const std::wstring&) { return std::vector<CatalogFileStamp>{stamp}; },
            [this] { return now; },
            [this](const std::wstring& p, std::string& bytes) {
                ++loads;
                const int loaded = ReadCatalogFileBytes(p, bytes);
                if (afterLoad) std::exchange(afterLoad, nullptr)();
                return loaded;
            }};
        auto found = [&](const std::wstring& wanted) {
            std::wstring catalog, tag;
            return fresh.Find(dir.Path(), {wanted}, catalog, tag) == 1;
        };
        now = kChanged + kSecond;  // inside the 2 s tick of the change
        auto rewrite = [this] {
            ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({kTag4})));
            now = kChanged + kStampTick + kSecond;
        };
        if (c.atFirstRead) {
            afterLoad = rewrite;
            EXPECT_TRUE(found(kTag1));
        } else {
            EXPECT_TRUE(found(kTag1));
            afterLoad = rewrite;
            EXPECT_TRUE(found(kTag1));  // the bytes looked at were still the old ones
        }
        EXPECT_FALSE(static_cast<bool>(afterLoad)) << "the index never took the catalog's bytes";
        EXPECT_TRUE(found(kTag4));
        EXPECT_FALSE(found(kTag1));
    }
}

// A catalog rewritten right after the index took its bytes, when it reads a
// catalog and when it finds a doubtful one changed: its members and its
// digest come from the one set of bytes taken (each catalog's bytes are taken
// once per search), so the rewrite shows as other bytes at the next search.
// Taking the bytes again for the digest (or for the members) would pair the
// old members with the new bytes' digest, and the rewrite would never show.
TEST_F(CatalogFolderIndexOfOneCatalog, ARewriteBetweenTheMembersAndTheDigestIsSeen) {
    now = kChanged + kSecond;  // inside the tick: the bytes decide throughout
    auto found = [&](const std::wstring& wanted) { return Found(wanted); };
    auto rewriteTo = [this](const std::wstring& tag) {
        return [this, tag] { ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({tag}))); };
    };

    // At the first read.
    afterLoad = rewriteTo(kTag4);
    EXPECT_TRUE(found(kTag1));
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(found(kTag4));  // a look at the bytes: other ones, taken in
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(counter.total, 2);

    // At a look that finds other bytes and takes them in.
    ASSERT_TRUE(testsupport::WriteFileBytes(path, Text({kTag2})));
    afterLoad = rewriteTo(kTag1);
    EXPECT_TRUE(found(kTag2));
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(counter.total, 3);
    EXPECT_TRUE(found(kTag1));
    EXPECT_FALSE(found(kTag2));
    EXPECT_EQ(loads, 5);
    EXPECT_EQ(counter.total, 4);
}

namespace {

// Catalogs listed under stamps the test sets, each file on disk holding the
// tags of its name's table row; reads (decodes) and loads (bytes taken)
// counted by file name.
struct ListedFolder {
    testsupport::TempDir dir;
    std::vector<CatalogFileStamp> listing;
    std::map<std::wstring, int> loads;
    std::set<std::wstring> unreadable;  // their loads fail
    CountingReader counter;
    uint64_t now = kChanged + 3600 * kSecond;  // every stamp a tick old
    CatalogFolderIndex index{counter.Bound(), [this](const std::wstring&) { return listing; },
                             [this] { return now; },
                             [this](const std::wstring& p, std::string& bytes) {
                                 const std::wstring name = p.substr(p.find_last_of(L'\\') + 1);
                                 ++loads[name];
                                 return unreadable.count(name) ? 0 : ReadCatalogFileBytes(p, bytes);
                             }};

    bool Put(const std::wstring& name, const std::string& text, uint64_t id) {
        listing.push_back({name, text.size(), kChanged, kChanged + id * kSecond, id});
        return testsupport::WriteFileBytes(dir / name, text);
    }
    CatalogFileStamp* Stamp(const std::wstring& name) {
        for (CatalogFileStamp& s : listing)
            if (s.name == name) return &s;
        return nullptr;
    }
    // The catalogs listing the tag, by name, in search order.
    std::vector<std::wstring> Listing(const std::wstring& tag) {
        std::vector<CatalogListing> listings;
        std::vector<std::wstring> names;
        if (!index.FindAll(dir.Path(), {tag}, listings)) return names;
        for (const CatalogListing& l : listings)
            names.push_back(l.catalogPath.substr(dir.Path().size() + 1));
        return names;
    }
};

}  // namespace

// One catalog of a folder added, removed, renamed, rewritten (under a new
// stamp, or under its old one while that cannot tell) or turned into a file
// that is no catalog, or one rewritten while another is added: the next
// search reads those alone and keeps what it read of every other, and the
// search order follows the folder's listing.
TEST(CatalogFolderIndex, OneChangedCatalogIsReadAlone) {
    using Names = std::vector<std::wstring>;
    const struct {
        const char* what;
        std::function<bool(ListedFolder&)> change;
        Names read;      // the catalogs read again
        Names withTag1;  // the catalogs listing kTag1 afterwards
        Names withTag2;  // and kTag2
    } cases[] = {
        {"one rewritten",
         [](ListedFolder& f) {
             f.Stamp(L"c.cat")->changeTime += kSecond;
             f.Stamp(L"c.cat")->lastWrite += kSecond;
             return testsupport::WriteFileBytes(f.dir / L"c.cat", Text({kTag2}));
         },
         {L"c.cat"},
         {L"a.cat", L"b.cat", L"d.cat"},
         {L"c.cat"}},
        {"one rewritten keeping its size and times, only its change time moved",
         [](ListedFolder& f) {
             f.Stamp(L"b.cat")->changeTime += kSecond;
             return testsupport::WriteFileBytes(f.dir / L"b.cat", Text({kTag2}));
         },
         {L"b.cat"},
         {L"a.cat", L"c.cat", L"d.cat"},
         {L"b.cat"}},
        {"one added",
         [](ListedFolder& f) {
             return f.Put(L"e.cat", Text({kTag2, kTag1}), 9);
         },
         {L"e.cat"},
         {L"a.cat", L"b.cat", L"c.cat", L"d.cat", L"e.cat"},
         {L"e.cat"}},
        {"one added first in the listing",
         [](ListedFolder& f) {
             if (!f.Put(L"e.cat", Text({kTag1}), 9)) return false;
             std::rotate(f.listing.rbegin(), f.listing.rbegin() + 1, f.listing.rend());
             return true;
         },
         {L"e.cat"},
         {L"e.cat", L"a.cat", L"b.cat", L"c.cat", L"d.cat"},
         {}},
        {"one removed",
         [](ListedFolder& f) {
             f.listing.erase(f.listing.begin() + 1);
             return DeleteFileW((f.dir / L"b.cat").c_str()) != 0;
         },
         {},
         {L"a.cat", L"c.cat", L"d.cat"},
         {}},
        {"one renamed",
         [](ListedFolder& f) {
             f.Stamp(L"a.cat")->name = L"z.cat";
             f.Stamp(L"z.cat")->changeTime += kSecond;
             return MoveFileW((f.dir / L"a.cat").c_str(), (f.dir / L"z.cat").c_str()) != 0;
         },
         {L"z.cat"},
         {L"z.cat", L"b.cat", L"c.cat", L"d.cat"},
         {}},
        {"one turned into a file that is no catalog",
         [](ListedFolder& f) {
             f.Stamp(L"d.cat")->changeTime += kSecond;
             return testsupport::WriteFileBytes(f.dir / L"d.cat", "broken");
         },
         {L"d.cat"},
         {L"a.cat", L"b.cat", L"c.cat"},
         {}},
        {"the listing's order changed, no catalog",
         [](ListedFolder& f) {
             std::reverse(f.listing.begin(), f.listing.end());
             return true;
         },
         {},
         {L"d.cat", L"c.cat", L"b.cat", L"a.cat"},
         {}},
        // Two changes seen by one search: the listing's new name must not
        // hide the other catalog's new stamp.
        {"one rewritten under its name while another is added",
         [](ListedFolder& f) {
             f.Stamp(L"c.cat")->changeTime += kSecond;
             f.Stamp(L"c.cat")->lastWrite += kSecond;
             return testsupport::WriteFileBytes(f.dir / L"c.cat", Text({kTag2})) &&
                    f.Put(L"e.cat", Text({kTag2, kTag1}), 9);
         },
         {L"c.cat", L"e.cat"},
         {L"a.cat", L"b.cat", L"d.cat", L"e.cat"},
         {L"c.cat", L"e.cat"}},
        {"one rewritten under its old stamp while that cannot tell",
         [](ListedFolder& f) {
             // Changed a second ago, and read the moment it changed.
             f.Stamp(L"c.cat")->changeTime = f.now - kSecond;
             return true;
         },
         {L"c.cat"},
         {L"a.cat", L"b.cat", L"d.cat"},
         {L"c.cat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListedFolder folder;
        uint64_t id = 1;
        for (const wchar_t* name : {L"a.cat", L"b.cat", L"c.cat", L"d.cat"})
            ASSERT_TRUE(folder.Put(name, Text({kTag1, kTag3}), id++));
        EXPECT_EQ(folder.Listing(kTag1), (Names{L"a.cat", L"b.cat", L"c.cat", L"d.cat"}));
        EXPECT_EQ(folder.counter.total, 4);
        ASSERT_TRUE(c.change(folder));
        if (std::string(c.what).find("old stamp") != std::string::npos) {
            // The search that reads it under that stamp, then its rewrite.
            EXPECT_EQ(folder.Listing(kTag1).size(), 4u);
            ASSERT_TRUE(testsupport::WriteFileBytes(folder.dir / L"c.cat", Text({kTag2})));
        }
        folder.counter.reads.clear();
        folder.loads.clear();
        EXPECT_EQ(folder.Listing(kTag1), c.withTag1);
        EXPECT_EQ(folder.Listing(kTag2), c.withTag2);
        Names read;
        for (const auto& [name, count] : folder.counter.reads) {
            EXPECT_EQ(count, 1) << testing::PrintToString(name);
            read.push_back(name);
        }
        EXPECT_EQ(read, c.read);
        // Bytes taken only of what was read, and of a catalog in doubt.
        for (const auto& [name, count] : folder.loads) {
            const bool wasRead = std::find(c.read.begin(), c.read.end(), name) != c.read.end();
            EXPECT_TRUE(wasRead) << testing::PrintToString(name);
        }
        // Every other catalog still answers for the tag it holds.
        Names withTag3 = c.withTag1;
        if (std::string(c.what).find("added") != std::string::npos) {
            withTag3.erase(std::find(withTag3.begin(), withTag3.end(), L"e.cat"));
        }
        EXPECT_EQ(folder.Listing(kTag3), withTag3);
    }
}

// Searches from several threads while the folder changes under them: each
// answers from one whole listing (the catalogs of one, never a mix of two
// or none), and nothing is lost or read twice at once.
TEST(CatalogFolderIndex, SearchesFromSeveralThreadsSeeOneWholeListing) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"a.cat", Text({kTag1, kTag2})));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"b.cat", Text({kTag2, kTag3})));
    const std::vector<CatalogFileStamp> first = {{L"a.cat", 0, kChanged, kChanged, 1}};
    const std::vector<CatalogFileStamp> second = {{L"b.cat", 0, kChanged, kChanged, 2}};
    std::atomic<int> listed{0};
    CatalogFolderIndex index(
        [](const std::wstring& p, const std::string& b, std::vector<std::wstring>& t) {
            return CountingReader()(p, b, t);
        },
        [&](const std::wstring&) { return listed++ % 3 == 0 ? second : first; },
        [] { return kChanged + 3600 * kSecond; });
    constexpr int kThreads = 4, kSearches = 100;
    std::atomic<int> wrong{0}, fromFirst{0}, fromSecond{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kSearches; ++i) {
                std::vector<CatalogListing> listings;
                if (index.FindAll(dir.Path(), {kTag1, kTag3}, listings) != 1 ||
                    listings.size() != 1) {
                    ++wrong;
                } else if (listings[0] == CatalogListing{dir / L"a.cat", kTag1}) {
                    ++fromFirst;
                } else if (listings[0] == CatalogListing{dir / L"b.cat", kTag3}) {
                    ++fromSecond;
                } else {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(fromFirst + fromSecond, kThreads * kSearches);
    EXPECT_GT(fromSecond.load(), 0);
    EXPECT_GT(fromFirst.load(), 0);
}

// A catalog that cannot be read (its installer holds it) is left out and
// not tried at every search of a steady folder, but again at the first
// search after anything in the folder changed, as when every catalog was
// read again then.
TEST(CatalogFolderIndex, AnUnreadableCatalogIsTriedAgainWhenTheFolderChanges) {
    using Names = std::vector<std::wstring>;
    ListedFolder folder;
    ASSERT_TRUE(folder.Put(L"a.cat", Text({kTag1}), 1));
    ASSERT_TRUE(folder.Put(L"b.cat", Text({kTag1}), 2));
    ASSERT_TRUE(folder.Put(L"c.cat", Text({kTag2}), 3));
    folder.unreadable = {L"b.cat"};
    EXPECT_EQ(folder.Listing(kTag1), (Names{L"a.cat"}));
    EXPECT_EQ(folder.Listing(kTag1), (Names{L"a.cat"}));
    EXPECT_EQ(folder.loads[L"b.cat"], 1);
    // Readable again, the folder steady: still left out.
    folder.unreadable.clear();
    EXPECT_EQ(folder.Listing(kTag1), (Names{L"a.cat"}));
    EXPECT_EQ(folder.loads[L"b.cat"], 1);
    // Another catalog changed: tried again, and read.
    folder.Stamp(L"c.cat")->changeTime += kSecond;
    EXPECT_EQ(folder.Listing(kTag1), (Names{L"a.cat", L"b.cat"}));
    EXPECT_EQ(folder.loads[L"b.cat"], 2);
    EXPECT_EQ(folder.loads[L"a.cat"], 1);
    EXPECT_EQ(folder.Listing(kTag1), (Names{L"a.cat", L"b.cat"}));
    EXPECT_EQ(folder.loads[L"b.cat"], 2);
}
