#pragma once
// Everything the evaluation tests look at for one changed load point,
// gathered before any test runs: the change event, the process that made it
// (with its stored signature row), the load point and its indirection row,
// the program file the entry starts (described and verified now), and the
// load point's rating row. The object only reads the databases.

#include <memory>
#include <string>

#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Log.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/Publishers.h"

// Which file a load point starts. The real side is the survey library's
// resolver; tests may put their own in.
class ILoadPointFileResolver {
public:
    virtual ~ILoadPointFileResolver() = default;
    // 1 with path set when a file can be derived; 0 (path untouched) otherwise.
    virtual int Resolve(int type, const std::wstring& commandLine, const std::wstring& userId,
                        const std::wstring& entryName, std::wstring& path) = 0;
};
// The process-wide real resolver.
ILoadPointFileResolver& SystemLoadPointFileResolver();

class TessikEvaluationData {
public:
    explicit TessikEvaluationData(VostrelDatabase* database);
    virtual ~TessikEvaluationData();
    TessikEvaluationData(const TessikEvaluationData&) = delete;
    TessikEvaluationData& operator=(const TessikEvaluationData&) = delete;

    // The change event, its acting process and that process's signature row.
    // 0 for a key at or below 0, for a process key without its row, and for a
    // signature key without its row; 1 otherwise (also without a process).
    int Load(int changeEventKey);

    VostrelDatabase* GetDatabase() const { return database_; }
    const ChangeEventResultTable* GetChangeEvent() const { return changeEvent_.get(); }
    const ProcessResultTable* GetActingProcess() const { return actingProcess_.get(); }
    const DigitalSignatureResultTable* GetActingSignature() const { return actingSignature_.get(); }
    // The acting process is the publisher's: its signature row is valid, its
    // image (PROCESS_PATH), verified now, is the publisher's and was signed by
    // the row's signer. Without a process or signature row: 0.
    int IsActingProcessPublishers(VostrelUtil::Publisher publisher) const;

protected:
    VostrelDatabase* database_;
    std::unique_ptr<ChangeEventResultTable> changeEvent_;
    std::unique_ptr<ProcessResultTable> actingProcess_;
    std::unique_ptr<DigitalSignatureResultTable> actingSignature_;
};

class TessikLoadPointEvalData : public TessikEvaluationData {
public:
    // log: the service log (may be null); resolver: null for the real one.
    TessikLoadPointEvalData(VostrelDatabase* database, RatingDatabase* ratingDatabase,
                            TRVUtilities::TRVLog* log = nullptr,
                            ILoadPointFileResolver* resolver = nullptr);
    ~TessikLoadPointEvalData() override;

    // 1 when the object is ready for the tests: the load point's row, its
    // command (through the indirection row when it has one) resolved to a
    // file that could be described. With currentChange set, a load point
    // changed again since the event is not loaded. Members made before a
    // failure stay with the object.
    int Load(int loadPointKey, int changeEventKey, int currentChange);

    // Describes the program file and verifies its signature (offline, no
    // shell icons): steps of Load, also for callers that have a path only.
    // 0 when the file cannot be described.
    int DescribeTarget(const std::wstring& path);

    const LoadPointResultTable* GetLoadPoint() const { return loadPoint_.get(); }
    const IndirectionResultTable* GetIndirection() const { return indirection_.get(); }
    const TRVUtilities::TRVFileInfo* GetTargetFile() const { return targetFile_.get(); }
    // Present exactly when the signature status is 2 (valid).
    const VostrelUtil::SignerInfo* GetTargetSigner() const { return targetSigner_.get(); }
    const RatingResultTable* GetRating() const { return rating_.get(); }
    int GetSignatureStatus() const { return signatureStatus_; }
    RatingDatabase* GetRatingDatabase() const { return ratingDatabase_; }
    // The chain the target's verification accepted (empty unless valid).
    const VostrelUtil::VerifiedChain& GetTargetChain() const { return targetChain_; }
    // The target file is the publisher's, by certificate (process-wide table).
    int IsTargetPublishers(VostrelUtil::Publisher publisher) const;

private:
    std::unique_ptr<LoadPointResultTable> loadPoint_;
    std::unique_ptr<IndirectionResultTable> indirection_;
    std::unique_ptr<TRVUtilities::TRVFileInfo> targetFile_;
    std::unique_ptr<VostrelUtil::SignerInfo> targetSigner_;
    std::unique_ptr<RatingResultTable> rating_;
    int signatureStatus_ = 0;
    RatingDatabase* ratingDatabase_;
    VostrelUtil::VerifiedChain targetChain_;
    TRVUtilities::TRVLog* log_;
    ILoadPointFileResolver* resolver_;
};
