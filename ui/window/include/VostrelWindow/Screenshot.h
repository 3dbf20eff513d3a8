#pragma once
// Pictures of windows as review artifacts of the window tests: what a
// window has painted, frame included, written as PNG.

#include <windows.h>

#include <string>

namespace VostrelWindow {

// Has the window repaint itself and its children at once, copies its
// picture through its own device context (so a display that lags behind the
// painting does not matter) and writes it as a PNG file. false when the
// window is hidden or empty or the file cannot be written.
bool SaveWindowScreenshot(HWND window, const std::wstring& pngPath);

}  // namespace VostrelWindow
