// Test helper standing for the outside compressor: expects exactly two
// arguments (source, target). A source whose text begins with "fail" exits
// with 2; otherwise the target gets "gz:" and the source's bytes, exit 0.
// Any other argument count exits with 7, so badly quoted paths show.
//
// With a file of the helper's own name and the extension ".gzip" beside it
// (Zipperel.gzip for a copy named Zipperel.exe), the target is a real gzip
// file instead (stored deflate blocks), for tests whose receiver un-gzips.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool GzipWanted() {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::wstring marker(self, n);
    const size_t dot = marker.find_last_of(L'.');
    if (dot == std::wstring::npos) return false;
    marker = marker.substr(0, dot) + L".gzip";
    return ::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void PutLe(std::string& out, unsigned long value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string Gzip(const std::string& bytes) {
    unsigned long crc = 0xFFFFFFFFul;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFul;
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    size_t at = 0;
    do {
        const size_t n = bytes.size() - at < 65535 ? bytes.size() - at : 65535;
        out += static_cast<char>(at + n == bytes.size() ? 1 : 0);  // last block?
        PutLe(out, static_cast<unsigned long>(n), 2);
        PutLe(out, static_cast<unsigned long>(~n & 0xFFFF), 2);
        out.append(bytes, at, n);
        at += n;
    } while (at < bytes.size());
    PutLe(out, crc, 4);
    PutLe(out, static_cast<unsigned long>(bytes.size()), 4);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 7;
    FILE* in = _wfopen(argv[1], L"rb");
    if (!in) return 3;
    std::string content;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) content.append(buffer, n);
    std::fclose(in);
    if (content.compare(0, 4, "fail") == 0) return 2;
    const std::string written = GzipWanted() ? Gzip(content) : "gz:" + content;
    FILE* out = _wfopen(argv[2], L"wb");
    if (!out) return 4;
    std::fwrite(written.data(), 1, written.size(), out);
    std::fclose(out);
    return 0;
}
