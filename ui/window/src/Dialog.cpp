#include "VostrelWindow/Dialog.h"

#include "VostrelWindow/MessagePump.h"

namespace VostrelWindow {

Dialog::Dialog(int templateId, HINSTANCE module)
    : templateId_(templateId), module_(module ? module : GetModuleHandleW(nullptr)) {}

Dialog::~Dialog() {
    // Derived classes destroy their window in their own destructor so that
    // their OnDestroy still runs; this is the last resort.
    Destroy();
}

INT_PTR Dialog::RunModal(HWND owner) {
    modal_ = true;
    ended_ = false;
    result_ = -1;
    HWND window = CreateDialogParamW(module_, MAKEINTRESOURCEW(templateId_), owner, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (!window) {
        modal_ = false;
        return -1;
    }
    bool ownerDisabled = owner && IsWindowEnabled(owner);
    if (ownerDisabled) EnableWindow(owner, FALSE);
    if (!ended_ && ShowOnModalStart()) ShowWindow(window, SW_SHOW);
    MessagePump::RunUntil([&] { return ended_ || !IsWindow(window); });
    if (ownerDisabled) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
    Destroy();
    modal_ = false;
    return result_;
}

bool Dialog::Create(HWND parent) {
    modal_ = false;
    ended_ = false;
    result_ = 0;
    HWND window = CreateDialogParamW(module_, MAKEINTRESOURCEW(templateId_), parent, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    return window != nullptr;
}

void Dialog::End(INT_PTR result) {
    ended_ = true;
    result_ = result;
    // A modeless dialog is hidden here and destroyed by its owner; destroying
    // it from inside one of its own handlers (or during creation) would pull
    // the window away under the caller.
    if (!modal_ && window_) ShowWindow(window_, SW_HIDE);
}

void Dialog::Destroy() {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    window_ = nullptr;
}

bool Dialog::OnCommand(int, int, HWND) {
    return false;
}

bool Dialog::OnNotify(int, NMHDR&, LRESULT&) {
    return false;
}

void Dialog::OnTimer(UINT_PTR) {}

bool Dialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
        self->timers_.Attach(window);
        self->layout_.Attach(window);
        MessagePump::AddDialog(window);
    } else {
        self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    if (!self) return FALSE;
    return self->Handle(message, wParam, lParam);
}

INT_PTR Dialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = window_;
    if (message == WM_INITDIALOG) return OnInitDialog();

    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        if (window_ == window) window_ = nullptr;
        return FALSE;
    }

    LRESULT result = 0;
    if (OnMessage(message, wParam, lParam, result)) {
        // These few answer through the procedure's own return value (a
        // brush, an icon, an index), not through DWLP_MSGRESULT.
        if ((message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_COMPAREITEM ||
            message == WM_VKEYTOITEM || message == WM_CHARTOITEM || message == WM_QUERYDRAGICON)
            return static_cast<INT_PTR>(result);
        SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return TRUE;
    }

    switch (message) {
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (OnCommand(id, HIWORD(wParam), reinterpret_cast<HWND>(lParam))) return TRUE;
        if (id == IDOK) {
            OnOK();
            return TRUE;
        }
        if (id == IDCANCEL) {
            OnCancel();
            return TRUE;
        }
        return FALSE;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && OnNotify(static_cast<int>(header->idFrom), *header, result)) {
            SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return FALSE;
    }
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return TRUE;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) layout_.Apply();
        return FALSE;
    case WM_GETMINMAXINFO:
        layout_.ApplyMinTrackSize(*reinterpret_cast<MINMAXINFO*>(lParam));
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        MessagePump::RemoveDialog(window);
        return FALSE;
    default:
        return FALSE;
    }
}

WindowIcons::~WindowIcons() {
    if (big_) DestroyIcon(big_);
    if (small_) DestroyIcon(small_);
}

void WindowIcons::Set(HWND window, HINSTANCE module, int iconId) {
    HICON big = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), 0));
    HICON small = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(iconId), IMAGE_ICON, 16, 16, 0));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    if (big_) DestroyIcon(big_);
    if (small_) DestroyIcon(small_);
    big_ = big;
    small_ = small;
}

std::wstring LoadText(UINT id, HINSTANCE module) {
    if (!module) module = GetModuleHandleW(nullptr);
    const wchar_t* text = nullptr;
    // With a zero buffer size the system hands out a pointer into the
    // resource itself: strings of any length, no copy limit.
    int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return std::wstring();
    return std::wstring(text, static_cast<size_t>(length));
}

std::wstring WindowText(HWND window) {
    int length = GetWindowTextLengthW(window);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

}  // namespace VostrelWindow
