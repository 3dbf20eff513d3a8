// The command line, row keys, the pending-rename source and the types with a
// default: pure functions, checked on tables of lines.

#include <gtest/gtest.h>

#include "ControlCommandLine.h"
#include "Pellam/Pellam.h"
#include "ControlOperations.h"

using namespace VostrelControl;
using Status = ControlCommand::Status;

namespace {

const std::wstring kProgram = L"C:\\Vostrel\\VostrelTessikControl.exe";

struct LineCase {
    std::vector<std::wstring> arguments;
    Status status;
    ControlOperation operation;
    std::wstring keyText;
};

}  // namespace

TEST(ControlCommandLine, SwitchesAreTakenInTheirFixedOrderNotTheLineOrder) {
    const LineCase cases[] = {
        {{kProgram}, Status::NoOperation, ControlOperation::None, L""},
        {{kProgram, L"-quarantine", L"5"}, Status::Run, ControlOperation::Quarantine, L"5"},
        {{kProgram, L"-restore", L"7"}, Status::Run, ControlOperation::Restore, L"7"},
        {{kProgram, L"-remove", L"8"}, Status::Run, ControlOperation::Remove, L"8"},
        {{kProgram, L"-removeq", L"9"}, Status::Run, ControlOperation::DeleteQuarantined, L"9"},
        {{kProgram, L"-default", L"4"}, Status::Run, ControlOperation::SetToDefault, L"4"},
        // The fixed order wins over the order on the line.
        {{kProgram, L"-quarantine", L"12", L"-remove", L"12"},
         Status::Run,
         ControlOperation::Remove,
         L"12"},
        {{kProgram, L"-default", L"1", L"-removeq", L"2", L"-restore", L"3"},
         Status::Run,
         ControlOperation::Restore,
         L"3"},
        {{kProgram, L"-removeq", L"2", L"-remove", L"6"},
         Status::Run,
         ControlOperation::Remove,
         L"6"},
        // A value is whatever follows the option, also a text starting with '-'.
        {{kProgram, L"-quarantine", L"-5"}, Status::Run, ControlOperation::Quarantine, L"-5"},
        {{kProgram, L"-quarantine", L"-remove"},
         Status::Run,
         ControlOperation::Quarantine,
         L"-remove"},
        // A later value replaces an earlier one; an empty value counts as none.
        {{kProgram, L"-remove", L"3", L"-remove", L"4"},
         Status::Run,
         ControlOperation::Remove,
         L"4"},
        {{kProgram, L"-remove", L"", L"-default", L"4"},
         Status::Run,
         ControlOperation::SetToDefault,
         L"4"},
        // Unknown options are read and ignored; case matters.
        {{kProgram, L"-hide", L"1"}, Status::NoOperation, ControlOperation::None, L""},
        {{kProgram, L"-Remove", L"1"}, Status::NoOperation, ControlOperation::None, L""},
        {{kProgram, L"stray", L"-remove", L"1"}, Status::Run, ControlOperation::Remove, L"1"},
        // An option left without its value stops the whole line.
        {{kProgram, L"-remove"}, Status::MissingValue, ControlOperation::None, L""},
        {{kProgram, L"-quarantine", L"5", L"-remove"},
         Status::MissingValue,
         ControlOperation::None,
         L""},
        {{kProgram, L"-quarantine", L"5", L"-other"},
         Status::MissingValue,
         ControlOperation::None,
         L""},
        {{}, Status::NoOperation, ControlOperation::None, L""},
    };
    for (const LineCase& c : cases) {
        std::wstring line;
        for (const auto& a : c.arguments) line += L"[" + a + L"]";
        const ControlCommand command = ParseControlCommandLine(c.arguments);
        EXPECT_EQ(command.status, c.status) << testing::PrintToString(line);
        EXPECT_EQ(command.operation, c.operation) << testing::PrintToString(line);
        EXPECT_EQ(command.keyText, c.keyText) << testing::PrintToString(line);
    }
}

TEST(ControlCommandLine, SplitsQuotedPathsLikeTheShell) {
    EXPECT_EQ(SplitCommandLine(L"\"C:\\Program Files\\V\\VostrelTessikControl.exe\" -remove 12"),
              (std::vector<std::wstring>{L"C:\\Program Files\\V\\VostrelTessikControl.exe",
                                         L"-remove", L"12"}));
}

TEST(ControlCommandLine, RowKeysAreDecimalDigitsWithinTheIntRange) {
    const std::pair<std::wstring, std::optional<int>> cases[] = {
        {L"1", 1},
        {L"12", 12},
        {L"0012", 12},
        {L"2147483647", 2147483647},
        {L"2147483648", std::nullopt},
        {L"99999999999", std::nullopt},
        {L"99999999999999999999999999", std::nullopt},
        {L"0", std::nullopt},
        {L"000", std::nullopt},
        {L"-5", std::nullopt},
        {L"+5", std::nullopt},
        {L"12abc", std::nullopt},
        {L"abc", std::nullopt},
        {L" 12", std::nullopt},
        {L"12 ", std::nullopt},
        {L"1.5", std::nullopt},
        {L"0x10", std::nullopt},
        {L"", std::nullopt},
        // Full-width and Arabic-Indic digits are digits to iswdigit, not here.
        {L"\xFF11\xFF12", std::nullopt},
        {L"\x0661", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseRowKey(text), expected) << testing::PrintToString(text);
    }
}

TEST(ControlCommandLine, ALoggedArgumentIsCutToItsStatedLength) {
    const std::wstring limit(kLoggedArgumentLimit, L'a');
    // A pair of surrogates that the cut would split: the pair goes whole.
    const std::wstring pairAtCut =
        std::wstring(kLoggedArgumentLimit - 1, L'b') + L"\xD83D\xDE00" + L"tail";
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L"\"\""},
        {L"12abc", L"\"12abc\""},
        {limit, L"\"" + limit + L"\""},
        {limit + L"z", L"\"" + limit + L"...\" (cut, 65 characters)"},
        {std::wstring(30000, L'7'), L"\"" + std::wstring(kLoggedArgumentLimit, L'7') +
                                        L"...\" (cut, 30000 characters)"},
        {pairAtCut, L"\"" + std::wstring(kLoggedArgumentLimit - 1, L'b') +
                        L"...\" (cut, 69 characters)"},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(ArgumentForLog(argument), expected) << argument.size();
    }
}

TEST(ControlCommandLine, PendingRenameSourceLosesOnlyAVtgSuffix) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\app\\run.exe.vtg", L"C:\\app\\run.exe"},
        {L"C:\\app\\run.exe.VTG", L"C:\\app\\run.exe"},
        {L"C:\\app\\run.exe", L"C:\\app\\run.exe"},
        {L"C:\\app\\run.vtgx", L"C:\\app\\run.vtgx"},
        {L"abc", L"abc"},
        {L"", L""},
    };
    for (const auto& [path, source] : cases) {
        EXPECT_EQ(Pellam::PendingRenameSource(path), source) << testing::PrintToString(path);
    }
}
