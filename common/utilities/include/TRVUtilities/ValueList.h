#pragma once
// An ordered list of typed values that travels as one line of text: the type
// letters, "|", then every value's text followed by "|". Texts are escaped so
// that "|" and "," may appear inside them ("," -> "\,", "\" -> "\\",
// "|" -> "~", "~" -> "\~"); list values are "[" elements joined by "," "]".

#include <list>
#include <string>

namespace TRVUtilities {

enum class TRVValueType : int {
    None = 0,
    Bool = 1,         // b: "1" / "0"
    BoolList = 2,     // B
    Int = 3,          // i: signed 32-bit decimal
    IntList = 4,      // I
    UInt = 5,         // u: unsigned 32-bit decimal
    UIntList = 6,     // U
    StringA = 7,      // s: narrow text, read in the ANSI code page
    StringAList = 8,  // S
    String = 9,       // w: wide text
    StringList = 10,  // W
};

class TRVValueList {
public:
    TRVValueList() = default;

    void AddBool(int value);
    void AddInt(int value);
    void AddUInt(unsigned int value);
    void AddStringA(const std::string& value);
    void AddString(const std::wstring& value);
    void AddBoolList(const std::list<int>& values);
    void AddIntList(const std::list<int>& values);
    void AddUIntList(const std::list<unsigned int>& values);
    void AddStringAList(const std::list<std::string>& values);
    void AddStringList(const std::list<std::wstring>& values);

    unsigned int GetCount() const;
    // None for an index past the end or an unknown letter.
    TRVValueType GetType(unsigned int index) const;

    // 1 when delivered; 0 for an index past the end, another type or a text
    // that cannot be decoded, with `out` left as it was.
    int GetBool(unsigned int index, int& out) const;
    int GetInt(unsigned int index, int& out) const;
    int GetUInt(unsigned int index, unsigned int& out) const;
    int GetString(unsigned int index, std::wstring& out) const;
    int GetStringA(unsigned int index, std::string& out) const;
    // List getters append to `out`; they never empty it.
    int GetBoolList(unsigned int index, std::list<int>& out) const;
    int GetIntList(unsigned int index, std::list<int>& out) const;
    int GetUIntList(unsigned int index, std::list<unsigned int>& out) const;
    int GetStringList(unsigned int index, std::list<std::wstring>& out) const;
    int GetStringAList(unsigned int index, std::list<std::string>& out) const;

    std::wstring Serialize() const;
    // Replaces the list with the one the text describes; 1 on success, else 0
    // with the list empty.
    int Parse(const std::wstring& text);

    // The text forms, usable on their own.
    static std::wstring EscapeText(const std::wstring& text);
    // 1 and the plain text; 0 (out emptied) for "\" before another character
    // than ",", "\", "~", or at the end.
    static int UnescapeText(const std::wstring& text, std::wstring& out);
    // "" -> no elements; "[a,b\,c]" -> "a", "b\,c" (escapes kept).
    static int SplitListText(const std::wstring& text, std::list<std::wstring>& elements);
    static int IsValidEscapedText(const std::wstring& text);
    static int IsValidValueText(TRVValueType type, const std::wstring& text);

private:
    void Append(const std::wstring& text, TRVValueType type);
    const std::wstring* ValueOf(unsigned int index, TRVValueType type) const;

    std::list<std::wstring> values_;
    std::wstring types_;
};

}  // namespace TRVUtilities
