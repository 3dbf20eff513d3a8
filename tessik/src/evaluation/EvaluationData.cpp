#include "EvaluationData.h"

#if __has_include("VostrelUtil/LoadPointHelpers.h")
#include "VostrelUtil/LoadPointHelpers.h"
#define TESSIK_HAS_SURVEY_RESOLVER 1
#else
#include "TRVUtilities/CommandLineResolver.h"
#endif

#include "TRVUtilities/Text.h"

namespace {

class SurveyLibraryResolver final : public ILoadPointFileResolver {
public:
    int Resolve(int type, const std::wstring& commandLine, const std::wstring& userId,
                const std::wstring& entryName, std::wstring& path) override {
#ifdef TESSIK_HAS_SURVEY_RESOLVER
        // The text is made and freed by the survey library's own heap.
        std::wstring* out = VostrelUtil::AllocString();
        if (!out) return 0;
        int ok =
            VostrelUtil::GetProcessFilePathForLoadPoint(type, commandLine, userId, entryName, out);
        std::wstring found = ok ? *out : std::wstring();
        VostrelUtil::DeallocString(out);
#else
        // Until the survey library's resolver is linked: the command-line
        // resolver of the native view, which that resolver uses in turn.
        (void)type;
        (void)userId;
        (void)entryName;
        std::wstring found =
            TRVUtilities::TRVCommandLineResolver::LibraryResolver(0).ResolveText(commandLine);
#endif
        if (found.empty()) return 0;
        path = found;
        return 1;
    }
};

}  // namespace

ILoadPointFileResolver& SystemLoadPointFileResolver() {
    static SurveyLibraryResolver resolver;
    return resolver;
}

// --- TessikEvaluationData ---------------------------------------------------

TessikEvaluationData::TessikEvaluationData(VostrelDatabase* database) : database_(database) {}

TessikEvaluationData::~TessikEvaluationData() = default;

int TessikEvaluationData::Load(int changeEventKey) {
    if (changeEventKey <= 0 || !database_) return 0;
    changeEvent_ = std::make_unique<ChangeEventResultTable>();
    if (!database_->FindChangeEventEntry(changeEventKey, *changeEvent_)) return 1;
    int processKey = changeEvent_->GetProcessEntryKey(0);
    if (processKey <= 0) return 1;  // no known acting process

    actingProcess_ = std::make_unique<ProcessResultTable>();
    if (!database_->FindProcessEntry(processKey, *actingProcess_, 0)) return 0;
    int signatureKey = actingProcess_->GetDigitalSignatureKey(0);
    if (signatureKey <= 0) return 1;  // unsigned process

    actingSignature_ = std::make_unique<DigitalSignatureResultTable>();
    return database_->FindDigitalSignatureEntry(signatureKey, *actingSignature_) ? 1 : 0;
}

int TessikEvaluationData::IsActingProcessPublishers(VostrelUtil::Publisher publisher) const {
    if (!actingProcess_ || !actingSignature_ || actingSignature_->IsEmpty()) return 0;
    VostrelUtil::SignatureChecker* checker =
        VostrelUtil::GetSignatureCheckerInstance().GetChecker();
    if (!checker) return 0;
    return VostrelUtil::GetPublisherTable().IsProcessPublishers(
        publisher, actingSignature_->IsValid(0) == 1, actingProcess_->GetProcessPath(0),
        actingSignature_->GetSignerName(0), *checker);
}

// --- TessikLoadPointEvalData --------------------------------------------------

TessikLoadPointEvalData::TessikLoadPointEvalData(VostrelDatabase* database,
                                                 RatingDatabase* ratingDatabase,
                                                 TRVUtilities::TRVLog* log,
                                                 ILoadPointFileResolver* resolver)
    : TessikEvaluationData(database),
      ratingDatabase_(ratingDatabase),
      log_(log),
      resolver_(resolver ? resolver : &SystemLoadPointFileResolver()) {}

TessikLoadPointEvalData::~TessikLoadPointEvalData() = default;

int TessikLoadPointEvalData::Load(int loadPointKey, int changeEventKey, int currentChange) {
    if (!database_) return 0;
    loadPoint_ = std::make_unique<LoadPointResultTable>();
    if (!database_->FindLoadPointEntry(loadPointKey, *loadPoint_)) return 0;
    // Only the latest change of a load point is evaluated.
    if (currentChange && loadPoint_->GetChangeEventKey(0) != changeEventKey) return 0;

    // A missing process or signature only leaves those members empty.
    TessikEvaluationData::Load(changeEventKey);

    std::wstring command = loadPoint_->GetCommandLine(0);
    int indirectionKey = loadPoint_->GetIndirectionKey(0);
    if (indirectionKey > 0) {
        indirection_ = std::make_unique<IndirectionResultTable>();
        if (!database_->FindIndirectionEntry(indirectionKey, *indirection_)) return 0;
        command = indirection_->GetCommandLine(0);
        if (command.empty()) return 0;
    }

    std::wstring path;
    if (!resolver_->Resolve(loadPoint_->GetLPType(0), command, loadPoint_->GetUserID(0),
                            loadPoint_->GetEntryName(0), path) ||
        path.empty())
        return 0;

    if (!DescribeTarget(path)) return 0;

    if (ratingDatabase_) {
        rating_ = std::make_unique<RatingResultTable>();
        if (!ratingDatabase_->FindRatingEntry(loadPointKey, *rating_)) rating_.reset();
    }
    return 1;
}

int TessikLoadPointEvalData::DescribeTarget(const std::wstring& path) {
    // No shell icons: no test reads them, and the shell would load handlers
    // of the very file under judgement.
    int described = 0;
    auto file = std::make_unique<TRVUtilities::TRVFileInfo>(path, &described, 0);
    if (!described) return 0;
    targetFile_ = std::move(file);

    // Offline, like the check of an acting process: a revocation fetch could
    // hold the evaluation loop for seconds.
    auto signer = std::make_unique<VostrelUtil::SignerInfo>();
    VostrelUtil::VerifiedChain chain;
    VostrelUtil::SignatureCheckerHolder& checker = VostrelUtil::GetSignatureCheckerInstance();
    signatureStatus_ = checker.VerifyFileSignature(path, signer.get(), nullptr, &chain);
    if (signatureStatus_ == VostrelUtil::SIGNATURE_VALID) {
        targetSigner_ = std::move(signer);
        targetChain_ = std::move(chain);
        return 1;
    }
    targetSigner_.reset();
    targetChain_.Reset();
    if (signatureStatus_ != VostrelUtil::SIGNATURE_NOT_SIGNED && log_) {
        log_->Write(L"Gather Sig Data Failure: " + path + L", " +
                    TRVUtilities::IntToTextW(signatureStatus_));
        if (signatureStatus_ == VostrelUtil::SIGNATURE_TRUST_FAILURE) {
            log_->Write(L"Verify Trust Result: " +
                        TRVUtilities::IntToTextW(static_cast<int>(checker.GetLastTrustError())));
        }
    }
    return 1;
}

int TessikLoadPointEvalData::IsTargetPublishers(VostrelUtil::Publisher publisher) const {
    return VostrelUtil::GetPublisherTable().IsFilePublishers(
        publisher, static_cast<VostrelUtil::SignatureStatus>(signatureStatus_), targetChain_);
}
