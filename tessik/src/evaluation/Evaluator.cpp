#include "Evaluator.h"

#include "FileLocation.h"
#include "TRVUtilities/Registry.h"

// --- Restored-entry list ------------------------------------------------------

namespace {

std::wstring RestoredItemPath(const std::wstring& subkeyName) {
    return std::wstring(kRestoredEntryListKey) + L"\\" + subkeyName;
}

}  // namespace

std::wstring FindRestoredEntry(int type, const std::wstring& entryName,
                               const std::wstring& commandLine) {
    TRVUtilities::StringVector items;
    if (!TRVUtilities::EnumRegistrySubkeys(HKEY_LOCAL_MACHINE, kRestoredEntryListKey, items, 0))
        return std::wstring();
    for (const std::wstring& item : items) {
        const std::wstring path = RestoredItemPath(item);
        DWORD itemType = 0;
        if (!TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, path, L"Type", itemType)) continue;
        if (static_cast<int>(itemType) != type) continue;
        std::wstring name, command;
        TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, path, L"Name", name);
        TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, path, L"Command", command);
        if (name == entryName && command == commandLine) return item;
    }
    return std::wstring();
}

int DeleteRestoredEntry(const std::wstring& subkeyName) {
    // An empty name would name the list key itself.
    if (subkeyName.empty() || subkeyName.find(L'\\') != std::wstring::npos) return 0;
    return RegDeleteKeyExW(HKEY_LOCAL_MACHINE, RestoredItemPath(subkeyName).c_str(),
                           KEY_WOW64_64KEY, 0) == ERROR_SUCCESS
               ? 1
               : 0;
}

// --- TessikEvalResult -------------------------------------------------------------

std::wstring TessikEvalResult::GetTagsText() const {
    std::wstring text;
    for (const std::wstring& tag : tags) {
        if (!text.empty()) text += L",";
        text += tag;
    }
    return text;
}

int TessikEvalResult::HasTag(const std::wstring& testName, const std::wstring& value) const {
    return tags.count(testName + L":" + value) ? 1 : 0;
}

// --- Scores -------------------------------------------------------------------------

namespace {

// Files of the Windows folders must also describe themselves and be signed:
// each lack counts as a score of 2.
void AddSystemLocationTerms(const TessikTagSet& tags, int& sum, int& weights) {
    if (!tags.count(L"FILELOC:WINDOWS") && !tags.count(L"FILELOC:SYSTEM") &&
        !tags.count(L"FILELOC:DRIVERS"))
        return;
    if (tags.count(L"FILEMETA:MIN_0")) {
        sum += 2;
        weights += 1;
    }
    if (!tags.count(L"FILESIG:SIG_1")) {
        sum += 2;
        weights += 1;
    }
}

int Combine(const std::vector<TessikTestScore>& scores, bool knockedOut, const TessikTagSet& tags) {
    int sum = 0, weights = 0;
    for (const TessikTestScore& s : scores) {
        if (s.score == 0) continue;
        sum += s.score * s.weight;
        weights += s.weight;
    }
    AddSystemLocationTerms(tags, sum, weights);
    if (knockedOut) return 1;
    // Only a battery without any opinion could leave no weight.
    return weights > 0 ? sum / weights : 1;
}

}  // namespace

int CombineTessikScores(const std::vector<TessikTestScore>& scores, const TessikTagSet& tags) {
    for (const TessikTestScore& s : scores)
        if (s.score == -1) return 1;
    return Combine(scores, false, tags);
}

int RunTessikBattery(const std::vector<TessikTest*>& tests, const TessikLoadPointEvalData& data,
                     TessikTagSet& tags) {
    std::vector<TessikTestScore> scores;
    bool knockedOut = false;
    for (TessikTest* test : tests) {
        const int score = test->Run(data, tags);
        if (score == -1) {
            knockedOut = true;
            break;
        }
        scores.push_back({score, test->GetWeight()});
    }
    return Combine(scores, knockedOut, tags);
}

// --- TessikEvaluator ------------------------------------------------------------------

TessikEvaluator::TessikEvaluator(const TRVUtilities::TRVAppSettings* settings,
                                 VostrelDatabase* database, RatingDatabase* ratingDatabase,
                                 TRVUtilities::TRVLog* log, ILoadPointFileResolver* resolver,
                                 IFileProtectionQuery* fileProtection)
    : settings_(settings),
      database_(database),
      ratingDatabase_(ratingDatabase),
      log_(log),
      resolver_(resolver),
      fileProtection_(fileProtection ? fileProtection : &SystemFileProtection()),
      factory_(std::make_unique<TessikTestFactory>(settings)),
      zprTest_(std::make_unique<ZPRTest>()),
      typeTest_(std::make_unique<LoadPointTypeTest>()) {
    tests_ = {zprTest_.get(),
              typeTest_.get(),
              factory_->GetDoppelgangerTest(),
              factory_->GetMetaTest(),
              factory_->GetADSTest(),
              factory_->GetHiddenExtensionTest(),
              factory_->GetLocationTest(),
              factory_->GetDigitalSigTest()};
}

TessikEvaluator::~TessikEvaluator() = default;

int TessikEvaluator::Evaluate(int loadPointKey, int changeEventKey, TessikEvalResult& result) {
    TessikLoadPointEvalData data(database_, ratingDatabase_, log_, resolver_);
    if (!data.Load(loadPointKey, changeEventKey, 1)) return 0;

    TessikEvalResult filled;
    const LoadPointResultTable& loadPoint = *data.GetLoadPoint();
    const int type = loadPoint.GetLPType(0);
    const std::wstring entryName = loadPoint.GetEntryName(0);

    // Approval needs a signed author: an unsigned program cannot use an item
    // of the restored-entry list, which then stays for a later change.
    if (data.GetActingSignature() && !data.GetActingSignature()->IsEmpty()) {
        const std::wstring item = FindRestoredEntry(type, entryName, loadPoint.GetCommandLine(0));
        if (item.empty()) {
            // The maker by certificate, never by the signer's name text.
            filled.approved = data.IsActingProcessPublishers(VostrelUtil::PUBLISHER_MAKER) ? 1 : 0;
        } else {
            filled.approved = 1;
            DeleteRestoredEntry(item);
        }
    }

    filled.loadPointKey = loadPointKey;
    filled.changeEventKey = changeEventKey;
    filled.loadPointType = type;
    filled.entryName = entryName;
    if (const RatingResultTable* rating = data.GetRating()) {
        filled.zprRating = rating->GetRating(0);
        filled.vResult = rating->GetVResult(0);
    }

    if (data.GetTargetFile() && fileProtection_->IsFileProtected(data.GetTargetFile()->GetPath()))
        filled.systemFileProtected = 1;

    filled.score = RunTessikBattery(tests_, data, filled.tags);
    result = std::move(filled);
    return 1;
}
