#include "VostrelWindow/ImageLists.h"

HIMAGELIST MakeIconImageList(HINSTANCE module, const std::vector<int>& iconIds) {
    HIMAGELIST images =
        ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, static_cast<int>(iconIds.size()), 0);
    if (!images) return nullptr;
    for (int id : iconIds) {
        HICON icon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
        if (!icon || ImageList_AddIcon(images, icon) < 0) ImageList_Add(images, nullptr, nullptr);
        if (icon) DestroyIcon(icon);
    }
    return images;
}
