#include "TRVUtilities/PatchFolder.h"

#include "TRVUtilities/Handles.h"

namespace TRVUtilities {

bool PathNamesHeldFile(const std::wstring& path, HANDLE held) {
    BY_HANDLE_FILE_INFORMATION heldInfo{}, pathInfo{};
    if (!held || held == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(held, &heldInfo))
        return false;
    // Attributes only, sharing everything: the held handle lets others read
    // and nothing more, and this open must not be refused for that.
    UniqueFile named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!named || !GetFileInformationByHandle(named.get(), &pathInfo)) return false;
    return heldInfo.dwVolumeSerialNumber == pathInfo.dwVolumeSerialNumber &&
           heldInfo.nFileIndexHigh == pathInfo.nFileIndexHigh &&
           heldInfo.nFileIndexLow == pathInfo.nFileIndexLow;
}

}  // namespace TRVUtilities
