// Whether a downloaded program is whole, judged from its own headers: on
// a program signed when the tests start, on the same program unsigned, on
// each of them cut where a server's half would end, and on headers whose
// fields point past the end or cannot be read.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "VostrelUtil/WholeProgram.h"
#include "testsupport/TestSupport.h"

using VostrelUtil::JudgeProgramShape;
using VostrelUtil::ProgramShape;

namespace {

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

uint16_t Le16(const std::string& bytes, size_t at) {
    uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

void Put32(std::string& bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

void Put16(std::string& bytes, size_t at, uint16_t value) {
    std::memcpy(bytes.data() + at, &value, 2);
}

// Where the parts of a PE32+ program of the build lie, read by hand.
struct Layout {
    size_t pe = 0, optional = 0, table = 0, sections = 0;
    size_t headersEnd = 0;  // SizeOfHeaders
    size_t certificateEntry = 0, certificateOffset = 0, certificateSize = 0;
    // The section with the most raw data: its header, offset and size.
    size_t bigSection = 0, bigOffset = 0, bigSize = 0;
    // The last section of the table: its offset and size, and whether its
    // raw data ends after every other section's.
    size_t lastOffset = 0, lastSize = 0;
    bool lastEndsLast = true;
};

Layout LayoutOf(const std::string& bytes) {
    Layout l;
    l.pe = Le32(bytes, 0x3C);
    l.optional = l.pe + 24;
    l.table = l.optional + Le16(bytes, l.pe + 20);
    l.sections = Le16(bytes, l.pe + 6);
    l.headersEnd = Le32(bytes, l.optional + 60);
    l.certificateEntry = l.optional + 112 + 4 * 8;
    l.certificateOffset = Le32(bytes, l.certificateEntry);
    l.certificateSize = Le32(bytes, l.certificateEntry + 4);
    for (size_t i = 0; i < l.sections; ++i) {
        const size_t header = l.table + i * 40;
        if (Le32(bytes, header + 16) > l.bigSize) {
            l.bigSection = header;
            l.bigSize = Le32(bytes, header + 16);
            l.bigOffset = Le32(bytes, header + 20);
        }
    }
    if (l.sections > 0) {
        const size_t last = l.table + (l.sections - 1) * 40;
        l.lastSize = Le32(bytes, last + 16);
        l.lastOffset = Le32(bytes, last + 20);
        for (size_t i = 0; i + 1 < l.sections; ++i) {
            const size_t header = l.table + i * 40;
            if (Le32(bytes, header + 20) + Le32(bytes, header + 16) > l.lastOffset + l.lastSize)
                l.lastEndsLast = false;
        }
    }
    return l;
}

class WholeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        signed_ = testsupport::ReadFileBytes(Fixture(L"kelmar.exe"));
        unsigned_ = testsupport::ReadFileBytes(Fixture(L"unsigned.exe"));
        ASSERT_FALSE(signed_.empty())
            << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
        ASSERT_FALSE(unsigned_.empty());
        s_ = LayoutOf(signed_);
        u_ = LayoutOf(unsigned_);
        // The fixtures are what the cases below take them for.
        ASSERT_EQ(0x20B, Le16(signed_, s_.optional));
        ASSERT_NE(0u, s_.certificateSize);
        ASSERT_EQ(signed_.size(), s_.certificateOffset + s_.certificateSize);
        ASSERT_EQ(0u, u_.certificateSize);
        // The unsigned program's last section holds data, after all others.
        ASSERT_GT(u_.lastSize, 1u);
        ASSERT_TRUE(u_.lastEndsLast);
        ASSERT_GT(s_.bigSize, 1024u);
        ASSERT_LT(s_.bigOffset + s_.bigSize, s_.certificateOffset);
        // A section count can reach past the end.
        ASSERT_LT((signed_.size() - s_.table) / 40 + 1, 0xFFFFu);
    }
    std::string signed_, unsigned_;
    Layout s_, u_;
};

}  // namespace

TEST_F(WholeProgram, ACutProgramIsToldFromAWholeOneAndFromAFileThatIsNone) {
    const std::string& p = signed_;
    struct Case {
        const char* what;
        std::string bytes;
        ProgramShape shape;
    } cases[] = {
        {"whole signed program", p, ProgramShape::Whole},
        {"whole unsigned program", unsigned_, ProgramShape::Whole},
        {"the first byte only", p.substr(0, 1), ProgramShape::Cut},
        {"cut inside the first header", p.substr(0, 40), ProgramShape::Cut},
        {"cut before the PE signature", p.substr(0, s_.pe + 2), ProgramShape::Cut},
        {"cut inside the optional header", p.substr(0, s_.optional + 50), ProgramShape::Cut},
        {"cut inside the section table", p.substr(0, s_.table + 20), ProgramShape::Cut},
        {"cut after the section table, inside the headers", p.substr(0, s_.headersEnd - 1),
         ProgramShape::Cut},
        {"cut inside a section's data", p.substr(0, s_.bigOffset + s_.bigSize / 2),
         ProgramShape::Cut},
        {"cut one byte short of a section's data", p.substr(0, s_.bigOffset + s_.bigSize - 1),
         ProgramShape::Cut},
        {"cut just before the certificate table", p.substr(0, s_.certificateOffset),
         ProgramShape::Cut},
        {"cut inside the certificate table",
         p.substr(0, s_.certificateOffset + s_.certificateSize / 2), ProgramShape::Cut},
        {"one byte short of the certificate table's end", p.substr(0, p.size() - 1),
         ProgramShape::Cut},
        {"half of the unsigned program", unsigned_.substr(0, unsigned_.size() / 2),
         ProgramShape::Cut},
        {"the unsigned program cut inside its last section",
         unsigned_.substr(0, u_.lastOffset + u_.lastSize / 2), ProgramShape::Cut},
        {"an HTML error page", "<html><body>502 Bad Gateway</body></html>",
         ProgramShape::NotProgram},
        {"text that starts with M", "Maintenance", ProgramShape::NotProgram},
        {"empty", "", ProgramShape::NotProgram},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shape, JudgeProgramShape(c.bytes)) << c.what;
    }
}

TEST_F(WholeProgram, FieldsPointingPastTheEndOrUnreadableAreNeverWhole) {
    struct Edit {
        const char* what;
        void (*apply)(std::string& bytes, const Layout& l);
        ProgramShape shape;
    } edits[] = {
        {"section raw data past the end",
         [](std::string& b, const Layout& l) {
             Put32(b, l.bigSection + 20, static_cast<uint32_t>(b.size() - l.bigSize / 2));
         },
         ProgramShape::Cut},
        // 0xFFFFFE00 + the size wraps to a small offset in 32 bits.
        {"section raw data whose end wraps in 32 bits",
         [](std::string& b, const Layout& l) { Put32(b, l.bigSection + 20, 0xFFFFFE00u); },
         ProgramShape::Cut},
        {"certificate table whose end wraps in 32 bits",
         [](std::string& b, const Layout& l) { Put32(b, l.certificateEntry, 0xFFFFFF00u); },
         ProgramShape::Cut},
        {"certificate table one byte longer than the file",
         [](std::string& b, const Layout& l) {
             Put32(b, l.certificateEntry + 4, static_cast<uint32_t>(l.certificateSize + 1));
         },
         ProgramShape::Cut},
        {"the PE header's offset past the end",
         [](std::string& b, const Layout&) { Put32(b, 0x3C, 0xFFFFFFF0u); }, ProgramShape::Cut},
        {"a section table reaching past the end",
         [](std::string& b, const Layout& l) {
             Put16(b, l.pe + 6, static_cast<uint16_t>((b.size() - l.table) / 40 + 1));
         },
         ProgramShape::Cut},
        {"headers larger than the file",
         [](std::string& b, const Layout& l) { Put32(b, l.optional + 60, 0xFFFFFFFFu); },
         ProgramShape::Cut},
        {"no PE signature", [](std::string& b, const Layout& l) { b[l.pe] = 'X'; },
         ProgramShape::NotProgram},
        {"an unknown optional-header form",
         [](std::string& b, const Layout& l) { Put16(b, l.optional, 0x107); },
         ProgramShape::NotProgram},
        {"an optional header too small to say anything",
         [](std::string& b, const Layout& l) { Put16(b, l.pe + 20, 8); },
         ProgramShape::NotProgram},
        // A certificate entry the header does not count is no table.
        {"four directories: the certificate entry is not counted",
         [](std::string& b, const Layout& l) {
             Put32(b, l.optional + 108, 4);
             Put32(b, l.certificateEntry, 0xFFFFFF00u);
         },
         ProgramShape::Whole},
    };
    for (const auto& e : edits) {
        std::string bytes = signed_;
        e.apply(bytes, s_);
        EXPECT_EQ(e.shape, JudgeProgramShape(bytes)) << e.what;
    }
}

TEST_F(WholeProgram, AnOpenFileIsJudgedThroughItsHandle) {
    testsupport::TempDir dir;
    const std::pair<std::string, ProgramShape> cases[] = {
        {signed_, ProgramShape::Whole},
        {signed_.substr(0, s_.certificateOffset + 10), ProgramShape::Cut},
        {"not a program", ProgramShape::NotProgram},
    };
    int n = 0;
    for (const auto& [bytes, shape] : cases) {
        const std::wstring path = dir / (L"f" + std::to_wstring(++n) + L".exe");
        ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
        TRVUtilities::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                  nullptr));
        ASSERT_TRUE(file);
        EXPECT_EQ(shape, JudgeProgramShape(file.get())) << n;
    }
    EXPECT_EQ(ProgramShape::Cut, JudgeProgramShape(INVALID_HANDLE_VALUE));
}
