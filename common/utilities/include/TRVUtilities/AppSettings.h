#pragma once
// Registry-backed program settings. Each program derives its settings class
// from TRVAppSettings, overrides LoadSettings / SaveSettings to move its own
// values through the open settings key, and calls Init once with the company,
// an optional product line and the product:
//
//   settings key  SOFTWARE\company\[product line\]product  (HKLM, or HKCU)
//   data folder   <common application data>\[product line\]company\product
//   log folder    data folder\Logs

#include <windows.h>

#include <string>

namespace TRVUtilities {

class TRVAppSettings {
public:
    TRVAppSettings();
    virtual ~TRVAppSettings();

    // Hooks for subclasses, given the open settings key; non-zero for
    // success. The base versions return 0.
    virtual int LoadSettings(HKEY key);
    virtual int SaveSettings(HKEY key);

    // Stores the names, derives the data and log folders and creates both.
    void Init(const std::wstring& company, const std::wstring& productLine,
              const std::wstring& product);

    // The settings key path, or the empty text when company or product is empty.
    std::wstring GetKeyPath() const;

    // Opens (creating it when missing) the settings key under HKLM, or HKCU
    // when currentUser is non-zero, reads "ProgramPath", calls LoadSettings
    // and creates the data folder again. The hook's result, or 0 when the key
    // path is empty or the key cannot be opened.
    int Load(int currentUser = 0);
    // Opens or creates the key with full access, writes "ProgramPath" (only
    // when the object holds one, so that a Save before any Load never wipes
    // the installer's value), calls SaveSettings. The hook's result, or 0.
    int Save(int currentUser = 0);
    // Deletes the settings key itself (not recursively): 1 when deleted.
    int DeleteKey(int currentUser = 0);

    const std::wstring& GetCompany() const { return company_; }
    const std::wstring& GetProductLine() const { return productLine_; }
    const std::wstring& GetProduct() const { return product_; }
    const std::wstring& GetMachineName() const { return machineName_; }
    const std::wstring& GetProgramPath() const { return programPath_; }
    const std::wstring& GetDataFolder() const { return dataFolder_; }
    const std::wstring& GetLogFolder() const { return logFolder_; }

    // Replaces the program folder in memory (written by the next Save).
    void SetProgramPath(const std::wstring& path) { programPath_ = path; }

    // Value access for the hooks. None checks the value's type; each returns
    // 1 when the registry call succeeded and 0 otherwise, output unchanged.

    // At most 4 bytes; a longer value fails.
    static int QueryRegistryDword(HKEY key, const std::wstring& valueName, DWORD& value);
    static int SetRegistryDword(HKEY key, const std::wstring& valueName, DWORD value);
    // At most 518 bytes (258 characters and the terminator, or 259 without);
    // a longer value fails. A value of zero bytes gives the empty text.
    static int QueryRegistryString(HKEY key, const std::wstring& valueName, std::wstring& text);
    // REG_SZ of 2 x length + 2 bytes.
    static int SetRegistryString(HKEY key, const std::wstring& valueName, const std::wstring& text);

private:
    HKEY Root(int currentUser) const;

    std::wstring company_;
    std::wstring productLine_;
    std::wstring product_;
    std::wstring machineName_;
    std::wstring programPath_;
    std::wstring dataFolder_;
    std::wstring logFolder_;
};

}  // namespace TRVUtilities
