// The saved product state's text: what is written reads back the same, and
// a text that is not exactly so is refused whole, the line named, with the
// state it was read into left as it was.

#include <gtest/gtest.h>

#include <string>

#include "SavedStateFile.h"

using namespace tessikbench;

namespace {

SavedState Sample() {
    SavedState s;
    s.key = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
    s.dataFolder = L"C:\\ProgramData\\Kelmar Verozaru\\Vostrel";
    s.services = {{L"Vostrel", true, true, 2, L"\"C:\\Program Files\\V\\VostrelLogger.exe\""},
                  {L"VostrelTessik", false, false, 0, L""}};
    s.values = {{L"TessikProfile", 4, {2, 0, 0, 0}},
                {L"ProgramPath", 1, {'C', 0, ':', 0, 0, 0}},
                {L"", 3, {}},  // the key's default value, empty
                {L"名前 with spaces\nand a line", 3, {0x00, 0xff, 0x10}}};
    s.subkeys = {L"Secrets", L"サブキー"};
    s.files = {{L"Vostrel.data", true}, {L"Vostrel.data-journal", false}};
    return s;
}

bool Same(const SavedState& a, const SavedState& b) {
    if (a.key != b.key || a.dataFolder != b.dataFolder || a.subkeys != b.subkeys ||
        a.settled != b.settled ||
        a.services.size() != b.services.size() || a.values.size() != b.values.size() ||
        a.files.size() != b.files.size())
        return false;
    for (size_t i = 0; i < a.services.size(); ++i) {
        const auto &x = a.services[i], &y = b.services[i];
        if (x.name != y.name || x.existed != y.existed || x.ran != y.ran ||
            x.startType != y.startType || x.binary != y.binary)
            return false;
    }
    for (size_t i = 0; i < a.values.size(); ++i)
        if (a.values[i].name != b.values[i].name || a.values[i].type != b.values[i].type ||
            a.values[i].data != b.values[i].data)
            return false;
    for (size_t i = 0; i < a.files.size(); ++i)
        if (a.files[i].name != b.files[i].name || a.files[i].present != b.files[i].present)
            return false;
    return true;
}

// Hex of a text as the file writes it.
std::string Hex(const std::wstring& text) {
    SavedState s;
    s.key = text;
    const std::string written = WriteSavedState(s);
    const size_t at = written.find("key ") + 4;
    return written.substr(at, written.find('\n', at) - at);
}

}  // namespace

TEST(SavedStateFile, WhatIsWrittenReadsBackTheSame) {
    const SavedState sample = Sample();
    const std::string text = WriteSavedState(sample);
    SavedState read;
    std::string error;
    ASSERT_TRUE(ReadSavedState(text, read, error)) << error;
    EXPECT_TRUE(Same(sample, read));
    // One record a line, every text in hex: no name breaks a line or a field.
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 1u + 2 + sample.services.size() + sample.values.size() +
                         sample.subkeys.size() + sample.files.size() + 1);
    EXPECT_EQ(text.rfind("end\n"), text.size() - 4);

    // Settled: only the services are left to start.
    SavedState settled = sample;
    settled.settled = true;
    ASSERT_TRUE(ReadSavedState(WriteSavedState(settled), read, error)) << error;
    EXPECT_TRUE(read.settled);
    EXPECT_TRUE(Same(settled, read));
}

TEST(SavedStateFile, AnythingElseIsRefusedWholeWithItsLine) {
    const std::string header = std::string(kSavedStateHeader) + "\n";
    const std::string key = "key " + Hex(L"K") + "\ndata " + Hex(L"D") + "\n";
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", "line 0: empty"},
        {"another header", "vostrel-bench-saved-state 2\n" + key + "end\n",
         "line 1: not a saved state"},
        {"cut short before end", header + key, "no \"end\""},
        {"last line without its end", header + key + "end", "line 4: the last line has no end"},
        {"a line after end", header + key + "end\nend\n", "line 5: a line after \"end\""},
        {"no key", header + "data " + Hex(L"D") + "\nend\n", "no key or no data folder"},
        {"a second key", header + key + "key " + Hex(L"K") + "\nend\n", "line 4: a second \"key\""},
        {"an empty key", header + "key -\ndata " + Hex(L"D") + "\nend\n", "line 2: a bad key"},
        {"a second settled", header + key + "settled\nsettled\nend\n",
         "line 5: a second \"settled\""},
        {"unknown record", header + key + "tidy 1\nend\n", "line 4: an unknown record"},
        {"a field too many", header + key + "subkey " + Hex(L"S") + " 1\nend\n",
         "line 4: an unknown record"},
        {"Windows line ends", header + key + "end\r\n", "line 4: an unknown record"},
        {"hex of an odd length", header + key + "subkey 005\nend\n", "line 4: a bad subkey"},
        {"no hex digit", header + key + "subkey 00g1\nend\n", "line 4: a bad subkey"},
        {"upper-case hex", header + key + "subkey 004A\nend\n", "line 4: a bad subkey"},
        {"start type beyond 4", header + key + "service " + Hex(L"S") + " 1 1 5 -\nend\n",
         "line 4: a bad service"},
        {"a flag of 2", header + key + "service " + Hex(L"S") + " 1 2 2 -\nend\n",
         "line 4: a bad service"},
        {"a leading zero", header + key + "service " + Hex(L"S") + " 1 1 02 -\nend\n",
         "line 4: a bad service"},
        {"a value type beyond 11", header + key + "value " + Hex(L"V") + " 12 00\nend\n",
         "line 4: a bad value"},
        {"a negative type", header + key + "value " + Hex(L"V") + " -1 00\nend\n",
         "line 4: a bad value"},
        {"value bytes of an odd length", header + key + "value " + Hex(L"V") + " 3 0\nend\n",
         "line 4: a bad value"},
        {"a file name with a folder", header + key + "file " + Hex(L"..\\Other.data") + " 1\nend\n",
         "line 4: a bad file"},
        {"a file name with a drive", header + key + "file " + Hex(L"C:x") + " 0\nend\n",
         "line 4: a bad file"},
        {"a file name with a slash", header + key + "file " + Hex(L"a/b") + " 0\nend\n",
         "line 4: a bad file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SavedState state = Sample();
        std::string error;
        EXPECT_FALSE(ReadSavedState(c.text, state, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(Same(state, Sample())) << "the state read into was changed";
    }
}

TEST(SavedStateFile, TheSmallestStateIsTaken) {
    SavedState state = Sample();
    std::string error;
    ASSERT_TRUE(ReadSavedState(std::string(kSavedStateHeader) + "\nkey " + Hex(L"K") + "\ndata " +
                                   Hex(L"D") + "\nend\n",
                               state, error))
        << error;
    EXPECT_EQ(state.key, L"K");
    EXPECT_EQ(state.dataFolder, L"D");
    EXPECT_TRUE(state.services.empty() && state.values.empty() && state.subkeys.empty() &&
                state.files.empty());
}
