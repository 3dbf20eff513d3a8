#include "views/LoadPointLabels.h"
#include "views/ReportModel.h"

#include <windows.h>
#include <wininet.h>

#include <iterator>

#include "TRVUtilities/Accounts.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "VostrelWindow/Dialog.h"
#include "../../res/resource.h"

namespace {

// String-table number of each type's label, by type 1..65.
constexpr unsigned kTypeStrings[] = {
    119, 120, 119, 120, 121, 121, 122, 123, 124, 125,  // 1-10
    336, 127, 128, 129, 130, 119, 120, 121, 122, 123,  // 11-20
    124, 125, 336, 130, 154, 154, 159, 159, 174, 175,  // 21-30
    176, 177, 178, 179, 179, 197, 198, 198, 198, 199,  // 31-40
    200, 201, 201, 202, 202, 203, 204, 204, 205, 206,  // 41-50
    207, 207, 208, 209, 209, 209, 210, 211, 212, 199,  // 51-60
    200, 208, 210, 126, 126,                           // 61-65
};
static_assert(std::size(kTypeStrings) == LP_LAST);

}  // namespace

std::wstring LoadResourceString(unsigned id) { return VostrelWindow::LoadText(id); }

unsigned GetLoadPointTypeStringId(int type) {
    if (type < LP_FIRST || type > LP_LAST) return 0;
    return kTypeStrings[type - 1];
}

bool IsWow64LoadPointType(int type) { return VostrelUtil::IsWOW6432Type(type) != 0; }

std::wstring GetLoadPointTypeLabel(int type) {
    unsigned id = GetLoadPointTypeStringId(type);
    if (id == 0) return std::wstring();
    std::wstring label = LoadResourceString(id);
    if (IsWow64LoadPointType(type)) label += L" (x86)";
    return label;
}

bool IsControlSetType(int type) { return VostrelUtil::IsControlSetType(type) != 0; }

std::wstring GetLoadPointLocationText(int type, const std::wstring& userId,
                                      const std::wstring& currentControlSet) {
    if (type < LP_FIRST || type > LP_LAST) return L"<" + std::to_wstring(type) + L">";
    std::wstring scope;
    if (userId.empty())
        scope = LoadResourceString(IDS_SCOPE_ALL_USERS);
    else if (IsControlSetType(type))
        scope = userId == currentControlSet ? std::wstring(L"CurrentControlSet") : userId;
    else if (type == LP_USER_STARTUP_FOLDER)
        scope = userId;  // already the profile folder's name
    else
        scope = GetUserHiveName(userId);
    return L"[" + scope + L"] " + GetLoadPointTypeLabel(type);
}

const std::wstring& LocationTextCache::Get(int type, const std::wstring& userId) {
    std::wstring key = std::to_wstring(type) + L'|' + userId;
    auto it = texts_.find(key);
    if (it == texts_.end())
        it = texts_.emplace(std::move(key), GetLoadPointLocationText(type, userId, currentControlSet_)).first;
    return it->second;
}

std::wstring GetUserHiveName(const std::wstring& userId) {
    if (userId == L".DEFAULT") return L"DEFAULT";
    std::wstring name = TRVUtilities::GetWellKnownAccountName(userId, 0);
    if (name.empty()) name = TRVUtilities::GetProfileFolderName(userId);
    return name;
}

std::wstring NormalizeUrlForBrowser(const std::wstring& url) {
    wchar_t host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
    wchar_t path[INTERNET_MAX_PATH_LENGTH + 1] = {};
    wchar_t extra[INTERNET_MAX_PATH_LENGTH + 1] = {};
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = static_cast<DWORD>(std::size(path));
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = static_cast<DWORD>(std::size(extra));
    if (url.empty() || !InternetCrackUrlW(url.c_str(), 0, ICU_BROWSER_MODE, &parts)) return {};
    if (host[0] == 0) return {};
    // Only web pages go to the browser; an https page stays https rather
    // than being sent over plain http.
    std::wstring scheme;
    if (parts.nScheme == INTERNET_SCHEME_HTTP)
        scheme = L"http://";
    else if (parts.nScheme == INTERNET_SCHEME_HTTPS)
        scheme = L"https://";
    else
        return {};
    return scheme + host + path + extra;
}

void OpenUrl(const std::wstring& url, VostrelWindow::IUrlOpener& opener) {
    std::wstring address = NormalizeUrlForBrowser(url);
    if (!address.empty()) opener.OpenUrl(address);
}

std::wstring FillText(const std::wstring& format, std::initializer_list<std::wstring> values) {
    std::wstring text;
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's' && next != values.end()) {
            text += *next++;
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

Verdict VerdictOfScore(int score) {
    if (score < 2) return Verdict::Malicious;
    if (score <= 3) return Verdict::Suspicious;
    if (score <= 5) return Verdict::Undetermined;
    return Verdict::Safe;
}

void ShowVerdict(ReportCell& cell, int score, const std::wstring& verdictText, const int (&imagesByVerdict)[4]) {
    const Verdict verdict = VerdictOfScore(score);
    cell.icon = imagesByVerdict[static_cast<int>(verdict)];
    if (verdict == Verdict::Malicious) cell.SetTooltip(verdictText);
}
