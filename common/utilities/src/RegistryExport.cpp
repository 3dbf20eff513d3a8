#include "TRVUtilities/RegistryExport.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

namespace TRVUtilities {

namespace {

// The width of a hex line before it is continued, as the registry editor
// writes it.
constexpr size_t kExportLineLimit = 77;
// Longest value name the registry allows, plus the terminator.
constexpr DWORD kValueNameCapacity = 16384;

template <typename T>
T ReadLittle(const BYTE* data, DWORD size) {
    // A short value is taken as far as it goes, the missing high bytes 0.
    T value = 0;
    std::memcpy(&value, data, size < sizeof(T) ? size : sizeof(T));
    return value;
}

std::wstring HexByte(unsigned value) {
    wchar_t text[3];
    swprintf(text, 3, L"%02x", value & 0xFF);
    return text;
}

void AddUnitBytes(std::vector<std::wstring>& bytes, wchar_t unit) {
    bytes.push_back(HexByte(unit & 0xFF));
    bytes.push_back(HexByte((unit >> 8) & 0xFF));
}

// Reads a quoted text starting at text[pos] (which must be the opening
// quote); a backslash makes the next character literal. Leaves pos after
// the closing quote.
bool ReadQuoted(const std::wstring& text, size_t& pos, std::wstring& out) {
    if (pos >= text.size() || text[pos] != L'"') return false;
    std::wstring working;
    for (++pos; pos < text.size(); ++pos) {
        const wchar_t c = text[pos];
        if (c == L'\\') {
            if (++pos >= text.size()) return false;
            // \r and \n stand for the line breaks QuoteRegText escapes; any
            // other escaped character is itself.
            const wchar_t escaped = text[pos];
            working.push_back(escaped == L'r' ? L'\r' : escaped == L'n' ? L'\n' : escaped);
        } else if (c == L'"') {
            ++pos;
            out = std::move(working);
            return true;
        } else {
            working.push_back(c);
        }
    }
    return false;
}

}  // namespace

// --- Conversions ---------------------------------------------------------

std::wstring MultiStringToText(const wchar_t* data, DWORD size) {
    std::wstring text;
    if (!data) return text;
    bool afterNul = false;
    for (DWORD i = 0; i < size / 2; ++i) {
        const wchar_t unit = data[i];
        if (unit == L'\0') {
            if (afterNul) break;
            afterNul = true;
            continue;
        }
        if (afterNul) text += L"\\0";
        afterNul = false;
        text.push_back(unit);
        if (unit == L'\\') text.push_back(unit);
    }
    return text;
}

std::wstring BufferToText(const wchar_t* data, DWORD size) {
    if (!data) return {};
    const DWORD units = size / 2;
    DWORD n = 0;
    while (n < units && data[n] != L'\0') ++n;
    return std::wstring(data, n);
}

std::wstring BufferToTextSkippingNuls(const wchar_t* data, DWORD size) {
    std::wstring text;
    if (!data) return text;
    for (DWORD i = 0; i < size / 2; ++i)
        if (data[i] != L'\0') text.push_back(data[i]);
    return text;
}

std::wstring BufferToString(const wchar_t* data, DWORD size) {
    return BufferToText(data, size);
}

std::wstring JoinMultiString(const wchar_t* data, DWORD size) {
    return MultiStringToText(data, size);
}

bool RegistryDataToText(DWORD type, const BYTE* data, DWORD size, int skipNuls,
                        std::wstring& text) {
    // The data buffer comes from malloc or a BYTE array; copy the units out
    // so they are read at their own alignment.
    std::wstring units;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        units.resize(size / 2);
        if (size / 2) std::memcpy(units.data(), data, (size / 2) * 2);
    }
    const DWORD unitBytes = static_cast<DWORD>(units.size() * 2);
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            text = skipNuls ? BufferToTextSkippingNuls(units.data(), unitBytes)
                            : BufferToText(units.data(), unitBytes);
            return true;
        case REG_MULTI_SZ:
            text = MultiStringToText(units.data(), unitBytes);
            return true;
        case REG_DWORD:
            text = size ? NumberToTextW(ReadLittle<DWORD>(data, size), 10) : std::wstring();
            return true;
        case REG_QWORD:
            text = size ? NumberToTextW(ReadLittle<unsigned long long>(data, size), 10)
                        : std::wstring();
            return true;
        case REG_BINARY:
        case REG_NONE:
            text = size ? BytesToHex(data, size, L"") : std::wstring();
            return true;
        default:
            return false;
    }
}

std::wstring QuoteRegText(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        // A line break inside the quotes would end the line in an export file
        // and let the text inject values or keys of its own: it is written as
        // the escape the registry editor's import reads back (\r, \n).
        if (c == L'\r' || c == L'\n') {
            quoted += c == L'\r' ? L"\\r" : L"\\n";
            continue;
        }
        if (c == L'"' || c == L'\\') quoted.push_back(L'\\');
        quoted.push_back(c);
    }
    quoted.push_back(L'"');
    return quoted;
}

namespace {

// String data the quoted form cannot carry byte for byte: any control
// character (a line break first of all) goes out as hex(1) instead.
bool NeedsHexForm(const std::wstring& text) {
    for (wchar_t c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

std::wstring GetRegistryTypeName(DWORD type) {
    switch (type) {
        case REG_SZ:
            return L"REG_SZ";
        case REG_EXPAND_SZ:
            return L"REG_EXPAND_SZ";
        case REG_BINARY:
            return L"REG_BINARY";
        case REG_DWORD:
            return L"REG_DWORD";
        case REG_MULTI_SZ:
            return L"REG_MULTI_SZ";
        case REG_QWORD:
            return L"REG_QWORD";
        default:
            return L"REG_NONE";
    }
}

// --- Record --------------------------------------------------------------

int TRVRegistryValue::Set(const std::wstring& name, const std::wstring& data, DWORD type) {
    switch (type) {
        case REG_NONE:
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_BINARY:
        case REG_MULTI_SZ:
            break;
        case REG_DWORD:
            if (data.size() > 10 || !IsDecimalNumber(data)) return 0;
            break;
        case REG_QWORD:
            if (data.size() > 20 || !IsDecimalNumber(data)) return 0;
            break;
        default:
            return 0;
    }
    name_ = name;
    MakeLowerW(name_);
    key_ = name_;
    data_ = data;
    type_ = type;
    return 1;
}

std::wstring TRVRegistryValue::Format() const {
    return NumberToTextW(static_cast<unsigned long>(type_), 10) + L":" + QuoteRegText(name_) +
           L"=" + QuoteRegText(data_);
}

int TRVRegistryValue::Parse(const std::wstring& text) {
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos) return 0;
    const std::wstring typeText = text.substr(0, colon);
    if (!IsDecimalNumber(typeText)) return 0;
    // Unsigned, as the registry's type numbers are; an empty type is 0 and a
    // number too large saturates and is then refused by Set.
    const DWORD type =
        typeText.empty() ? 0 : static_cast<DWORD>(std::wcstoul(typeText.c_str(), nullptr, 10));

    size_t pos = colon + 1;
    std::wstring name;
    if (!ReadQuoted(text, pos, name)) return 0;
    if (pos >= text.size() || text[pos] != L'=') return 0;
    ++pos;
    std::wstring data;
    if (!ReadQuoted(text, pos, data)) return 0;
    if (pos != text.size()) return 0;
    return Set(name, data, type);
}

std::wstring TRVRegistryValue::ExportLine() const {
    std::wstring line = name_.empty() ? L"@=" : QuoteRegText(name_) + L"=";
    if (type_ == REG_DWORD) {
        wchar_t hex[16];
        swprintf(hex, 16, L"%08lx", std::wcstoul(data_.c_str(), nullptr, 10));
        return line + L"dword:" + hex;
    }
    if (type_ == REG_SZ && !NeedsHexForm(data_)) return line + QuoteRegText(data_);

    if (type_ == REG_BINARY) {
        line += L"hex:";
    } else {
        wchar_t prefix[24];
        swprintf(prefix, 24, L"hex(%lx):", static_cast<unsigned long>(type_));
        line += prefix;
    }

    std::vector<std::wstring> bytes;
    switch (type_) {
        case REG_QWORD: {
            const unsigned long long value = std::wcstoull(data_.c_str(), nullptr, 10);
            for (int i = 0; i < 8; ++i) bytes.push_back(HexByte((value >> (8 * i)) & 0xFF));
            break;
        }
        case REG_BINARY:
        case REG_NONE:
            for (size_t i = 0; i + 1 < data_.size(); i += 2)
                bytes.push_back(ToLowerW(data_.substr(i, 2)));
            break;
        case REG_SZ:
        case REG_EXPAND_SZ:
            for (wchar_t unit : data_) AddUnitBytes(bytes, unit);
            AddUnitBytes(bytes, L'\0');
            break;
        case REG_MULTI_SZ:
            for (size_t i = 0; i < data_.size(); ++i) {
                if (data_[i] != L'\\') {
                    AddUnitBytes(bytes, data_[i]);
                    continue;
                }
                // An escape: \0 separates strings, \\ is one backslash, and
                // any other pair (or a lone backslash at the end) gives nothing.
                if (i + 1 >= data_.size()) break;
                const wchar_t next = data_[++i];
                if (next == L'0') AddUnitBytes(bytes, L'\0');
                if (next == L'\\') AddUnitBytes(bytes, L'\\');
            }
            AddUnitBytes(bytes, L'\0');
            AddUnitBytes(bytes, L'\0');
            break;
        default:
            break;
    }

    size_t length = line.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        line += bytes[i];
        if (i + 1 < bytes.size()) {
            line += L",";
            length += 3;
        } else {
            length += 2;
        }
        if (length >= kExportLineLimit) {
            line += L"\\\r\n  ";
            length = 2;
        }
    }
    return line;
}

// --- Reading -------------------------------------------------------------

int RegReadValue(HKEY key, const std::wstring& valueName, TRVRegistryValue& record) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return 0;
    std::vector<BYTE> data(size);
    if (size > 0) {
        DWORD read = size;
        if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &read) !=
            ERROR_SUCCESS)
            return 0;
        data.resize(read);
    }
    std::wstring text;
    if (RegistryDataToText(type, data.data(), static_cast<DWORD>(data.size()), 0, text))
        record.Set(valueName, text, type);
    return 1;
}

int ReadRegistryValue(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                      TRVRegistryValue& record) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegReadValue(key, valueName, record); });
}

namespace {

// Calls take(name, type, data, size) for each value of the key that could be
// read. Every call gets a name buffer: Wine answers a null name pointer with
// ERROR_INVALID_PARAMETER for every index, and a listing that went on past
// such errors would never end.
template <typename Take>
void ForEachValue(HKEY key, Take&& take) {
    std::vector<wchar_t> name(kValueNameCapacity);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = kValueNameCapacity;
        DWORD type = 0;
        DWORD size = 0;
        LONG rc =
            RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) break;
        std::vector<BYTE> data(size);
        nameLength = kValueNameCapacity;
        DWORD read = size;
        rc = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                           size ? data.data() : nullptr, size ? &read : nullptr);
        if (rc == ERROR_MORE_DATA) continue;  // the value grew meanwhile: skip it
        if (rc != ERROR_SUCCESS) break;
        take(std::wstring(name.data(), nameLength), type, data.data(), size ? read : 0);
    }
}

}  // namespace

int RegEnumValueRecords(HKEY key, RegistryValueSet& records) {
    ForEachValue(key, [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
        std::wstring text;
        if (!RegistryDataToText(type, data, size, 1, text)) return;
        TRVRegistryValue record;
        if (record.Set(name, text, type)) records.insert(std::move(record));
    });
    return static_cast<int>(records.size());
}

int EnumRegistryValueRecords(HKEY root, const std::wstring& subkeyPath, RegistryValueSet& records) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegEnumValueRecords(key, records); });
}

int RegEnumValues(HKEY key, RegistryValueMap& values, int lowerCase) {
    ForEachValue(key, [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
        std::wstring text;
        if (!RegistryDataToText(type, data, size, 1, text)) return;
        values.emplace(lowerCase ? ToLowerW(name) : name, std::move(text));
    });
    return static_cast<int>(values.size());
}

int EnumRegistryValues(HKEY root, const std::wstring& subkeyPath, RegistryValueMap& values,
                       int lowerCase) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegEnumValues(key, values, lowerCase); });
}

}  // namespace TRVUtilities
