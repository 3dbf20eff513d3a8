#include "report/RapselReport.h"

#include <ctime>
#include <cwchar>
#include <memory>

#include "../../res/resource.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Log.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/LibraryLastError.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "VostrelUtil/SurveyReportInterface.h"
#include "VostrelWindow/Dialog.h"

namespace {

constexpr size_t kMaxFileCode = 64;
// The startup-folder kinds, whose command line names a shortcut.
constexpr int kStartupFolderTypes[] = {27, 28};

void Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window) SendMessageW(window, message, wParam, lParam);
}

void SendText(HWND window, UINT textId) {
    const std::wstring text = VostrelWindow::LoadText(textId);
    Send(window, WM_RAPSEL_STATE, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int RatingOf(VostrelDatabase& history, RatingDatabase& ratings, int key) {
    EvalReportResultTable reports;
    if (history.FindEvalReportEntryWithLoadPointKey(key, reports, 1) && reports.GetRowCount() > 0)
        return RatingOfScore(reports.GetEvalResult(0));
    return ratings.GetRating(key);
}

std::wstring UserOf(int type, const std::wstring& userId) {
    if (VostrelUtil::IsControlSetType(type)) return userId;
    std::wstring name = TRVUtilities::GetWellKnownAccountName(userId, 0);
    if (name.empty()) name = TRVUtilities::GetProfileFolderName(userId);
    return name;
}

bool IsStartupFolderType(int type) {
    for (int kind : kStartupFolderTypes)
        if (kind == type) return true;
    return false;
}

// The rows of the load point's last change that the report names.
struct LastChange {
    bool found = false;
    std::wstring time;
    std::unique_ptr<ProcessResultTable> process;
    std::unique_ptr<DigitalSignatureResultTable> signature;
    std::unique_ptr<DigitalSignatureResultTable> counterSignature;
};

void ReadLastChange(VostrelDatabase& history, int changeEventKey, LastChange& change) {
    ChangeEventResultTable events;
    if (changeEventKey <= 0 || !history.FindChangeEventEntry(changeEventKey, events) ||
        events.GetRowCount() == 0)
        return;
    change.found = true;
    change.time = events.GetEventTime(0);
    const int processKey = events.GetProcessEntryKey(0);
    if (processKey <= 0) return;
    auto process = std::make_unique<ProcessResultTable>();
    if (!history.FindProcessEntry(processKey, *process, 0) || process->GetRowCount() == 0) return;
    const int signerKey = process->GetDigitalSignatureKey(0);
    change.process = std::move(process);
    if (signerKey <= 0) return;
    auto signature = std::make_unique<DigitalSignatureResultTable>();
    if (!history.FindDigitalSignatureEntry(signerKey, *signature) || signature->GetRowCount() == 0)
        return;
    const int counterKey = signature->GetCounterSignerKey(0);
    change.signature = std::move(signature);
    if (counterKey <= 0) return;
    auto counter = std::make_unique<DigitalSignatureResultTable>();
    if (history.FindDigitalSignatureEntry(counterKey, *counter) && counter->GetRowCount() > 0)
        change.counterSignature = std::move(counter);
}

}  // namespace

int RatingOfScore(int score) {
    if (score < 2) return 4;
    if (score < 4) return 3;
    if (score < 6) return 2;
    if (score > 10) return 0;
    return 1;
}

bool IsUsableFileCode(const std::wstring& code) {
    if (code.empty() || code.size() > kMaxFileCode) return false;
    for (wchar_t c : code) {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'0' && c <= L'9') || c == L'_' || c == L'-';
        if (!plain) return false;
    }
    return true;
}

std::wstring NextReportPath(const std::wstring& dataFolder, const std::wstring& fileCode) {
    // The code comes from the server: one that could leave the folder or
    // name a device gives the plain name.
    if (!IsUsableFileCode(fileCode)) return dataFolder + L"\\rapsel.xml";
    return dataFolder + L"\\_" + fileCode + L".xml";
}

std::wstring ExpiryText(const std::wstring& expireDate) {
    const __time64_t seconds = _wcstoi64(expireDate.c_str(), nullptr, 10);
    struct tm local {};
    if (_localtime64_s(&local, &seconds) != 0) return std::wstring();
    wchar_t text[32] = {};
    if (wcsftime(text, 32, L"%a %b %d %Y", &local) == 0) return std::wstring();
    return text;
}

int BuildRapselReport(HWND window, VostrelDatabase& history, RatingDatabase& ratings,
                      const std::wstring& reportPath) {
    VostrelUtil::SurveyReportHandle report = VostrelUtil::CreateSurveyReport();
    if (!report) {
        TRVUtilities::ProgramLog.Write(L"[ERROR_GMR_1]: Report file creation failed.");
        return 0;
    }
    SendText(window, IDS_RAPSEL_GENERATING);
    VostrelUtil::AddSystemInfoToSurveyReport(report);

    LoadPointResultTable points;
    if (history.RequestLoadPointEntries(points) && points.GetRowCount() > 0) {
        const int count = static_cast<int>(points.GetRowCount());
        Send(window, WM_RAPSEL_RANGE, 0, count);
        Send(window, WM_RAPSEL_STEP, 1, 0);
        Send(window, WM_RAPSEL_POS, 0, 0);
        for (int row = 0; row < count; ++row) {
            const int key = points.GetKey(row);
            const int type = points.GetLPType(row);
            const int rating = RatingOf(history, ratings, key);
            const std::wstring user = UserOf(type, points.GetUserID(row));

            IndirectionResultTable indirection;
            const int indirectionKey = points.GetIndirectionKey(row);
            const bool indirect = indirectionKey > 0 &&
                                  history.FindIndirectionEntry(indirectionKey, indirection) &&
                                  indirection.GetRowCount() > 0;
            LastChange change;
            ReadLastChange(history, points.GetChangeEventKey(row), change);

            std::wstring name, commandLine;
            if (indirect) {
                name = indirection.GetEntryName(0);
                commandLine = indirection.GetCommandLine(0);
            } else {
                name = points.GetEntryName(row);
                commandLine = points.GetCommandLine(row);
                std::wstring target;
                if (IsStartupFolderType(type) &&
                    TRVUtilities::GetShortcutTarget(commandLine, target) && !target.empty())
                    commandLine = target;
            }
            if (!VostrelUtil::AddEntryToSurveyReport(
                    report, key, type, name, commandLine, points.GetDisplayName(row), &user, rating,
                    change.found ? &change.time : nullptr, change.process.get(),
                    change.signature.get(), change.counterSignature.get()))
                TRVUtilities::ProgramLog.Write(L"[ERROR_GMR_1]: Add entry failed. " +
                                               VostrelUtil::GetLastError());
            Send(window, WM_RAPSEL_STEP_IT, 0, 0);
        }
        if (!VostrelUtil::SaveSurveyReport(report, reportPath))
            TRVUtilities::ProgramLog.Write(L"[ERROR_GMR_1]: Save file failed. " +
                                           VostrelUtil::GetLastError());
    }
    VostrelUtil::CloseSurveyReport(report);
    SendText(window, IDS_RAPSEL_GENERATED);
    return 1;
}
