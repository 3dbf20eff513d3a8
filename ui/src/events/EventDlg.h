#pragma once
// The events tab: the history of load-point changes, newest first, with the
// detail of the current event in a pane beside it. Filled once from the whole
// history when the databases are open, then grown by the change events each
// refresh tick reads. It only reads the database.

#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Splitter.h"
#include "events/EventDetailDlg.h"
#include "events/EventRows.h"
#include "frame/MainPages.h"
#include "frame/ParentDlg.h"
#include "views/ReportView.h"

class EventDlg : public VostrelWindow::Dialog, public IEventsPage {
public:
    // `parent` is the main window's interface (not owned, may be null).
    explicit EventDlg(IVostrelParentDlg* parent);
    ~EventDlg() override;

    // ---- IEventsPage ----------------------------------------------------------
    void SetActive(bool active) override;
    void Init(VostrelUISettings* settings, VostrelDatabase* database) override;
    void AppendChangeEvents(const ChangeEventResultTable& events, int count) override;

    // The history in parts, for a caller that returns to its message loop
    // between them: BeginHistory keeps the connection (as Init does) and
    // holds the list's display, each AddHistory adds the rows of a run of
    // change events in key order, and EndHistory shows them with the newest
    // one current. Keep the three inside one read transaction.
    void BeginHistory(VostrelDatabase* database);
    void AddHistory(const ChangeEventResultTable& events, int count);
    void EndHistory();

    bool IsActive() const { return isActive_; }
    ReportView& List() { return eventList_; }
    EventDetailDlg& Detail() { return detailPane_; }
    VostrelWindow::Splitter& Split() { return splitter_; }
    // The row whose event the detail pane shows; null before the first.
    ReportRecord* CurrentRecord() const { return currentRecord_; }
    const std::wstring& CurrentControlSet() const { return currentControlSet_; }

protected:
    BOOL OnInitDialog() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDestroy() override;
    void OnOK() override {}
    void OnCancel() override {}

private:
    void BuildSplitPane();
    void SetUpEventList();
    // One row from the first extended event of a change event.
    void AddEventRow(const ExtendedEventResultTable& details, const std::wstring& timeText,
                     LocationTextCache& locations);
    // The row becomes current: the arrows and the detail pane follow it;
    // `scrollIntoView` also brings it into the list's view.
    void SelectEventRow(ReportRecord* record, bool scrollIntoView);
    // The rows of the first `count` change events of the table, inside an
    // update of the list.
    void AddEventRows(const ChangeEventResultTable& events, int count);
    // The row one above (-1) or below (+1) the current one takes the focus.
    void MoveFocus(int step);

    IVostrelParentDlg* parent_;
    bool isActive_ = false;
    std::wstring currentControlSet_;
    // The kind texts by extended-event kind, read once.
    std::array<std::wstring, EXT_EVENT_LP_RESTORED_FLAGGED + 1> kindTexts_;
    // What the list shows of each kind text.
    std::array<std::wstring, EXT_EVENT_LP_RESTORED_FLAGGED + 1> kindCaptions_;
    VostrelDatabase* database_ = nullptr;
    VostrelWindow::Splitter splitter_;
    ReportView eventList_;
    EventDetailDlg detailPane_;
    ReportRecord* currentRecord_ = nullptr;
    // The list's focus is being moved to the current row (its notification
    // is no choice of the user's).
    bool markingCurrent_ = false;
    // A history in parts is being read (BeginHistory to EndHistory).
    bool inHistory_ = false;
    // The list's labels of the history read in parts.
    std::unique_ptr<LocationTextCache> historyLocations_;
};
