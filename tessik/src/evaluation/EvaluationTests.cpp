#include "EvaluationTests.h"

#include <vector>

#include "FileLocation.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"

using VostrelUtil::PUBLISHER_MAKER;
using VostrelUtil::PUBLISHER_VENDOR;

// --- ZPRTest -----------------------------------------------------------------

int ZPRTest::Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) {
    const RatingResultTable* rating = data.GetRating();
    if (!rating) return 0;
    switch (rating->GetRating(0)) {
        case 1:  // safe
            AddTag(tags, L"G");
            return 10;
        case 2:  // undetermined
            AddTag(tags, L"U");
            return 0;
        case 3:  // suspicious
            AddTag(tags, L"S");
            return 2;
        case 4:  // malicious
            AddTag(tags, L"B");
            return -1;
        default:
            return 0;
    }
}

// --- LoadPointTypeTest ---------------------------------------------------------

int LoadPointTypeTest::Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) {
    const LoadPointResultTable* loadPoint = data.GetLoadPoint();
    if (!loadPoint) return 0;
    return Score(loadPoint->GetLPType(0), tags);
}

int LoadPointTypeTest::Score(int type, TessikTagSet& tags) const {
    switch (type) {
        case LP_USER_RUN:
        case LP_USER_RUN_ONCE:
        case LP_USER_WINLOGON_SHELL:
        case LP_USER_IE_EXTENSION:
            AddTag(tags, L"USER");
            return 3;
        case LP_POLICY_RUN:
        case LP_USER_POLICY_RUN:
        case LP_USER_WINDOWS_LOAD:
        case LP_POLICY_RUN_WOW64:
            AddTag(tags, L"UNCOMM");
            return 2;
        case LP_DRIVER:
            AddTag(tags, L"DRV");
            return 7;
        case LP_NAMESPACE_PROVIDER_WOW64:
        case LP_LAYERED_PROVIDER_WOW64:
            AddTag(tags, L"SRV_PROV");
            return 7;
        default:
            return 0;
    }
}

// --- FileDoppelgangerTest --------------------------------------------------------

FileDoppelgangerTest::FileDoppelgangerTest()
    : TessikTest(L"DOPPEL", 1),
      systemProcessNames_{L"explorer.exe", L"services.exe", L"lsass.exe", L"svchost.exe",
                          L"winlogon.exe"} {}

int FileDoppelgangerTest::Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) {
    const TRVUtilities::TRVFileInfo* file = data.GetTargetFile();
    if (!file || !systemProcessNames_.count(file->GetFileName())) return 0;
    if (data.GetTargetSigner()) {
        // The vendor by certificate: a signer name merely containing the
        // vendor's word proves nothing.
        if (data.IsTargetPublishers(PUBLISHER_VENDOR)) return 0;
        AddTag(tags, L"WRONG_SIG");
        return -1;
    }
    int status = data.GetSignatureStatus();
    if (status == VostrelUtil::SIGNATURE_TRUST_FAILURE ||
        status == VostrelUtil::SIGNATURE_CATALOG_UNAVAILABLE)
        return 0;
    AddTag(tags, L"FAIL");
    return -1;
}

// --- FileMetaTest --------------------------------------------------------------

int FileMetaTest::Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) {
    const TRVUtilities::TRVFileInfo* file = data.GetTargetFile();
    if (!file) return 0;
    return Score(file->HasVersionInfo(), file->GetVersionString(TRVUtilities::kFileVersion),
                 file->GetVersionString(TRVUtilities::kFileDescription),
                 file->GetVersionString(TRVUtilities::kLegalCopyright),
                 file->GetVersionString(TRVUtilities::kCompanyName), tags);
}

int FileMetaTest::Score(int hasVersionInfo, const std::wstring& fileVersion,
                        const std::wstring& description, const std::wstring& copyright,
                        const std::wstring& company, TessikTagSet& tags) const {
    int count = 2;
    if (!hasVersionInfo) {
        AddTag(tags, L"NONE");
    } else {
        struct Check {
            bool passed;
            const wchar_t* failTag;
        } checks[] = {
            {IsVersionText(fileVersion) != 0, L"FAIL_VERSION"},
            {IsCopyrightText(copyright, company) != 0, L"FAIL_COPYRIGHT"},
            {!description.empty(), L"FAIL_DESC"},
            {!company.empty(), L"FAIL_COMPANY"},
        };
        for (const Check& check : checks) {
            if (check.passed) {
                ++count;
            } else {
                AddTag(tags, check.failTag);
            }
        }
    }
    AddTag(tags, count > 4 ? L"MIN_1" : L"MIN_0");
    return count;
}

int FileMetaTest::IsVersionText(const std::wstring& fileVersion) {
    std::vector<std::wstring> parts;
    TRVUtilities::SplitString(fileVersion, L"., ", parts);
    int run = 0;
    for (const std::wstring& raw : parts) {
        std::wstring part = TRVUtilities::TrimW(raw);
        if (part.empty()) continue;  // empty parts do not break the row
        if (!TRVUtilities::IsDecimalNumber(part)) {
            run = 0;
            continue;
        }
        if (++run >= 2) return 1;
    }
    return 0;
}

int FileMetaTest::IsCopyrightText(const std::wstring& copyright, const std::wstring& company) {
    if (copyright.empty()) return 0;
    std::wstring text = TRVUtilities::ToLowerW(copyright);
    for (const wchar_t* word : {L"copyright", L"(c)", L"\u00a9", L"all rights reserved"}) {
        if (text.find(word) != std::wstring::npos) return 1;
    }
    // An empty company name is contained in every text.
    return text.find(TRVUtilities::ToLowerW(company)) != std::wstring::npos ? 1 : 0;
}

// --- FileADSTest -----------------------------------------------------------------

int FileADSTest::Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) {
    const TRVUtilities::TRVFileInfo* file = data.GetTargetFile();
    return file ? Score(file->GetFileName(), tags) : 0;
}

int FileADSTest::Score(const std::wstring& fileName, TessikTagSet& tags) const {
    if (fileName.find(L':') == std::wstring::npos) return 0;
    AddTag(tags, L"FAIL");
    return -1;
}

// --- FileHiddenExtensionTest -------------------------------------------------------

int FileHiddenExtensionTest::Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) {
    const TRVUtilities::TRVFileInfo* file = data.GetTargetFile();
    return file ? Score(file->GetFileName(), tags) : 0;
}

int FileHiddenExtensionTest::Score(const std::wstring& fileName, TessikTagSet& tags) const {
    size_t last = fileName.rfind(L'.');
    if (last == std::wstring::npos || last == 0) return 0;
    size_t inner = fileName.rfind(L'.', last - 1);
    if (inner == std::wstring::npos) return 0;
    std::wstring extension = fileName.substr(inner + 1, last - inner - 1);
    if (!documentExtensions_ || !documentExtensions_->count(extension)) return 0;
    AddTag(tags, L"FAIL");
    return -1;
}

// --- FileDigitalSigTest ------------------------------------------------------------

int FileDigitalSigTest::Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) {
    if (!data.GetTargetSigner()) return 0;
    AddTag(tags, L"SIG_1");
    // Publishers by certificate, never by the signer's name text.
    if (data.IsTargetPublishers(PUBLISHER_VENDOR)) {
        AddTag(tags, L"SIG_MS");
        return 10;
    }
    if (data.IsTargetPublishers(PUBLISHER_MAKER)) {
        AddTag(tags, L"SIG_KELMAR");
        return 10;
    }
    return 8;
}

// --- TessikTestFactory ---------------------------------------------------------------

TessikTestFactory::TessikTestFactory(const TRVUtilities::TRVAppSettings* settings)
    : settings_(settings), documentExtensions_{L"jpg", L"jpeg", L"bmp",  L"png",  L"gif",
                                               L"avi", L"wmv",  L"mpeg", L"mpg",  L"txt",
                                               L"doc", L"html", L"pdf",  L"rtf",  L"xml",
                                               L"xl",  L"xls",  L"xlsb", L"xlsx", L"xlw"} {}

TessikTestFactory::~TessikTestFactory() = default;

FileDoppelgangerTest* TessikTestFactory::GetDoppelgangerTest() {
    if (!doppelganger_) doppelganger_ = std::make_unique<FileDoppelgangerTest>();
    return doppelganger_.get();
}
FileMetaTest* TessikTestFactory::GetMetaTest() {
    if (!meta_) meta_ = std::make_unique<FileMetaTest>();
    return meta_.get();
}
FileADSTest* TessikTestFactory::GetADSTest() {
    if (!ads_) ads_ = std::make_unique<FileADSTest>();
    return ads_.get();
}
FileHiddenExtensionTest* TessikTestFactory::GetHiddenExtensionTest() {
    if (!hiddenExtension_)
        hiddenExtension_ = std::make_unique<FileHiddenExtensionTest>(&documentExtensions_);
    return hiddenExtension_.get();
}
FileLocationTest* TessikTestFactory::GetLocationTest() {
    if (!location_) location_ = std::make_unique<FileLocationTest>();
    return location_.get();
}
FileDigitalSigTest* TessikTestFactory::GetDigitalSigTest() {
    if (!digitalSig_) digitalSig_ = std::make_unique<FileDigitalSigTest>();
    return digitalSig_.get();
}
