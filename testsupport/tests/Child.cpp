// Helper program for the fixture tests: prints its arguments and exits with the
// code given as its first argument.
#include <cstdio>
#include <cwchar>
#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
    for (int i = 2; i < argc; ++i) std::printf("%ls\n", argv[i]);
    return argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 0;
}
