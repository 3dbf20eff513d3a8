#pragma once
// The modeless find dialog of the main window: the text and options of the
// search. It lives as long as the main window and is only shown and hidden;
// the search itself, and the position of the last match, belong to the
// main window.

#include <windows.h>

#include <functional>
#include <string>

#include "VostrelWindow/Dialog.h"

class SearchDlg : public VostrelWindow::Dialog {
public:
    // What "次を検索" asks of the main window.
    struct Owner {
        // The position starts again from the top (redraw or not).
        std::function<void(bool redraw)> resetSearchPosition;
        std::function<void()> findNextEntry;
    };

    explicit SearchDlg(Owner owner, HINSTANCE module = nullptr);
    ~SearchDlg() override { Destroy(); }

    std::wstring GetSearchText() const;
    // SearchFlags of the check boxes and the scope.
    unsigned GetSearchFlags() const;
    // The text changed since the last "次を検索".
    bool IsNewSearch() const { return newSearch_; }
    // "次を検索" (also Enter).
    void FindNext();

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnOK() override { FindNext(); }
    // Escape and the close box hide it; text and options stay.
    void OnCancel() override;

private:
    Owner owner_;
    bool newSearch_ = false;
};
