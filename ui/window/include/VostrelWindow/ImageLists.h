#pragma once
// Image lists of 16 x 16 icons with 32-bit colour from icon resources.

#include <windows.h>
#include <commctrl.h>

#include <vector>

// One image per icon id, in order; an icon that does not load still takes
// its place (empty), so later images keep their index. Null when the list
// cannot be made. The caller destroys it.
HIMAGELIST MakeIconImageList(HINSTANCE module, const std::vector<int>& iconIds);
