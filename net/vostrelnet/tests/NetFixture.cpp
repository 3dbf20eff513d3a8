#include "NetFixture.h"

namespace nettest {

namespace {
const wchar_t kClassName[] = L"VostrelNetTestProgressWindow";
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

}  // namespace nettest
