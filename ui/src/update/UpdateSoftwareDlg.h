#pragma once
// The offer of a newer version: its number, the download page as a link and
// the buttons to update now (1) or later (0).

#include <windows.h>

#include "update/UpdateAnswer.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Hyperlink.h"
#include "VostrelWindow/Seams.h"

class UpdateSoftwareDlg : public VostrelWindow::Dialog {
public:
    // urls: where the link opens (null: the system's).
    UpdateSoftwareDlg(const UpdateOffer& offer, HWND parent,
                      VostrelWindow::IUrlOpener* urls = nullptr);

    // Runs it modally over the parent; 1 when accepted.
    static INT_PTR Prompt(HWND owner, const UpdateOffer& offer);

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    void OnOK() override {}
    void OnCancel() override { End(0); }

private:
    // Opens only a web address, then ends the dialog with 0.
    class LinkOpener final : public VostrelWindow::IUrlOpener {
    public:
        explicit LinkOpener(UpdateSoftwareDlg& dialog) : dialog_(dialog) {}
        bool OpenUrl(const std::wstring& url) override;

    private:
        UpdateSoftwareDlg& dialog_;
    };

    UpdateOffer offer_;
    HWND parent_;
    VostrelWindow::IUrlOpener* urls_;
    LinkOpener linkOpener_{*this};
    VostrelWindow::Hyperlink link_;
};
