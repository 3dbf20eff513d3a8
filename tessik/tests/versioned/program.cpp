// A program whose version block is what the tests read. With "-wait" it stays
// running for a minute, for the tests that end the processes of a file (its
// signed copies included). Started with the variable VOSTREL_TEST_ARGS_FILE
// set, it first appends its arguments (one line, separated by blanks) to that
// file, so a test can see that and how it ran.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* record = std::getenv("VOSTREL_TEST_ARGS_FILE");
    if (record && *record) {
        FILE* file = std::fopen(record, "ab");
        if (!file) return 1;
        for (int i = 1; i < argc; ++i) std::fprintf(file, i > 1 ? " %s" : "%s", argv[i]);
        std::fprintf(file, "\n");
        std::fclose(file);
    }
    if (argc > 1 && std::strcmp(argv[1], "-wait") == 0) ::Sleep(60000);
    return 0;
}
