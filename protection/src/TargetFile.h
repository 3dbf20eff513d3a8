#pragma once
// Target files: the program a load point starts, which a quarantine renames to
// "<path>.vtg" at the next restart of Windows, and the pending renames that a
// restore cancels.

#include <windows.h>

#include <string>
#include <vector>

namespace Pellam::detail {

// The file a load point's command line starts (empty when none resolves),
// the same answer as the survey library's GetProcessFilePathForLoadPoint.
std::wstring ResolveTargetFile(int type, const std::wstring& commandLine,
                               const std::wstring& userOrControlSet, const std::wstring& entryName);

// The strings of a "PendingFileRenameOperations" image, cut at every NUL up to
// the image's size: empty strings inside belong to the list (a pending
// deletion has an empty new name); only the empty string that the final
// terminating NUL forms does not. A last string without its NUL is kept; an
// odd last byte is ignored.
std::vector<std::wstring> SplitPendingRenames(const std::vector<BYTE>& image);

// The list without the pairs (source, target), both compared exactly; other
// pairs stay as they were, and a single string left at the end is dropped.
std::vector<std::wstring> DropPendingRename(const std::vector<std::wstring>& list,
                                            const std::wstring& source, const std::wstring& target);

// Why a target file must not be renamed, or an empty text when it may be.
// The checks that the platform cannot show (protected and OS-signed files)
// can be replaced in tests.
using FileCheck = bool (*)(const std::wstring& path);
void SetTargetFileChecksForTests(FileCheck isProtected, FileCheck isOsSigned);

}  // namespace Pellam::detail
