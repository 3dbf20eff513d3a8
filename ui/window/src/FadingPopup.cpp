#include "VostrelWindow/FadingPopup.h"

#include <shellapi.h>

namespace VostrelWindow {

namespace {

constexpr int kPopupMargin = 3;

class ShellTaskBar final : public ITaskBar {
public:
    bool Query(TaskBarPlace& place) override {
        APPBARDATA data{};
        data.cbSize = sizeof(data);
        if (!SHAppBarMessage(ABM_GETTASKBARPOS, &data)) return false;
        RECT work{};
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return false;
        place.bar = data.rc;
        place.edge = data.uEdge;
        place.workArea = work;
        return true;
    }
};

}  // namespace

ITaskBar& SystemTaskBar() {
    static ShellTaskBar taskBar;
    return taskBar;
}

POINT PopupPosition(const TaskBarPlace* place, const RECT& workArea, SIZE size) {
    if (place && place->edge == ABE_BOTTOM)
        return POINT{place->bar.right - size.cx - kPopupMargin, place->bar.top - size.cy - kPopupMargin};
    // A bar at the top would put the pop-up above the screen, one at the
    // left or right beside or over it: the work area's corner is free.
    const RECT& area = place ? place->workArea : workArea;
    return POINT{area.right - size.cx - kPopupMargin, area.bottom - size.cy - kPopupMargin};
}

int FadeCourse::Tick() {
    alpha_ += fadingOut_ ? -step_ : step_;
    if (alpha_ >= 255.0) {
        alpha_ = 255.0;
        fadingOut_ = true;
    } else if (alpha_ <= 0.0) {
        return -1;
    }
    return static_cast<int>(alpha_);
}

FadingPopup::FadingPopup(int templateId, HINSTANCE module, ITaskBar& taskBar, ITimerService& timers)
    : Dialog(templateId, module), taskBar_(taskBar) {
    Timers().SetService(timers);
}

FadingPopup::~FadingPopup() { Destroy(); }

bool FadingPopup::Open(HWND parent) {
    if (!Create(parent)) return false;
    opened_ = true;
    ShowWindow(Handle(), SW_SHOWNOACTIVATE);
    return true;
}

BOOL FadingPopup::OnInitDialog() {
    HWND window = Handle();
    RECT client{};
    GetClientRect(window, &client);
    SIZE size{client.right - client.left, client.bottom - client.top};
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    TaskBarPlace place;
    const bool known = taskBar_.Query(place);
    POINT at = PopupPosition(known ? &place : nullptr, work, size);
    SetWindowPos(window, HWND_TOP, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    course_ = FadeCourse();
    SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_LAYERED);
    SetLayeredWindowAttributes(window, 0, 0, LWA_ALPHA);
    Timers().Arm(kFadeTimer, kFadeMs);
    return FALSE;
}

void FadingPopup::OnTimer(UINT_PTR id) {
    if (!Timers().BeginTick(id) || id != kFadeTimer) return;
    const int alpha = course_.Tick();
    if (alpha < 0) {
        // Nothing of this object is touched by the dialog procedure after
        // the handler returns, so the window may go from inside it.
        Destroy();
        return;
    }
    SetLayeredWindowAttributes(Handle(), 0, static_cast<BYTE>(alpha), LWA_ALPHA);
    Timers().Arm(kFadeTimer, kFadeMs);
}

bool FadingPopup::OnMessage(UINT message, WPARAM, LPARAM, LRESULT& result) {
    switch (message) {
    case WM_LBUTTONUP:
        OnClicked();
        result = 0;
        return true;
    case WM_CLOSE:
        Destroy();
        result = 0;
        return true;
    default:
        return false;
    }
}

}  // namespace VostrelWindow
