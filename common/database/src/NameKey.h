// The look-up key of a stored name, for the indexes that find a name in any
// letter case without reading every row: the name with its ASCII letters in
// upper case. Every SQLite client that writes the file keeps these indexes,
// so the key is built from replace() alone, which computes the same bytes in
// any build (an ICU-enabled upper() or lower() would not).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "VostrelDatabase/DatabaseConnection.h"

#include "TRVUtilities/Text.h"

#define VOSTREL_NAME_KEY(column)                                                                   \
    "replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace("    \
    "replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace("    \
    "replace(replace(replace(replace(" column                                                      \
    ",'a','A'),'b','B'),'c','C'),'d','D'),'e','E'),'f','F'),'g','G'),'h','H'),'i','I'),'j','J'),"  \
    "'k','K'),'l','L'),'m','M'),'n','N'),'o','O'),'p','P'),'q','Q'),'r','R'),'s','S'),'t','T'),"   \
    "'u','U'),'v','V'),'w','W'),'x','X'),'y','Y'),'z','Z')"

namespace VostrelDatabaseDetail {

// The key of a name's leading units as the indexes hold it: ASCII letters in
// upper case, every other unit as it is, up to the first unit that has a
// letter-case mate beyond ASCII (the key cannot fold those, so it stops
// there). No unit beyond ASCII equals an ASCII one by the platform's rule
// (TRVUtilities::CompareNames), so every name equal to `name` by it has a
// key that begins with this one; the key covers the whole name when it is
// as long as the name.
std::wstring NameKeyPrefix(const std::wstring& name);

// How a text is stored. This library writes every UTF-16 unit as a sequence
// of its own, so a surrogate pair takes two three-byte sequences; other
// SQLite clients (the sqlite3 shell) write a pair as one four-byte sequence.
// The two forms of one name differ in length() and in key, so a name that
// holds a pair is looked for in each form.
enum class TextForm { Library, Standard };

// Whether the name holds a surrogate pair (its two forms differ).
bool HoldsSurrogatePair(const std::wstring& name);

// The forms a name is looked for in: the library's, then the other where
// they differ.
inline std::vector<TextForm> FormsOf(const std::wstring& name) {
    if (HoldsSurrogatePair(name)) return {TextForm::Library, TextForm::Standard};
    return {TextForm::Library};
}

// The name in `form`: Standard writes each pair as one four-byte sequence,
// every other unit (an unpaired surrogate too) as the library does.
std::string EncodedAs(const std::wstring& name, TextForm form);

// The keys of the names equal to one name lie in [low, high); `any` when the
// name's key stops at its first unit, so that only the length narrows (low
// is then empty, which every text key reaches).
struct NameKeyRange {
    std::string low;
    std::string high;
    bool any = false;
};

inline NameKeyRange NameKeyRangeOf(const std::wstring& name,
                                   TextForm form = TextForm::Library) {
    NameKeyRange range;
    range.low = EncodedAs(NameKeyPrefix(name), form);
    if (range.low.empty()) {
        range.any = true;
        return range;
    }
    // The next byte string after every one that begins with `low`: UTF-8
    // text ends in an ASCII byte or a continuation byte (below 0xC0), so its
    // last byte grows without carrying over.
    range.high = range.low;
    range.high.back() = static_cast<char>(static_cast<unsigned char>(range.high.back()) + 1);
    return range;
}

// A find of the rows of `typeCondition` (which may read ?1, bound to
// `type`) whose USER_ID and `nameColumn` equal `userId` and `name` by the
// platform's rule, the earliest first. Names equal by the rule have one
// length and keys that begin alike, so the index on (type, length,
// `nameKey`) leaves the collation only the few rows of that length and key
// range (?4, ?5).
// `more` adds conditions on ?6 on, bound to `moreParams`. `form`: the form
// of the stored names looked for.
struct NameKeyQuery {
    std::string sql;
    std::vector<SqlValue> params;
};

inline NameKeyQuery NameKeyFind(const char* table, const char* typeCondition,
                                const char* nameColumn, const char* nameKey, const SqlValue& type,
                                const std::wstring& userId, const std::wstring& name,
                                const char* more = "",
                                std::initializer_list<SqlValue> moreParams = {},
                                TextForm form = TextForm::Library) {
    const NameKeyRange range = NameKeyRangeOf(name, form);
    NameKeyQuery query;
    query.sql = std::string("SELECT * FROM ") + table + " WHERE " + typeCondition + " AND length(" +
                nameColumn + ") = length(?3)";
    // Where the key stops at the first unit, the bound that every text key
    // meets still leads the planner to the index (its type and length).
    query.sql += std::string(" AND ") + nameKey + " >= ?4";
    if (!range.any) query.sql += std::string(" AND ") + nameKey + " < ?5";
    query.sql += std::string(" AND USER_ID = ?2 COLLATE WINNAME AND ") + nameColumn +
                 " = ?3 COLLATE WINNAME" + more + " ORDER BY KEY";
    query.params = {type, userId, SqlValue::Utf8(EncodedAs(name, form)),
                    SqlValue::Utf8(range.low)};
    if (!range.any)
        query.params.push_back(SqlValue::Utf8(range.high));
    else if (moreParams.size() > 0)
        query.params.push_back(SqlValue::Null());
    query.params.insert(query.params.end(), moreParams.begin(), moreParams.end());
    return query;
}

}  // namespace VostrelDatabaseDetail
