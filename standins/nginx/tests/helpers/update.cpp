// A client update for the download rows: never started by them (it is not
// the maker's); with NGINX_HELPER_PADDING it carries that many bytes of data
// in its file, as a large installer does.
#include <cstdio>

#ifdef NGINX_HELPER_PADDING
// Initialised (one byte not zero), so the whole array lies in the file.
extern const unsigned char kPadding[NGINX_HELPER_PADDING];
const unsigned char kPadding[NGINX_HELPER_PADDING] = {1};
#endif

int wmain(int argc, wchar_t**) {
#ifdef NGINX_HELPER_PADDING
    const volatile unsigned char* padding = kPadding;
    return padding[static_cast<unsigned long>(argc) % NGINX_HELPER_PADDING];
#else
    std::printf("update %d\n", argc);
    return 0;
#endif
}
