#include "TRVUtilities/Environment.h"

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <winioctl.h>

#include <map>
#include <vector>

namespace TRVUtilities {

namespace {

constexpr DWORD kPathBuffer = MAX_PATH;  // 260 characters, terminator included

}  // namespace

// ---- Folders and environment ----------------------------------------------

namespace {

// Folder paths are handed on without a trailing backslash (Wine adds one to
// the documents folder); a drive root keeps its own.
std::wstring WithoutTrailingBackslash(std::wstring path) {
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

}  // namespace

std::wstring GetSpecialFolder(int csidl) {
    wchar_t buffer[kPathBuffer] = {};
    if (csidl == CSIDL_PERSONAL) {
        // The documents folder may be redirected; its item list names the real place.
        PIDLIST_ABSOLUTE items = nullptr;
        if (FAILED(SHGetFolderLocation(nullptr, CSIDL_PERSONAL, nullptr, 0, &items)) || !items)
            return std::wstring();
        BOOL ok = SHGetPathFromIDListW(items, buffer);
        CoTaskMemFree(items);
        if (!ok) return std::wstring();
        // Wine answers with the shell's own name of the folder ("::{450D8FBA-...}")
        // whenever it cannot read that the folder has a file system path; the
        // folder's recorded place is then read directly.
        if (buffer[0] == L':' && buffer[1] == L':') {
            buffer[0] = L'\0';
            if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer)))
                return std::wstring();
        }
        return WithoutTrailingBackslash(buffer);
    }
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return std::wstring();
    return WithoutTrailingBackslash(buffer);
}

std::wstring GetCurrentFolder() {
    wchar_t buffer[kPathBuffer];
    DWORD n = GetCurrentDirectoryW(kPathBuffer, buffer);
    if (n == 0 || n >= kPathBuffer) return std::wstring();
    return std::wstring(buffer, n);
}

std::wstring GetCurrentDrive() {
    std::wstring folder = GetCurrentFolder();
    if (folder.empty()) return std::wstring();
    return folder.substr(0, 1) + L":";
}

std::wstring GetDriveOfPath(const std::wstring& path) {
    if (path.size() == 1) {
        wchar_t c = path[0];
        bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
        return letter ? path + L":" : std::wstring();
    }
    std::vector<std::wstring> pieces;
    SplitString(path, L"\\", pieces, 1);
    const std::wstring& first = pieces.front();
    if (first.size() == 2 && first[1] == L':') return first;
    return std::wstring();
}

std::wstring ExpandEnvironment(const std::wstring& text) {
    // A command line with long arguments expands past any fixed buffer: ask
    // for the size the expansion needs and give the whole of it. The second
    // call may meet a variable that grew meanwhile; then ask again.
    std::vector<wchar_t> buffer(kPathBuffer);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = ExpandEnvironmentStringsW(text.c_str(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()));
        if (n == 0) return text;
        if (n <= buffer.size()) return std::wstring(buffer.data());
        buffer.assign(n, L'\0');
    }
    return text;
}

std::wstring GetEnvironmentText(const wchar_t* name) {
    // 32767 characters is the most a variable can hold.
    std::vector<wchar_t> buffer(32767);
    DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return L"";
    return std::wstring(buffer.data(), length);
}

std::wstring UnexpandEnvironment(const std::wstring& path) {
    wchar_t buffer[kPathBuffer];
    if (!PathUnExpandEnvStringsW(path.c_str(), buffer, kPathBuffer)) return path;
    return buffer;
}

std::wstring GetFolderAboveDocuments(int flag) {
    return GetAncestorFolder(GetSpecialFolder(CSIDL_PERSONAL), flag ? 1 : 2);
}

std::wstring GetDocumentsFolder(int flag) {
    return GetFolderAboveDocuments(flag);
}

std::wstring GetAncestorFolder(const std::wstring& path, int count) {
    std::vector<std::wstring> pieces;
    SplitString(path, L"\\", pieces);
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    if (count < 0) count = 0;
    if (static_cast<size_t>(count) >= pieces.size()) return std::wstring();
    std::wstring result;
    for (size_t i = 0; i < pieces.size() - count; ++i) {
        if (!result.empty()) result += L'\\';
        result += pieces[i];
    }
    return result;
}

// ---- Device map ---------------------------------------------------------------

namespace {

struct DeviceMapState {
    std::map<std::wstring, wchar_t> letters;  // device name -> drive letter
    UniqueHandle mutex;
};

// Lives from the library's load to its unload; starts empty.
DeviceMapState g_deviceMap;

// Holds the map's mutex for one lookup. An abandoned mutex (a thread ended
// inside a lookup) is taken over, and the possibly half-built map rebuilt.
class DeviceMapLock {
public:
    explicit DeviceMapLock(HANDLE mutex) : mutex_(mutex) {
        if (!mutex_) return;
        DWORD wait = WaitForSingleObject(mutex_, INFINITE);
        held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        if (wait == WAIT_ABANDONED) TRVDeviceMap::Build();
    }
    ~DeviceMapLock() {
        if (held_) ReleaseMutex(mutex_);
    }
    DeviceMapLock(const DeviceMapLock&) = delete;
    DeviceMapLock& operator=(const DeviceMapLock&) = delete;
    bool Held() const { return held_; }

private:
    HANDLE mutex_;
    bool held_ = false;
};

}  // namespace

int TRVDeviceMap::Init() {
    if (g_deviceMap.mutex) return 0;
    // Owned from its creation, so no lookup sees the map before it is built.
    g_deviceMap.mutex.reset(CreateMutexW(nullptr, TRUE, nullptr));
    if (!g_deviceMap.mutex) return 0;
    Build();
    ReleaseMutex(g_deviceMap.mutex.get());
    return 1;
}

int TRVDeviceMap::Build() {
    g_deviceMap.letters.clear();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        std::wstring device = QueryDriveDevice(std::wstring(1, letter));
        if (!device.empty()) g_deviceMap.letters.emplace(device, letter);  // never replaces
    }
    return 1;
}

std::wstring TRVDeviceMap::GetDriveLetter(const std::wstring& deviceName) {
    DeviceMapLock lock(g_deviceMap.mutex.get());
    if (!lock.Held()) return std::wstring();
    for (int attempt = 0;; ++attempt) {
        auto found = g_deviceMap.letters.find(deviceName);
        if (found != g_deviceMap.letters.end()) {
            std::wstring letter(1, found->second);
            if (CompareNoCaseW(QueryDriveDevice(letter), deviceName) == 0) return letter;
        }
        if (attempt == 1) break;
        // Out of date: the letter moved to another device, or the device got a
        // drive after the last build. One rebuild per lookup.
        Build();
    }
    return std::wstring();
}

void CloseHandleIfValid() {
    g_deviceMap.mutex.reset();
}

std::wstring QueryDriveDevice(const std::wstring& text) {
    if (text.empty()) return std::wstring();
    const wchar_t drive[3] = {text[0], L':', 0};
    wchar_t buffer[kPathBuffer];
    if (!QueryDosDeviceW(drive, buffer, kPathBuffer)) return std::wstring();
    buffer[kPathBuffer - 1] = 0;
    return buffer;  // the first string of the answer
}

std::wstring DosPathToDevicePath(const std::wstring& path) {
    size_t start = path.compare(0, 4, L"\\??\\") == 0 ? 4 : 0;
    size_t colon = path.find(L':', start);
    if (colon == std::wstring::npos) return std::wstring();
    std::wstring device = QueryDriveDevice(path.substr(start, 1));
    if (device.empty()) return std::wstring();
    return device + path.substr(colon + 1);
}

// ---- Volumes and disks --------------------------------------------------------

std::wstring GetPhysicalDriveOfVolume(const std::wstring& drive) {
    if (drive.empty()) return std::wstring();
    std::wstring volume = std::wstring(L"\\\\.\\") + drive[0] + L":";
    UniqueFile handle(CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!handle) return std::wstring();
    // Room for exactly one extent: a volume on several disks does not fit.
    VOLUME_DISK_EXTENTS extents = {};
    DWORD returned = 0;
    if (!DeviceIoControl(handle.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents,
                         sizeof(extents), &returned, nullptr) ||
        extents.NumberOfDiskExtents == 0)
        return std::wstring();
    return L"\\\\.\\PhysicalDrive" + NumberToTextW(extents.Extents[0].DiskNumber, 10);
}

unsigned long long GetDiskLength(const std::wstring& devicePath) {
    UniqueFile handle(CreateFileW(devicePath.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    if (!handle) return 0;
    GET_LENGTH_INFORMATION length = {};
    DWORD returned = 0;
    if (!DeviceIoControl(handle.get(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                         sizeof(length), &returned, nullptr))
        return 0;
    return static_cast<unsigned long long>(length.Length.QuadPart);
}

DWORD GetVolumeSerialNumber(const std::wstring& drive) {
    bool accepted = drive.size() == 1 || (drive.size() == 2 && drive[1] == L':') ||
                    (drive.size() == 3 && drive[1] == L':' && drive[2] == L'\\');
    if (!accepted) return 0;
    const wchar_t root[4] = {drive[0], L':', L'\\', 0};
    DWORD serial = 0;
    if (!GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
    return serial;
}

std::wstring GetVolumeLabel(const std::wstring& drive) {
    if (drive.empty()) return std::wstring();
    const wchar_t root[4] = {drive[0], L':', L'\\', 0};
    wchar_t label[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return std::wstring();
    return label;
}

int GetLogicalDriveList(std::list<std::wstring>& drives) {
    DWORD size = GetLogicalDriveStringsW(0, nullptr);
    if (size == 0) return 0;
    std::vector<wchar_t> buffer(size + 1, 0);
    DWORD written = GetLogicalDriveStringsW(size + 1, buffer.data());
    if (written == 0 || written > size) return 0;
    std::wstring name;
    for (DWORD i = 0; i < size; ++i) {
        wchar_t c = buffer[i];
        if (c == L'\\') continue;
        if (c == 0) {
            if (!name.empty()) drives.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    return 1;
}

}  // namespace TRVUtilities
