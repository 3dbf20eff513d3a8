#include "TRVUtilities/BinPackage.h"

#include <cstdlib>
#include <cstring>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"

namespace TRVUtilities {

namespace {

// The stored form is little-endian, as is every machine this runs on, so
// fields are copied byte for byte; memcpy keeps unaligned reads defined.
template <typename T>
T ReadField(const BYTE* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T>
void WriteField(BYTE* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

constexpr DWORD kTagSize = 4;
constexpr DWORD kCountSize = 8;
constexpr DWORD kTextHeader = kTagSize + kCountSize;

void CheckFixed(const BYTE* source, DWORD available, DWORD tag) {
    if (available < 8) throw UnpackNotEnoughMemAvailableException();
    if (ReadField<DWORD>(source) != tag) throw WrongContentTypeException();
}

// Checks the header of a text element and returns its count of units.
uint64_t CheckText(const BYTE* source, DWORD available, DWORD tag, DWORD unitSize) {
    if (available < kTextHeader) throw UnpackNotEnoughMemAvailableException();
    if (ReadField<DWORD>(source) != tag) throw WrongContentTypeException();
    const uint64_t count = ReadField<uint64_t>(source + kTagSize);
    // Division instead of multiplication: a huge count cannot overflow.
    if ((available - kTextHeader) / unitSize < count) throw UnpackNotEnoughMemAvailableException();
    return count;
}

std::unique_ptr<BinPackageContent> MakeContent(DWORD tag) {
    switch (tag) {
        case 1:
            return std::make_unique<BinPackageContentDWORD>();
        case 2:
            return std::make_unique<BinPackageContentInt>();
        case 3:
            return std::make_unique<BinPackageContentString>();
        case 4:
            return std::make_unique<BinPackageContentStringW>();
        default:
            return nullptr;
    }
}

struct FreeDeleter {
    void operator()(BYTE* p) const noexcept { std::free(p); }
};

}  // namespace

// --- Contents ------------------------------------------------------------

void BinPackageContentDWORD::Pack(BYTE* destination) const {
    WriteField<DWORD>(destination, 1);
    WriteField<DWORD>(destination + kTagSize, value_);
}

DWORD BinPackageContentDWORD::Unpack(const BYTE* source, DWORD available) {
    CheckFixed(source, available, 1);
    value_ = ReadField<DWORD>(source + kTagSize);
    return 8;
}

void BinPackageContentInt::Pack(BYTE* destination) const {
    WriteField<DWORD>(destination, 2);
    WriteField<int32_t>(destination + kTagSize, value_);
}

DWORD BinPackageContentInt::Unpack(const BYTE* source, DWORD available) {
    CheckFixed(source, available, 2);
    value_ = ReadField<int32_t>(source + kTagSize);
    return 8;
}

DWORD BinPackageContentString::GetPackedSize() const {
    return kTextHeader + static_cast<DWORD>(text_.size());
}

void BinPackageContentString::Pack(BYTE* destination) const {
    WriteField<DWORD>(destination, 3);
    WriteField<uint64_t>(destination + kTagSize, text_.size());
    std::memcpy(destination + kTextHeader, text_.data(), text_.size());
}

DWORD BinPackageContentString::Unpack(const BYTE* source, DWORD available) {
    const uint64_t count = CheckText(source, available, 3, 1);
    text_.append(reinterpret_cast<const char*>(source + kTextHeader), count);
    return kTextHeader + static_cast<DWORD>(count);
}

DWORD BinPackageContentStringW::GetPackedSize() const {
    return kTextHeader + static_cast<DWORD>(text_.size() * sizeof(wchar_t));
}

void BinPackageContentStringW::Pack(BYTE* destination) const {
    WriteField<DWORD>(destination, 4);
    WriteField<uint64_t>(destination + kTagSize, text_.size());
    std::memcpy(destination + kTextHeader, text_.data(), text_.size() * sizeof(wchar_t));
}

DWORD BinPackageContentStringW::Unpack(const BYTE* source, DWORD available) {
    const uint64_t count = CheckText(source, available, 4, sizeof(wchar_t));
    const size_t start = text_.size();
    text_.resize(start + count);
    std::memcpy(text_.data() + start, source + kTextHeader, count * sizeof(wchar_t));
    return kTextHeader + static_cast<DWORD>(count * sizeof(wchar_t));
}

// --- Package -------------------------------------------------------------

void BinPackage::AddDWORD(DWORD value) {
    contents_.push_back(std::make_unique<BinPackageContentDWORD>(value));
}

void BinPackage::AddInt(int value) {
    contents_.push_back(std::make_unique<BinPackageContentInt>(value));
}

void BinPackage::AddString(const std::string& text) {
    contents_.push_back(std::make_unique<BinPackageContentString>(text));
}

void BinPackage::AddStringW(const std::wstring& text) {
    contents_.push_back(std::make_unique<BinPackageContentStringW>(text));
}

BinPackageContent* BinPackage::GetAt(size_t index) const {
    return index < contents_.size() ? contents_[index].get() : nullptr;
}

DWORD BinPackage::GetPackedSize() const {
    DWORD total = 0;
    for (const auto& content : contents_) total += content->GetPackedSize();
    return total;
}

std::vector<BYTE> BinPackage::Pack() const {
    const DWORD length = GetPackedSize();
    std::vector<BYTE> data(kTagSize + static_cast<size_t>(length));
    WriteField<DWORD>(data.data(), length);
    BYTE* at = data.data() + kTagSize;
    for (const auto& content : contents_) {
        content->Pack(at);
        at += content->GetPackedSize();
    }
    return data;
}

int BinPackage::Unpack(const BYTE* data, DWORD size) {
    if (!data || size < kTagSize) return 0;
    const DWORD length = ReadField<DWORD>(data);
    if (static_cast<uint64_t>(length) + kTagSize != size) return 0;
    const BYTE* at = data + kTagSize;
    DWORD remaining = length;
    while (remaining > 0) {
        if (remaining < kTagSize) return 0;
        std::unique_ptr<BinPackageContent> content = MakeContent(ReadField<DWORD>(at));
        if (!content) return 0;
        DWORD consumed = 0;
        try {
            consumed = content->Unpack(at, remaining);
        } catch (const std::exception&) {
            return 0;
        }
        at += consumed;
        remaining -= consumed;
        contents_.push_back(std::move(content));
    }
    return 1;
}

int BinPackage::SaveToRegistry(HKEY key, const std::wstring& valueName) const {
    // An empty package is never stored: a value already there stays.
    if (GetPackedSize() == 0) return 0;
    const std::vector<BYTE> data = Pack();
    return RegWriteBinary(key, valueName, data.data(), static_cast<DWORD>(data.size()));
}

int BinPackage::SaveToRegistry(HKEY root, const std::wstring& subkeyPath,
                               const std::wstring& valueName) const {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_ALL_ACCESS),
                       [&](HKEY key) { return SaveToRegistry(key, valueName); });
}

int BinPackage::LoadFromRegistry(HKEY key, const std::wstring& valueName) {
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!RegReadBinary(key, valueName, data, size)) return 0;
    std::unique_ptr<BYTE, FreeDeleter> owned(data);
    return Unpack(owned.get(), size);
}

int BinPackage::LoadFromRegistry(HKEY root, const std::wstring& subkeyPath,
                                 const std::wstring& valueName) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return LoadFromRegistry(key, valueName); });
}

}  // namespace TRVUtilities
