// Writes the administrator's publisher pins for the tests, from a process of
// its own, before the test program reads its publisher table:
//   PinPublishers PINS.txt   the file's lines ("maker:<SHA-256>", ...) become
//                            the REG_MULTI_SZ value PublisherPins
//   PinPublishers -remove    deletes the value
// Exit code 0 on success.

#include <windows.h>

#include <fstream>
#include <string>

#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/Publishers.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    std::wstring argument = argv[1];
    if (argument == L"-remove") {
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, VostrelUtil::kPublisherPinsKey,
                                          VostrelUtil::kPublisherPinsValue);
        return 0;
    }
    std::ifstream in(argument.c_str());
    if (!in) return 3;
    TRVUtilities::StringList pins;
    for (std::string line; std::getline(in, line);) {
        std::wstring pin = TRVUtilities::TrimW(TRVUtilities::AnsiToWide(line));
        if (!pin.empty()) pins.push_back(pin);
    }
    if (!TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, VostrelUtil::kPublisherPinsKey))
        return 4;
    return TRVUtilities::WriteRegistryMultiString(HKEY_LOCAL_MACHINE,
                                                  VostrelUtil::kPublisherPinsKey,
                                                  VostrelUtil::kPublisherPinsValue, pins)
               ? 0
               : 5;
}
