#pragma once
// What the tray, About, restart and search tests share: recording doubles of
// the URL seam (the lookup tests' own) and of the program seam (the entry
// commands' own), and a way to look at a window that a modal loop (a dialog
// or a menu) holds while it is up.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "RecordingPrograms.h"
#include "VostrelWindow/Seams.h"
#include "process/RecordingUrls.h"

// Runs `trigger`, which enters a modal loop on this thread; once a visible
// top-level window of this process of class `windowClass` shows up inside
// that loop, `inspect` gets it and must end the loop. Gives up (and
// returns false) when no such window appears within about ten seconds; the
// loop is then left with Escape.
bool InspectModal(const wchar_t* windowClass, const std::function<void()>& trigger,
                  const std::function<void(HWND)>& inspect);
