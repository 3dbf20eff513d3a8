#pragma once
// A tab strip with icons whose tabs each show a page: a child window laid
// into the strip's display area. One page may serve several tabs (the
// autorun list shows the same report on all its category tabs). Selection
// changes come back as a callback; the strip catches them by subclassing its
// parent, so the dialog needs no forwarding.

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

class CategoryTabs {
public:
    struct Tab {
        std::wstring caption;
        int image = -1;
    };

    CategoryTabs() = default;
    ~CategoryTabs();
    CategoryTabs(const CategoryTabs&) = delete;
    CategoryTabs& operator=(const CategoryTabs&) = delete;

    // The strip itself, empty, clipping its pages; tabs that do not fit one
    // row wrap into more.
    bool Create(HWND parent, int id, const RECT& rect);
    // A strip a dialog template made; it gets the same treatment. false when
    // the window is not a child window.
    bool Attach(HWND tabs);
    void Destroy();
    HWND Handle() const { return tabs_; }

    // Icons of the tabs: 16 x 16, 32-bit colour, from the module's icon
    // resources in image order. The strip owns the image list.
    bool SetIcons(HINSTANCE module, const std::vector<int>& iconIds);
    // Replaces the tabs; the first one is selected.
    void SetTabs(const std::vector<Tab>& tabs);
    int TabCount() const;
    // A page for one tab (null: the tab has none); pages of other tabs hide.
    void SetPage(int tab, HWND page);
    int Selected() const;
    // Selects a tab and shows its page, without the callback.
    void Select(int tab);
    // Lays the pages into the display area (after the strip changed size).
    void LayoutPages();

    // The user chose another tab; its index.
    std::function<void(int)> onSelected;

private:
    static LRESULT CALLBACK ParentProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    static LRESULT CALLBACK TabsProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    bool Adopt(HWND tabs);
    void ShowPageOf(int tab);

    HWND tabs_ = nullptr;
    HWND parent_ = nullptr;
    HIMAGELIST images_ = nullptr;
    std::vector<HWND> pages_;
};
