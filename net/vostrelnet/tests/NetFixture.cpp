#include "NetFixture.h"

namespace nettest {

namespace {
const wchar_t kClassName[] = L"VostrelNetTestProgressWindow";
const wchar_t kProductKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
}  // namespace

MessageWindow::MessageWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);  // a second registration fails harmlessly
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, this);
}

MessageWindow::~MessageWindow() {
    if (window_) DestroyWindow(window_);
}

LRESULT CALLBACK MessageWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message >= kPosMessage && message <= kStateMessage) {
        self->received_.push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

size_t MessageWindow::Count(UINT message) const {
    size_t count = 0;
    for (const Message& m : received_) count += m.message == message ? 1 : 0;
    return count;
}

std::vector<int> MessageWindow::States() const {
    std::vector<int> states;
    for (const Message& m : received_)
        if (m.message == kStateMessage) states.push_back(static_cast<int>(m.wParam));
    return states;
}

ServerOverride::ServerOverride(const wchar_t* valueName, const std::wstring& value)
    : name_(valueName) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "product key cannot be opened";
        return;
    }
    wchar_t old[512] = {};
    DWORD type = 0, size = sizeof(old) - sizeof(wchar_t);
    if (RegQueryValueExW(key, name_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        hadValue_ = true;
        oldValue_ = old;
    }
    EXPECT_EQ(
        ERROR_SUCCESS,
        RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(key);
}

ServerOverride::~ServerOverride() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return;
    if (hadValue_)
        RegSetValueExW(key, name_.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(oldValue_.c_str()),
                       static_cast<DWORD>((oldValue_.size() + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
}

}  // namespace nettest
