#include "search/SearchDlg.h"

#include "../../res/resource.h"
#include "search/AutorunSearch.h"

using VostrelWindow::LoadText;

SearchDlg::SearchDlg(Owner owner, HINSTANCE module) : Dialog(IDD_SEARCH, module), owner_(std::move(owner)) {}

BOOL SearchDlg::OnInitDialog() {
    for (int id : {IDC_SEARCH_ENTRY_NAME, IDC_SEARCH_COMMAND_LINE, IDC_SEARCH_COMPANY, IDC_SEARCH_CHANGED_BY})
        CheckDlgButton(Handle(), id, BST_CHECKED);
    HWND scope = Item(IDC_SEARCH_SCOPE);
    for (UINT text : {IDS_SEARCH_CURRENT_TAB, IDS_SEARCH_ALL_TABS})
        SendMessageW(scope, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadText(text, Module()).c_str()));
    SendMessageW(scope, CB_SETCURSEL, 0, 0);
    return TRUE;
}

std::wstring SearchDlg::GetSearchText() const {
    return Handle() ? VostrelWindow::WindowText(Item(IDC_SEARCH_TEXT)) : std::wstring();
}

unsigned SearchDlg::GetSearchFlags() const {
    struct Box {
        int id;
        unsigned flag;
    } const boxes[] = {{IDC_SEARCH_MATCH_CASE, SEARCH_MATCH_CASE},
                       {IDC_SEARCH_ENTRY_NAME, SEARCH_ENTRY_NAME},
                       {IDC_SEARCH_COMMAND_LINE, SEARCH_COMMAND_LINE},
                       {IDC_SEARCH_COMPANY, SEARCH_COMPANY},
                       {IDC_SEARCH_CHANGED_BY, SEARCH_CHANGED_BY}};
    unsigned flags = 0;
    for (const Box& box : boxes)
        if (IsDlgButtonChecked(Handle(), box.id) == BST_CHECKED) flags |= box.flag;
    LRESULT selection = SendMessageW(Item(IDC_SEARCH_SCOPE), CB_GETCURSEL, 0, 0);
    flags |= selection == 0 ? SEARCH_CURRENT_TAB : SEARCH_ALL_TABS;
    return flags;
}

void SearchDlg::FindNext() {
    if (newSearch_) {
        if (owner_.resetSearchPosition) owner_.resetSearchPosition(true);
        newSearch_ = false;
    }
    if (owner_.findNextEntry) owner_.findNextEntry();
}

void SearchDlg::OnCancel() {
    ShowWindow(Handle(), SW_HIDE);
}

bool SearchDlg::OnCommand(int id, int code, HWND) {
    if (id == IDC_SEARCH_TEXT && code == EN_CHANGE) {
        newSearch_ = true;
        return true;
    }
    if (id == IDC_SEARCH_FIND_NEXT && code == BN_CLICKED) {
        FindNext();
        return true;
    }
    return false;
}

bool SearchDlg::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
    if (message != WM_SHOWWINDOW) return false;
    // Shown again, the whole text is ready to be typed over.
    HWND edit = Item(IDC_SEARCH_TEXT);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    if (wParam) SetFocus(edit);
    // The default handling goes on.
    return false;
}
