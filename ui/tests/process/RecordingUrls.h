#pragma once
// The URL seam of the lookup tests: records every address it is handed.

#include <string>
#include <vector>

#include "VostrelWindow/Seams.h"

class RecordingUrls : public VostrelWindow::IUrlOpener {
public:
    bool OpenUrl(const std::wstring& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::wstring> opened;
};
