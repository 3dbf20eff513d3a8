#include "update/UpdateSoftwareDlg.h"

#include <cwchar>

#include "../../res/resource.h"
#include "views/WebAddress.h"

using VostrelWindow::LoadText;

namespace {

constexpr wchar_t kProductName[] = L"Vostrel Tessik";

}  // namespace

UpdateSoftwareDlg::UpdateSoftwareDlg(const UpdateOffer& offer, HWND parent,
                                     VostrelWindow::IUrlOpener* urls)
    : Dialog(IDD_UPDATE_SOFTWARE),
      offer_(offer),
      parent_(parent),
      urls_(urls ? urls : VostrelWindow::SystemSeams().urls) {}

INT_PTR UpdateSoftwareDlg::Prompt(HWND owner, const UpdateOffer& offer) {
    UpdateSoftwareDlg dialog(offer, owner);
    return dialog.RunModal(owner);
}

BOOL UpdateSoftwareDlg::OnInitDialog() {
    HWND window = Handle();
    if (parent_) {
        SendMessageW(window, WM_SETICON, ICON_BIG, SendMessageW(parent_, WM_GETICON, ICON_BIG, 0));
        SendMessageW(window, WM_SETICON, ICON_SMALL,
                     SendMessageW(parent_, WM_GETICON, ICON_SMALL, 0));
    }
    wchar_t text[512];
    _snwprintf(text, 511, LoadText(IDS_UPDATE_AVAILABLE).c_str(), offer_.version.c_str(),
               kProductName);
    text[511] = L'\0';
    SetDlgItemTextW(window, IDC_UPDATE_TEXT, text);
    link_.Attach(Item(IDC_UPDATE_LINK), &linkOpener_);
    link_.SetText(std::wstring(kProductName) + L" " + offer_.version);
    link_.SetAddress(offer_.link);
    if (!offer_.offerNow) EnableWindow(Item(IDC_UPDATE_NOW), FALSE);
    // The focus starts on a button, not on the link.
    SetFocus(Item(offer_.offerNow ? IDC_UPDATE_NOW : IDC_UPDATE_LATER));
    return FALSE;
}

bool UpdateSoftwareDlg::OnCommand(int id, int, HWND) {
    switch (id) {
    case IDC_UPDATE_NOW:
        // A disabled button sends nothing; a crafted message does not count.
        if (IsWindowEnabled(Item(IDC_UPDATE_NOW))) End(1);
        return true;
    case IDC_UPDATE_LATER:
        End(0);
        return true;
    default:
        return false;
    }
}

bool UpdateSoftwareDlg::LinkOpener::OpenUrl(const std::wstring& url) {
    // The address comes from the update server: only a web page is opened.
    const bool opened = IsWebAddress(url) && dialog_.urls_ && dialog_.urls_->OpenUrl(url);
    dialog_.End(0);
    return opened;
}
