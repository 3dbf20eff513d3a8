#include "VostrelWindow/TextFit.h"

namespace VostrelWindow {

int CharactersBeforeEllipsis(const wchar_t* text, const int* rightEdges, int count, int room, int ellipsisWidth) {
    if (count <= 0 || rightEdges[count - 1] <= room) return count > 0 ? count : 0;
    int shown = 0;
    while (shown < count && rightEdges[shown] + ellipsisWidth <= room) ++shown;
    if (shown > 0 && text[shown - 1] >= 0xD800 && text[shown - 1] <= 0xDBFF) --shown;
    while (shown > 0 && (text[shown - 1] == L' ' || text[shown - 1] == L'\t')) --shown;
    return shown;
}

int ShownCharacters(HDC dc, const std::wstring& text, int room, std::vector<int>& edges, int& ellipsisWidth) {
    const int whole = static_cast<int>(text.size());
    if (room <= 0) return 0;
    edges.resize(static_cast<size_t>(whole));
    SIZE extent{};
    if (whole == 0 || !GetTextExtentExPointW(dc, text.c_str(), whole, 0, nullptr, edges.data(), &extent) ||
        extent.cx <= room)
        return whole;
    if (ellipsisWidth < 0) {
        SIZE size{};
        ellipsisWidth = GetTextExtentPoint32W(dc, &kEllipsis, 1, &size) ? size.cx : 0;
    }
    return CharactersBeforeEllipsis(text.c_str(), edges.data(), whole, room, ellipsisWidth);
}

std::wstring FitText(HDC dc, const std::wstring& text, int room) {
    std::vector<int> edges;
    int ellipsisWidth = -1;
    const int shown = ShownCharacters(dc, text, room, edges, ellipsisWidth);
    if (shown == static_cast<int>(text.size())) return text;
    return text.substr(0, static_cast<size_t>(shown)) + kEllipsis;
}

}  // namespace VostrelWindow
