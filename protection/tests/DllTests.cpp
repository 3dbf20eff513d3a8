// Pellam.dll as its callers load it: the exported functions work across the
// module boundary on a database object the caller built.

#include <gtest/gtest.h>

#include <string>

#include "TRVUtilities/AppSettings.h"
#include "testsupport/TestSupport.h"

TEST(PellamDll, ExportsWorkForAProgramLinkedAgainstIt) {
    testsupport::TempDir dir;
    const std::wstring product = testsupport::UniqueName(L"pellam-dll");
    std::string output;
    const int exitCode = testsupport::RunProgram(L"\"" + testsupport::ProgramDir() +
                                                     L"\\protection_helper_dll_client.exe\" \"" +
                                                     (dir / L"Vostrel.data") + L"\" " + product,
                                                 60000, &output);
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"VostrelTests", L"", product);
    testsupport::RemoveTree(settings.GetDataFolder());
    ASSERT_EQ(0, exitCode) << output;
    EXPECT_EQ("1|0|-7|Unable to locate load point entry. Key = 12", output);
}
