#include "VostrelWindow/Hyperlink.h"

#include <commctrl.h>

namespace VostrelWindow {

namespace {
constexpr UINT_PTR kSubclassId = 0x4C4E4B;  // "LNK"
}

// A fixed blue: the hot-tracking colour of some themes (Wine's among them)
// is a pale grey that reads as disabled text.
COLORREF LinkColour() { return RGB(0, 102, 204); }

Hyperlink::~Hyperlink() { Detach(); }

bool Hyperlink::Attach(HWND control, IUrlOpener* urls) {
    if (!IsWindow(control)) return false;
    Detach();
    control_ = control;
    urls_ = urls;
    // Clicks reach the control only with SS_NOTIFY; the tab key stops on it.
    LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    SetWindowLongPtrW(control, GWL_STYLE, style | SS_NOTIFY | WS_TABSTOP);
    MakeFont();
    SetWindowSubclass(control, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    InvalidateRect(control, nullptr, TRUE);
    return true;
}

void Hyperlink::Detach() {
    if (control_ && IsWindow(control_)) RemoveWindowSubclass(control_, SubclassProc, kSubclassId);
    control_ = nullptr;
}

void Hyperlink::SetText(const std::wstring& text) {
    if (!control_) return;
    SetWindowTextW(control_, text.c_str());
    InvalidateRect(control_, nullptr, TRUE);
}

bool Hyperlink::Follow() {
    if (address_.empty() || !urls_) return false;
    return urls_->OpenUrl(address_);
}

void Hyperlink::MakeFont() {
    HFONT base = reinterpret_cast<HFONT>(SendMessageW(control_, WM_GETFONT, 0, 0));
    if (!base) base = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW face{};
    if (GetObjectW(base, sizeof face, &face) == 0) return;
    face.lfUnderline = TRUE;
    font_.reset(CreateFontIndirectW(&face));
}

void Hyperlink::Paint(HWND window) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    // The parent decides the background, as for any static control.
    HBRUSH background = reinterpret_cast<HBRUSH>(SendMessageW(
        GetParent(window), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
        reinterpret_cast<LPARAM>(window)));
    FillRect(dc, &client, background ? background : GetSysColorBrush(COLOR_BTNFACE));
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)), L'\0');
    if (!text.empty()) GetWindowTextW(window, text.data(), static_cast<int>(text.size()) + 1);
    HGDIOBJ old = SelectObject(dc, font_ ? font_.get() : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(window) ? LinkColour() : GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    if (GetFocus() == window) DrawFocusRect(dc, &client);
    SelectObject(dc, old);
    EndPaint(window, &ps);
}

LRESULT CALLBACK Hyperlink::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<Hyperlink*>(data);
    switch (message) {
    case WM_PAINT:
        self->Paint(window);
        return 0;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_LBUTTONUP:
        self->Follow();
        return 0;
    case WM_GETDLGCODE:
        return DLGC_BUTTON;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_SPACE) {
            self->Follow();
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(window, nullptr, TRUE);
        break;
    case WM_SETFONT: {
        LRESULT r = DefSubclassProc(window, message, wParam, lParam);
        self->MakeFont();
        return r;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(window, SubclassProc, kSubclassId);
        self->control_ = nullptr;
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

bool SetButtonIcon(HWND button, HICON icon) {
    if (!IsWindow(button) || !icon) return false;
    // Without BS_ICON the version 6 button draws the image and the caption
    // side by side; BS_LEFT puts both at the left edge.
    LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
    style &= ~static_cast<LONG_PTR>(BS_ICON | BS_BITMAP | BS_CENTER | BS_RIGHT);
    SetWindowLongPtrW(button, GWL_STYLE, style | BS_LEFT);
    SendMessageW(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    InvalidateRect(button, nullptr, TRUE);
    return reinterpret_cast<HICON>(SendMessageW(button, BM_GETIMAGE, IMAGE_ICON, 0)) == icon;
}

UniqueIcon LoadSmallIcon(int id, HINSTANCE module) {
    if (!module) module = GetModuleHandleW(nullptr);
    return UniqueIcon(static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR)));
}

}  // namespace VostrelWindow
