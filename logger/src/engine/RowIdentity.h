#pragma once
// The order of row identities (a type and names: a scope, an entry, a verb):
// numbers as numbers, names as the platform compares them, so that a row
// named in one case and a program's record or the registry's listing in
// another are one row, as the registry keeps them as one.

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "TRVUtilities/Text.h"

struct RowIdentityLess {
    template <typename... Parts>
    bool operator()(const std::tuple<Parts...>& a, const std::tuple<Parts...>& b) const {
        return Compare(a, b, std::index_sequence_for<Parts...>{}) < 0;
    }
    template <typename First, typename Second>
    bool operator()(const std::pair<First, Second>& a, const std::pair<First, Second>& b) const {
        const int first = Part(a.first, b.first);
        return (first != 0 ? first : Part(a.second, b.second)) < 0;
    }

private:
    static int Part(const std::wstring& a, const std::wstring& b) {
        return TRVUtilities::CompareNames(a, b);
    }
    static int Part(long long a, long long b) { return a < b ? -1 : (b < a ? 1 : 0); }
    template <typename Tuple, std::size_t... I>
    static int Compare(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
        int result = 0;
        // The first part that differs decides.
        ((result = result != 0 ? result : Part(std::get<I>(a), std::get<I>(b))), ...);
        return result;
    }
};
