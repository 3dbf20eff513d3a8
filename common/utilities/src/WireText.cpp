#include "TRVUtilities/WireText.h"

namespace TRVUtilities {

void AppendUtf8CodePoint(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string WideToStandardUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t* p = text.c_str(); *p; ++p) {
        unsigned long u = static_cast<unsigned short>(*p);
        if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<unsigned short>(p[1]) - 0xDC00);
            ++p;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendUtf8CodePoint(out, u);
    }
    return out;
}

bool NextStandardUtf8(const unsigned char* bytes, std::size_t size, std::size_t& i,
                      unsigned long& codePoint) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
        codePoint = lead;
        ++i;
        return true;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = bytes[i + k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    i += length;
    return true;
}

bool IsStandardUtf8(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    unsigned long codePoint = 0;
    for (std::size_t i = 0; i < size;)
        if (!NextStandardUtf8(bytes, size, i, codePoint)) return false;
    return true;
}

}  // namespace TRVUtilities
