#pragma once
// The About box: the program's icon, name and version, and links to the
// product's web site and to the support address.

#include <windows.h>

#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Hyperlink.h"
#include "VostrelWindow/Seams.h"

class CAboutDlg : public VostrelWindow::Dialog {
public:
    // `urls` opens the links; it must outlive the box.
    explicit CAboutDlg(VostrelWindow::IUrlOpener* urls, HINSTANCE module = nullptr);
    ~CAboutDlg() override { Destroy(); }

    VostrelWindow::Hyperlink& SiteLink() { return site_; }
    VostrelWindow::Hyperlink& MailLink() { return mail_; }

protected:
    BOOL OnInitDialog() override;

private:
    VostrelWindow::IUrlOpener* urls_;
    VostrelWindow::Hyperlink site_;
    VostrelWindow::Hyperlink mail_;
};

// The help page of the product's web site.
std::wstring HelpPageAddress();
