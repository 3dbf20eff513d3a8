#pragma once
// Load-point helpers of the survey library: classification of load-point
// types, factory defaults, the file a load point starts, indirect display
// names, the download-origin stream, the outside gzip compressor, texts
// allocated on the library's side and the library's last-error text.
//
// Every text a caller receives through an output parameter should come from
// AllocString and go back through DeallocString, so that it is created and
// destroyed by the library's heap.

#include <string>

#include "VostrelUtil/LibraryLastError.h"
#include "VostrelUtil/VostrelUtilExport.h"

namespace VostrelUtil {

VOSTRELUTIL_API int IsWOW6432Type(int type);
VOSTRELUTIL_API int IsTypeWithDefaultSetting(int type);
VOSTRELUTIL_API int IsFileType(int type);
VOSTRELUTIL_API int IsIndirectionType(int type);
VOSTRELUTIL_API int IsControlSetType(int type);

// 1 with the factory default in text; 0 (text unchanged) when the type has none.
VOSTRELUTIL_API int GetLoadPointDefaultValue(int type, std::wstring& text);
// The same with the Windows version code given (the library asks the system).
VOSTRELUTIL_API int GetLoadPointDefaultValueFor(int type, int osVersionCode, std::wstring& text);

// The file the load point's command line starts. 1 when filePath ends
// non-empty, else 0 (an unreadable shortcut leaves filePath unchanged).
VOSTRELUTIL_API int GetProcessFilePathForLoadPoint(int type, const std::wstring& commandLine,
                                                   const std::wstring& userOrControlSet,
                                                   const std::wstring& entryName,
                                                   std::wstring* filePath);

// "@module,-id" names resolved to the module's string resource; anything
// else (and every failure) gives the name itself. 0 only for an empty name.
VOSTRELUTIL_API int ParseDisplayName(const std::wstring& displayName, std::wstring* resolved);

// The three line-feed separated parts of a download-origin text; 0 (outputs
// untouched) with fewer than three parts.
VOSTRELUTIL_API int ParseDownloadData(const std::wstring& data, std::wstring* first,
                                      std::wstring* second, std::wstring* third);
// The content of the "Vostrel.URL" stream: url, user and time joined by
// single line feeds, nothing after the time.
VOSTRELUTIL_API std::wstring ComposeDownloadData(const std::wstring& url, const std::wstring& user,
                                                 const std::wstring& timeText);
// Tags a file: its "Vostrel.URL" stream becomes url, user and the local
// time of now (replacing what was there). 1/0.
VOSTRELUTIL_API int WriteDownloadOriginStream(const std::wstring& filePath, const std::wstring& url,
                                              const std::wstring& user);
// Reads the file's "Vostrel.URL" stream; 0 without the stream or with fewer
// than three lines.
VOSTRELUTIL_API int GetVostrelTrackerData(const std::wstring& filePath, std::wstring* first,
                                          std::wstring* second, std::wstring* third);

// Runs toolFolder\Zipperel.exe "source" "target" and waits. 1 on exit code 0;
// else 0 with the reason in the last-error text (GetLastError).
VOSTRELUTIL_API int CompressFile(const std::wstring& source, const std::wstring& target,
                                 const std::wstring& toolFolder);
VOSTRELUTIL_API int CompressFile(const std::wstring& source, const std::wstring& toolFolder);

VOSTRELUTIL_API std::wstring* AllocString();
VOSTRELUTIL_API void DeallocString(std::wstring* text);

}  // namespace VostrelUtil
