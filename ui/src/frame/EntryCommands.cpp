// The main window's entry commands, which go to the control panel, and its
// location text and registry-editor jump.
#include <shlobj.h>

#include "../../res/resource.h"
#include "autorun/LocationText.h"
#include "frame/VostrelUIDlg.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "views/LoadPointLabels.h"
#include "VostrelUtil/LoadPointHelpers.h"

using VostrelWindow::LoadText;

namespace {

// Held disabled while the control panel runs: only one command at a time.
constexpr UINT kEntryCommandIds[] = {ID_TESSIK_UNDO_QUARANTINE, ID_TESSIK_DELETE,
                                     ID_TESSIK_QUARANTINE, ID_TESSIK_RESTORE_DEFAULT,
                                     ID_TESSIK_OPTIONS};
constexpr int kTabAutorun = 1;
constexpr int kTabQuarantine = 2;
// The longest an open registry editor may take to take in its close.
constexpr UINT kRegeditCloseTimeoutMs = 3000;

}  // namespace

int CVostrelUIDlg::OsVersionCode() const {
    return options_.osVersionCode >= 0 ? options_.osVersionCode : TRVUtilities::GetOSVersionCode();
}

std::wstring CVostrelUIDlg::ControlPanelPath() const {
    return settings_->GetProgramPath() + L"\\" + kControlPanelFileName;
}

void CVostrelUIDlg::OnEntryCommandRunning(bool running) {
    for (UINT id : kEntryCommandIds) commandStates_.SetHeld(id, running);
}

int CVostrelUIDlg::MainTabIndex() const {
    HWND tabs = Item(IDC_MAIN_TABS);
    return tabs ? static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)) : -1;
}

bool CVostrelUIDlg::FocusedAutorunEntry(ReportRecord*& record, LoadPointRowData*& data) const {
    if (MainTabIndex() != kTabAutorun || !autorunList_) return false;
    ReportView& view = autorunList_->View();
    int row = view.FocusedRow();
    ReportRecord* focused = row >= 0 ? view.RecordAt(row) : nullptr;
    LoadPointRowData* rowData = AutorunList::GetRowLoadPoint(focused);
    if (!rowData) return false;
    record = focused;
    data = rowData;
    return true;
}

bool CVostrelUIDlg::RunOnFocusedEntry(const wchar_t* commandSwitch) {
    ReportRecord* record = nullptr;
    LoadPointRowData* data = nullptr;
    if (entryCommands_.IsRunning() || !FocusedAutorunEntry(record, data)) return false;
    return entryCommands_.Run(commandSwitch, data->key);
}

bool CVostrelUIDlg::QuarantineSelectedEntry() {
    return RunOnFocusedEntry(L"-quarantine");
}

bool CVostrelUIDlg::ResetEntryToDefault() {
    return RunOnFocusedEntry(L"-default");
}

bool CVostrelUIDlg::DeleteSelectedEntry() {
    if (entryCommands_.IsRunning()) return false;
    std::wstring name;
    int key = 0;
    const wchar_t* commandSwitch = nullptr;
    const int tab = MainTabIndex();
    if (tab == kTabAutorun) {
        ReportRecord* record = nullptr;
        LoadPointRowData* data = nullptr;
        if (!FocusedAutorunEntry(record, data)) return false;
        const ReportCell* cell = record->Cell(kColumnEntryName);
        name = cell ? cell->value : std::wstring();
        key = data->key;
        commandSwitch = L"-remove";
    } else if (tab == kTabQuarantine) {
        if (!quarantine_ || !quarantine_->GetSelectedEntry(key, name)) return false;
        commandSwitch = L"-removeq";
    } else {
        return false;
    }
    if (!options_.seams.messageBoxes) return false;
    int answer =
        options_.seams.messageBoxes->Show(Handle(), FillText(LoadText(IDS_DELETE_QUESTION), {name}),
                                          L"Vostrel", MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES) return false;
    return entryCommands_.Run(commandSwitch, key);
}

bool CVostrelUIDlg::RestoreQuarantinedEntry() {
    if (entryCommands_.IsRunning() || MainTabIndex() != kTabQuarantine || !quarantine_)
        return false;
    int key = 0;
    std::wstring name;
    if (!quarantine_->GetSelectedEntry(key, name)) return false;
    return entryCommands_.Run(L"-restore", key);
}

void CVostrelUIDlg::RunTessikControl() {
    if (entryCommands_.IsRunning() || !options_.seams.programs) return;
    options_.seams.programs->Open(ControlPanelPath(), std::wstring(), 1);
}

// ---- Location text and the registry-editor jump ------------------------------------

void CVostrelUIDlg::SetLocationText(const ReportRecord* record) {
    if (!locationEdit_) return;
    const LoadPointRowData* data = AutorunList::GetRowLoadPoint(record);
    std::wstring text;
    if (data) {
        const ReportCell* command = record->Cell(kColumnCommandLine);
        text = LocationTextOf(data->type, data->userId, data->entryName,
                              command ? command->value : std::wstring());
    }
    SetWindowTextW(locationEdit_, text.c_str());
}

void CVostrelUIDlg::JumpToAutorunSetting() {
    if (!autorunList_ || !locationEdit_) return;
    ReportView& view = autorunList_->View();
    int row = view.FocusedRow();
    ReportRecord* record = row >= 0 ? view.RecordAt(row) : nullptr;
    if (!record) return;
    std::wstring location = VostrelWindow::WindowText(locationEdit_);
    if (location.empty()) return;
    const LoadPointRowData* data = AutorunList::GetRowLoadPoint(record);
    if (!data) return;
    if (VostrelUtil::IsFileType(data->type)) {
        std::wstring folder;
        if (!FolderOfFileLocation(location, folder)) return;
        // The text comes from a recorded command line or a shortcut's target:
        // the shell's default verb on a file would run it.
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        if (options_.seams.programs) options_.seams.programs->Open(folder, std::wstring(), 1);
        return;
    }
    JumpToRegistryKey(RegistryKeyOfLocation(location));
}

void CVostrelUIDlg::JumpToRegistryKey(const std::wstring& keyPath) {
    std::wstring path = RegistryEditorPath(OsVersionCode(), keyPath);
    // The editor reads "Lastkey" only when it starts. A hung editor must not
    // freeze the window: the close waits a bounded time.
    if (HWND editor = FindWindowW(kRegeditWindowClass, nullptr)) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(editor, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kRegeditCloseTimeoutMs,
                            &ignored);
    }
    // Fresh profiles have no settings key of the editor yet.
    if (!TRVUtilities::CreateRegistryKeyPath(options_.regeditSettingsRoot,
                                             options_.regeditSettingsKey))
        return;
    if (!TRVUtilities::WriteRegistryString(options_.regeditSettingsRoot,
                                           options_.regeditSettingsKey, L"Lastkey", path))
        return;
    regeditLauncher_.Start(Handle(),
                           TRVUtilities::GetSpecialFolder(CSIDL_WINDOWS) + L"\\regedit.exe");
}
