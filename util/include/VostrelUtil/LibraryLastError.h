#pragma once
// The library's last-error text: one per process, overwritten by the
// functions that report their failures through it, never cleared by a
// success. Unsynchronised: a failure on one thread can overwrite the text
// another thread's failure left.

#include <string>

#include "VostrelUtil/VostrelUtilExport.h"

namespace VostrelUtil {

VOSTRELUTIL_API std::wstring& GetLastError();

}  // namespace VostrelUtil
