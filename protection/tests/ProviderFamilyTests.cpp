// The Winsock provider families on a catalog kept in the test's own control
// set, the provider-id readers, and the ws2_32 form of the catalog interface.

#include <functional>

#include "SyntheticWinsock.h"

using namespace pellamtest;

namespace {

Entry NameSpaceEntry(int n) {
    Entry entry;
    entry[L"DisplayString"] = Pellam::detail::StringValue(L"Provider " + std::to_wstring(n));
    entry[L"LibraryPath"] = Pellam::detail::StringValue(
        L"%SystemRoot%\\ns" + std::to_wstring(n) + L".dll", REG_EXPAND_SZ);
    entry[L"SupportedNameSpace"] = Dword(12);
    entry[L"Version"] = Dword(static_cast<DWORD>(n));
    entry[L"ProviderId"] = GuidValue(TestGuid(n));
    return entry;
}

Entry LayeredEntry(int n) {
    Pellam::detail::LayeredProvider provider;
    provider.libraryPath = L"%SystemRoot%\\lsp" + std::to_wstring(n) + L".dll";
    provider.info.ProviderId = TestGuid(100 + n);
    provider.info.iAddressFamily = AF_INET;
    provider.info.dwCatalogEntryId = 1000 + static_cast<DWORD>(n);
    wcscpy(provider.info.szProtocol, (L"Layer " + std::to_wstring(n)).c_str());
    Entry entry;
    entry[L"PackedCatalogItem"] =
        Bytes(REG_BINARY, Pellam::detail::EncodePackedCatalogItem(provider));
    return entry;
}

std::vector<GUID> Ids(const std::vector<Entry>& entries) {
    std::vector<GUID> ids;
    for (const auto& e : entries) ids.push_back(SyntheticWinsock::IdOf(e));
    return ids;
}

}  // namespace

class ProviderFamily : public ProtectionTest {
protected:
    void SetUp() override {
        ProtectionTest::SetUp();
        catalog_ = std::make_unique<SyntheticWinsock>(controlSet_);
        Pellam::detail::SetWinsockCatalog(catalog_.get());
        Pellam::detail::SetCurrentControlSetForTests(controlSet_);
    }
    void TearDown() override {
        Pellam::detail::SetWinsockCatalog(nullptr);
        Pellam::detail::SetCurrentControlSetForTests(L"");
        ProtectionTest::TearDown();
    }
    std::vector<Entry> NameSpaces(int count) {
        std::vector<Entry> entries;
        for (int n = 1; n <= count; ++n) entries.push_back(NameSpaceEntry(n));
        catalog_->Save(catalog_->NameSpaceCatalog(false), entries);
        return entries;
    }
    std::vector<Entry> Layers(int count) {
        std::vector<Entry> entries;
        for (int n = 1; n <= count; ++n) entries.push_back(LayeredEntry(n));
        catalog_->Save(catalog_->ProtocolCatalog(false), entries);
        return entries;
    }
    int AddProvider(int type, DWORD position) {
        return AddLoadPoint(type, controlSet_, EntryName(position),
                            L"%SystemRoot%\\x" + std::to_wstring(position) + L".dll");
    }
    DWORD Count(const std::wstring& catalog, bool catalog32) {
        const auto value = GetValue(HKEY_LOCAL_MACHINE, catalog.substr(0, catalog.rfind(L'\\')),
                                    SyntheticWinsock::CountName(catalog32));
        DWORD n = 0;
        if (value.data.size() == 4) memcpy(&n, value.data.data(), 4);
        return n;
    }
    std::unique_ptr<SyntheticWinsock> catalog_;
};

TEST_F(ProviderFamily, LayeredRemoveAndRestoreRenumberTheCatalog) {
    const auto original = Layers(8);
    const std::wstring catalog = catalog_->ProtocolCatalog(false);
    int quarantineKey = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddProvider(LP_LAYERED_PROVIDER, 5), &quarantineKey))
        << Pellam::GetLastError();
    // Entries 6, 7 and 8 moved to 5, 6 and 7; key 8 is gone; the count is 7.
    auto after = catalog_->Load(catalog);
    ASSERT_EQ(7u, after.size());
    EXPECT_EQ(original[5], after[4]);
    EXPECT_EQ(original[7], after[6]);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, catalog + L"\\" + EntryName(8)));
    EXPECT_EQ(7u, Count(catalog, false));
    EXPECT_EQ(1, QuarantineRows());
    // The copy keeps the whole entry: what the reinstallation needs.
    const std::wstring guid = RestoreGuidOf(quarantineKey);
    EXPECT_EQ(ReadTree(HKEY_LOCAL_MACHINE, Pellam::detail::BackupKeyPath(guid)).size(), 1u);

    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey)) << Pellam::GetLastError();
    // Entries 7 down to 5 moved to 8 down to 6, the copy filled 5.
    EXPECT_EQ(original, catalog_->Load(catalog));
    EXPECT_EQ(8u, Count(catalog, false));
    EXPECT_EQ(0, QuarantineRows());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Pellam::detail::BackupKeyPath(guid)));
}

TEST_F(ProviderFamily, NameSpaceRestoreGoesBackToItsPlaceWhereThereIsOne) {
    struct Case {
        DWORD position;
        std::vector<int> orderAfterRestore;  // provider numbers
        int orderWrites;
    };
    const Case cases[] = {
        // Second again among the five installed afterwards.
        {2, {1, 2, 3, 4, 5}, 1},
        // Fifth of five: the order stays as installed (at the end).
        {5, {1, 2, 3, 4, 5}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        NameSpaces(5);
        catalog_->orderWrites = 0;
        int quarantineKey = 0;
        ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddProvider(LP_NAMESPACE_PROVIDER, c.position),
                                                 &quarantineKey))
            << Pellam::GetLastError();
        const auto removed = catalog_->Load(catalog_->NameSpaceCatalog(false));
        ASSERT_EQ(4u, removed.size());
        for (const auto& e : removed) {
            EXPECT_FALSE(
                IsEqualGUID(TestGuid(static_cast<int>(c.position)), SyntheticWinsock::IdOf(e)));
        }
        GUID id = {};
        EXPECT_EQ(
            1, Pellam::GetQuarantinedNameSpaceServiceProviderId(RestoreGuidOf(quarantineKey), id));
        EXPECT_TRUE(IsEqualGUID(TestGuid(static_cast<int>(c.position)), id));

        ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey)) << Pellam::GetLastError();
        std::vector<GUID> expected;
        for (int n : c.orderAfterRestore) expected.push_back(TestGuid(n));
        const auto restored = catalog_->Load(catalog_->NameSpaceCatalog(false));
        EXPECT_EQ(expected.size(), restored.size());
        EXPECT_TRUE(Ids(restored) == expected);
        EXPECT_EQ(NameSpaceEntry(static_cast<int>(c.position)), restored[c.position - 1]);
        EXPECT_EQ(c.orderWrites, catalog_->orderWrites);
        EXPECT_EQ(catalog_->startups, catalog_->cleanups);
        EXPECT_EQ(0, QuarantineRows());
    }
}

TEST_F(ProviderFamily, RefusalsLeaveTheCatalogAsItWas) {
    const auto nameSpaces = NameSpaces(3);
    const auto layers = Layers(3);
    struct Case {
        int type;
        DWORD position;
        std::wstring scope;
        std::function<void()> damage;
        std::wstring text;
        std::wstring removeText;  // when it differs
    };
    const std::wstring nsEntry = catalog_->NameSpaceCatalog(false) + L"\\" + EntryName(2);
    const std::wstring lspEntry = catalog_->ProtocolCatalog(false) + L"\\" + EntryName(2);
    const Case cases[] = {
        {LP_NAMESPACE_PROVIDER, 2, L"ControlSet002", [] {},
         L"Unable to quarantine namespace service provider entry. Not current control set.",
         L"Unable to remove namespace service provider entry. Not current control set."},
        {LP_NAMESPACE_PROVIDER, 2, controlSet_,
         [&] {
             SetValue(HKEY_LOCAL_MACHINE, nsEntry, L"ProviderId",
                      Bytes(REG_BINARY, std::vector<BYTE>(15, 7)));
         },
         L"Malformed provider id."},
        {LP_NAMESPACE_PROVIDER, 2, controlSet_,
         [&] { Pellam::detail::RemoveValue(HKEY_LOCAL_MACHINE, nsEntry, L"ProviderId"); },
         L"Unable to get provider id."},
        {LP_LAYERED_PROVIDER, 2, controlSet_,
         [&] {
             SetValue(HKEY_LOCAL_MACHINE, lspEntry, L"PackedCatalogItem",
                      Bytes(REG_BINARY, std::vector<BYTE>(300, 1)));
         },
         L"Malformed provider id."},
        {LP_LAYERED_PROVIDER, 2, controlSet_, [&] { DeleteTree(HKEY_LOCAL_MACHINE, lspEntry); },
         L"Unable to copy key. Error Code = 2", L"Unable to get provider id."},
        {LP_LAYERED_PROVIDER, 2, controlSet_ + L"\\..", [] {},
         L"Unable to build load point registry info."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.damage();
        const auto nsBefore = catalog_->Load(catalog_->NameSpaceCatalog(false));
        const auto lspBefore = catalog_->Load(catalog_->ProtocolCatalog(false));
        int quarantineKey = -3;
        const int key =
            AddLoadPoint(c.type, c.scope, EntryName(c.position), L"x" + std::to_wstring(c.type));
        EXPECT_EQ(0, Pellam::QuarantineLoadPoint(key, &quarantineKey));
        EXPECT_EQ(c.text, Pellam::GetLastError());
        EXPECT_EQ(-3, quarantineKey);
        EXPECT_EQ(0, QuarantineRows());
        EXPECT_EQ(nsBefore, catalog_->Load(catalog_->NameSpaceCatalog(false)));
        EXPECT_EQ(lspBefore, catalog_->Load(catalog_->ProtocolCatalog(false)));
        EXPECT_EQ(0, Pellam::RemoveLoadPoint(key));
        EXPECT_EQ(c.removeText.empty() ? c.text : c.removeText, Pellam::GetLastError());
        catalog_->Save(catalog_->NameSpaceCatalog(false), nameSpaces);
        catalog_->Save(catalog_->ProtocolCatalog(false), layers);
    }
}

TEST_F(ProviderFamily, FailedReinstallationKeepsTheRowAndItsCopy) {
    NameSpaces(3);
    Layers(3);
    for (const int type : {LP_NAMESPACE_PROVIDER, LP_LAYERED_PROVIDER}) {
        SCOPED_TRACE(type);
        int quarantineKey = 0;
        ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddProvider(type, 3), &quarantineKey));
        catalog_->installError = WSAEACCES;
        EXPECT_EQ(0, Pellam::RestoreLoadPoint(quarantineKey));
        EXPECT_EQ((type == LP_NAMESPACE_PROVIDER ? L"Installation of namespace provider failed: "
                                                 : L"Installation of layered provider failed: ") +
                      std::to_wstring(WSAEACCES),
                  Pellam::GetLastError());
        EXPECT_EQ(1, QuarantineRows());
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE,
                              Pellam::detail::BackupKeyPath(RestoreGuidOf(quarantineKey))));
        catalog_->installError = 0;
        ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
        EXPECT_EQ(0, QuarantineRows());
    }
    // A name-space restore whose Winsock start fails says so.
    int quarantineKey = 0;
    ASSERT_EQ(1,
              Pellam::QuarantineLoadPoint(AddProvider(LP_NAMESPACE_PROVIDER, 1), &quarantineKey));
    catalog_->startupError = WSASYSNOTREADY;
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(L"Installation of WSA failed: " + std::to_wstring(WSASYSNOTREADY),
              Pellam::GetLastError());
    catalog_->startupError = 0;
    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
}

TEST_F(ProviderFamily, ProviderIdReaders) {
    // Always the 32-bit catalog "Catalog_Entries", whatever the system.
    const std::wstring entry = catalog_->NameSpaceCatalog(true) + L"\\" + EntryName(1);
    SetValue(HKEY_LOCAL_MACHINE, entry, L"ProviderId", GuidValue(TestGuid(9)));
    SetValue(HKEY_LOCAL_MACHINE, catalog_->NameSpaceCatalog(false) + L"\\" + EntryName(2),
             L"ProviderId", GuidValue(TestGuid(8)));
    GUID id = {};
    ASSERT_EQ(1, Pellam::GetNameSpaceServiceProviderId(EntryName(1), controlSet_, id));
    EXPECT_TRUE(IsEqualGUID(TestGuid(9), id));
    const GUID before = id;
    EXPECT_EQ(0, Pellam::GetNameSpaceServiceProviderId(EntryName(2), controlSet_, id));
    EXPECT_EQ(0, Pellam::GetNameSpaceServiceProviderId(L"..\\x", controlSet_, id));
    SetValue(HKEY_LOCAL_MACHINE, entry, L"ProviderId", Bytes(REG_BINARY, std::vector<BYTE>(17)));
    EXPECT_EQ(0, Pellam::GetNameSpaceServiceProviderId(EntryName(1), controlSet_, id));
    EXPECT_TRUE(IsEqualGUID(before, id));
    EXPECT_EQ(0, Pellam::GetQuarantinedNameSpaceServiceProviderId(L"{no-such-copy}", id));
    EXPECT_EQ(0, Pellam::GetQuarantinedNameSpaceServiceProviderId(L"a\\b", id));
}

TEST(PackedCatalogItem, RoundTripAndShortImages) {
    Pellam::detail::LayeredProvider provider;
    provider.libraryPath = L"C:\\Program Files\\Lsp\\lsp.dll";
    provider.info.ProviderId = TestGuid(3);
    provider.info.dwCatalogEntryId = 77;
    wcscpy(provider.info.szProtocol, L"MSAFD Tcpip [TCP/IP]");
    const auto image = Pellam::detail::EncodePackedCatalogItem(provider);
    ASSERT_EQ(MAX_PATH + sizeof(WSAPROTOCOL_INFOW), image.size());
    Pellam::detail::LayeredProvider decoded;
    ASSERT_EQ(1, Pellam::detail::DecodePackedCatalogItem(image, decoded));
    EXPECT_EQ(provider.libraryPath, decoded.libraryPath);
    EXPECT_TRUE(IsEqualGUID(provider.info.ProviderId, decoded.info.ProviderId));
    EXPECT_EQ(77u, decoded.info.dwCatalogEntryId);
    EXPECT_STREQ(L"MSAFD Tcpip [TCP/IP]", decoded.info.szProtocol);
    // Later systems append fields: still read. A shorter image is not an entry.
    auto longer = image;
    longer.resize(image.size() + 40, 0xEE);
    EXPECT_EQ(1, Pellam::detail::DecodePackedCatalogItem(longer, decoded));
    EXPECT_EQ(0, Pellam::detail::DecodePackedCatalogItem(
                     std::vector<BYTE>(image.begin(), image.end() - 1), decoded));
    EXPECT_EQ(0, Pellam::detail::DecodePackedCatalogItem({}, decoded));
}

// The ws2_32 form on this platform: the 32-bit catalog calls are missing and
// must be reported, not crash the program at load or at call time. (The
// name-space order is never written here: that call ends the process.)
TEST(SystemWinsockCatalog, MissingFunctionsAreReportedAndTheNativeCallsRun) {
    Pellam::detail::WinsockCatalog catalog;
    ASSERT_EQ(0, catalog.Startup());
    const GUID id = TestGuid(42);
    EXPECT_EQ(WSAEOPNOTSUPP, catalog.UnInstallNameSpace(true, id));
    EXPECT_EQ(WSAEOPNOTSUPP, catalog.DeinstallProvider(true, id));
    std::vector<GUID> ids{id};
    EXPECT_EQ(0, catalog.EnumNameSpaceProviders(false, ids));
    EXPECT_TRUE(ids.empty());
    catalog.Cleanup();
}
