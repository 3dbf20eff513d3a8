#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/ChangeEvents.h"
#include "engine/LoadPointTypesLogger.h"

namespace {

// The load-point types with the watch kinds that map to each, as the
// numbering defines them (types 13 and 29 have none).
const std::map<int, std::vector<unsigned>> kWatchKindsByLoadPointType = {
    {1, {1}},   {2, {3}},   {3, {5}},   {4, {6}},   {5, {7}},   {6, {9}},   {7, {10}},
    {8, {12}},  {9, {14}},  {10, {16}}, {11, {18}}, {12, {20, 21, 29, 30, 31}},
    {14, {22}}, {15, {23}}, {16, {2}},  {17, {4}},  {18, {8}},  {19, {11}}, {20, {13}},
    {21, {15}}, {22, {17}}, {23, {19}}, {24, {24}}, {25, {25}}, {26, {26}}, {27, {27}},
    {28, {28}}, {30, {32}}, {31, {33}}, {32, {34}}, {33, {35}}, {34, {36}}, {35, {37}},
    {36, {38}}, {37, {39}}, {38, {41}}, {39, {40}}, {40, {42}}, {41, {44}}, {42, {46}},
    {43, {47}}, {44, {48}}, {45, {49}}, {46, {50}}, {47, {51}}, {48, {52}}, {49, {53}},
    {50, {54}}, {51, {55, 57}}, {52, {56, 58}}, {53, {59, 61}}, {54, {63}}, {55, {64}},
    {56, {65}}, {57, {66}}, {58, {68, 69, 70}}, {59, {71}}, {60, {43}}, {61, {45}},
    {62, {60, 62}}, {63, {67}}, {64, {72, 74}}, {65, {73, 75}},
};

// System-setting types with their watch kind (15 and 16 are scanned only).
const std::map<int, unsigned> kWatchKindBySystemWatchType = {
    {1, 76},  {2, 77},  {3, 78},  {4, 79},  {5, 80},  {6, 81},  {7, 82},  {8, 83},  {9, 84},
    {10, 85}, {11, 86}, {12, 87}, {13, 88}, {14, 89}, {17, 90}, {18, 91}, {19, 92}, {20, 93},
};

const std::map<int, unsigned> kWatchKindByFileExtensionType = {{1, 94}, {2, 95}, {3, 96}};

}  // namespace

TEST(LoadPointTypes, EveryWatchKindMapsToTheNumbersOfItsLoadPointSettingOrExtension) {
    std::map<unsigned, int> expectedLoadPoint, expectedSetting, expectedExtension;
    for (const auto& [type, kinds] : kWatchKindsByLoadPointType)
        for (unsigned kind : kinds) expectedLoadPoint[kind] = type;
    for (const auto& [type, kind] : kWatchKindBySystemWatchType) expectedSetting[kind] = type;
    for (const auto& [type, kind] : kWatchKindByFileExtensionType) expectedExtension[kind] = type;

    for (unsigned kind = 0; kind <= 200; ++kind) {
        const int lp = expectedLoadPoint.count(kind) ? expectedLoadPoint[kind] : 0;
        const int sw = expectedSetting.count(kind) ? expectedSetting[kind] : 0;
        const int fe = expectedExtension.count(kind) ? expectedExtension[kind] : 0;
        EXPECT_EQ(LoadPointTypeOfWatchKind(kind), lp) << "watch kind " << kind;
        EXPECT_EQ(SystemWatchTypeOfWatchKind(kind), sw) << "watch kind " << kind;
        EXPECT_EQ(FileExtensionTypeOfWatchKind(kind), fe) << "watch kind " << kind;
        // At most one numbering claims a kind: it decides the handler.
        EXPECT_LE((lp != 0) + (sw != 0) + (fe != 0), 1) << "watch kind " << kind;
    }
    EXPECT_EQ(LoadPointTypeOfWatchKind(0xFFFFFFFFu), 0);
}

TEST(LoadPointTypes, TheRangesAreWhollyCoveredAndTheTrackerMapsToNothing) {
    for (unsigned kind = 1; kind <= 75; ++kind) EXPECT_NE(LoadPointTypeOfWatchKind(kind), 0) << kind;
    for (unsigned kind = 76; kind <= 93; ++kind) EXPECT_NE(SystemWatchTypeOfWatchKind(kind), 0) << kind;
    for (unsigned kind = 94; kind <= 96; ++kind) EXPECT_NE(FileExtensionTypeOfWatchKind(kind), 0) << kind;
    EXPECT_EQ(LoadPointTypeOfWatchKind(WK_URL_TRACKER), 0);
    EXPECT_EQ(SystemWatchTypeOfWatchKind(WK_URL_TRACKER), 0);
    EXPECT_EQ(FileExtensionTypeOfWatchKind(WK_URL_TRACKER), 0);
    for (unsigned kind = 0; kind <= 200; ++kind) {
        EXPECT_NE(LoadPointTypeOfWatchKind(kind), LP_SERVICE_DLL) << kind;
        EXPECT_NE(LoadPointTypeOfWatchKind(kind), LP_DRIVER) << kind;
        EXPECT_NE(SystemWatchTypeOfWatchKind(kind), SWT_DRIVER_SIGNING_POLICY) << kind;
        EXPECT_NE(SystemWatchTypeOfWatchKind(kind), SWT_DRIVER_SIGNING_BEHAVIOR) << kind;
    }
}

TEST(LoadPointTypes, EventMappingsReadOnlyTheWatchKind) {
    struct Case {
        unsigned kind;
        int lp, sw, fe;
    };
    const Case cases[] = {
        {54, 50, 0, 0}, {40, 39, 0, 0}, {41, 38, 0, 0}, {75, 65, 0, 0},
        {89, 0, 14, 0}, {90, 0, 17, 0}, {96, 0, 0, 3},  {97, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const VostrelFileEvent file(c.kind, L"2026-01-02 03:04:05", L"C:\\x.lnk", L"");
        RegistryChange change;
        change.keyPath = L"\\REGISTRY\\MACHINE\\SOFTWARE\\X";
        const VostrelRegistryEvent registry(change, c.kind, 0);
        for (const VostrelEvent* event : {static_cast<const VostrelEvent*>(&file),
                                          static_cast<const VostrelEvent*>(&registry)}) {
            EXPECT_EQ(MapWatchKindToLoadPointType(*event), c.lp) << c.kind;
            EXPECT_EQ(MapWatchKindToSystemWatchType(*event), c.sw) << c.kind;
            EXPECT_EQ(MapWatchKindToFileExtensionType(*event), c.fe) << c.kind;
        }
    }
}
