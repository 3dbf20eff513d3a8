// Pellam.dll as its callers load it: the exported functions work across the
// module boundary on a database object the caller built.

#include <gtest/gtest.h>

#include <string>

#include "ProtectionTesting.h"

using namespace std::string_literals;

TEST(PellamDll, ExportsWorkForAProgramLinkedAgainstIt) {
    const std::wstring& run = pellamtest::kRun;
    const std::wstring valueName = testsupport::UniqueName(L"PellamDll");
    const auto value = pellamtest::Value(REG_EXPAND_SZ, L"%x%\\client.exe\0"s);
    pellamtest::SetValue(HKEY_LOCAL_MACHINE, run, valueName, value);

    testsupport::TempDir dir;
    const std::wstring product = testsupport::UniqueName(L"pellam-dll");
    std::string output;
    const int exitCode = testsupport::RunProgram(
        L"\"" + testsupport::ProgramDir() + L"\\protection_helper_dll_client.exe\" \"" +
            (dir / L"Vostrel.data") + L"\" " + product + L" " + valueName,
        60000, &output);
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"VostrelTests", L"", product);
    testsupport::RemoveTree(settings.GetDataFolder());
    const auto after = pellamtest::GetValue(HKEY_LOCAL_MACHINE, run, valueName);
    Pellam::detail::RemoveValue(HKEY_LOCAL_MACHINE, run, valueName);

    ASSERT_EQ(0, exitCode) << output;
    EXPECT_EQ("1|0|-7|Unable to locate load point entry. Key = 12|1|1|1|0", output);
    EXPECT_EQ(value, after);
}
