// File data records from disk and from the rows stored with a process.

#include "VostrelUtil/FileData.h"

#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileHashes.h"

// ---- The interfaces: nothing to construct or copy ------------------------------

FileMetaData::FileMetaData() = default;
FileMetaData::FileMetaData(const FileMetaData&) {}
FileMetaData& FileMetaData::operator=(const FileMetaData&) {
    return *this;
}
FileMetaData::~FileMetaData() = default;

FileDigitalSigData::FileDigitalSigData() = default;
FileDigitalSigData::FileDigitalSigData(const FileDigitalSigData&) {}
FileDigitalSigData& FileDigitalSigData::operator=(const FileDigitalSigData&) {
    return *this;
}
FileDigitalSigData::~FileDigitalSigData() = default;

FileData::FileData() = default;
FileData::FileData(const FileData&) {}
FileData& FileData::operator=(const FileData&) {
    return *this;
}
FileData::~FileData() = default;

// ---- From disk -------------------------------------------------------------------

FileInfoMetaData::FileInfoMetaData(const TRVUtilities::TRVFileInfo* fileInfo)
    : fileInfo_(fileInfo) {}
FileInfoMetaData::~FileInfoMetaData() = default;

const std::wstring& FileInfoMetaData::Version(int index) const {
    return fileInfo_->GetVersionString(index);
}
const std::wstring& FileInfoMetaData::GetFileVersion() const {
    return Version(TRVUtilities::kFileVersion);
}
const std::wstring& FileInfoMetaData::GetDescription() const {
    return Version(TRVUtilities::kFileDescription);
}
const std::wstring& FileInfoMetaData::GetCopyright() const {
    return Version(TRVUtilities::kLegalCopyright);
}
const std::wstring& FileInfoMetaData::GetComments() const {
    return Version(TRVUtilities::kComments);
}
const std::wstring& FileInfoMetaData::GetCompanyName() const {
    return Version(TRVUtilities::kCompanyName);
}
const std::wstring& FileInfoMetaData::GetInternalName() const {
    return Version(TRVUtilities::kInternalName);
}
const std::wstring& FileInfoMetaData::GetLegalTrademarks() const {
    return Version(TRVUtilities::kLegalTrademarks);
}
const std::wstring& FileInfoMetaData::GetOriginalFilename() const {
    return Version(TRVUtilities::kOriginalFilename);
}
const std::wstring& FileInfoMetaData::GetProductName() const {
    return Version(TRVUtilities::kProductName);
}
const std::wstring& FileInfoMetaData::GetProductVersion() const {
    return Version(TRVUtilities::kProductVersion);
}

FileInfoDigitalSigData::FileInfoDigitalSigData(const VostrelUtil::SignerInfo* signer)
    : signer_(signer) {}
FileInfoDigitalSigData::~FileInfoDigitalSigData() = default;

FileInfoData::FileInfoData() = default;

FileInfoData::~FileInfoData() {
    // The parts refer to the file information and the signer records.
    signature_.reset();
    counterSignature_.reset();
    metaData_.reset();
    fileInfo_.reset();
}

void FileInfoData::Reset() {
    signature_.reset();
    counterSignature_.reset();
    metaData_.reset();
    fileInfo_.reset();
    signer_ = VostrelUtil::SignerInfo();
    counterSigners_.clear();
    path_.clear();
    size_.clear();
    md5_.clear();
    sha1_.clear();
    sha256_.clear();
}

const std::wstring& FileInfoData::GetName() const {
    return fileInfo_ ? fileInfo_->GetFileName() : empty_;
}
const std::wstring& FileInfoData::GetCreated() const {
    return fileInfo_ ? fileInfo_->GetCreationTime() : empty_;
}
const std::wstring& FileInfoData::GetModified() const {
    return fileInfo_ ? fileInfo_->GetLastWriteTime() : empty_;
}
const std::wstring& FileInfoData::GetAccessed() const {
    return fileInfo_ ? fileInfo_->GetLastAccessTime() : empty_;
}

int FileInfoData::Load(const std::wstring& path) {
    // A record describes one file: a second Load starts from nothing.
    Reset();
    path_ = path;

    int described = 0;
    auto fileInfo = std::make_unique<TRVUtilities::TRVFileInfo>(path, described, 1);
    if (!described) return 0;
    fileInfo_ = std::move(fileInfo);
    size_ = fileInfo_->GetSizeText();

    // All three digests in one read of the file.
    VostrelUtil::FileHashSet hashes;
    hashes.AddHashKind(VostrelUtil::HASH_KIND_MD5);
    hashes.AddHashKind(VostrelUtil::HASH_KIND_SHA1);
    hashes.AddHashKind(VostrelUtil::HASH_KIND_SHA256);
    if (hashes.ComputeHashes(path)) {
        md5_ = TRVUtilities::Utf8ToWide(hashes.GetHashText(VostrelUtil::HASH_KIND_MD5));
        sha1_ = TRVUtilities::Utf8ToWide(hashes.GetHashText(VostrelUtil::HASH_KIND_SHA1));
        sha256_ = TRVUtilities::Utf8ToWide(hashes.GetHashText(VostrelUtil::HASH_KIND_SHA256));
    }

    // A signer is named only for a valid signature: an expired, revoked or
    // tampered one names nobody the report could trust.
    VostrelUtil::SignatureChecker checker;
    if (checker.VerifyFile(path, &signer_, &counterSigners_) == VostrelUtil::SIGNATURE_VALID) {
        signature_ = std::make_unique<FileInfoDigitalSigData>(&signer_);
        if (!counterSigners_.empty()) {
            counterSignature_ = std::make_unique<FileInfoDigitalSigData>(&counterSigners_.front());
        }
    }

    if (fileInfo_->HasVersionInfo()) {
        metaData_ = std::make_unique<FileInfoMetaData>(fileInfo_.get());
    }
    return 1;
}

// ---- From the database -------------------------------------------------------------

FileDatabaseMetaData::FileDatabaseMetaData(const ProcessResultTable* table) : table_(table) {
    strings_[0] = table_->GetVersion(0);
    strings_[1] = table_->GetDescription(0);
    strings_[2] = table_->GetCopyright(0);
    strings_[3] = table_->GetComments(0);
    strings_[4] = table_->GetCompanyName(0);
    strings_[5] = table_->GetInternalName(0);
    strings_[6] = table_->GetLegalTrademarks(0);
    strings_[7] = table_->GetOriginalFileName(0);
    strings_[8] = table_->GetProductName(0);
    strings_[9] = table_->GetProductVersion(0);
}
FileDatabaseMetaData::~FileDatabaseMetaData() = default;

int FileDatabaseMetaData::IsEmpty() const {
    for (const std::wstring& text : strings_) {
        if (!text.empty()) return 0;
    }
    return 1;
}

FileDatabaseDigitalSigData::FileDatabaseDigitalSigData(const DigitalSignatureResultTable* table)
    : table_(table),
      name_(table->GetSignerName(0)),
      email_(table->GetSignerEmail(0)),
      signingTime_(table->GetSignedTime(0)) {}
FileDatabaseDigitalSigData::~FileDatabaseDigitalSigData() = default;

FileDatabaseData::FileDatabaseData(VostrelDatabase* database, int processKey) {
    if (!database) return;
    process_ = std::make_unique<ProcessResultTable>();
    if (!database->FindProcessEntry(processKey, *process_, 0)) return;

    path_ = process_->GetProcessPath(0);
    name_ = process_->GetProcessFileName(0);
    size_ = process_->GetFileSize(0);
    created_ = process_->GetFileCreated(0);
    modified_ = process_->GetFileModified(0);
    accessed_ = process_->GetFileAccessed(0);

    metaData_ = std::make_unique<FileDatabaseMetaData>(process_.get());
    if (metaData_->IsEmpty()) metaData_.reset();

    const int signerKey = process_->GetDigitalSignatureKey(0);
    if (signerKey <= 0) return;
    signerTable_ = std::make_unique<DigitalSignatureResultTable>();
    counterSignerTable_ = std::make_unique<DigitalSignatureResultTable>();
    // A signer row that is gone still says the process was signed: the
    // signature is there, with empty texts.
    database->FindDigitalSignatureEntry(signerKey, *signerTable_);
    signature_ = std::make_unique<FileDatabaseDigitalSigData>(signerTable_.get());
    const int counterKey = signerTable_->GetCounterSignerKey(0);
    if (counterKey > 0) {
        database->FindDigitalSignatureEntry(counterKey, *counterSignerTable_);
        counterSignature_ = std::make_unique<FileDatabaseDigitalSigData>(counterSignerTable_.get());
    }
}

FileDatabaseData::~FileDatabaseData() {
    // The parts refer to the tables.
    signature_.reset();
    counterSignature_.reset();
    metaData_.reset();
    signerTable_.reset();
    counterSignerTable_.reset();
    process_.reset();
}
