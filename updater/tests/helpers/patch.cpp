// The patch of the updater tests: appends one line to "<its own path>.started"
// for each start, so a test sees that, and how often, the updater started it.
#include <windows.h>

#include <string>

int wmain() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    const std::wstring record = std::wstring(self, n) + L".started";
    HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, "started\n", 8, &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 3;
}
