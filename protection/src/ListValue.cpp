// List values: decoding, encoding and dropping one item.

#include "ListValue.h"

#include <list>

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"

namespace Pellam::detail {

std::wstring ListSeparatorsForType(int type) {
    if (type == LP_APPINIT_DLLS || type == LP_APPINIT_DLLS_WOW64) return L", ";
    return L",";
}

int DecodeListValue(const RegistryValue& value, const std::wstring& separators, ListItems& items) {
    const auto* units = reinterpret_cast<const wchar_t*>(value.data.data());
    const std::size_t count = value.data.size() / sizeof(wchar_t);
    switch (value.type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::wstring text(units, count);
            text = text.substr(0, text.find(L'\0'));
            std::list<std::wstring> pieces;
            TRVUtilities::SplitText(text, separators, pieces);
            items.assign(pieces.begin(), pieces.end());
            return 1;
        }
        case REG_MULTI_SZ: {
            // Strings up to the first empty one; a last string without its NUL
            // still counts.
            ListItems decoded;
            std::wstring current;
            for (std::size_t i = 0; i < count; ++i) {
                if (units[i] != L'\0') {
                    current.push_back(units[i]);
                    continue;
                }
                if (current.empty()) break;
                decoded.push_back(std::move(current));
                current.clear();
            }
            if (!current.empty()) decoded.push_back(std::move(current));
            items = std::move(decoded);
            return 1;
        }
        default:
            return 0;
    }
}

RegistryValue EncodeListValue(DWORD type, const ListItems& items) {
    if (type == REG_MULTI_SZ) return MultiStringValue(items);
    std::wstring text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += L",";
        text += items[i];
    }
    return StringValue(text, type);
}

int DropListItem(ListItems& items, const std::wstring& item) {
    ListItems kept;
    bool dropped = false;
    for (const auto& each : items) {
        std::wstring trimmed = TRVUtilities::TrimW(each);
        if (!dropped && TRVUtilities::IsEqualNoCase(trimmed, item) == 0) {
            dropped = true;
            continue;
        }
        kept.push_back(std::move(trimmed));
    }
    if (!dropped) return 0;
    items = std::move(kept);
    return 1;
}

}  // namespace Pellam::detail
