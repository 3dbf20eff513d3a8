#include "FileProtection.h"

#include <windows.h>
#include <sfc.h>

namespace {

class SfcFileProtection final : public IFileProtectionQuery {
public:
    int IsFileProtected(const std::wstring& path) override {
        if (path.empty()) return 0;
        return SfcIsFileProtected(nullptr, path.c_str()) ? 1 : 0;
    }
};

}  // namespace

IFileProtectionQuery& SystemFileProtection() {
    static SfcFileProtection query;
    return query;
}
