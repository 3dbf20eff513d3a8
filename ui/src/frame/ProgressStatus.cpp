#include "frame/ProgressStatus.h"

#include <cwchar>

#include "../../res/resource.h"
#include "VostrelUtil/VostrelProgress.h"

namespace {

int TextToInt(const std::wstring& text) {
    return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

// Images of the status bar.
constexpr int kImageUploading = 4;
constexpr int kImageDownloading = 6;
constexpr int kImageSurveyDone = 8;
constexpr int kImageUnreachable = 9;
constexpr int kImageGenerating = 10;
constexpr int kImageIdle = 12;
constexpr int kImageEvaluating = 13;

int Alternate(int first, int current) { return current == first ? first + 1 : first; }

}  // namespace

ProgressReading ReadProgressRow(int stateType, const std::wstring& position, const std::wstring& lower,
                                const std::wstring& upper) {
    using namespace VostrelUtil;
    ProgressReading reading;
    auto values = [&](int status) {
        reading.status = status;
        reading.setsBar = true;
        reading.lower = TextToInt(lower);
        reading.upper = TextToInt(upper);
        reading.position = TextToInt(position);
    };
    switch (stateType) {
    case VRStateUploadStarted:
    case VRStateUploadConnecting:
        reading.status = kProgressUploading;
        reading.setsBar = true;
        reading.lower = 0;
        reading.upper = 1;
        reading.position = 1;
        break;
    case VRStateUploadSending:
        values(kProgressUploading);
        break;
    case VRStateUploadReceiving:
        values(kProgressDownloading);
        break;
    case VRStateSurveyRunning:
        values(kProgressSurveying);
        break;
    case VRStateEvaluationRunning:
        values(kProgressEvaluating);
        break;
    case VRStateUploadFailed:
        reading.status = kProgressUnreachable;
        break;
    default:
        // A row just made (0), a finished upload, survey or evaluation, and
        // any state this window does not know: done.
        reading.status = kProgressDone;
        break;
    }
    return reading;
}

int NextProgressImage(int status, int currentImage, bool& rising) {
    switch (status) {
    case kProgressNothing:
        return kImageIdle;
    case kProgressUnreachable:
        return kImageUnreachable;
    case kProgressDone:
        return kImageSurveyDone;
    case kProgressUploading:
        return Alternate(kImageUploading, currentImage);
    case kProgressDownloading:
        return Alternate(kImageDownloading, currentImage);
    case kProgressSurveying:
        return Alternate(kImageGenerating, currentImage);
    case kProgressEvaluating:
        // 13, 14, 15, 14, 13, 14, ...
        if (currentImage == kImageEvaluating) {
            rising = true;
            return kImageEvaluating + 1;
        }
        if (currentImage == kImageEvaluating + 1) return rising ? kImageEvaluating + 2 : kImageEvaluating;
        if (currentImage == kImageEvaluating + 2) {
            rising = false;
            return kImageEvaluating + 1;
        }
        return kImageEvaluating;
    default:
        return -1;
    }
}

UINT ProgressTooltip(int status) {
    switch (status) {
    case kProgressUnreachable:
        return IDS_PROGRESS_UNREACHABLE;
    case kProgressDone:
        return IDS_PROGRESS_DONE;
    case kProgressUploading:
        return IDS_PROGRESS_UPLOADING;
    case kProgressDownloading:
        return IDS_PROGRESS_DOWNLOADING;
    case kProgressSurveying:
        return IDS_PROGRESS_GENERATING;
    case kProgressEvaluating:
        return IDS_PROGRESS_EVALUATING;
    default:
        return 0;
    }
}
