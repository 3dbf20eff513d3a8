#pragma once
// What the dashboard shows, as plain functions of what it is given: the
// section colours by severity, the status rows, the entry-count texts, the
// look of each alert row, the order of the alert rows and where the alert
// list stands after a poll. The page (DashboardDlg) only puts these on
// screen.

#include <windows.h>

#include <memory>
#include <string>

#include "VostrelUtil/VostrelAlert.h"

// Severities of a section's caption.
enum SectionSeverity : int { kSeverityWell = 1, kSeverityAttention = 2, kSeverityProblem = 3 };

struct GradientColors {
    COLORREF start;
    COLORREF end;
};

// 1 green, 2 yellow, 3 red, anything else grey.
GradientColors SeverityColors(int severity);
// The background gradient of an alert row by its icon index.
GradientColors AlertRowColors(int icon);
// An alert row's background: with h the row's height, each channel steps
// by (end - start) / h in double precision from the start colour; lines
// top + 1 .. top + h - 2 across the whole row, each the current values
// truncated. The first and last line are left as they are.
void DrawAlertRowGradient(HDC dc, const RECT& row, COLORREF start, COLORREF end);

// Icons of the status report (image indices).
enum StatusIcon : int { kStatusIconGood = 0, kStatusIconStopped = 1, kStatusIconWarning = 2 };

struct StatusRowLook {
    int icon = -1;
    std::wstring value;
};
struct StatusLook {
    StatusRowLook logger;
    StatusRowLook tessik;
    // False for a profile value outside 0..3: the row keeps what it shows.
    bool profileKnown = false;
    StatusRowLook profile;
    int severity = kSeverityWell;
};
StatusLook LookOfStatus(bool loggerRunning, bool tessikRunning, int profile);

// The profile's name: Off, Lockdown, Normal, Elevated, else "不正".
std::wstring GetProfileName(int profile);

// "n text エントリー" (string 232 for exactly one, 233 otherwise).
std::wstring FormatEntryCount(UINT textId, int count);
// Red with a malicious entry, yellow with a suspicious one, else green.
int EntrySeverity(int suspicious, int malicious);

// Icons of the alert report (image indices).
enum AlertIcon : int {
    kAlertIconInfo = 0,
    kAlertIconMalicious = 1,
    kAlertIconSuspicious = 2,
    kAlertIconQuarantined = 3,
    kAlertIconErased = 4,
    kAlertIconConsole = 5
};

struct AlertRowLook {
    // False for the types that are not shown (4, 5 and unknown ones).
    bool shown = false;
    int icon = kAlertIconInfo;
    std::wstring message;
};
// An alert object of the class its type is read through (profile change,
// management console, else load point), to be loaded from its row.
std::unique_ptr<VostrelUtil::VostrelAlert> MakeAlertOfType(int alertType);

// The row of an alert by its type and values; currentControlSet names the
// load points of the current control set.
// The alert must be of the class MakeAlertOfType gives for its type.
AlertRowLook LookOfAlert(const VostrelUtil::VostrelAlert& alert, const std::wstring& currentControlSet);

// The order of two alert rows by their keys: with the time column sorted
// increasing, the smaller key first; decreasing, the larger. Equal keys 0.
int CompareAlertKeys(int a, int b, bool ascending);

// The first visible row after a poll that added `added` rows above the
// rows in view: at the top the list shows the new rows; scrolled, it keeps
// the rows the user was looking at.
int FirstVisibleRowAfterPoll(int topBefore, int added);
