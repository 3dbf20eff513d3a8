#pragma once
// The snapshot file: every listed load point in a text file, the entries
// with a recorded change first, after a short description of the computer.
// UTF-16 little endian with a byte-order mark and CR LF line ends.

#include <windows.h>

#include <string>

#include "VostrelWindow/Seams.h"

class AutorunList;

namespace TRVUtilities {
class TRVCommandLineParser;
}

constexpr wchar_t kProductVersionText[] = L"2.3.4";
constexpr wchar_t kHttpOpenCommandKey[] = L"SOFTWARE\\Classes\\HTTP\\shell\\open\\command";

// The default value of HKLM's HTTP open command: REG_SZ only, at most 2048
// bytes. false (text untouched) for anything else.
bool ReadHttpOpenCommand(std::wstring& command);

// "デフォルト ブラウザー: ProductName (ProductVersion)\n" for the program the
// command line starts, when its version block can be read; empty otherwise.
std::wstring DefaultBrowserLine(const std::wstring& command,
                                const TRVUtilities::TRVCommandLineParser& parser);

// The computer's part of the header besides the title: what varies with the
// machine and the moment, so tests can fix it.
struct SnapshotHeader {
    std::wstring osName;
    std::wstring browserLine;  // with its line end; empty: no line
    std::wstring reportTime;
    std::wstring windowsFolder;
    std::wstring systemFolder;
    std::wstring cacheFolder;
};
SnapshotHeader CurrentSnapshotHeader(const TRVUtilities::TRVCommandLineParser* parser);

// Writes the file: header, the rows with a change event, then the others, in
// display order over every category; afterwards the list shows the category
// `restoreCategory` again. 0 when the file cannot be created (nothing written).
int WriteSnapshotFile(const std::wstring& path, AutorunList& list, const SnapshotHeader& header,
                      int restoreCategory);

// Asks for the file (save dialog seam) and writes it; the list returns to
// `selectedCategory`, the tab the category strip shows. 0 on cancel or when
// the file cannot be created.
int SaveSnapshot(HWND owner, VostrelWindow::IFileDialogs& dialogs, AutorunList& list,
                 int selectedCategory, const TRVUtilities::TRVCommandLineParser* parser);
