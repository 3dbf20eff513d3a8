#pragma once
// The pages of the main tab strip as the main window reaches them: told
// active or inactive when the tab changes, and asked for what the frame
// shows. The pages themselves live in their own rooms.

#include <string>

class IMainPage {
public:
    virtual ~IMainPage() = default;
    // The page's tab was selected (true) or left (false).
    virtual void SetActive(bool active) = 0;
};

class IDashboardPage : public IMainPage {
public:
    // A service state changed: the service rows are read again.
    virtual void RefreshServiceStatus() = 0;
    // What the entry counts count changed: they are asked for again.
    virtual void RefreshEntryCounts() = 0;
    // A newer version was offered: the update button shows for the rest of
    // the run.
    virtual void ShowUpdateButton() {}
};

class ChangeEventResultTable;
class QuarantineRowData;
class RatingDatabase;
class VostrelDatabase;
class VostrelUISettings;

class IEventsPage : public IMainPage {
public:
    // The connections, once the databases are open: the whole history is read.
    virtual void Init(VostrelUISettings* settings, VostrelDatabase* database) = 0;
    // The tick's new change events (the first `count` rows of the table).
    virtual void AppendChangeEvents(const ChangeEventResultTable& events, int count) = 0;
};

class IQuarantinePage : public IMainPage {
public:
    // The connections, once the databases are open: the list is built and
    // filled (inside the caller's read transaction).
    virtual void Init(VostrelUISettings* /*settings*/, VostrelDatabase* /*database*/,
                      RatingDatabase* /*ratingDatabase*/) {}
    // The tick's change events, the first `count` rows of the table: rows
    // added and removed (inside the tick's read transaction).
    virtual void ApplyQuarantineEvents(const ChangeEventResultTable& /*events*/, int /*count*/) {}
    // The selected row's data, null when none is selected.
    virtual const QuarantineRowData* GetSelectedData() const { return nullptr; }
    // Rows of the quarantine list.
    virtual int CountRows() = 0;
    // Its column widths into the settings (saved by the caller).
    virtual void SaveColumnWidths() {}
    // The selected row's key and the name the delete question shows (its
    // display name, or its entry name when it has none); false when no row
    // is selected.
    virtual bool GetSelectedEntry(int& /*key*/, std::wstring& /*name*/) { return false; }
};
