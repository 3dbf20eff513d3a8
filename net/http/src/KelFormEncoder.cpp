#include "KelFormEncoder.h"

#include <new>

#include "KelmarHttpUtil/KelHttpCodes.h"

void AppendFormEncoded(const char* data, size_t length, std::string& out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

unsigned int KelFormEncoder::Write(const void* data, unsigned int length) {
    std::string encoded;
    try {
        AppendFormEncoded(static_cast<const char*>(data), length, encoded);
    } catch (const std::bad_alloc&) {
        return KelHttpCode::NoMemory;
    }
    return target_.Write(encoded);
}
