// Prints "<GetOSVersionCode>|<GetOSName>" as UTF-8, for the version tests that
// need a fresh process under a chosen Wine version.
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"

#include <cstdio>

int wmain() {
    std::printf("%d|%s", TRVUtilities::GetOSVersionCode(),
                TRVUtilities::WideToUtf8(TRVUtilities::GetOSName()).c_str());
    return 0;
}
