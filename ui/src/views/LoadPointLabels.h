#pragma once
// How every view of VostrelUI names a load point: "[scope] label", the scope
// being all users, a user's display name or a control set. Also the small
// functions all views share: string-table texts, web pages, user hives.

#include <initializer_list>
#include <string>
#include <unordered_map>

#include "VostrelWindow/Seams.h"

class ReportCell;

// Text of a string-table entry of the program; empty when there is none.
std::wstring LoadResourceString(unsigned id);

// The string-table number of a type's label, 0 for a type outside 1..65.
unsigned GetLoadPointTypeStringId(int type);
// Whether the type stands for the 32-bit registry view (its label gets " (x86)").
bool IsWow64LoadPointType(int type);
// The label of a type ("実行", "実行 (x86)"); empty for a type outside 1..65.
std::wstring GetLoadPointTypeLabel(int type);

// The entries below a control set of HKLM\SYSTEM: their user id is the
// control-set name.
bool IsControlSetType(int type);

// "[scope] label"; "<type>" for a type outside 1..65.
std::wstring GetLoadPointLocationText(int type, const std::wstring& userId,
                                      const std::wstring& currentControlSet);

// The location texts of one batch of rows (a fill, a refresh tick): each
// type and user is named once, since naming a user can ask the system for
// the account. Kept no longer than the batch, as names can change.
class LocationTextCache {
public:
    explicit LocationTextCache(const std::wstring& currentControlSet) : currentControlSet_(currentControlSet) {}
    const std::wstring& Get(int type, const std::wstring& userId);

private:
    std::wstring currentControlSet_;
    std::unordered_map<std::wstring, std::wstring> texts_;
};

// Display name of a user hive: "DEFAULT" for .DEFAULT, else the account of
// the SID (well-known names included), else its profile folder; empty when
// none of them is known.
std::wstring GetUserHiveName(const std::wstring& userId);

// The address as the browser gets it: host and path of the URL, with http
// kept for http and https kept for https; the port, the user name and the
// password are dropped. Empty when the text is no http or https URL.
std::wstring NormalizeUrlForBrowser(const std::wstring& url);
// Opens NormalizeUrlForBrowser(url) in the default browser; nothing for a
// text that is no URL.
void OpenUrl(const std::wstring& url, VostrelWindow::IUrlOpener& opener);

// What an evaluation score (1 bad to 10 good) says of an entry: below 2
// malicious, 2 or 3 suspicious, 4 or 5 undetermined, 6 and above safe.
enum class Verdict { Malicious, Suspicious, Undetermined, Safe };
Verdict VerdictOfScore(int score);
// A list's verdict cell for a score: the image of its verdict (four images
// in the order of Verdict), and the verdict text as tooltip when malicious.
void ShowVerdict(ReportCell& cell, int score, const std::wstring& verdictText, const int (&imagesByVerdict)[4]);

// The resource text with each "%s" replaced by the next of `values`; the
// values are never read as formats.
std::wstring FillText(const std::wstring& format, std::initializer_list<std::wstring> values);

// The build switch for an outside tray client: never in this build.
constexpr bool UseTarvoClientUI() { return false; }
