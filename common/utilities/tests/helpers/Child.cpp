// Child program for the process-launching tests. Its words may stand anywhere on
// the command line, since a caller may pass the arguments without the program name:
//   exit N            exit with code N
//   emit N            write N bytes of the pattern of PatternByte to standard output
//   setevent HEX      set the event whose handle value it inherited, in hexadecimal
//   touch FILE        after a short pause create FILE (shows that a caller waited)
//   signal NAME       set the named event NAME
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

char PatternByte(size_t i) {
    return static_cast<char>('a' + (i * 7 + i / 251) % 26);
}

void WriteOut(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    size_t done = 0;
    while (done < text.size()) {
        DWORD put = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 65536));
        if (!WriteFile(out, text.data() + done, chunk, &put, nullptr) || put == 0) return;
        done += put;
    }
}

}  // namespace

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int code = 0;
    for (int i = 0; i < argc; ++i) {
        std::wstring word = argv[i];
        bool hasNext = i + 1 < argc;
        if (word == L"exit" && hasNext) {
            code = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
        } else if (word == L"emit" && hasNext) {
            size_t n = std::wcstoul(argv[++i], nullptr, 10);
            std::string data(n, '\0');
            for (size_t k = 0; k < n; ++k) data[k] = PatternByte(k);
            WriteOut(data);
        } else if (word == L"setevent" && hasNext) {
            SetEvent(reinterpret_cast<HANDLE>(std::wcstoull(argv[++i], nullptr, 16)));
        } else if (word == L"touch" && hasNext) {
            Sleep(300);
            HANDLE f = CreateFileW(argv[++i], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        } else if (word == L"signal" && hasNext) {
            HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[++i]);
            if (e) {
                SetEvent(e);
                CloseHandle(e);
            }
        }
    }
    LocalFree(argv);
    return code;
}
