#include "autorun/Snapshot.h"

#include <share.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "TRVUtilities/Environment.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/LegacyResolver.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Services.h"
#include "autorun/AutorunList.h"
#include "views/LoadPointLabels.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

void WriteNameValue(FILE* file, unsigned labelId, const std::wstring& value) {
    fwprintf(file, L"%ls: %ls\n", LoadResourceString(labelId).c_str(), value.c_str());
}

void WriteSectionTitle(FILE* file, unsigned id) {
    fwprintf(file, L"*** %ls ***\n\n", LoadResourceString(id).c_str());
}

}  // namespace

bool ReadHttpOpenCommand(std::wstring& command) {
    TRVUtilities::UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHttpOpenCommandKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[1024 + 1] = {};
    DWORD type = 0;
    DWORD size = 2048;
    LONG result =
        RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (result != ERROR_SUCCESS || type != REG_SZ) return false;
    // The stored text need not end in a zero: the spare element supplies it.
    buffer[size / sizeof(wchar_t)] = L'\0';
    command = buffer;
    return true;
}

std::wstring DefaultBrowserLine(const std::wstring& command,
                                const TRVUtilities::TRVCommandLineParser& parser) {
    std::wstring program = parser.GetFileFromCommandLine(command);
    if (program.empty()) return {};
    TRVUtilities::TRVFileInfo info;
    if (!info.Fill(program)) return {};
    if (!info.HasVersionInfo() && !info.ReadVersionInfo()) return {};
    std::wstring line = LoadResourceString(IDS_SNAPSHOT_BROWSER) + L": " +
                        info.GetVersionString(TRVUtilities::kProductName) + L" (" +
                        info.GetVersionString(TRVUtilities::kProductVersion) + L")\n";
    return line;
}

SnapshotHeader CurrentSnapshotHeader(const TRVUtilities::TRVCommandLineParser* parser) {
    SnapshotHeader header;
    header.osName = TRVUtilities::GetOSName();
    std::wstring command;
    if (parser && ReadHttpOpenCommand(command)) header.browserLine = DefaultBrowserLine(command, *parser);
    header.reportTime = TRVUtilities::FormatLogTime(1);
    header.windowsFolder = TRVUtilities::GetSpecialFolder(CSIDL_WINDOWS);
    header.systemFolder = TRVUtilities::GetSpecialFolder(CSIDL_SYSTEM);
    header.cacheFolder = TRVUtilities::GetSpecialFolder(CSIDL_INTERNET_CACHE);
    return header;
}

int WriteSnapshotFile(const std::wstring& path, AutorunList& list, const SnapshotHeader& header,
                      int restoreCategory) {
    std::unique_ptr<FILE, FileCloser> file(_wfsopen(path.c_str(), L"w, ccs=UNICODE", _SH_DENYWR));
    if (!file) return 0;
    FILE* out = file.get();
    // Every category's rows, whatever tab is showing.
    list.OnCategoryTabChanged(kCategoryAll);

    std::wstring version = kProductVersionText;
    std::wstring product = LoadResourceString(IDS_TRAY_TOOLTIP);
    fwprintf(out, L"*** %ls ***\n\n",
             FillText(LoadResourceString(IDS_SNAPSHOT_TITLE), {version, product}).c_str());
    WriteNameValue(out, IDS_SNAPSHOT_OS, header.osName);
    if (!header.browserLine.empty()) fputws(header.browserLine.c_str(), out);
    WriteNameValue(out, IDS_SNAPSHOT_TIME, header.reportTime);
    fputws(L"\n", out);
    WriteNameValue(out, IDS_SNAPSHOT_WINDOWS_FOLDER, header.windowsFolder);
    WriteNameValue(out, IDS_SNAPSHOT_SYSTEM_FOLDER, header.systemFolder);
    WriteNameValue(out, IDS_SNAPSHOT_CACHE_FOLDER, header.cacheFolder);
    fputws(L"\n", out);

    WriteSectionTitle(out, IDS_SNAPSHOT_CHANGED);
    const ReportView& view = list.View();
    std::vector<const ReportRecord*> unchanged;
    for (int row = 0; row < view.RowCount(); ++row) {
        const ReportRecord* record = view.RecordAt(row);
        const LoadPointRowData* data = AutorunList::GetRowLoadPoint(record);
        if (!data) continue;
        if (data->changeEventKey <= 0) {
            unchanged.push_back(record);
            continue;
        }
        if (list.IsRowCountedForExport(record)) list.WriteSnapshotLine(out, record);
    }
    fputws(L"\n", out);
    WriteSectionTitle(out, IDS_SNAPSHOT_UNCHANGED);
    for (const ReportRecord* record : unchanged)
        if (list.IsRowCountedForExport(record)) list.WriteSnapshotLine(out, record);
    file.reset();
    list.OnCategoryTabChanged(restoreCategory);
    return 1;
}

int SaveSnapshot(HWND owner, VostrelWindow::IFileDialogs& dialogs, AutorunList& list,
                 int selectedCategory, const TRVUtilities::TRVCommandLineParser* parser) {
    std::wstring path = L"VostrelLog";
    if (!dialogs.AskSavePath(owner, L"", LoadResourceString(IDS_SNAPSHOT_FILTER), L"txt", path))
        return 0;
    return WriteSnapshotFile(path, list, CurrentSnapshotHeader(parser),
                             selectedCategory < 0 ? 0 : selectedCategory);
}
