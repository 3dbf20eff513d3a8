// Network providers (order, path and name, per control set) and print
// monitors on synthetic control sets.

#include "EngineFamilyTestUtil.h"
#include "families/EngineProviders.h"
#include "engine/LoadPointTypesLogger.h"

namespace {

const std::wstring kSet1 = L"ControlSet981";
const std::wstring kSet2 = L"ControlSet982";
std::wstring OrderKey(const std::wstring& set) {
    return L"SYSTEM\\" + set + L"\\Control\\NetworkProvider\\Order";
}
std::wstring ProviderKey(const std::wstring& set, const std::wstring& name) {
    return L"SYSTEM\\" + set + L"\\Services\\" + name + L"\\NetworkProvider";
}
std::wstring Native(const std::wstring& path) {
    return L"\\REGISTRY\\MACHINE\\" + path;
}

}  // namespace

TEST_F(EngineFamilyTest, ScansNetworkProvidersAndPrintMonitorsOfEveryControlSet) {
    Own(L"SYSTEM\\" + kSet1);
    Own(L"SYSTEM\\" + kSet2);
    WriteText(OrderKey(kSet1), L"ProviderOrder", L" RDPNP,  LanmanWorkstation,,webclient ");
    WriteText(ProviderKey(kSet1, L"RDPNP"), L"ProviderPath", L"%SystemRoot%\\System32\\drprov.dll");
    WriteText(ProviderKey(kSet1, L"RDPNP"), L"Name", L"Remote Desktop");
    WriteText(ProviderKey(kSet1, L"webclient"), L"ProviderPath", L"davclnt.dll");
    for (const std::wstring& set : {kSet1, kSet2}) {
        const std::wstring monitors = L"SYSTEM\\" + set + L"\\Control\\Print\\Monitors\\";
        WriteText(monitors + L"Local Port", L"Driver", L"localspl.dll");
        Write(monitors + L"No Driver", L"", REG_SZ, nullptr, 0);
    }
    engine.LoadControlSets();
    ScanNetworkProviders(engine);
    ScanPrintMonitors(engine);
    EXPECT_EQ(Rows(LP_NETWORK_PROVIDER, kSet1),
              (std::vector<std::wstring>{L"RDPNP=%SystemRoot%\\System32\\drprov.dll|Remote Desktop",
                                         L"LanmanWorkstation=|", L"webclient=davclnt.dll|"}));
    EXPECT_TRUE(Rows(LP_NETWORK_PROVIDER, kSet2).empty());
    for (const std::wstring& set : {kSet1, kSet2})
        EXPECT_EQ(Rows(LP_PRINT_MONITOR, set),
                  std::vector<std::wstring>{L"Local Port=localspl.dll|"});
}

TEST_F(EngineFamilyTest, ProviderOrderChangesArePerControlSet) {
    Own(L"SYSTEM\\" + kSet1);
    Own(L"SYSTEM\\" + kSet2);
    WriteText(ProviderKey(kSet1, L"P1"), L"ProviderPath", L"p1.dll");
    WriteText(ProviderKey(kSet1, L"P1"), L"Name", L"First");
    WriteText(ProviderKey(kSet2, L"P1"), L"ProviderPath", L"p1.dll");
    LoadPointChangeList changes;
    auto order = [&](const std::wstring& set, std::uint32_t op, const std::wstring& text) {
        changes.clear();
        std::vector<std::wstring> texts;
        if (op == REG_EVENT_SET_VALUE) texts.push_back(text);
        HandleNetworkProviderChange(
            engine,
            Recorded(WK_NETWORK_PROVIDER_ORDER, op, Native(OrderKey(set)), L"ProviderOrder", texts),
            changes);
        return Summary(changes);
    };
    EXPECT_EQ(
        order(kSet1, REG_EVENT_SET_VALUE, L"P1, P2"),
        (std::vector<std::wstring>{L"5:First@ControlSet981 p1.dll|", L"5:P2@ControlSet981 |"}));
    EXPECT_EQ(order(kSet2, REG_EVENT_SET_VALUE, L"P1,P2").size(), 2u);
    EXPECT_TRUE(order(kSet1, REG_EVENT_SET_VALUE, L"P1,P2").empty());
    EXPECT_EQ(order(kSet1, REG_EVENT_SET_VALUE, L"P1"),
              std::vector<std::wstring>{L"7:P2@ControlSet981 |"});
    EXPECT_EQ(Rows(LP_NETWORK_PROVIDER, kSet2).size(), 2u);
    // The order deleted in one control set: that set's providers only.
    EXPECT_EQ(order(kSet1, REG_EVENT_DELETE_VALUE, L""),
              std::vector<std::wstring>{L"7:First@ControlSet981 p1.dll|"});
    EXPECT_TRUE(Rows(LP_NETWORK_PROVIDER, kSet1).empty());
    EXPECT_EQ(Rows(LP_NETWORK_PROVIDER, kSet2).size(), 2u);
}

TEST_F(EngineFamilyTest, ProviderPathAndNameLive) {
    Own(L"SYSTEM\\" + kSet1);
    WriteText(OrderKey(kSet1), L"ProviderOrder", L"Listed");
    WriteText(ProviderKey(kSet1, L"Listed"), L"Name", L"Listed provider");
    LoadPointChangeList changes;
    auto run = [&](std::uint32_t kind, std::uint32_t op, const std::wstring& provider,
                   const std::wstring& value, std::vector<std::wstring> texts) {
        changes.clear();
        HandleNetworkProviderChange(
            engine,
            Recorded(kind, op, Native(ProviderKey(kSet1, provider)), value, std::move(texts)),
            changes);
        return Summary(changes);
    };
    // Not in the order: nothing; in it but not stored: added with its name.
    EXPECT_TRUE(
        run(WK_NETWORK_PROVIDER_PATH, REG_EVENT_SET_VALUE, L"Other", L"ProviderPath", {L"o.dll"})
            .empty());
    EXPECT_TRUE(
        run(WK_NETWORK_PROVIDER_NAME, REG_EVENT_SET_VALUE, L"Listed", L"Name", {L"x"}).empty());
    EXPECT_TRUE(
        run(WK_NETWORK_PROVIDER_NAME, REG_EVENT_SET_VALUE, L"Listed", L"Name", {L"Listed provider"})
            .empty());
    EXPECT_EQ(
        run(WK_NETWORK_PROVIDER_PATH, REG_EVENT_SET_VALUE, L"Listed", L"ProviderPath", {L"l.dll"}),
        std::vector<std::wstring>{L"5:Listed provider@ControlSet981 l.dll|"});
    EXPECT_EQ(run(WK_NETWORK_PROVIDER_NAME, REG_EVENT_SET_VALUE, L"Listed", L"Name", {L"New"}),
              std::vector<std::wstring>{L"2:New@ControlSet981 New|Listed provider"});
    EXPECT_EQ(run(WK_NETWORK_PROVIDER_NAME, REG_EVENT_DELETE_VALUE, L"Listed", L"Name", {}).size(),
              1u);
    // The name is already empty: no second change.
    EXPECT_TRUE(
        run(WK_NETWORK_PROVIDER_NAME, REG_EVENT_DELETE_VALUE, L"Listed", L"Name", {}).empty());
    EXPECT_EQ(run(WK_NETWORK_PROVIDER_PATH, REG_EVENT_DELETE_VALUE, L"Listed", L"ProviderPath", {}),
              std::vector<std::wstring>{L"2:Listed@ControlSet981 |l.dll"});
    EXPECT_EQ(Rows(LP_NETWORK_PROVIDER, kSet1), std::vector<std::wstring>{L"Listed=|"});
}

TEST_F(EngineFamilyTest, ProviderRecordsHandledLateAreEachRecordedAndEndAsTheKeysShow) {
    Own(L"SYSTEM\\" + kSet1);
    Own(L"SYSTEM\\" + kSet2);
    LoadPointChangeList changes;
    auto handle = [&](const VostrelRegistryEvent& event) {
        HandleNetworkProviderChange(engine, event, changes);
    };
    // The path and name of a listed provider each set twice, all handled
    // after the last write with the later records waiting: the provider is
    // added with the path of its first record (its name not known yet), and
    // each later record is a change of its own.
    WriteText(OrderKey(kSet1), L"ProviderOrder", L"Late");
    WriteText(ProviderKey(kSet1, L"Late"), L"ProviderPath", L"p2.dll");
    WriteText(ProviderKey(kSet1, L"Late"), L"Name", L"New name");
    const std::wstring provider = Native(ProviderKey(kSet1, L"Late"));
    HandleLate(
        {{WK_NETWORK_PROVIDER_PATH, REG_EVENT_SET_VALUE, provider, L"ProviderPath", L"p1.dll"},
         {WK_NETWORK_PROVIDER_NAME, REG_EVENT_SET_VALUE, provider, L"Name", L"Old name"},
         {WK_NETWORK_PROVIDER_PATH, REG_EVENT_SET_VALUE, provider, L"ProviderPath", L"p2.dll"},
         {WK_NETWORK_PROVIDER_NAME, REG_EVENT_SET_VALUE, provider, L"Name", L"New name"}},
        handle);
    EXPECT_EQ(Summary(changes),
              (std::vector<std::wstring>{L"5:Late@ControlSet981 p1.dll|",
                                         L"2:Old name@ControlSet981 Old name|",
                                         L"2:Old name@ControlSet981 p2.dll|p1.dll",
                                         L"2:New name@ControlSet981 New name|Old name"}));
    EXPECT_EQ(Rows(LP_NETWORK_PROVIDER, kSet1), std::vector<std::wstring>{L"Late=p2.dll|New name"});

    // An order that named a second provider for a while: it was listed and
    // then dropped, and the rows end with the order the key holds.
    changes.clear();
    WriteText(OrderKey(kSet2), L"ProviderOrder", L"Kept");
    const std::wstring order = Native(OrderKey(kSet2));
    HandleLate(
        {{WK_NETWORK_PROVIDER_ORDER, REG_EVENT_SET_VALUE, order, L"ProviderOrder", L"Kept,Brief"},
         {WK_NETWORK_PROVIDER_ORDER, REG_EVENT_SET_VALUE, order, L"ProviderOrder", L"Kept"}},
        handle);
    EXPECT_EQ(Summary(changes),
              (std::vector<std::wstring>{L"5:Kept@ControlSet982 |", L"5:Brief@ControlSet982 |",
                                         L"7:Brief@ControlSet982 |"}));
    EXPECT_EQ(Rows(LP_NETWORK_PROVIDER, kSet2), std::vector<std::wstring>{L"Kept=|"});
}
