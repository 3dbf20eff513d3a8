#include "process/ProcessPages.h"

#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ResultTables.h"
#include "VostrelUtil/FileHashes.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "process/WebLookups.h"

namespace {

// The source of each key of the list: version strings 3 to 9 of the file.
constexpr int kFirstListedVersionString = TRVUtilities::kComments;

// A text the survey library allocates and frees on its own heap.
struct LibraryString {
    LibraryString() : text(VostrelUtil::AllocString()) {}
    ~LibraryString() { VostrelUtil::DeallocString(text); }
    LibraryString(const LibraryString&) = delete;
    LibraryString& operator=(const LibraryString&) = delete;
    std::wstring* text;
};

SignerRow RowOf(const VostrelUtil::SignerInfo& signer) {
    return {signer.GetName(), signer.GetEMail(), signer.GetSigningTime()};
}

}  // namespace

std::wstring ShownFileName(const std::wstring& fileName) {
    static const std::wstring kQuarantineSuffix = L".vtg";
    if (fileName.size() >= kQuarantineSuffix.size() &&
        fileName.compare(fileName.size() - kQuarantineSuffix.size(), kQuarantineSuffix.size(),
                         kQuarantineSuffix) == 0)
        return fileName.substr(0, fileName.size() - kQuarantineSuffix.size());
    return fileName;
}

FilePageContent FilePageFromFile(const TRVUtilities::TRVFileInfo& info, const std::wstring& md5) {
    FilePageContent page;
    page.filled = true;
    page.name = ShownFileName(info.GetFileName());
    page.searchUrl = BuildWebSearchUrl(page.name, md5);
    page.reportUrl = BuildFileReportUrl(page.name);
    page.location = info.GetPath();
    page.size = info.GetSizeText();
    page.created = info.GetCreationTime();
    page.modified = info.GetLastWriteTime();
    page.accessed = info.GetLastAccessTime();
    if (info.HasVersionInfo()) {
        page.fileVersion = info.GetVersionString(TRVUtilities::kFileVersion);
        page.description = info.GetVersionString(TRVUtilities::kFileDescription);
        page.copyright = info.GetVersionString(TRVUtilities::kLegalCopyright);
        page.hasVersionKeys = true;
        for (int i = 0; i < kVersionKeyCount; ++i)
            page.keyValues[static_cast<size_t>(i)] = info.GetVersionString(kFirstListedVersionString + i);
    }
    return page;
}

FilePageContent FilePageFromRecord(const ProcessResultTable& process) {
    FilePageContent page;
    if (process.GetRowCount() == 0) return page;
    page.filled = true;
    page.name = process.GetProcessFileName(0);
    page.searchUrl = BuildWebSearchUrl(page.name, std::wstring());
    page.reportUrl = BuildFileReportUrl(page.name);
    page.location = process.GetProcessPath(0);
    page.size = process.GetFileSize(0);
    page.created = process.GetFileCreated(0);
    page.modified = process.GetFileModified(0);
    page.accessed = process.GetFileAccessed(0);
    page.fileVersion = process.GetVersion(0);
    page.description = process.GetDescription(0);
    page.copyright = process.GetCopyright(0);
    // The stored row always has its key columns, empty or not.
    page.hasVersionKeys = true;
    page.keyValues = {process.GetComments(0),         process.GetCompanyName(0),
                      process.GetInternalName(0),     process.GetLegalTrademarks(0),
                      process.GetOriginalFileName(0), process.GetProductName(0),
                      process.GetProductVersion(0)};
    return page;
}

SignaturePageContent SignaturePageFromVerification(int status, const VostrelUtil::SignerInfo& signer,
                                                   const VostrelUtil::SignerList& counterSigners) {
    SignaturePageContent page;
    if (status < VostrelUtil::SIGNATURE_VALID || status > VostrelUtil::SIGNATURE_CATALOG_UNAVAILABLE)
        return page;
    page.hasData = true;
    page.valid = status == VostrelUtil::SIGNATURE_VALID;
    page.signer = RowOf(signer);
    for (const VostrelUtil::SignerInfo& counter : counterSigners)
        page.counterSigners.push_back(RowOf(counter));
    return page;
}

SignaturePageContent SignaturePageFromRecords(const DigitalSignatureResultTable& signature,
                                              const DigitalSignatureResultTable& counterSignature) {
    SignaturePageContent page;
    if (signature.GetRowCount() == 0) return page;
    page.hasData = true;
    page.valid = signature.IsValid(0) != 0;
    page.signer = {signature.GetSignerName(0), signature.GetSignerEmail(0), signature.GetSignedTime(0)};
    if (counterSignature.GetRowCount() > 0) {
        page.counterSigners.push_back({counterSignature.GetSignerName(0),
                                       counterSignature.GetSignerEmail(0),
                                       counterSignature.GetSignedTime(0)});
    }
    return page;
}

DownloadPageContent DownloadPageFromFile(const std::wstring& path) {
    DownloadPageContent page;
    LibraryString source, user, time;
    if (!source.text || !user.text || !time.text) return page;
    if (!VostrelUtil::GetVostrelTrackerData(path, source.text, user.text, time.text)) return page;
    page.hasData = true;
    page.source = *source.text;
    page.user = *user.text;
    page.downloadTime = *time.text;
    return page;
}

DownloadPageContent DownloadPageFromRecord(const ProcessResultTable& process) {
    DownloadPageContent page;
    if (process.GetRowCount() == 0) return page;
    std::wstring source, user, time;
    if (!VostrelUtil::ParseDownloadData(process.GetDownloadData(0), &source, &user, &time)) return page;
    page.hasData = true;
    page.source = source;
    page.user = user;
    page.downloadTime = time;
    return page;
}

ProcessFileFacts ReadProcessFileFacts(const std::wstring& path, VostrelUtil::ITrustVerifier* trust) {
    ProcessFileFacts facts;
    auto info = std::make_unique<TRVUtilities::TRVFileInfo>();
    if (info->Fill(path, 1)) {
        // A file held open by another program shows everything but the digest.
        VostrelUtil::FileHashSet hashes;
        hashes.AddHashKind(VostrelUtil::HASH_KIND_MD5);
        std::wstring md5;
        if (hashes.ComputeHashes(info->GetPath()))
            md5 = TRVUtilities::Utf8ToWide(hashes.GetHashText(VostrelUtil::HASH_KIND_MD5));
        facts.file = FilePageFromFile(*info, md5);
        facts.info = std::move(info);
    }
    // A checker of this read's own: the program's shared one belongs to the
    // window's thread.
    VostrelUtil::SignatureChecker checker;
    if (trust) checker.SetTrustVerifier(trust);
    VostrelUtil::SignerInfo signer;
    VostrelUtil::SignerList counterSigners;
    int status = checker.VerifyFile(path, &signer, &counterSigners);
    facts.signature = SignaturePageFromVerification(status, signer, counterSigners);
    facts.download = DownloadPageFromFile(path);
    return facts;
}
