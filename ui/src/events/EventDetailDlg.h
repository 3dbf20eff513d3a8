#pragma once
// The detail pane beside the event list: the date, time and kind of the
// current event and a list of its named values, two arrows that move the
// list's focus to the newer or older event, and a button that hides the
// pane. Its buttons only tell the owner (the events tab); the pane reads the
// database only to find the program that made the change.

#include <windows.h>

#include <string>

#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Hyperlink.h"
#include "views/ReportView.h"

class EventDetailDlg : public VostrelWindow::Dialog {
public:
    // `owner` receives the buttons' messages (it may be set later).
    explicit EventDetailDlg(HWND owner = nullptr);
    ~EventDetailDlg() override;

    void SetOwner(HWND owner) { owner_ = owner; }
    // The history database (not owned); null: no source row is looked up.
    void SetDatabase(VostrelDatabase* database) { database_ = database; }

    // Shows one event: the date and time when the time text splits into
    // exactly two parts at blanks (otherwise both keep what they showed),
    // the kind text, and the named values of `data` (none for null data or
    // a kind outside 1 to 8).
    void ShowEvent(const std::wstring& timeText, const std::wstring& kindText, const ExtendedEventData* data);
    void EnablePrevious(bool enable);
    void EnableNext(bool enable);

    ReportView& Values() { return values_; }
    const std::wstring& CurrentControlSet() const { return currentControlSet_; }

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    void OnDestroy() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    // A child pane: Enter and Escape close nothing.
    void OnOK() override {}
    void OnCancel() override {}

private:
    void Tell(UINT message);
    // Rows as high as the longest value needs, broken into lines at the
    // value column's width (up to kMostValueLines lines; a longer value is
    // read whole in its tooltip).
    void FitValueRows();

    HWND owner_;
    VostrelDatabase* database_ = nullptr;
    std::wstring currentControlSet_;
    ReportView values_;
    VostrelWindow::UniqueIcon upIcon_;
    VostrelWindow::UniqueIcon downIcon_;
};
