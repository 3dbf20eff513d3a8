#pragma once
// Two small controls the dialogs share: a static text that reads and acts as
// a web link, and a push button that shows a small icon before its caption.
// The About box, the report dialog, the events pane and the process window
// use both.

#include <windows.h>

#include <string>

#include "TRVUtilities/Handles.h"
#include "VostrelWindow/Seams.h"

namespace VostrelWindow {

namespace detail {
struct DeleteGdiObjectFn {
    void operator()(HGDIOBJ object) const noexcept { ::DeleteObject(object); }
};
struct DestroyIconFn {
    void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
}  // namespace detail

using UniqueFont = TRVUtilities::UniqueResource<HFONT, detail::DeleteGdiObjectFn,
                                                TRVUtilities::detail::NullValue<HFONT>>;
using UniqueBrush = TRVUtilities::UniqueResource<HBRUSH, detail::DeleteGdiObjectFn,
                                                 TRVUtilities::detail::NullValue<HBRUSH>>;
using UniqueIcon = TRVUtilities::UniqueResource<HICON, detail::DestroyIconFn,
                                                TRVUtilities::detail::NullValue<HICON>>;

// A static control of a dialog taken over as a link: its text is drawn
// underlined in the link colour, the cursor over it is the hand, and a click
// (or Enter/space when it has the focus) opens the address through the URL
// seam. An empty address opens nothing.
class Hyperlink {
public:
    Hyperlink() = default;
    ~Hyperlink();
    Hyperlink(const Hyperlink&) = delete;
    Hyperlink& operator=(const Hyperlink&) = delete;

    // Takes over the control; false when it is not a window. `urls` must
    // outlive the control.
    bool Attach(HWND control, IUrlOpener* urls);
    void Detach();

    void SetText(const std::wstring& text);
    void SetAddress(const std::wstring& address) { address_ = address; }
    const std::wstring& Address() const { return address_; }
    HWND Handle() const { return control_; }
    // The underlined copy of the control's font the link draws with.
    HFONT LinkFont() const { return font_.get(); }

    // What a click does: true when the seam took a non-empty address.
    bool Follow();

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    void Paint(HWND window);
    void MakeFont();

    HWND control_ = nullptr;
    IUrlOpener* urls_ = nullptr;
    std::wstring address_;
    UniqueFont font_;
};

// The link's colour.
COLORREF LinkColour();

// Gives a push button a 16 x 16 icon drawn before its caption, both aligned
// to the left. The button keeps its caption; the caller keeps `icon` alive
// while the button shows it. false when the button did not take the image.
bool SetButtonIcon(HWND button, HICON icon);

// Has the window layer draw a push button (its icon, given by SetButtonIcon,
// then its caption) so that a caption cut by the button's edge ends with
// "…" rather than in the middle of a character. The button keeps its
// caption as it was set. false when it is not a window.
bool DrawButtonCaptionWithEllipsis(HWND button);
// The caption as such a button shows it: whole, or cut with "…".
std::wstring ShownButtonCaption(HWND button);

// A 16 x 16 icon resource of the module (the program's by default), owned.
UniqueIcon LoadSmallIcon(int id, HINSTANCE module = nullptr);

}  // namespace VostrelWindow
