#include "VostrelUtil/LibraryLastError.h"

namespace VostrelUtil {

namespace {
std::wstring g_lastError;
}

std::wstring& GetLastError() { return g_lastError; }

}  // namespace VostrelUtil
