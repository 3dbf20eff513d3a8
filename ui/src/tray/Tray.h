#pragma once
// The main window's life in the notification area: what a mouse message of
// its tray icon asks for.

#include <windows.h>

constexpr UINT kTrayIconId = 101;

enum class TrayAction { None, ShowWindow, ShowMenu };

// The tray icon's callback (icon id, mouse message): a right-button release
// opens the menu, a left-button release shows the window; anything else,
// and any other icon, nothing.
TrayAction TrayActionOf(UINT iconId, UINT mouseMessage);
