// Test helper standing for the outside compressor: expects exactly two
// arguments (source, target). A source whose text begins with "fail" exits
// with 2; otherwise the target gets "gz:" and the source's bytes, exit 0.
// Any other argument count exits with 7, so badly quoted paths show.
#include <cstdio>
#include <string>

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
    FILE* out = _wfopen(argv[2], L"wb");
    if (!out) return 4;
    std::fwrite("gz:", 1, 3, out);
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    return 0;
}
