#include "TRVUtilities/AppSettings.h"

#include <shlobj.h>

#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"

namespace TRVUtilities {

namespace {

const wchar_t kProgramPathValue[] = L"ProgramPath";

// The longest "ProgramPath" accepted: 259 units including the terminator.
constexpr DWORD kMaxStringBytes = 518;

UniqueRegKey CreateSettingsKey(HKEY root, const std::wstring& path, REGSAM access) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        WithRegistryView(access), nullptr, &key, nullptr) != ERROR_SUCCESS)
        return {};
    return UniqueRegKey(key);
}

}  // namespace

TRVAppSettings::TRVAppSettings() {
    wchar_t name[260] = {};
    DWORD size = 260;
    if (GetComputerNameW(name, &size)) machineName_.assign(name, size);
}

TRVAppSettings::~TRVAppSettings() = default;

int TRVAppSettings::LoadSettings(HKEY) {
    return 0;
}

int TRVAppSettings::SaveSettings(HKEY) {
    return 0;
}

void TRVAppSettings::Init(const std::wstring& company, const std::wstring& productLine,
                          const std::wstring& product) {
    company_ = company;
    productLine_ = productLine;
    product_ = product;
    // The product line groups above the company here, below it in the key.
    std::wstring folder = GetSpecialFolder(CSIDL_COMMON_APPDATA) + L"\\";
    if (!productLine_.empty()) folder += productLine_ + L"\\";
    dataFolder_ = folder + company_ + L"\\" + product_;
    logFolder_ = dataFolder_ + L"\\Logs";
    CreateDirectoryPath(dataFolder_);
    CreateDirectoryPath(logFolder_);
}

std::wstring TRVAppSettings::GetKeyPath() const {
    if (company_.empty() || product_.empty()) return {};
    std::wstring path = L"SOFTWARE\\" + company_ + L"\\";
    if (!productLine_.empty()) path += productLine_ + L"\\";
    return path + product_;
}

HKEY TRVAppSettings::Root(int currentUser) const {
    return currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

int TRVAppSettings::Load(int currentUser) {
    const std::wstring path = GetKeyPath();
    if (path.empty()) return 0;
    int result = 0;
    {
        UniqueRegKey key = CreateSettingsKey(Root(currentUser), path, KEY_READ);
        if (!key) return 0;
        // A missing, empty or over-long value keeps what the object held.
        std::wstring programPath;
        if (QueryRegistryString(key.get(), kProgramPathValue, programPath) && !programPath.empty())
            programPath_ = programPath;
        result = LoadSettings(key.get());
    }
    CreateDirectoryPath(dataFolder_);
    return result;
}

int TRVAppSettings::Save(int currentUser) {
    const std::wstring path = GetKeyPath();
    if (path.empty()) return 0;
    UniqueRegKey key = CreateSettingsKey(Root(currentUser), path, KEY_ALL_ACCESS);
    if (!key) return 0;
    // An object that never loaded holds no program path; writing it would
    // wipe the installer's value.
    if (!programPath_.empty()) SetRegistryString(key.get(), kProgramPathValue, programPath_);
    return SaveSettings(key.get());
}

int TRVAppSettings::DeleteKey(int currentUser) {
    const std::wstring path = GetKeyPath();
    if (path.empty()) return 0;
    return RegDeleteKeyW(Root(currentUser), path.c_str()) == ERROR_SUCCESS ? 1 : 0;
}

int TRVAppSettings::QueryRegistryDword(HKEY key, const std::wstring& valueName, DWORD& value) {
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&data),
                         &size) != ERROR_SUCCESS)
        return 0;
    value = data;
    return 1;
}

int TRVAppSettings::SetRegistryDword(HKEY key, const std::wstring& valueName, DWORD value) {
    return RegSetValueExW(key, valueName.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS;
}

int TRVAppSettings::QueryRegistryString(HKEY key, const std::wstring& valueName,
                                        std::wstring& text) {
    wchar_t buffer[264] = {};
    DWORD size = kMaxStringBytes;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                         &size) != ERROR_SUCCESS)
        return 0;
    // Terminate after the last whole character read (a stored terminator
    // makes this a no-op).
    buffer[size / sizeof(wchar_t)] = L'\0';
    text.assign(buffer);
    return 1;
}

int TRVAppSettings::SetRegistryString(HKEY key, const std::wstring& valueName,
                                      const std::wstring& text) {
    return RegSetValueExW(key, valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace TRVUtilities
