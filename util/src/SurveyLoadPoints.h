#pragma once
// What the survey writers need to know about a load point: whether its
// user column names a control set, the file its command line starts and its
// display name with indirect names resolved. Kept private to the survey
// writers until the library's exported load-point helpers take their place.

#include <string>

namespace VostrelUtil {
namespace SurveyLoadPoints {

// 1 for the types stored below a control set of SYSTEM (their user column
// holds the control-set name), else 0.
int IsControlSetType(int type);
// 1 for the types that live in the 32-bit registry or file view.
int IsWOW6432Type(int type);

// The file the command line of the load point starts; 1 when filePath ends
// non-empty, else 0 (filePath unchanged when a shortcut cannot be read).
int GetProcessFilePath(int type, const std::wstring& commandLine,
                       const std::wstring& userOrControlSet, const std::wstring& entryName,
                       std::wstring* filePath);

// "@module,-id" resolved to the module's string resource; anything else (and
// every failure) gives the name itself. 0 only for an empty name.
int ParseDisplayName(const std::wstring& displayName, std::wstring* resolved);

}  // namespace SurveyLoadPoints
}  // namespace VostrelUtil
