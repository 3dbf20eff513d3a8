// Winsock catalogs: the packed catalog item decoder, the scanners on
// synthetic catalog keys and the live changes of catalog entries.

#include <algorithm>
#include <cstring>

#include "EngineFamilyTestUtil.h"
#include "families/EngineWinsock.h"
#include "engine/LoadPointTypesLogger.h"

namespace {

const std::wstring kSet = L"ControlSet991";
std::wstring Catalog(const wchar_t* catalog, int catalog64) {
    return L"SYSTEM\\" + kSet + L"\\Services\\WinSock2\\Parameters\\" + catalog +
           L"\\Catalog_Entries" + (catalog64 ? L"64" : L"");
}

// A packed item of the size given: the ANSI path, then the protocol name
// where the protocol record keeps it.
std::vector<BYTE> PackedItem(std::uint32_t size, const std::string& path,
                             const std::wstring& protocol) {
    std::vector<BYTE> item(size, 0);
    std::memcpy(item.data(), path.data(), std::min<std::size_t>(path.size(), size));
    const std::size_t bytes =
        std::min<std::size_t>(protocol.size() * 2, size > 376 ? size - 376 : 0);
    if (bytes) std::memcpy(item.data() + 376, protocol.data(), bytes);
    return item;
}

// What the system's ANSI code page makes of the bytes.
std::wstring FromAnsi(const std::string& bytes) {
    wchar_t out[300] = {};
    ::MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, out, 299);
    return out;
}

}  // namespace

TEST(PackedCatalogItem, SizesPathsAndProtocolNames) {
    std::wstring path = L"kept";
    std::wstring name = L"kept";
    EXPECT_EQ(ParsePackedCatalogItem(nullptr, 888, path, name), 0);
    std::vector<BYTE> shortItem = PackedItem(887, "x.dll", L"Proto");
    EXPECT_EQ(ParsePackedCatalogItem(shortItem.data(), 887, path, name), 0);
    EXPECT_EQ(path, L"kept");

    std::vector<BYTE> item =
        PackedItem(888, "%SystemRoot%\\system32\\mswsock.dll", L"MSAFD Tcpip [TCP/IP]");
    ASSERT_EQ(ParsePackedCatalogItem(item.data(), 888, path, name), 1);
    EXPECT_EQ(path, L"%SystemRoot%\\system32\\mswsock.dll");
    EXPECT_EQ(name, L"MSAFD Tcpip [TCP/IP]");

    // A non-ASCII path in the ANSI code page comes out in UTF-16.
    const std::string ansi = "C:\\Caf\xe9\\lsp.dll";
    item = PackedItem(1024, ansi, L"");
    ASSERT_EQ(ParsePackedCatalogItem(item.data(), 1024, path, name), 1);
    EXPECT_EQ(path, FromAnsi(ansi));
    if (::GetACP() == 1252) {
        EXPECT_EQ(path, L"C:\\Caf\u00e9\\lsp.dll");
    }
    EXPECT_EQ(name, L"");

    // Without any NUL the path stops at the end of the item and the name
    // after its 256 units.
    const std::vector<BYTE> full(900, 'A');
    ASSERT_EQ(ParsePackedCatalogItem(full.data(), 900, path, name), 1);
    EXPECT_EQ(path, std::wstring(900, L'A'));
    EXPECT_EQ(name, std::wstring(256, static_cast<wchar_t>(0x4141)));
}

TEST_F(EngineFamilyTest, ScansBothCatalogsOfBothViews) {
    Own(L"SYSTEM\\" + kSet);
    for (int c64 : {0, 1}) {
        const std::wstring ns = Catalog(L"NameSpace_Catalog5", c64) + L"\\000000000001";
        WriteText(ns, L"LibraryPath", c64 ? L"%SystemRoot%\\System32\\NLAapi.dll" : L"nla32.dll");
        WriteText(ns, L"DisplayString", L"Network Location Awareness");
        Write(Catalog(L"NameSpace_Catalog5", c64) + L"\\000000000002", L"", REG_SZ, nullptr, 0);
        const std::vector<BYTE> item = PackedItem(888, c64 ? "lsp64.dll" : "lsp32.dll", L"Proto");
        Write(Catalog(L"Protocol_Catalog9", c64) + L"\\000000000001", L"PackedCatalogItem",
              REG_BINARY, item.data(), static_cast<DWORD>(item.size()));
        const std::vector<BYTE> shortItem = PackedItem(887, "short.dll", L"Short");
        Write(Catalog(L"Protocol_Catalog9", c64) + L"\\000000000002", L"PackedCatalogItem",
              REG_BINARY, shortItem.data(), static_cast<DWORD>(shortItem.size()));
    }
    engine.LoadControlSets();
    for (int c64 : {1, 0}) {
        ScanLayeredProviders(engine, c64);
        ScanNameSpaceProviders(engine, c64);
    }
    EXPECT_EQ(Rows(LP_NAMESPACE_PROVIDER, kSet),
              std::vector<std::wstring>{
                  L"000000000001=%SystemRoot%\\System32\\NLAapi.dll|Network Location Awareness"});
    EXPECT_EQ(Rows(LP_NAMESPACE_PROVIDER_WOW64, kSet),
              std::vector<std::wstring>{L"000000000001=nla32.dll|Network Location Awareness"});
    EXPECT_EQ(Rows(LP_LAYERED_PROVIDER, kSet),
              std::vector<std::wstring>{L"000000000001=lsp64.dll|Proto"});
    EXPECT_EQ(Rows(LP_LAYERED_PROVIDER_WOW64, kSet),
              std::vector<std::wstring>{L"000000000001=lsp32.dll|Proto"});
}

TEST_F(EngineFamilyTest, NameSpaceEntriesLive) {
    const std::wstring entry = Catalog(L"NameSpace_Catalog5", 1) + L"\\000000000007";
    Own(L"SYSTEM\\" + kSet);
    WriteText(entry, L"DisplayString", L"Shown");
    const std::wstring key = L"\\REGISTRY\\MACHINE\\" + entry;
    LoadPointChangeList changes;
    auto run = [&](std::uint32_t kind, std::uint32_t op, const std::wstring& value,
                   std::vector<std::wstring> texts) {
        changes.clear();
        HandleNameSpaceProviderChange(engine, Recorded(kind, op, key, value, std::move(texts)),
                                      changes);
        return Summary(changes);
    };
    // Not listed: a display string alone adds nothing.
    EXPECT_TRUE(
        run(WK_NAMESPACE_DISPLAY_STRING, REG_EVENT_SET_VALUE, L"DisplayString", {L"X"}).empty());
    EXPECT_TRUE(run(WK_NAMESPACE_DISPLAY_STRING, REG_EVENT_SET_VALUE, L"DisplayString", {L"Shown"})
                    .empty());
    EXPECT_EQ(run(WK_NAMESPACE_LIBRARY_PATH, REG_EVENT_SET_VALUE, L"LibraryPath", {L"ns.dll"}),
              std::vector<std::wstring>{L"5:Shown@ControlSet991 ns.dll|"});
    EXPECT_EQ(run(WK_NAMESPACE_DISPLAY_STRING, REG_EVENT_SET_VALUE, L"DisplayString", {L"Other"}),
              std::vector<std::wstring>{L"2:Other@ControlSet991 Other|Shown"});
    EXPECT_EQ(run(WK_NAMESPACE_DISPLAY_STRING, REG_EVENT_DELETE_VALUE, L"DisplayString", {}),
              std::vector<std::wstring>{L"2:000000000007@ControlSet991 |Other"});
    // Only the native catalog's row changes.
    EXPECT_TRUE(Rows(LP_NAMESPACE_PROVIDER_WOW64, kSet).empty());
    EXPECT_EQ(run(WK_NAMESPACE_LIBRARY_PATH, REG_EVENT_SET_VALUE, L"LibraryPath", {L"ns2.dll"}),
              std::vector<std::wstring>{L"2:000000000007@ControlSet991 ns2.dll|ns.dll"});
    EXPECT_EQ(run(WK_NAMESPACE_LIBRARY_PATH, REG_EVENT_DELETE_VALUE, L"LibraryPath", {}),
              std::vector<std::wstring>{L"7:000000000007@ControlSet991 ns2.dll|"});
    EXPECT_TRUE(Rows(LP_NAMESPACE_PROVIDER, kSet).empty());
}

TEST_F(EngineFamilyTest, LayeredEntriesLive) {
    const std::wstring key =
        L"\\REGISTRY\\MACHINE\\" + Catalog(L"Protocol_Catalog9", 0) + L"\\000000000003";
    LoadPointChangeList changes;
    auto run = [&](std::uint32_t op, std::vector<BYTE> data) {
        changes.clear();
        HandleLayeredProviderChange(engine,
                                    Event(WK_LAYERED_PROVIDER_WOW64, op, key, L"PackedCatalogItem",
                                          {}, REG_BINARY, std::move(data)),
                                    changes);
        return Summary(changes);
    };
    EXPECT_TRUE(run(REG_EVENT_DELETE_VALUE, {}).empty());
    EXPECT_TRUE(run(REG_EVENT_SET_VALUE, PackedItem(887, "a.dll", L"A")).empty());
    EXPECT_EQ(run(REG_EVENT_SET_VALUE, PackedItem(888, "a.dll", L"A")),
              std::vector<std::wstring>{L"5:000000000003@ControlSet991 a.dll|"});
    EXPECT_EQ(Rows(LP_LAYERED_PROVIDER_WOW64, kSet),
              std::vector<std::wstring>{L"000000000003=a.dll|A"});
    EXPECT_TRUE(run(REG_EVENT_SET_VALUE, PackedItem(900, "A.DLL", L"A")).empty());
    EXPECT_EQ(run(REG_EVENT_SET_VALUE, PackedItem(888, "a.dll", L"B")),
              std::vector<std::wstring>{L"2:B@ControlSet991 B|A"});
    EXPECT_EQ(run(REG_EVENT_SET_VALUE, PackedItem(888, "c.dll", L"C")),
              std::vector<std::wstring>{L"2:C@ControlSet991 c.dll|a.dll"});
    EXPECT_EQ(Rows(LP_LAYERED_PROVIDER_WOW64, kSet),
              std::vector<std::wstring>{L"000000000003=c.dll|C"});
    EXPECT_EQ(run(REG_EVENT_DELETE_VALUE, {}),
              std::vector<std::wstring>{L"7:000000000003@ControlSet991 c.dll|"});
    EXPECT_TRUE(Rows(LP_LAYERED_PROVIDER, kSet).empty());
}

TEST_F(EngineFamilyTest, NameSpaceRecordsHandledLateAreEachRecordedAndEndAsTheKeyShows) {
    // The library path set, then the display string twice, all handled
    // after the last write with the later records waiting: each is recorded
    // by its own data (the entry is added before its name is known) and the
    // row ends as the key shows.
    const std::wstring entry = Catalog(L"NameSpace_Catalog5", 1) + L"\\000000000008";
    Own(L"SYSTEM\\" + kSet);
    WriteText(entry, L"LibraryPath", L"ns.dll");
    WriteText(entry, L"DisplayString", L"New name");
    const std::wstring key = L"\\REGISTRY\\MACHINE\\" + entry;
    LoadPointChangeList changes;
    HandleLate(
        {{WK_NAMESPACE_LIBRARY_PATH, REG_EVENT_SET_VALUE, key, L"LibraryPath", L"ns.dll"},
         {WK_NAMESPACE_DISPLAY_STRING, REG_EVENT_SET_VALUE, key, L"DisplayString", L"Old name"},
         {WK_NAMESPACE_DISPLAY_STRING, REG_EVENT_SET_VALUE, key, L"DisplayString", L"New name"}},
        [&](const VostrelRegistryEvent& event) {
            HandleNameSpaceProviderChange(engine, event, changes);
        });
    EXPECT_EQ(Summary(changes),
              (std::vector<std::wstring>{L"5:000000000008@ControlSet991 ns.dll|",
                                         L"2:Old name@ControlSet991 Old name|",
                                         L"2:New name@ControlSet991 New name|Old name"}));
    EXPECT_EQ(Rows(LP_NAMESPACE_PROVIDER, kSet),
              std::vector<std::wstring>{L"000000000008=ns.dll|New name"});
}
