// A service key's records that change which row it makes: a service turned
// into a driver by its type and back, a svchost-hosted service that loses
// its DLL (its "Parameters" key or its "ServiceDll" value) and gets one
// again. Each is run as the every-family table runs its shapes: at once,
// then behind a periodic scan with fresh names, and must give the same; at
// once, the rows must be what a scan after finds, and the events those of
// the program that wrote the value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EveryOrderHarness.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace everyorder;

namespace {

// The at-once run's events: each kind as many times as given, every one of
// this process, holding the texts given for it.
struct Expected {
    int kind;
    std::vector<std::wstring> texts;
};

void ExpectEvents(const Outcome& atOnce, const std::vector<Expected>& expected) {
    ASSERT_EQ(atOnce.events.size(), expected.size())
        << SideBySide(atOnce.events, {}, "at once", "");
    std::vector<bool> used(atOnce.events.size(), false);
    for (const Expected& want : expected) {
        bool matched = false;
        for (std::size_t i = 0; i < atOnce.events.size() && !matched; ++i) {
            const std::wstring& e = atOnce.events[i];
            if (used[i] || e.rfind(std::to_wstring(want.kind) + L" ", 0) != 0) continue;
            bool all = e.find(L"| this process") != std::wstring::npos;
            for (const std::wstring& text : want.texts) all = all && e.find(text) != std::wstring::npos;
            used[i] = matched = all;
        }
        EXPECT_TRUE(matched) << "no event of kind " << want.kind << " by this process"
                             << SideBySide(atOnce.events, {}, "at once", "");
    }
}

}  // namespace

TEST_F(ReplayedRecords, ServiceKindsAndHostedDllsMovedByTheirRecords) {
    auto act = [](const Write& w) { return Act{[w] { return std::vector<std::string>{Perform(w)}; }}; };
    auto deleteKey = [](const std::wstring& key) {
        return Act{[key] { return std::vector<std::string>{PerformDeleteKey(key)}; }};
    };
    auto ownProcess = [&](const Ids& ids, DWORD type) {
        const std::wstring key = ServiceKey(ids.id);
        return std::vector<Act>{act(Number(key, L"Type", type)),
                                act(Number(key, L"Start", SERVICE_AUTO_START)),
                                act(Text(key, L"ImagePath", FamilyExe(ids.id), REG_EXPAND_SZ)),
                                act(Text(key, L"DisplayName", L"Service " + ids.id))};
    };
    auto parameters = [&](const Ids& ids) { return ServiceKey(ids.id) + L"\\Parameters"; };
    auto hosted = [&](const Ids& ids) {
        const std::wstring key = ServiceKey(ids.id);
        return std::vector<Act>{
            act(Number(key, L"Type", SERVICE_WIN32_SHARE_PROCESS)),
            act(Number(key, L"Start", SERVICE_AUTO_START)),
            act(Text(key, L"ImagePath", L"%SystemRoot%\\System32\\svchost.exe -k " + ids.id + L"G",
                     REG_EXPAND_SZ)),
            act(Text(parameters(ids), L"ServiceDll", FamilyDll(ids.id + L"D1"), REG_EXPAND_SZ))};
    };
    // The service's key goes at the end, its svchost group with it.
    auto keep = [&](const Ids& ids) {
        trees.push_back(ServiceKey(ids.id));
        TRVUtilities::WriteRegistryMultiString(HKEY_LOCAL_MACHINE, kSvcHost, ids.id + L"G",
                                               TRVUtilities::StringList{ids.id});
        undo.push_back([id = ids.id] {
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSvcHost, id + L"G");
        });
    };
    auto rows = [&](const Ids& ids) {
        return std::vector<RowId>{{LP_SERVICE, set, ids.id}, {LP_DRIVER, set, ids.id}};
    };
    auto removed = [&](const Ids& ids) { return std::vector<Act>{deleteKey(ServiceKey(ids.id))}; };

    std::vector<Twin> twins;
    auto add = [&](std::string what, std::function<Plan(const Ids&)> plan,
                   std::vector<Expected> expected) {
        twins.push_back(Twin{std::move(what), std::move(plan), rows, keep,
                             [expected](const Outcome& atOnce) { ExpectEvents(atOnce, expected); }});
    };
    // Installed as one kind, then its type written in turn.
    auto retyped = [&](DWORD from, std::vector<DWORD> types) {
        return [&, from, types](const Ids& ids) {
            Plan plan;
            plan.before = ownProcess(ids, from);
            for (DWORD type : types)
                plan.behind.push_back(act(Number(ServiceKey(ids.id), L"Type", type)));
            plan.after = removed(ids);
            return plan;
        };
    };
    add("a service turned into a driver by its type",
        retyped(SERVICE_WIN32_OWN_PROCESS, {SERVICE_KERNEL_DRIVER}),
        {{EVENT_LP_DELETED, {L"<id>.exe"}}, {EVENT_LP_ADDED, {L"<id>.exe"}}});
    add("a driver turned into a service by its type",
        retyped(SERVICE_KERNEL_DRIVER, {SERVICE_WIN32_OWN_PROCESS}),
        {{EVENT_LP_DELETED, {L"<id>.exe"}}, {EVENT_LP_ADDED, {L"<id>.exe"}}});
    add("a service turned into a driver and back",
        retyped(SERVICE_WIN32_OWN_PROCESS, {SERVICE_KERNEL_DRIVER, SERVICE_WIN32_OWN_PROCESS}),
        {{EVENT_LP_DELETED, {}}, {EVENT_LP_ADDED, {}}, {EVENT_LP_DELETED, {}},
         {EVENT_LP_ADDED, {}}});
    add("a hosted service's Parameters key deleted",
        [&](const Ids& ids) {
            Plan plan;
            plan.before = hosted(ids);
            plan.behind = {deleteKey(parameters(ids))};
            plan.after = removed(ids);
            return plan;
        },
        {{EVENT_LP_DELETED, {L"<id>D1.dll"}}});
    add("a hosted service's ServiceDll deleted",
        [&](const Ids& ids) {
            Plan plan;
            plan.before = hosted(ids);
            plan.behind = {Act{RestoreStep(Text(parameters(ids), L"ServiceDll", L""), Kept{})}};
            plan.after = removed(ids);
            return plan;
        },
        {{EVENT_LP_DELETED, {L"<id>D1.dll"}}});
    add("a hosted service regains a DLL after its Parameters key was deleted",
        [&](const Ids& ids) {
            Plan plan;
            plan.before = hosted(ids);
            plan.before.push_back(deleteKey(parameters(ids)));
            plan.behind = {act(Text(parameters(ids), L"ServiceDll", FamilyDll(ids.id + L"D2"),
                                    REG_EXPAND_SZ))};
            plan.after = removed(ids);
            return plan;
        },
        {{EVENT_LP_ADDED, {L"<id>D2.dll"}}});
    add("a hosted service loses its DLL and gets another",
        [&](const Ids& ids) {
            Plan plan;
            plan.before = hosted(ids);
            plan.behind = {deleteKey(parameters(ids)),
                           act(Text(parameters(ids), L"ServiceDll", FamilyDll(ids.id + L"D2"),
                                    REG_EXPAND_SZ))};
            plan.after = removed(ids);
            return plan;
        },
        {{EVENT_LP_DELETED, {L"<id>D1.dll"}}, {EVENT_LP_ADDED, {L"<id>D2.dll"}}});
    for (const Twin& twin : twins) RunTwin(twin);
}
