#pragma once
// A dialog over a resource template, modal or modeless, with virtual
// handlers. Modal dialogs run in the thread's own message loop
// (MessagePump), so the main window's accelerators and the modeless dialogs'
// keyboard handling work while one is up; returning from RunModal ends the
// dialog.

#include <windows.h>

#include <string>

#include "VostrelWindow/AnchorLayout.h"
#include "VostrelWindow/Timers.h"

namespace VostrelWindow {

class Dialog {
public:
    explicit Dialog(int templateId, HINSTANCE module = nullptr);
    virtual ~Dialog();

    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Creates the dialog, disables the owner, runs the message loop until
    // End is called and destroys the window. The value given to End, or -1
    // when the window could not be created.
    INT_PTR RunModal(HWND owner = nullptr);
    // Creates the dialog as a modeless window (visible when the template says
    // so). false when it could not be created.
    bool Create(HWND parent = nullptr);
    // Ends the dialog: a modal one leaves its loop, a modeless one is
    // destroyed. Allowed during OnInitDialog.
    void End(INT_PTR result);
    // Destroys the window if it exists.
    void Destroy();

    HWND Handle() const { return window_; }
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    bool IsEnded() const { return ended_; }
    INT_PTR Result() const { return result_; }
    int TemplateId() const { return templateId_; }
    HINSTANCE Module() const { return module_; }

    OneShotTimers& Timers() { return timers_; }
    AnchorLayout& Layout() { return layout_; }

protected:
    // WM_INITDIALOG: the result is the dialog's (TRUE: the system sets focus).
    virtual BOOL OnInitDialog() { return TRUE; }
    // WM_COMMAND: true when handled. IDOK and IDCANCEL reach OnOK and OnCancel
    // unless handled here.
    virtual bool OnCommand(int id, int code, HWND control);
    // WM_NOTIFY: true when handled, with the result in `result`.
    virtual bool OnNotify(int id, NMHDR& header, LRESULT& result);
    virtual void OnTimer(UINT_PTR id);
    // Every message before the handlers above: true when handled, with the
    // result in `result`.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // WM_DESTROY, while the window still exists.
    virtual void OnDestroy() {}
    // Enter and Escape (IDOK and IDCANCEL): both end the dialog by default.
    virtual void OnOK() { End(IDOK); }
    virtual void OnCancel() { End(IDCANCEL); }
    // Whether RunModal shows the window after OnInitDialog. A window that
    // shows itself later returns false.
    virtual bool ShowOnModalStart() const { return true; }

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

    int templateId_;
    HINSTANCE module_;
    HWND window_ = nullptr;
    bool modal_ = false;
    bool ended_ = false;
    INT_PTR result_ = 0;
    OneShotTimers timers_;
    AnchorLayout layout_;
};

// The big and small icons of an icon resource, set on a window (its caption
// and task bar); released when the object goes, after the window.
class WindowIcons {
public:
    WindowIcons() = default;
    ~WindowIcons();
    WindowIcons(const WindowIcons&) = delete;
    WindowIcons& operator=(const WindowIcons&) = delete;

    void Set(HWND window, HINSTANCE module, int iconId);

private:
    HICON big_ = nullptr;
    HICON small_ = nullptr;
};

// Text of a string-table entry of the module (the program's by default); empty
// when there is none.
std::wstring LoadText(UINT id, HINSTANCE module = nullptr);

// Window text of a window.
std::wstring WindowText(HWND window);

}  // namespace VostrelWindow
