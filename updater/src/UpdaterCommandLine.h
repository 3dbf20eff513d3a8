#pragma once
// The updater's command line: "-patch" and the patch file's name.

#include <string>
#include <vector>

namespace VostrelUpdater {

// The name after the last "-patch" (exact, case included) that has an
// argument after it; empty when there is none. The program name is not
// among the arguments.
std::wstring ReadPatchName(const std::vector<std::wstring>& arguments);

// The arguments of a command line as the shell splits them, without the
// program name.
std::vector<std::wstring> SplitArguments(const wchar_t* commandLine);

// The name the updater accepts: a plain file name (TRVUtilities
// IsPlainUpdateFileName), so it can neither leave the patch folder nor name a
// device or a stream.
bool IsAcceptedPatchName(const std::wstring& name);

}  // namespace VostrelUpdater
