#include "tray/AboutDlg.h"

#include "../../res/resource.h"

using VostrelWindow::LoadText;

CAboutDlg::CAboutDlg(VostrelWindow::IUrlOpener* urls, HINSTANCE module)
    : Dialog(IDD_ABOUTBOX, module), urls_(urls) {}

BOOL CAboutDlg::OnInitDialog() {
    const std::wstring site = LoadText(IDS_SITE_ADDRESS, Module());
    const std::wstring mail = LoadText(IDS_SUPPORT_MAIL, Module());
    if (site_.Attach(Item(IDC_ABOUT_SITE), urls_)) {
        site_.SetText(site);
        site_.SetAddress(site);
    }
    if (mail_.Attach(Item(IDC_ABOUT_MAIL), urls_)) {
        mail_.SetText(mail);
        mail_.SetAddress(L"mailto:" + mail);
    }
    // The links stop the tab key but the box opens on its button.
    SetFocus(Item(IDOK));
    return FALSE;
}

std::wstring HelpPageAddress() {
    return LoadText(IDS_SITE_ADDRESS) + L"/help";
}
