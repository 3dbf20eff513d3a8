#pragma once
// A small pop-up that fades in, stays fully shown for one tick, fades out
// and closes: a layered window whose opacity a one-shot timer steps every
// 100 ms. Where it appears follows the task bar, asked through a seam.

#include <windows.h>
#include <shellapi.h>

#include "VostrelWindow/Dialog.h"

namespace VostrelWindow {

// Where the task bar lies: its rectangle, its edge (ABE_LEFT, ABE_TOP,
// ABE_RIGHT or ABE_BOTTOM) and the work area beside it.
struct TaskBarPlace {
    RECT bar{};
    UINT edge = ABE_BOTTOM;
    RECT workArea{};
};

class ITaskBar {
public:
    virtual ~ITaskBar() = default;
    // false when the system does not tell.
    virtual bool Query(TaskBarPlace& place) = 0;
};

// The shell's application-bar query and the primary work area.
ITaskBar& SystemTaskBar();

// The pop-up's top-left corner for a client of `size`: above a bottom task
// bar, at its right end, 3 pixels off; with the bar at any other edge, or
// none known (null), the bottom-right corner of the work area, 3 pixels in.
POINT PopupPosition(const TaskBarPlace* place, const RECT& workArea, SIZE size);

// The opacity's course: up by the step each tick until it reaches 255 (held
// there for that tick), then down; Tick gives the opacity to show, or -1
// once it has fallen to 0 or below (the pop-up closes).
class FadeCourse {
public:
    explicit FadeCourse(double step = 5.1) : step_(step) {}
    int Tick();
    double Alpha() const { return alpha_; }
    bool FadingOut() const { return fadingOut_; }

private:
    double alpha_ = 0.0;
    double step_;
    bool fadingOut_ = false;
};

class FadingPopup : public Dialog {
public:
    static constexpr UINT_PTR kFadeTimer = 102;
    static constexpr UINT kFadeMs = 100;

    FadingPopup(int templateId, HINSTANCE module, ITaskBar& taskBar, ITimerService& timers);
    ~FadingPopup() override;

    // Creates the window over `parent` (its owner is the parent's top-level
    // window) and shows it without activating it.
    bool Open(HWND parent);
    // True once the window is gone (faded out or closed).
    bool IsClosed() const { return opened_ && !Handle(); }
    const FadeCourse& Course() const { return course_; }

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnOK() override { Destroy(); }
    void OnCancel() override { Destroy(); }
    // The left button was released over the pop-up.
    virtual void OnClicked() {}

private:
    ITaskBar& taskBar_;
    FadeCourse course_;
    bool opened_ = false;
};

}  // namespace VostrelWindow
