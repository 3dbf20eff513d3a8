#include "TRVUtilities/ValueList.h"

#include <cwchar>
#include <iterator>
#include <vector>

#include "TRVUtilities/Log.h"
#include "TRVUtilities/Text.h"

namespace TRVUtilities {

namespace {

const wchar_t kLetters[] = L"bBiIuUsSwW";

wchar_t LetterOf(TRVValueType type) {
    const int n = static_cast<int>(type);
    return (n >= 1 && n <= 10) ? kLetters[n - 1] : L'\0';
}

TRVValueType TypeOfLetter(wchar_t letter) {
    for (int i = 0; i < 10; ++i) {
        if (kLetters[i] == letter) return static_cast<TRVValueType>(i + 1);
    }
    return TRVValueType::None;
}

// The element type of a list type; None for every other type.
TRVValueType ElementType(TRVValueType type) {
    switch (type) {
        case TRVValueType::BoolList:
        case TRVValueType::IntList:
        case TRVValueType::UIntList:
        case TRVValueType::StringAList:
        case TRVValueType::StringList:
            return static_cast<TRVValueType>(static_cast<int>(type) - 1);
        default:
            return TRVValueType::None;
    }
}

std::wstring BoolText(int value) {
    return value ? L"1" : L"0";
}

template <typename T, typename ToText>
std::wstring ListText(const std::list<T>& values, ToText toText) {
    if (values.empty()) return std::wstring();
    std::wstring text = L"[";
    bool first = true;
    for (const T& v : values) {
        if (!first) text += L',';
        first = false;
        text += toText(v);
    }
    text += L']';
    return text;
}

void LogRefused(const wchar_t* what) {
    ProgramLog.Write(std::wstring(L"ERROR(TRVValueList::Parse): ") + what, 1, 1, 0);
}

}  // namespace

// ---- Text forms --------------------------------------------------------------

std::wstring TRVValueList::EscapeText(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
            case L',':
                out += L"\\,";
                break;
            case L'\\':
                out += L"\\\\";
                break;
            case L'|':
                out += L'~';
                break;
            case L'~':
                out += L"\\~";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int TRVValueList::UnescapeText(const std::wstring& text, std::wstring& out) {
    std::wstring result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\\') {
            if (i + 1 >= text.size()) {
                out.clear();
                return 0;
            }
            const wchar_t next = text[++i];
            if (next != L',' && next != L'\\' && next != L'~') {
                out.clear();
                return 0;
            }
            result += next;
        } else if (c == L'~') {
            result += L'|';
        } else {
            result += c;
        }
    }
    out = result;
    return 1;
}

int TRVValueList::SplitListText(const std::wstring& text, std::list<std::wstring>& elements) {
    if (text.size() < 2) return 1;
    if (text.front() != L'[' || text.back() != L']') return 0;
    std::list<std::wstring> found;
    std::wstring current;
    bool escape = false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const wchar_t c = text[i];
        if (escape) {
            current += c;
            escape = false;
        } else if (c == L'\\') {
            current += c;
            escape = true;
        } else if (c == L',') {
            found.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (escape) return 0;
    found.push_back(current);
    elements.splice(elements.end(), found);
    return 1;
}

int TRVValueList::IsValidEscapedText(const std::wstring& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L',' || c == L'|') return 0;
        if (c == L'\\') {
            if (i + 1 >= text.size()) return 0;
            const wchar_t next = text[++i];
            if (next != L',' && next != L'\\' && next != L'|' && next != L'~') return 0;
        }
    }
    return 1;
}

int TRVValueList::IsValidValueText(TRVValueType type, const std::wstring& text) {
    switch (type) {
        case TRVValueType::Bool:
            return (text == L"0" || text == L"1") ? 1 : 0;
        case TRVValueType::Int:
        case TRVValueType::UInt:
            return IsDecimalNumber(text);
        case TRVValueType::StringA:
        case TRVValueType::String:
            return IsValidEscapedText(text);
        case TRVValueType::BoolList:
        case TRVValueType::IntList:
        case TRVValueType::UIntList:
        case TRVValueType::StringAList:
        case TRVValueType::StringList: {
            std::list<std::wstring> elements;
            if (!SplitListText(text, elements)) return 0;
            const TRVValueType element = ElementType(type);
            for (const std::wstring& e : elements) {
                if (!IsValidValueText(element, e)) return 0;
            }
            return 1;
        }
        default:
            return 0;
    }
}

// ---- Adding ------------------------------------------------------------------

void TRVValueList::Append(const std::wstring& text, TRVValueType type) {
    values_.push_back(text);
    types_ += LetterOf(type);
}

void TRVValueList::AddBool(int value) {
    Append(BoolText(value), TRVValueType::Bool);
}

void TRVValueList::AddInt(int value) {
    Append(NumberToTextW(value, 10), TRVValueType::Int);
}

void TRVValueList::AddUInt(unsigned int value) {
    Append(NumberToTextW(value, 10), TRVValueType::UInt);
}

void TRVValueList::AddStringA(const std::string& value) {
    Append(EscapeText(AnsiToWide(value)), TRVValueType::StringA);
}

void TRVValueList::AddString(const std::wstring& value) {
    Append(EscapeText(value), TRVValueType::String);
}

void TRVValueList::AddBoolList(const std::list<int>& values) {
    Append(ListText(values, BoolText), TRVValueType::BoolList);
}

void TRVValueList::AddIntList(const std::list<int>& values) {
    Append(ListText(values, [](int v) { return NumberToTextW(v, 10); }), TRVValueType::IntList);
}

void TRVValueList::AddUIntList(const std::list<unsigned int>& values) {
    Append(ListText(values, [](unsigned int v) { return NumberToTextW(v, 10); }),
           TRVValueType::UIntList);
}

void TRVValueList::AddStringAList(const std::list<std::string>& values) {
    Append(ListText(values, [](const std::string& v) { return EscapeText(AnsiToWide(v)); }),
           TRVValueType::StringAList);
}

void TRVValueList::AddStringList(const std::list<std::wstring>& values) {
    Append(ListText(values, [](const std::wstring& v) { return EscapeText(v); }),
           TRVValueType::StringList);
}

// ---- Reading -----------------------------------------------------------------

unsigned int TRVValueList::GetCount() const {
    return static_cast<unsigned int>(values_.size());
}

TRVValueType TRVValueList::GetType(unsigned int index) const {
    if (index >= types_.size()) return TRVValueType::None;
    return TypeOfLetter(types_[index]);
}

const std::wstring* TRVValueList::ValueOf(unsigned int index, TRVValueType type) const {
    if (index >= values_.size() || GetType(index) != type) return nullptr;
    return &*std::next(values_.begin(), index);
}

int TRVValueList::GetBool(unsigned int index, int& out) const {
    const std::wstring* text = ValueOf(index, TRVValueType::Bool);
    if (!text) return 0;
    out = (*text == L"1") ? 1 : 0;
    return 1;
}

int TRVValueList::GetInt(unsigned int index, int& out) const {
    const std::wstring* text = ValueOf(index, TRVValueType::Int);
    if (!text) return 0;
    out = static_cast<int>(wcstol(text->c_str(), nullptr, 10));
    return 1;
}

int TRVValueList::GetUInt(unsigned int index, unsigned int& out) const {
    const std::wstring* text = ValueOf(index, TRVValueType::UInt);
    if (!text) return 0;
    out = static_cast<unsigned int>(wcstoul(text->c_str(), nullptr, 10));
    return 1;
}

int TRVValueList::GetString(unsigned int index, std::wstring& out) const {
    const std::wstring* text = ValueOf(index, TRVValueType::String);
    if (!text) return 0;
    std::wstring plain;
    if (!UnescapeText(*text, plain)) return 0;
    out = plain;
    return 1;
}

int TRVValueList::GetStringA(unsigned int index, std::string& out) const {
    const std::wstring* text = ValueOf(index, TRVValueType::StringA);
    if (!text) return 0;
    std::wstring plain;
    if (!UnescapeText(*text, plain)) return 0;
    out = WideToNarrow(plain);
    return 1;
}

namespace {

template <typename T, typename Convert>
int GetElements(const std::wstring* text, std::list<T>& out, Convert convert) {
    if (!text) return 0;
    std::list<std::wstring> elements;
    if (!TRVValueList::SplitListText(*text, elements)) return 0;
    std::list<T> converted;
    for (const std::wstring& e : elements) {
        T value{};
        if (!convert(e, value)) return 0;
        converted.push_back(value);
    }
    out.splice(out.end(), converted);
    return 1;
}

}  // namespace

int TRVValueList::GetBoolList(unsigned int index, std::list<int>& out) const {
    return GetElements(ValueOf(index, TRVValueType::BoolList), out,
                       [](const std::wstring& e, int& v) {
                           v = (e == L"1") ? 1 : 0;
                           return true;
                       });
}

int TRVValueList::GetIntList(unsigned int index, std::list<int>& out) const {
    return GetElements(ValueOf(index, TRVValueType::IntList), out,
                       [](const std::wstring& e, int& v) {
                           v = static_cast<int>(wcstol(e.c_str(), nullptr, 10));
                           return true;
                       });
}

int TRVValueList::GetUIntList(unsigned int index, std::list<unsigned int>& out) const {
    return GetElements(ValueOf(index, TRVValueType::UIntList), out,
                       [](const std::wstring& e, unsigned int& v) {
                           v = static_cast<unsigned int>(wcstoul(e.c_str(), nullptr, 10));
                           return true;
                       });
}

int TRVValueList::GetStringList(unsigned int index, std::list<std::wstring>& out) const {
    return GetElements(
        ValueOf(index, TRVValueType::StringList), out,
        [](const std::wstring& e, std::wstring& v) { return UnescapeText(e, v) != 0; });
}

int TRVValueList::GetStringAList(unsigned int index, std::list<std::string>& out) const {
    return GetElements(ValueOf(index, TRVValueType::StringAList), out,
                       [](const std::wstring& e, std::string& v) {
                           std::wstring plain;
                           if (!UnescapeText(e, plain)) return false;
                           v = WideToNarrow(plain);
                           return true;
                       });
}

// ---- Whole list ----------------------------------------------------------------

std::wstring TRVValueList::Serialize() const {
    std::wstring text = types_ + L"|";
    for (const std::wstring& v : values_) {
        text += v;
        text += L'|';
    }
    return text;
}

int TRVValueList::Parse(const std::wstring& text) {
    values_.clear();
    types_.clear();

    std::vector<std::wstring> pieces;
    SplitString(text, L"|", pieces, -1);
    if (pieces.size() < 2 || pieces[0].empty()) {
        LogRefused(L"no type letters");
        return 0;
    }
    const std::wstring& letters = pieces[0];
    for (wchar_t letter : letters) {
        if (TypeOfLetter(letter) == TRVValueType::None) {
            LogRefused(L"unknown type letter");
            return 0;
        }
    }
    if (pieces.size() != letters.size() + 2) {
        LogRefused(L"number of values does not match the type letters");
        return 0;
    }

    std::list<std::wstring> values;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if (!IsValidValueText(TypeOfLetter(letters[i]), pieces[i + 1])) {
            LogRefused(L"malformed value");
            return 0;
        }
        values.push_back(pieces[i + 1]);
    }
    values_.swap(values);
    types_ = letters;
    return 1;
}

}  // namespace TRVUtilities
