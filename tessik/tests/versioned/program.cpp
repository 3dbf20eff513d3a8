// A program that does nothing: only its version block matters to the tests.
// With "-wait" it stays running for a minute, for the tests that end the
// processes of a file (its signed copies included).
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-wait") == 0) ::Sleep(60000);
    return 0;
}
