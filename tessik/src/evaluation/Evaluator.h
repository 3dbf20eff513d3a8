#pragma once
// The evaluator: one load-point change in, one score from 1 (bad) to 10
// (good) out. It gathers the evaluation data, decides whether the change was
// approved in advance (the entry was just put back from quarantine, or the
// maker's own program made it), notes Windows file protection of the target
// and runs the battery of eight tests.
//
// The restored-entry list is the registry list through which the protection
// library tells the service which entries it has put back; the evaluator
// uses an item once and deletes it.

#include <memory>
#include <string>
#include <vector>

#include "EvaluationData.h"
#include "EvaluationTests.h"
#include "FileProtection.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Log.h"

// HKEY_LOCAL_MACHINE (64-bit view).
constexpr const wchar_t* kRestoredEntryListKey =
    L"SOFTWARE\\Kelmar Verozaru\\Vostrel\\{3B4D7290-2304-4f7e-855B-818CD595A47F}";

// The subkey name of the first item of that type, entry name and command
// line (exact, letter case included), or an empty text.
std::wstring FindRestoredEntry(int type, const std::wstring& entryName,
                               const std::wstring& commandLine);
// 1 when the item's key was deleted. A name that is empty or holds a
// separator is no item of the list and deletes nothing.
int DeleteRestoredEntry(const std::wstring& subkeyName);

struct TessikEvalResult {
    int score = 0;
    int zprRating = 0;  // 0 without a Ratings row
    int loadPointKey = 0;
    int changeEventKey = 0;
    std::wstring entryName;
    std::wstring vResult;
    int loadPointType = 0;
    int approved = 0;
    int systemFileProtected = 0;
    TessikTagSet tags;

    // The tags joined with "," in set order, no blanks.
    std::wstring GetTagsText() const;
    // 1 when the set holds testName + ":" + value.
    int HasTag(const std::wstring& testName, const std::wstring& value) const;
};

// Runs the battery in order and combines the scores: a -1 stops it (score 1);
// a 0 does not count; the rest count with the test's weight; files of the
// Windows, system and drivers folders get the system-location terms.
int RunTessikBattery(const std::vector<TessikTest*>& tests, const TessikLoadPointEvalData& data,
                     TessikTagSet& tags);
// The combination alone, on scores already known (the battery's second half).
struct TessikTestScore {
    int score;
    int weight;
};
int CombineTessikScores(const std::vector<TessikTestScore>& scores, const TessikTagSet& tags);

class TessikEvaluator {
public:
    // log, resolver and fileProtection may be null (the service log is then
    // not written; the system's resolver and file protection are used).
    TessikEvaluator(const TRVUtilities::TRVAppSettings* settings, VostrelDatabase* database,
                    RatingDatabase* ratingDatabase, TRVUtilities::TRVLog* log = nullptr,
                    ILoadPointFileResolver* resolver = nullptr,
                    IFileProtectionQuery* fileProtection = nullptr);
    virtual ~TessikEvaluator();
    TessikEvaluator(const TessikEvaluator&) = delete;
    TessikEvaluator& operator=(const TessikEvaluator&) = delete;

    // 1 with result filled; 0 (result untouched) when the load point could
    // not be evaluated.
    virtual int Evaluate(int loadPointKey, int changeEventKey, TessikEvalResult& result);

    // The battery in run order (not owning).
    const std::vector<TessikTest*>& GetTests() const { return tests_; }

private:
    const TRVUtilities::TRVAppSettings* settings_;
    VostrelDatabase* database_;
    RatingDatabase* ratingDatabase_;
    TRVUtilities::TRVLog* log_;
    ILoadPointFileResolver* resolver_;
    IFileProtectionQuery* fileProtection_;
    std::unique_ptr<TessikTestFactory> factory_;
    std::unique_ptr<ZPRTest> zprTest_;
    std::unique_ptr<LoadPointTypeTest> typeTest_;
    std::vector<TessikTest*> tests_;
};
