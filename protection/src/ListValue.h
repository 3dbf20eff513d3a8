#pragma once
// List values: one registry value that holds several load points, one per
// item ("AppInit_DLLs", "BootExecute", "Userinit", ...). Pure functions over
// the value's type and bytes, so every layout can be tried on fixtures.
//
// Reading: REG_SZ and REG_EXPAND_SZ give the text up to the first NUL cut at
// every separator character (empty items kept, the text after the last
// separator is an item, so the empty text is one empty item); REG_MULTI_SZ
// gives its strings up to the first empty one; every other type is refused.
// Writing keeps the type: texts join the items with "," and one NUL; a
// multi-string writes each item and a NUL, then one more NUL.

#include <string>
#include <vector>

#include "RegistryAccess.h"

namespace Pellam::detail {

using ListItems = std::vector<std::wstring>;

// "," for every list; "," and " " for the AppInit_DLLs lists.
std::wstring ListSeparatorsForType(int type);

// 1 with the items, or 0 (items untouched) for a type that holds no list.
int DecodeListValue(const RegistryValue& value, const std::wstring& separators, ListItems& items);
// The value image of the items in the given list type (REG_SZ,
// REG_EXPAND_SZ or REG_MULTI_SZ).
RegistryValue EncodeListValue(DWORD type, const ListItems& items);

// Trims every item of spaces, tabs, line feeds and carriage returns and
// drops the first one equal to item (ASCII case ignored). 1 when one was
// dropped (items then hold the trimmed rest), else 0 with items untouched.
int DropListItem(ListItems& items, const std::wstring& item);

}  // namespace Pellam::detail
