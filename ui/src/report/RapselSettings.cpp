#include "report/RapselSettings.h"

#include "frame/UISettings.h"

RapselSettings::RapselSettings(const VostrelUISettings* settings) {
    Init(L"Rapsel", settings ? settings->GetDataFolder() : std::wstring(), L"VostrelUI.ini");
}

int RapselSettings::LoadSettings() {
    if (!FileExists()) return 0;
    reportUrl_.clear();
    fileCode_.clear();
    expireDate_.clear();
    ReadString(L"report_url", reportUrl_);
    ReadString(L"file_code", fileCode_);
    ReadString(L"expire_date", expireDate_);
    return 1;
}

int RapselSettings::SaveSettings() {
    WriteString(L"report_url", reportUrl_);
    WriteString(L"file_code", fileCode_);
    WriteString(L"expire_date", expireDate_);
    Flush();
    return 1;
}
