#include "VostrelDatabase/ResultTables.h"

#include <mutex>
#include <string_view>

#include "DecimalText.h"

namespace {

constexpr std::size_t kExtendedEventColumns = std::size(ExtendedEventResultTable::kColumns);

// The process-wide positions of ExtendedEventResultTable. Written once, under
// the once-flag, before any reader sees `resolved` set.
struct ExtendedEventPositions {
    std::once_flag once;
    std::int32_t positions[kExtendedEventColumns];
};

ExtendedEventPositions& SharedPositions() {
    static ExtendedEventPositions shared;
    return shared;
}

}  // namespace

void ExtendedEventResultTable::ResolveColumns() const {
    // A table without column names would fix every position at -1 for the
    // whole process; only a table that received a result may resolve them.
    if (!HasColumnNames()) return;
    auto& shared = SharedPositions();
    std::call_once(shared.once, [&] {
        for (std::size_t i = 0; i < kExtendedEventColumns; ++i) {
            shared.positions[i] = GetColumnIndex(kColumns[i]);
        }
    });
}

int ExtendedEventResultTable::Position(std::size_t column) const {
    if (!HasColumnNames()) return -1;
    ResolveColumns();
    return SharedPositions().positions[column];
}

std::wstring ExtendedEventResultTable::GetParam(int i, int row) const {
    if (i < 0 || i > 5) return {};
    return TextAt(Position(3 + static_cast<std::size_t>(i)), row);
}

int NotifyListResultTable::GetNotifyKeyList(std::list<int>& keys, int row) const {
    const std::wstring text = GetNotifyKeys(row);
    if (text.empty()) return 0;
    std::wstring_view rest(text);
    for (;;) {
        const std::size_t comma = rest.find(L',');
        keys.push_back(VostrelDatabaseDetail::ParseDecimal32(rest.substr(0, comma)));
        if (comma == std::wstring_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return 1;
}
