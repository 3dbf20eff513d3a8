#pragma once
// How the survey's progress row (row 1 of vr_state, written by the protection
// service) becomes the status bar's progress display: a status, the bar's
// range and position, and the status pane's icon and tooltip.

#include <windows.h>

#include <string>

enum ProgressStatus : int {
    kProgressNothing = 0,
    kProgressUnreachable = 1,
    kProgressDone = 2,
    kProgressUploading = 3,
    kProgressDownloading = 4,
    kProgressSurveying = 5,
    kProgressEvaluating = 6,
};

// The bar is shown only while something is under way.
inline bool ProgressBarShown(int status) { return status >= kProgressUploading && status <= kProgressEvaluating; }

struct ProgressReading {
    int status = kProgressNothing;
    // Whether the bar takes the range and position below.
    bool setsBar = false;
    int lower = 0;
    int upper = 0;
    int position = 0;
};

// The reading of a state row: its STATE_TYPE and its three values (position,
// lower and upper bound) as decimal text; text that is not a number reads 0.
ProgressReading ReadProgressRow(int stateType, const std::wstring& position, const std::wstring& lower,
                                const std::wstring& upper);

// The status pane's next icon for a status, given the icon it shows now; the
// two- and three-frame icons advance once per call. -1: the icon stays.
// `rising` is the direction of the evaluating frames.
int NextProgressImage(int status, int currentImage, bool& rising);

// The string of the status pane's tooltip; 0: the tooltip stays.
UINT ProgressTooltip(int status);
