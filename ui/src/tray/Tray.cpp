#include "tray/Tray.h"

TrayAction TrayActionOf(UINT iconId, UINT mouseMessage) {
    if (iconId != kTrayIconId) return TrayAction::None;
    if (mouseMessage == WM_RBUTTONUP) return TrayAction::ShowMenu;
    if (mouseMessage == WM_LBUTTONUP) return TrayAction::ShowWindow;
    return TrayAction::None;
}
