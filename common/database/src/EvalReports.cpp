// EvalReport: the protection service's evaluation of each load point.

#include "VostrelDatabase/VostrelDatabase.h"

int VostrelDatabase::AddEvalReportEntry(int loadPointKey, int changeEventKey, int evalResult,
                                        int zprRating, const std::wstring& tags) {
    return Insert("AddEvalReportEntry",
                  "INSERT INTO EvalReport (KEY, LP_KEY, CHANGE_EVENT_KEY, EVAL_RESULT, "
                  "ZPR_RATING, EVAL_TAGS, VRESULT) VALUES (NULL, ?, ?, ?, ?, ?, NULL)",
                  {loadPointKey, changeEventKey, evalResult, zprRating, tags});
}

// By load point: every report of that load point changes, not only the newest.
int VostrelDatabase::UpdateEvalReportEntry(int loadPointKey, int changeEventKey, int evalResult,
                                           int zprRating, const std::wstring& tags) {
    return Execute("UpdateEvalReportEntry",
                   "UPDATE EvalReport SET CHANGE_EVENT_KEY = ?,EVAL_RESULT = ?,ZPR_RATING = ?,"
                   "EVAL_TAGS = ? WHERE LP_KEY = ?",
                   {changeEventKey, evalResult, zprRating, tags, loadPointKey});
}

int VostrelDatabase::UpdateEvalReportVResult(int loadPointKey, const std::wstring& verdict) {
    return Execute("UpdateEvalReportVResult", "UPDATE EvalReport SET VRESULT = ? WHERE LP_KEY = ?",
                   {verdict, loadPointKey});
}

int VostrelDatabase::RequestEvalReportEntries(EvalReportResultTable& table) {
    return Query("RequestEvalReportEntries", "SELECT * FROM EvalReport", {}, table);
}

int VostrelDatabase::FindEvalReportEntry(int key, EvalReportResultTable& table) {
    return QueryRow("FindEvalReportEntry", "SELECT * FROM EvalReport WHERE KEY = ?", {key}, table);
}

int VostrelDatabase::FindEvalReportEntryWithLoadPointKey(int loadPointKey,
                                                         EvalReportResultTable& table, int newest) {
    if (newest != 0) {
        return Query("FindEvalReportEntryWithLoadPointKey",
                     "SELECT * FROM EvalReport WHERE LP_KEY = ? ORDER BY KEY DESC LIMIT 1",
                     {loadPointKey}, table);
    }
    return Query("FindEvalReportEntryWithLoadPointKey", "SELECT * FROM EvalReport WHERE LP_KEY = ?",
                 {loadPointKey}, table);
}
