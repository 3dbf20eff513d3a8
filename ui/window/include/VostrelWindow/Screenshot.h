#pragma once
// Pictures of windows as review artifacts of the window tests: what the
// screen shows in a window's rectangle, written as PNG.

#include <windows.h>

#include <string>

namespace VostrelWindow {

// Copies the screen area of the window (frame included) after letting it
// paint, and writes it as a PNG file. false when the window has no area on
// the screen or the file cannot be written.
bool SaveWindowScreenshot(HWND window, const std::wstring& pngPath);

}  // namespace VostrelWindow
