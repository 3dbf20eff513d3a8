#pragma once
// The last uploaded report as the report server described it, kept in the
// section "Rapsel" of VostrelUI.ini in the data folder.

#include <string>

#include "TRVUtilities/IniSettings.h"

class VostrelUISettings;

class RapselSettings : public TRVUtilities::TRVFileAppSettings {
public:
    explicit RapselSettings(const VostrelUISettings* settings);

    // 0 when the file does not exist; else reads the three keys (a missing
    // key reads as empty) and returns 1.
    int LoadSettings() override;
    // Writes the three keys and flushes; 1.
    int SaveSettings() override;

    const std::wstring& GetReportUrl() const { return reportUrl_; }
    const std::wstring& GetFileCode() const { return fileCode_; }
    const std::wstring& GetExpireDate() const { return expireDate_; }
    void SetReportUrl(const std::wstring& value) { reportUrl_ = value; }
    void SetFileCode(const std::wstring& value) { fileCode_ = value; }
    void SetExpireDate(const std::wstring& value) { expireDate_ = value; }

private:
    std::wstring reportUrl_;
    std::wstring fileCode_;
    std::wstring expireDate_;
};
