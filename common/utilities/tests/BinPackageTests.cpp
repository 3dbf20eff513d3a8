#include <gtest/gtest.h>

#include <functional>

#include "RegistryTestUtil.h"
#include "TRVUtilities/BinPackage.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;
using namespace regtest;
using testsupport::TempRegKey;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

std::string AsString(const std::vector<BYTE>& data) {
    return std::string(data.begin(), data.end());
}

int UnpackInto(BinPackage& package, const std::string& bytes) {
    return package.Unpack(reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

// Each element of the stored form on its own.
const std::string kDword5 = Bytes({1, 0, 0, 0, 5, 0, 0, 0});
const std::string kWideAb = Bytes({4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b', 0});
const std::string kIntMinus2 = Bytes({2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF});
const std::string kNarrowXyz = Bytes({3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'});

std::string WithLength(const std::string& payload) {
    const DWORD n = static_cast<DWORD>(payload.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + payload;
}

}  // namespace

TEST(BinPackage, PacksTheDocumentedByteLayout) {
    BinPackage small;
    small.AddDWORD(5);
    small.AddStringW(L"ab");
    EXPECT_EQ(small.GetPackedSize(), 24u);
    EXPECT_EQ(AsString(small.Pack()), Bytes({0x18, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0,    0, 4,    0,
                                             0,    0, 2, 0, 0, 0, 0, 0, 0, 0, 0x61, 0, 0x62, 0}));

    BinPackage all;
    all.AddInt(-2);
    all.AddString("xyz");
    all.AddDWORD(5);
    all.AddStringW(L"ab");
    EXPECT_EQ(AsString(all.Pack()), WithLength(kIntMinus2 + kNarrowXyz + kDword5 + kWideAb));

    BinPackage empty;
    EXPECT_EQ(AsString(empty.Pack()), Bytes({0, 0, 0, 0}));
}

TEST(BinPackage, SavesAndReloadsThroughTheRegistry) {
    TempRegKey tmp;
    const std::wstring longText(300, L'\u00e9');
    const std::string longNarrow(300, 'n');
    BinPackage saved;
    saved.AddDWORD(300);
    saved.AddInt(-70000);
    saved.AddString(longNarrow);
    saved.AddStringW(longText);
    saved.AddStringW(L"");
    ASSERT_EQ(saved.SaveToRegistry(tmp.Root(), tmp.SubPath(), L"Package"), 1);

    RawValue raw = ReadRaw(tmp.Key(), L"Package");
    ASSERT_TRUE(raw.present);
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(raw.bytes, AsString(saved.Pack()));

    BinPackage loaded;
    ASSERT_EQ(loaded.LoadFromRegistry(tmp.Root(), tmp.SubPath(), L"Package"), 1);
    ASSERT_EQ(loaded.GetCount(), 5u);
    EXPECT_EQ(loaded.GetAt(0)->GetType(), 1);
    EXPECT_EQ(loaded.GetAt(0)->GetDWORD(), 300u);
    EXPECT_EQ(loaded.GetAt(1)->GetType(), 2);
    EXPECT_EQ(loaded.GetAt(1)->GetInt(), -70000);
    EXPECT_EQ(loaded.GetAt(2)->GetType(), 3);
    EXPECT_EQ(loaded.GetAt(2)->GetString(), longNarrow);
    EXPECT_EQ(loaded.GetAt(3)->GetType(), 4);
    EXPECT_EQ(loaded.GetAt(3)->GetStringW(), longText);
    EXPECT_EQ(loaded.GetAt(4)->GetStringW(), L"");
    EXPECT_EQ(loaded.GetAt(5), nullptr);

    // The default value and the open-key forms.
    ASSERT_EQ(saved.SaveToRegistry(tmp.Key(), L""), 1);
    BinPackage fromDefault;
    EXPECT_EQ(fromDefault.LoadFromRegistry(tmp.Key(), L""), 1);
    EXPECT_EQ(fromDefault.GetCount(), 5u);
}

TEST(BinPackage, LoadAppendsAfterExistingContents) {
    BinPackage package;
    package.AddInt(1);
    ASSERT_EQ(UnpackInto(package, WithLength(kDword5 + kWideAb)), 1);
    ASSERT_EQ(package.GetCount(), 3u);
    EXPECT_EQ(package.GetAt(0)->GetInt(), 1);
    EXPECT_EQ(package.GetAt(1)->GetDWORD(), 5u);
    EXPECT_EQ(package.GetAt(2)->GetStringW(), L"ab");
}

TEST(BinPackage, MalformedInputFailsAndKeepsWhatWasReadBefore) {
    const std::string huge = Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80});
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        size_t kept;  // elements in the package afterwards
    } cases[] = {
        {"exactly 4 bytes holding 0", Bytes({0, 0, 0, 0}), 1, 0},
        {"fewer than 4 bytes", Bytes({0, 0}), 0, 0},
        {"no bytes", std::string(), 0, 0},
        {"length says 30, value holds 33", Bytes({30, 0, 0, 0}) + std::string(29, '\0'), 0, 0},
        {"length larger than the value", Bytes({9, 0, 0, 0}) + kDword5, 0, 0},
        {"unknown tag after a good element", WithLength(kDword5 + Bytes({5, 0, 0, 0, 1, 0, 0, 0})),
         0, 1},
        {"tag 0", WithLength(Bytes({0, 0, 0, 0, 0, 0, 0, 0})), 0, 0},
        {"short number element", WithLength(kDword5 + Bytes({1, 0, 0, 0, 7, 0})), 0, 1},
        {"stray bytes too few for a tag", WithLength(kDword5 + Bytes({1, 0})), 0, 1},
        {"text count beyond the rest", WithLength(kDword5 + kWideAb.substr(0, 14)), 0, 1},
        {"narrow count beyond the rest", WithLength(kNarrowXyz.substr(0, 14)), 0, 0},
        {"text header cut short", WithLength(kIntMinus2 + kWideAb.substr(0, 10)), 0, 1},
        {"count near 2^63 does not overflow", WithLength(kDword5 + huge + "abcd"), 0, 1},
    };
    for (const auto& c : cases) {
        BinPackage package;
        EXPECT_EQ(UnpackInto(package, c.bytes), c.result) << c.what;
        EXPECT_EQ(package.GetCount(), c.kept) << c.what;
    }
}

TEST(BinPackage, RegistryLoadRefusesWhatIsNotAPackage) {
    TempRegKey tmp;
    DWORD number = 0;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"dword", REG_DWORD, &number, sizeof(number)));
    ASSERT_TRUE(
        WriteRaw(tmp.Key(), L"bad", REG_BINARY, Bytes({30, 0, 0, 0}) + std::string(29, '\0')));
    for (const wchar_t* name : {L"dword", L"bad", L"missing"}) {
        BinPackage package;
        EXPECT_EQ(package.LoadFromRegistry(tmp.Key(), name), 0) << name;
        EXPECT_EQ(package.GetCount(), 0u) << name;
    }
    BinPackage package;
    EXPECT_EQ(package.LoadFromRegistry(tmp.Root(), tmp.SubPath() + L"\\missing", L"x"), 0);
}

TEST(BinPackage, EmptyPackageIsNeverStored) {
    TempRegKey tmp;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Package", REG_BINARY, WithLength(kDword5)));
    BinPackage empty;
    EXPECT_EQ(empty.SaveToRegistry(tmp.Key(), L"Package"), 0);
    EXPECT_EQ(ReadRaw(tmp.Key(), L"Package").bytes, WithLength(kDword5)) << "left untouched";

    BinPackage one;
    one.AddDWORD(1);
    EXPECT_EQ(one.SaveToRegistry(tmp.Root(), tmp.SubPath() + L"\\missing", L"Package"), 0)
        << "the subkey must exist";
}

TEST(BinPackageContent, GettersOfAnotherTypeThrowWrongType) {
    BinPackage package;
    package.AddDWORD(5);
    package.AddInt(-1);
    package.AddString("s");
    package.AddStringW(L"w");
    using Getter = std::function<void(const BinPackageContent&)>;
    const Getter getters[] = {
        [](const BinPackageContent& c) { c.GetDWORD(); },
        [](const BinPackageContent& c) { c.GetInt(); },
        [](const BinPackageContent& c) { c.GetString(); },
        [](const BinPackageContent& c) { c.GetStringW(); },
    };
    for (size_t content = 0; content < 4; ++content) {
        for (size_t getter = 0; getter < 4; ++getter) {
            const BinPackageContent& c = *package.GetAt(content);
            if (getter == content) {
                EXPECT_NO_THROW(getters[getter](c)) << content;
                continue;
            }
            try {
                getters[getter](c);
                ADD_FAILURE() << "content " << content << " answered getter " << getter;
            } catch (const WrongContentTypeException& e) {
                EXPECT_STREQ(e.what(), "Wrong type.");
            }
        }
    }
}

TEST(BinPackageContent, UnpackChecksSizeBeforeTag) {
    struct Case {
        const char* what;
        std::function<BinPackageContent*()> make;
        std::string bytes;
        bool notEnough;  // else wrong type
    } cases[] = {
        {"dword from 7 bytes", [] { return new BinPackageContentDWORD; }, kDword5.substr(0, 7),
         true},
        {"dword short and wrong tag", [] { return new BinPackageContentDWORD; },
         kIntMinus2.substr(0, 4), true},
        {"dword given an int", [] { return new BinPackageContentDWORD; }, kIntMinus2, false},
        {"int given a dword", [] { return new BinPackageContentInt; }, kDword5, false},
        {"narrow from 11 bytes", [] { return new BinPackageContentString; },
         kNarrowXyz.substr(0, 11), true},
        {"narrow given a wide", [] { return new BinPackageContentString; }, kWideAb, false},
        {"narrow missing a character", [] { return new BinPackageContentString; },
         kNarrowXyz.substr(0, 14), true},
        {"wide missing half a unit", [] { return new BinPackageContentStringW; },
         kWideAb.substr(0, 15), true},
        {"wide given a narrow", [] { return new BinPackageContentStringW; }, kNarrowXyz, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<BinPackageContent> content(c.make());
        const BYTE* data = reinterpret_cast<const BYTE*>(c.bytes.data());
        const DWORD size = static_cast<DWORD>(c.bytes.size());
        if (c.notEnough) {
            try {
                content->Unpack(data, size);
                ADD_FAILURE() << c.what;
            } catch (const UnpackNotEnoughMemAvailableException& e) {
                EXPECT_STREQ(e.what(), "Not enough available memory.") << c.what;
            }
        } else {
            EXPECT_THROW(content->Unpack(data, size), WrongContentTypeException) << c.what;
        }
    }

    const std::string two = kWideAb + kDword5;
    BinPackageContentStringW wide;
    EXPECT_EQ(
        wide.Unpack(reinterpret_cast<const BYTE*>(two.data()), static_cast<DWORD>(two.size())), 16u)
        << "consumes its own element only";
    EXPECT_EQ(wide.GetStringW(), L"ab");
}
