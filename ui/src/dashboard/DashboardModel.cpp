#include "dashboard/DashboardModel.h"

#include "../../res/resource.h"
#include "VostrelWindow/Dialog.h"
#include "views/LoadPointLabels.h"

using VostrelWindow::LoadText;
using namespace VostrelUtil;

GradientColors SeverityColors(int severity) {
    switch (severity) {
    case kSeverityWell:
        return {RGB(0, 215, 0), RGB(0, 128, 0)};
    case kSeverityAttention:
        return {RGB(255, 242, 0), RGB(170, 160, 0)};
    case kSeverityProblem:
        return {RGB(237, 28, 36), RGB(140, 14, 22)};
    default:
        return {RGB(195, 195, 195), RGB(100, 100, 100)};
    }
}

GradientColors AlertRowColors(int icon) {
    switch (icon) {
    case kAlertIconMalicious:
        return {RGB(255, 230, 238), RGB(255, 195, 215)};
    case kAlertIconSuspicious:
        return {RGB(255, 255, 225), RGB(255, 255, 200)};
    case kAlertIconQuarantined:
    case kAlertIconErased:
        return {RGB(220, 235, 255), RGB(180, 215, 255)};
    default:
        return {RGB(250, 250, 250), RGB(240, 240, 240)};
    }
}

void DrawAlertRowGradient(HDC dc, const RECT& row, COLORREF start, COLORREF end) {
    const int h = row.bottom - row.top;
    if (h <= 0) return;
    const double stepR = (GetRValue(end) - GetRValue(start)) / static_cast<double>(h);
    const double stepG = (GetGValue(end) - GetGValue(start)) / static_cast<double>(h);
    const double stepB = (GetBValue(end) - GetBValue(start)) / static_cast<double>(h);
    double r = GetRValue(start), g = GetGValue(start), b = GetBValue(start);
    for (int i = 1; i < h - 1; ++i) {
        RECT line{row.left, row.top + i, row.right, row.top + i + 1};
        COLORREF old = SetBkColor(dc, RGB(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b)));
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
        SetBkColor(dc, old);
        r += stepR;
        g += stepG;
        b += stepB;
    }
}

std::wstring GetProfileName(int profile) {
    switch (profile) {
    case 0:
        return LoadText(IDS_PROFILE_OFF);
    case 1:
        return LoadText(IDS_PROFILE_LOCKDOWN);
    case 2:
        return LoadText(IDS_PROFILE_NORMAL);
    case 3:
        return LoadText(IDS_PROFILE_ELEVATED);
    default:
        return LoadText(IDS_PROFILE_INVALID);
    }
}

StatusLook LookOfStatus(bool loggerRunning, bool tessikRunning, int profile) {
    StatusLook look;
    auto service = [&](bool running, StatusRowLook& row) {
        row.icon = running ? kStatusIconGood : kStatusIconStopped;
        row.value = LoadText(running ? IDS_SERVICE_STATE_RUNNING : IDS_SERVICE_STATE_STOPPED);
        if (!running) look.severity = kSeverityProblem;
    };
    service(loggerRunning, look.logger);
    service(tessikRunning, look.tessik);
    if (profile >= 0 && profile <= 3) {
        look.profileKnown = true;
        look.profile.icon = profile == 0 ? kStatusIconWarning : kStatusIconGood;
        look.profile.value = GetProfileName(profile);
        if (profile == 0 && look.severity != kSeverityProblem) look.severity = kSeverityAttention;
    }
    return look;
}

std::wstring FormatEntryCount(UINT textId, int count) {
    return std::to_wstring(count) + L" " + LoadText(textId) + L" " +
           LoadText(count == 1 ? IDS_ENTRY_ONE : IDS_ENTRY_MANY);
}

int EntrySeverity(int suspicious, int malicious) {
    if (malicious >= 1) return kSeverityProblem;
    if (suspicious >= 1) return kSeverityAttention;
    return kSeverityWell;
}

namespace {

AlertRowLook AutorunLook(const VostrelAlert& alert, const std::wstring& currentControlSet) {
    const auto& autorun = static_cast<const VostrelAutorunAlert&>(alert);
    AlertRowLook look;
    look.shown = true;
    UINT text = 0;
    switch (alert.GetAlertType()) {
    case ALERT_EVALUATED: {
        const int score = autorun.GetEvalResult();
        if (score <= 1) {
            text = IDS_ALERT_MALICIOUS;
            look.icon = kAlertIconMalicious;
        } else if (score <= 3) {
            text = IDS_ALERT_SUSPICIOUS;
            look.icon = kAlertIconSuspicious;
        } else {
            text = IDS_ALERT_DETECTED;
            look.icon = kAlertIconInfo;
        }
        break;
    }
    case ALERT_QUARANTINED:
        text = IDS_ALERT_QUARANTINED;
        look.icon = kAlertIconQuarantined;
        break;
    case ALERT_QUARANTINED_BY_CONSOLE:
        text = IDS_ALERT_QUARANTINED_BY_CONSOLE;
        look.icon = kAlertIconQuarantined;
        break;
    case ALERT_EVALUATED_FLAGGED:
        text = IDS_ALERT_RESTORED;
        break;
    case ALERT_UNUSED:
        text = IDS_ALERT_RESTORED_BY_CONSOLE;
        break;
    case ALERT_QUARANTINE_DELETED:
        text = IDS_ALERT_QUARANTINE_ERASED;
        look.icon = kAlertIconErased;
        break;
    default:
        text = IDS_ALERT_QUARANTINE_ERASED_BY_CONSOLE;
        look.icon = kAlertIconErased;
        break;
    }
    look.message = FillText(LoadText(text), {autorun.GetEntryName(),
                                              GetLoadPointLocationText(autorun.GetLoadPointType(),
                                                                       autorun.GetUserNameW(), currentControlSet)});
    return look;
}

}  // namespace

std::unique_ptr<VostrelAlert> MakeAlertOfType(int alertType) {
    switch (alertType) {
    case ALERT_PROFILE_CHANGED:
        return std::make_unique<VostrelProfileChangeAlert>();
    case ALERT_TARVO_ATTACHED:
    case ALERT_TARVO_DETACHED:
        return std::make_unique<VostrelTarvoAlert>();
    default:
        return std::make_unique<VostrelAutorunAlert>();
    }
}

AlertRowLook LookOfAlert(const VostrelAlert& alert, const std::wstring& currentControlSet) {
    switch (alert.GetAlertType()) {
    case ALERT_EVALUATED:
    case ALERT_QUARANTINED:
    case ALERT_QUARANTINED_BY_CONSOLE:
    case ALERT_EVALUATED_FLAGGED:
    case ALERT_UNUSED:
    case ALERT_QUARANTINE_DELETED:
    case ALERT_QUARANTINE_DELETED_BY_CONSOLE:
        return AutorunLook(alert, currentControlSet);
    case ALERT_PROFILE_CHANGED: {
        const auto& change = static_cast<const VostrelProfileChangeAlert&>(alert);
        AlertRowLook look;
        look.shown = true;
        look.icon = kAlertIconInfo;
        look.message = FillText(LoadText(IDS_ALERT_PROFILE_CHANGED),
                                {GetProfileName(change.GetOldProfileType()), GetProfileName(change.GetNewProfileType())});
        return look;
    }
    case ALERT_TARVO_ATTACHED:
    case ALERT_TARVO_DETACHED: {
        const auto& console = static_cast<const VostrelTarvoAlert&>(alert);
        AlertRowLook look;
        look.shown = true;
        look.icon = kAlertIconConsole;
        UINT text = alert.GetAlertType() == ALERT_TARVO_ATTACHED ? IDS_ALERT_CONSOLE_ATTACHED
                    : console.IsUserInstigatedDetach()           ? IDS_ALERT_CONSOLE_DETACHED_BY_USER
                                                                 : IDS_ALERT_CONSOLE_DETACHED_BY_CONSOLE;
        look.message = FillText(LoadText(text), {console.GetAccountName()});
        return look;
    }
    default:
        return AlertRowLook{};
    }
}

int CompareAlertKeys(int a, int b, bool ascending) {
    if (a == b) return 0;
    const int order = a > b ? 1 : -1;
    return ascending ? order : -order;
}

int FirstVisibleRowAfterPoll(int topBefore, int added) {
    return topBefore < 1 ? 0 : topBefore + added;
}
