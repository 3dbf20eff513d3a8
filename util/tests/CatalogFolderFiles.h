#pragma once
// Catalog files of the signing fixtures put straight into the system's
// catalog folder for one test (the administrator is not asked: it would
// refuse an unsigned one), gone again when the test ends.

#include <windows.h>

#include <string>
#include <vector>

#include "VostrelUtil/CatalogMembers.h"
#include "testsupport/TestSupport.h"

namespace catalogfolder {

class Files {
public:
    Files() {
        const std::wstring folder = VostrelUtil::SystemCatalogFolder();
        CreateDirectoryW(folder.substr(0, folder.find_last_of(L'\\')).c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    ~Files() {
        for (const std::wstring& name : names_) Remove(name);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
    static std::wstring Fixture(const std::wstring& name) {
        return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
    }
    // Copies the fixture in under name (over a file of that name).
    bool Put(const std::wstring& fixture, const std::wstring& name) {
        names_.push_back(name);
        return CopyFileW(Fixture(fixture).c_str(), Path(name).c_str(), FALSE) != FALSE;
    }
    void Remove(const std::wstring& name) { DeleteFileW(Path(name).c_str()); }
    static std::wstring Path(const std::wstring& name) {
        return VostrelUtil::SystemCatalogFolder() + L"\\" + name;
    }
    // Where the folder lists the file, with its stamp; -1 when it does not.
    static int Position(const std::wstring& name, VostrelUtil::CatalogFileStamp* stamp = nullptr) {
        const std::vector<VostrelUtil::CatalogFileStamp> files =
            VostrelUtil::ListCatalogFiles(VostrelUtil::SystemCatalogFolder());
        for (size_t i = 0; i < files.size(); ++i) {
            if (_wcsicmp(files[i].name.c_str(), name.c_str()) != 0) continue;
            if (stamp) *stamp = files[i];
            return static_cast<int>(i);
        }
        return -1;
    }

private:
    std::vector<std::wstring> names_;
};

}  // namespace catalogfolder
