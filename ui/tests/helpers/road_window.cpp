// The window's end of the main road (make run): waits until VostrelUI's
// window is up and has loaded its alerts, then until its notification pop-up
// of a new detection opens, and saves pictures of the pop-up and, once the
// alerts that followed have been polled, of the window's home page.
//
//   ui_helper_road_window.exe --has-alerts    (exit code 0 when Alert has rows)
//   ui_helper_road_window.exe --wait-window [--timeout S]
//   ui_helper_road_window.exe --wait-popup FOLDER [--timeout S]
//
// Prints the pictures' paths; exit code 0 when everything was seen in time.

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/Screenshot.h"

namespace {

const wchar_t kMainClass[] = L"VOSTREL_UI_{2DBD2EEA-548D-4204-93FF-D5C2659DFA5A}";
const wchar_t kPopupText[] = L"設定変更が検出されました。";
constexpr int kPopupTextId = 1000;

struct Search {
    DWORD process = 0;
    HWND found = nullptr;
};

// A dialog of VostrelUI's process that carries the pop-up's text.
BOOL CALLBACK FindPopup(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search->process || !IsWindowVisible(window)) return TRUE;
    wchar_t text[64] = {};
    GetDlgItemTextW(window, kPopupTextId, text, 64);
    if (std::wstring(text) != kPopupText) return TRUE;
    search->found = window;
    return FALSE;
}

// Whether the history database holds any alert yet.
bool HasAlerts() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder))) return false;
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(std::wstring(folder) + L"\\Kelmar Verozaru\\Vostrel\\Vostrel.data", 1)) return false;
    AlertResultTable alerts;
    return db.RequestAlertEntries(alerts, 0) && alerts.GetRowCount() > 0;
}

template <typename Condition>
bool WaitFor(Condition condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_helper_road_window --wait-window | --wait-popup FOLDER [--timeout S]\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    if (mode == L"--has-alerts") return HasAlerts() ? 0 : 1;
    std::wstring folder = mode == L"--wait-popup" && argc > 2 ? argv[2] : L"";
    int timeout = 120;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--timeout") timeout = _wtoi(argv[i + 1]);

    HWND main = nullptr;
    if (!WaitFor([&] { return (main = FindWindowW(kMainClass, nullptr)) && IsWindowVisible(main); }, timeout)) {
        std::fprintf(stderr, "road window: VostrelUI's window did not show within %d s\n", timeout);
        return 1;
    }
    if (mode == L"--wait-window") {
        std::printf("VostrelUI's window is up.\n");
        return 0;
    }
    Search search;
    GetWindowThreadProcessId(main, &search.process);
    if (!WaitFor([&] {
            search.found = nullptr;
            EnumWindows(FindPopup, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        }, timeout)) {
        std::fprintf(stderr, "road window: no notification pop-up within %d s\n", timeout);
        return 1;
    }
    const auto opened = std::chrono::steady_clock::now();
    // Half faded in: opacity about 128 (under Xvfb a layered window is drawn black).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::wstring popupShot = folder + L"\\road-popup.png";
    const bool popupSaved = IsWindow(search.found) && VostrelWindow::SaveWindowScreenshot(search.found, popupShot);
    // The quarantine that follows the detection is polled a second later.
    std::this_thread::sleep_until(opened + std::chrono::seconds(4));
    const std::wstring pageShot = folder + L"\\road-dashboard.png";
    const bool pageSaved = VostrelWindow::SaveWindowScreenshot(main, pageShot);
    std::printf("Notification pop-up: %ls\n", popupSaved ? popupShot.c_str() : L"(closed before its picture)");
    std::printf("Home page with the alert: %ls\n", pageSaved ? pageShot.c_str() : L"(no picture)");
    return popupSaved && pageSaved ? 0 : 1;
}
