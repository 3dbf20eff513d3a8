#include "ResponseFile.h"

#include <cstdio>
#include <memory>
#include <new>

namespace VostrelUtil {

bool ReadResponseFile(const std::wstring& path, std::size_t limit, std::string& bytes,
                      std::wstring& why) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &fclose);
    if (!file) {
        why = L"the file cannot be opened";
        return false;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) {
        why = L"the file cannot be read";
        return false;
    }
    const long length = ftell(file.get());
    if (length < 0 || fseek(file.get(), 0, SEEK_SET) != 0) {
        why = L"the file cannot be read";
        return false;
    }
    // Larger than any answer the server writes: refused unread.
    if (static_cast<unsigned long>(length) > limit) {
        why = L"the file holds " + std::to_wstring(length) + L" bytes, more than the " +
              std::to_wstring(limit) + L" a response may have";
        return false;
    }
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        why = L"not enough memory for the file";
        return false;
    }
    if (!bytes.empty() && fread(bytes.data(), bytes.size(), 1, file.get()) != 1) {
        why = L"the file cannot be read";
        return false;
    }
    return true;
}

}  // namespace VostrelUtil
