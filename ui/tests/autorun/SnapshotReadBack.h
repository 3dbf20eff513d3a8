#pragma once
// A snapshot file as another program reads it: the host's Python decodes the
// UTF-16 text (snapshot_lines.py) and reports the byte-order mark and any
// line feed without CR before the lines. Empty when the reader did not run.

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"

inline std::vector<std::wstring> ReadSnapshotBack(const testsupport::TempDir& folder,
                                                  const std::wstring& snapshot) {
    std::string script = testsupport::HostPath(testsupport::ProgramDir() + L"\\snapshot_lines.py");
    std::wstring result = folder / (testsupport::UniqueName(L"read") + L".txt");
    if (script.empty()) return {};
    if (!testsupport::RunHostTool(
            "/usr/bin/python3", L"\"" + TRVUtilities::Utf8ToWide(script) + L"\" \"" +
                                    TRVUtilities::Utf8ToWide(testsupport::HostPath(snapshot)) +
                                    L"\" \"" + TRVUtilities::Utf8ToWide(testsupport::HostPath(result)) +
                                    L"\""))
        return {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (GetFileAttributesW(result.c_str()) == INVALID_FILE_ATTRIBUTES &&
           std::chrono::steady_clock::now() < deadline)
        Sleep(50);
    if (GetFileAttributesW(result.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    std::wstring text = TRVUtilities::Utf8ToWide(testsupport::ReadFileBytes(result));
    std::vector<std::wstring> lines;
    for (size_t start = 0;;) {
        size_t end = text.find(L'\n', start);
        lines.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return lines;
}
