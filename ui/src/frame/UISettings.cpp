#include "frame/UISettings.h"

#include <cstddef>

namespace {

const wchar_t kColumnKey[] = L"ui_column_width_";
const wchar_t kQuarantineKey[] = L"ui_quar_width_";

std::wstring IndexedKey(const wchar_t* stem, std::size_t index) {
    return stem + std::to_wstring(index);
}

template <std::size_t N>
void ReadWidths(VostrelUIFileSettings& file, const wchar_t* stem, std::array<int, N>& widths) {
    for (std::size_t i = 0; i < N; ++i) file.ReadInt(IndexedKey(stem, i), widths[i]);
}

template <std::size_t N>
void WriteWidths(VostrelUIFileSettings& file, const wchar_t* stem, const std::array<int, N>& widths) {
    for (std::size_t i = 0; i < N; ++i) file.WriteInt(IndexedKey(stem, i), widths[i]);
}

}  // namespace

VostrelUIFileSettings::VostrelUIFileSettings() = default;

int VostrelUIFileSettings::Load() {
    // Only an explicit 0 clears the mark: a missing, empty or other value
    // leaves the first run to come.
    int stored = 1;
    ReadInt(L"FirstRun", stored);
    if (stored == 0) firstRun = 0;
    ReadInt(L"ui_width", width);
    ReadInt(L"ui_height", height);
    ReadWidths(*this, kColumnKey, columnWidths);
    ReadWidths(*this, kQuarantineKey, quarantineWidths);
    ReadInt(L"ui_flags", flags);
    return 1;
}

int VostrelUIFileSettings::Save() {
    WriteInt(L"FirstRun", firstRun ? 1 : 0);
    WriteInt(L"ui_width", width);
    WriteInt(L"ui_height", height);
    WriteWidths(*this, kColumnKey, columnWidths);
    WriteWidths(*this, kQuarantineKey, quarantineWidths);
    WriteInt(L"ui_flags", flags);
    Flush();
    return 1;
}

void VostrelUISettings::Init(const std::wstring& company, const std::wstring& productLine,
                             const std::wstring& product) {
    TRVAppSettings::Init(company, productLine, product);
    file_.Init(L"VostrelUI", GetDataFolder(), L"VostrelUI.ini");
}

int VostrelUISettings::LoadSettings(HKEY) {
    return file_.Load();
}

int VostrelUISettings::SaveSettings(HKEY) {
    return file_.Save();
}

int VostrelUISettings::Save() {
    return file_.Save();
}

void VostrelUISettings::SetSize(int width, int height) {
    file_.width = width;
    file_.height = height;
}

int VostrelUISettings::GetColumnWidth(int index) const {
    if (index < 0 || index >= VostrelUIFileSettings::kColumnCount) return 0;
    return file_.columnWidths[static_cast<std::size_t>(index)];
}

void VostrelUISettings::SetColumnWidth(int index, int width) {
    if (index < 0 || index >= VostrelUIFileSettings::kColumnCount) return;
    file_.columnWidths[static_cast<std::size_t>(index)] = width;
}

int VostrelUISettings::GetQuarantineColumnWidth(int index) const {
    if (index < 0 || index >= VostrelUIFileSettings::kQuarantineColumnCount) return 0;
    return file_.quarantineWidths[static_cast<std::size_t>(index)];
}

void VostrelUISettings::SetQuarantineColumnWidth(int index, int width) {
    if (index < 0 || index >= VostrelUIFileSettings::kQuarantineColumnCount) return;
    file_.quarantineWidths[static_cast<std::size_t>(index)] = width;
}

void VostrelUISettings::SetFlag(int mask, int on) {
    if (on)
        file_.flags |= mask;
    else
        file_.flags &= ~mask;
}
