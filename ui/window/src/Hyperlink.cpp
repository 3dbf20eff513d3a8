#include "VostrelWindow/Hyperlink.h"

#include "VostrelWindow/TextFit.h"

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

namespace {

constexpr int kButtonIconSize = 16;
constexpr int kButtonMargin = 4;

// Where a button drawn by DrawIconButton puts its caption, in its client area.
RECT CaptionRect(HWND button, const RECT& client) {
    RECT rect = client;
    InflateRect(&rect, -kButtonMargin, -2);
    if (SendMessageW(button, BM_GETIMAGE, IMAGE_ICON, 0)) rect.left += kButtonIconSize + kButtonMargin;
    return rect;
}

std::wstring ButtonCaption(HWND button) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(button)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(button, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The caption cut to the rectangle in the dc's font, ending with "…" when cut.
std::wstring CutCaption(HDC dc, const std::wstring& caption, const RECT& rect) {
    return FitText(dc, caption, rect.right - rect.left);
}

void DrawIconButton(const DRAWITEMSTRUCT& item) {
    HWND button = item.hwndItem;
    HDC dc = item.hDC;
    RECT client = item.rcItem;
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    DrawFrameControl(dc, &client, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    RECT caption = CaptionRect(button, client);
    if (pushed) OffsetRect(&caption, 1, 1);
    if (HICON icon = reinterpret_cast<HICON>(SendMessageW(button, BM_GETIMAGE, IMAGE_ICON, 0))) {
        const int top = (caption.top + caption.bottom - kButtonIconSize) / 2;
        DrawState(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, caption.left - kButtonIconSize - kButtonMargin,
                  top, kButtonIconSize, kButtonIconSize, DST_ICON | (disabled ? DSS_DISABLED : DSS_NORMAL));
    }
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    const std::wstring shown = CutCaption(dc, ButtonCaption(button), caption);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &caption,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = client;
        InflateRect(&focus, -3, -3);
        DrawFocusRect(dc, &focus);
    }
}

LRESULT CALLBACK IconButtonParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR data) {
    if (message == WM_DRAWITEM) {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item.CtlType == ODT_BUTTON && item.hwndItem == reinterpret_cast<HWND>(data)) {
            DrawIconButton(item);
            return TRUE;
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, IconButtonParentProc, id);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

bool DrawButtonCaptionWithEllipsis(HWND button) {
    HWND parent = GetParent(button);
    if (!IsWindow(button) || !parent) return false;
    // The button asks its parent to draw it: the parent's procedure is
    // joined, for this button alone.
    SetWindowSubclass(parent, IconButtonParentProc, reinterpret_cast<UINT_PTR>(button),
                      reinterpret_cast<DWORD_PTR>(button));
    SendMessageW(button, BM_SETSTYLE, BS_OWNERDRAW, TRUE);
    return true;
}

std::wstring ShownButtonCaption(HWND button) {
    if (!IsWindow(button)) return std::wstring();
    RECT client{};
    GetClientRect(button, &client);
    HDC dc = GetDC(button);
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    std::wstring shown = CutCaption(dc, ButtonCaption(button), CaptionRect(button, client));
    SelectObject(dc, oldFont);
    ReleaseDC(button, dc);
    return shown;
}

UniqueIcon LoadSmallIcon(int id, HINSTANCE module) {
    if (!module) module = GetModuleHandleW(nullptr);
    return UniqueIcon(static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR)));
}

}  // namespace VostrelWindow
