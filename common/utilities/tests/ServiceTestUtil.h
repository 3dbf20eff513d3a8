#pragma once
// What Wine's own service tool says about a service: an independent view of the
// manager's state, so the service helpers under test are never their own judge.

#include <regex>
#include <string>

#include "testsupport/TestSupport.h"

namespace servicetest {

// The STATE number that sc.exe prints for a service, or -1 when it prints none
// (service missing).
inline int ScQueryState(const std::wstring& name) {
    std::string out;
    testsupport::RunProgram(L"C:\\windows\\system32\\sc.exe query \"" + name + L"\"", 60000, &out);
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(STATE\s*:\s*(\d+))"))) return std::stoi(m[1]);
    return -1;
}

}  // namespace servicetest
