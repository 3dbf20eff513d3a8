#pragma once
// Registry values as text: TRVRegistryValue holds one value as a name, a
// printable data text and a type; the readers fill records or a name-to-text
// map from a key; a record has its own one-line text form (Format / Parse)
// and renders as one value line of a registry export file (ExportLine).
//
// Printable data forms: REG_SZ / REG_EXPAND_SZ the text; REG_MULTI_SZ the
// strings joined by the two characters \0 with backslashes doubled;
// REG_DWORD / REG_QWORD unsigned decimal; REG_BINARY / REG_NONE two
// upper-case hex digits per byte. Other types have no printable form.

#include <windows.h>

#include <map>
#include <set>
#include <string>

namespace TRVUtilities {

class TRVRegistryValue {
public:
    TRVRegistryValue() = default;

    // Accepts types 0, 1, 2, 3 and 7 with any text, 4 with a decimal text of
    // at most 10 characters and 11 with one of at most 20. Stores the name in
    // lower case (name and key alike). 0 and the record unchanged otherwise.
    int Set(const std::wstring& name, const std::wstring& data, DWORD type);

    // type:"name"="data", both quoted with QuoteRegText.
    std::wstring Format() const;
    // Reads a complete Format text and Sets it; 0 and the record unchanged
    // when the text is malformed or Set refuses it.
    int Parse(const std::wstring& text);
    // One export-file value line, without a final line break; long hex data
    // is continued on following lines. String data holding a control
    // character is written as hex(1), which imports back to the same bytes.
    std::wstring ExportLine() const;

    const std::wstring& GetKey() const { return key_; }
    const std::wstring& GetName() const { return name_; }
    const std::wstring& GetData() const { return data_; }
    DWORD GetType() const { return type_; }

    // Equal when data and type are equal; names are not compared.
    bool operator==(const TRVRegistryValue& other) const {
        return data_ == other.data_ && type_ == other.type_;
    }
    bool operator!=(const TRVRegistryValue& other) const { return !(*this == other); }
    // Records order by key, descending: a before b when a's key is greater.
    bool operator<(const TRVRegistryValue& other) const { return key_ > other.key_; }

private:
    std::wstring key_;
    std::wstring name_;
    std::wstring data_;
    DWORD type_ = 0;
};

using RegistryValueSet = std::set<TRVRegistryValue>;
using RegistryValueMap = std::map<std::wstring, std::wstring>;

// 1 when the value was read (also when the record refused its type), 0 when
// it could not be read.
int RegReadValue(HKEY key, const std::wstring& valueName, TRVRegistryValue& record);
int ReadRegistryValue(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                      TRVRegistryValue& record);

// Every value of the key with a printable form; returns the size of the set
// or map afterwards. Nothing already in them is replaced. Values that cannot
// be read are skipped; the listing ends at the first other registry error.
int RegEnumValueRecords(HKEY key, RegistryValueSet& records);
int EnumRegistryValueRecords(HKEY root, const std::wstring& subkeyPath, RegistryValueSet& records);
int RegEnumValues(HKEY key, RegistryValueMap& values, int lowerCase);
int EnumRegistryValues(HKEY root, const std::wstring& subkeyPath, RegistryValueMap& values,
                       int lowerCase);

// A double quote, the text with \ before every " and \ and its carriage
// returns and line feeds written \r and \n (so the text stays on one line),
// a double quote. Parse reads all four escapes back.
std::wstring QuoteRegText(const std::wstring& text);
// "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_MULTI_SZ",
// "REG_QWORD", "REG_NONE" for every other type.
std::wstring GetRegistryTypeName(DWORD type);

// Conversions of value data of size bytes (size / 2 code units are looked at).
std::wstring MultiStringToText(const wchar_t* data, DWORD size);
std::wstring BufferToText(const wchar_t* data, DWORD size);
std::wstring BufferToTextSkippingNuls(const wchar_t* data, DWORD size);
// The printable form of raw value data (RegReadValue's forms when
// skipNuls is 0, the listings' when it is non-zero); false for a type that
// has none.
bool RegistryDataToText(DWORD type, const BYTE* data, DWORD size, int skipNuls, std::wstring& text);

// Names other parts of the system use for the conversions above.
std::wstring BufferToString(const wchar_t* data, DWORD size);
std::wstring JoinMultiString(const wchar_t* data, DWORD size);

}  // namespace TRVUtilities
