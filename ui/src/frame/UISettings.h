#pragma once
// The user interface's own settings: window size, the column widths of the
// autorun and quarantine lists, two view flags and the first-run mark, kept in
// the section "VostrelUI" of VostrelUI.ini in the data folder.

#include <array>
#include <string>

#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/IniSettings.h"

constexpr int UI_FLAG_SHOW_OTHER_CONTROL_SETS = 1;
constexpr int UI_FLAG_LOCK_SORT_BY_TYPE = 2;

class VostrelUIFileSettings : public TRVUtilities::TRVFileAppSettings {
public:
    static constexpr int kColumnCount = 7;
    static constexpr int kQuarantineColumnCount = 6;

    VostrelUIFileSettings();

    // Reads every key; a missing key or empty value keeps the current value,
    // text that is not a number reads as 0. Returns 1.
    int Load();
    // Writes the whole section as decimal text and flushes; returns 1. Write
    // failures are not reported.
    int Save();

    int LoadSettings() override { return Load(); }
    int SaveSettings() override { return Save(); }

    int firstRun = 1;
    int width = 1024;
    int height = 768;
    // The widths the file holds until the user sizes a column.
    static constexpr std::array<int, kColumnCount> kDefaultColumnWidths{22, 185, 160, 400, 150, 150, 200};
    static constexpr std::array<int, kQuarantineColumnCount> kDefaultQuarantineWidths{22, 150, 185, 160, 400, 400};
    std::array<int, kColumnCount> columnWidths = kDefaultColumnWidths;
    std::array<int, kQuarantineColumnCount> quarantineWidths = kDefaultQuarantineWidths;
    int flags = 0;
};

class VostrelUISettings : public TRVUtilities::TRVAppSettings {
public:
    // The registry names and folders, then the ini file "VostrelUI.ini" in
    // the data folder, section "VostrelUI".
    void Init(const std::wstring& company, const std::wstring& productLine,
              const std::wstring& product);

    // The registry key holds nothing of this class: the hooks move the ini file.
    int LoadSettings(HKEY key) override;
    int SaveSettings(HKEY key) override;
    // Writes the ini file now (the registry is not touched).
    int Save();

    int GetFirstRun() const { return file_.firstRun; }
    void SetFirstRun(int value) { file_.firstRun = value; }
    int GetWidth() const { return file_.width; }
    int GetHeight() const { return file_.height; }
    void SetSize(int width, int height);
    // Index 0 to 6; any other index gives 0 or changes nothing.
    int GetColumnWidth(int index) const;
    void SetColumnWidth(int index, int width);
    // Index 0 to 5; any other index gives 0 or changes nothing.
    int GetQuarantineColumnWidth(int index) const;
    void SetQuarantineColumnWidth(int index, int width);
    // Whether the widths are the user's: the file's defaults are written
    // back unchanged until the user sizes a column, so widths other than
    // those are what the user chose.
    bool ColumnWidthsChosenByUser() const {
        return file_.columnWidths != VostrelUIFileSettings::kDefaultColumnWidths;
    }
    bool QuarantineWidthsChosenByUser() const {
        return file_.quarantineWidths != VostrelUIFileSettings::kDefaultQuarantineWidths;
    }
    int HasFlag(int mask) const { return file_.flags & mask; }
    void SetFlag(int mask, int on);

    // The ini file itself (tests point it at a folder of their own).
    VostrelUIFileSettings& File() { return file_; }

private:
    VostrelUIFileSettings file_;
};
