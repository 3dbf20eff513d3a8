#include "VostrelWindow/CategoryTabs.h"

#include "VostrelWindow/ImageLists.h"

CategoryTabs::~CategoryTabs() { Destroy(); }

bool CategoryTabs::Create(HWND parent, int id, const RECT& rect) {
    Destroy();
    // Ten labels do not fit one row of the smallest window: the tabs wrap
    // into rows rather than hide behind scroll arrows.
    tabs_ = CreateWindowExW(0, WC_TABCONTROLW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS |
                                TCS_MULTILINE,
                            rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                            nullptr);
    if (!tabs_) return false;
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0)))
        SendMessageW(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return Adopt(tabs_);
}

bool CategoryTabs::Attach(HWND tabs) {
    Destroy();
    if (!tabs || !IsWindow(tabs)) return false;
    // Pages are laid out in the strip's client area: they must not be drawn
    // over, and the dialog's keyboard navigation reaches into them.
    SetWindowLongPtrW(tabs, GWL_STYLE,
                      GetWindowLongPtrW(tabs, GWL_STYLE) | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    SetWindowLongPtrW(tabs, GWL_EXSTYLE, GetWindowLongPtrW(tabs, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    return Adopt(tabs);
}

bool CategoryTabs::Adopt(HWND tabs) {
    tabs_ = tabs;
    parent_ = GetParent(tabs);
    if (!parent_) {
        tabs_ = nullptr;
        return false;
    }
    SetWindowSubclass(parent_, ParentProc, reinterpret_cast<UINT_PTR>(this),
                      reinterpret_cast<DWORD_PTR>(this));
    SetWindowSubclass(tabs_, TabsProc, reinterpret_cast<UINT_PTR>(this),
                      reinterpret_cast<DWORD_PTR>(this));
    return true;
}

void CategoryTabs::Destroy() {
    if (parent_) RemoveWindowSubclass(parent_, ParentProc, reinterpret_cast<UINT_PTR>(this));
    parent_ = nullptr;
    if (tabs_) {
        RemoveWindowSubclass(tabs_, TabsProc, reinterpret_cast<UINT_PTR>(this));
        if (IsWindow(tabs_)) DestroyWindow(tabs_);
    }
    tabs_ = nullptr;
    if (images_) ImageList_Destroy(images_);
    images_ = nullptr;
    pages_.clear();
}

bool CategoryTabs::SetIcons(HINSTANCE module, const std::vector<int>& iconIds) {
    HIMAGELIST images = MakeIconImageList(module, iconIds);
    if (!images) return false;
    if (tabs_) TabCtrl_SetImageList(tabs_, images);
    if (images_) ImageList_Destroy(images_);
    images_ = images;
    return true;
}

void CategoryTabs::SetTabs(const std::vector<Tab>& tabs) {
    if (!tabs_) return;
    TabCtrl_DeleteAllItems(tabs_);
    for (size_t i = 0; i < tabs.size(); ++i) {
        std::wstring caption = tabs[i].caption;
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = caption.data();
        item.iImage = tabs[i].image;
        SendMessageW(tabs_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    pages_.assign(tabs.size(), nullptr);
    Select(0);
}

int CategoryTabs::TabCount() const { return tabs_ ? TabCtrl_GetItemCount(tabs_) : 0; }

void CategoryTabs::SetPage(int tab, HWND page) {
    if (tab < 0 || tab >= static_cast<int>(pages_.size())) return;
    pages_[tab] = page;
    ShowPageOf(Selected());
}

int CategoryTabs::Selected() const { return tabs_ ? TabCtrl_GetCurSel(tabs_) : -1; }

void CategoryTabs::Select(int tab) {
    if (!tabs_) return;
    TabCtrl_SetCurSel(tabs_, tab);
    ShowPageOf(tab);
}

void CategoryTabs::ShowPageOf(int tab) {
    HWND shown = tab >= 0 && tab < static_cast<int>(pages_.size()) ? pages_[tab] : nullptr;
    for (HWND page : pages_)
        if (page && page != shown) ShowWindow(page, SW_HIDE);
    LayoutPages();
    if (shown) ShowWindow(shown, SW_SHOW);
}

void CategoryTabs::LayoutPages() {
    if (!tabs_) return;
    RECT area{};
    GetClientRect(tabs_, &area);
    TabCtrl_AdjustRect(tabs_, FALSE, &area);
    for (HWND page : pages_)
        if (page)
            SetWindowPos(page, nullptr, area.left, area.top, area.right - area.left,
                         area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK CategoryTabs::ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR data) {
    auto* self = reinterpret_cast<CategoryTabs*>(data);
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->hwndFrom == self->tabs_ && header->code == TCN_SELCHANGE) {
            int tab = self->Selected();
            self->ShowPageOf(tab);
            if (self->onSelected) self->onSelected(tab);
            return 0;
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, ParentProc, id);
        self->parent_ = nullptr;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK CategoryTabs::TabsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data) {
    auto* self = reinterpret_cast<CategoryTabs*>(data);
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, TabsProc, id);
        self->tabs_ = nullptr;
        self->pages_.clear();
    } else if (message == WM_SIZE) {
        LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        self->LayoutPages();
        return result;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}
