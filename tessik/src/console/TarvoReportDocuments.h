#pragma once
// The report documents the protection service sends the management console:
// load-point census, quarantine census, quarantine report and evaluation
// reports. Pure builders over the rows the caller read; texts from the
// registry and from files are cleaned of what XML forbids. Every document
// has the declaration 1.0/UTF-8 and version="2.3.4" on its root.

#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;
class QuarantineResultTable;
class EvalReportResultTable;

namespace TarvoReportXml {

// A new document with its declaration and the root element; null when it
// cannot be made.
std::unique_ptr<TiXmlDocument> NewReportDocument(const char* rootName, TiXmlElement** root);

// One row of a census: its key and, for a load point, the time of its last
// change as stored (empty: none).
struct CensusEntry {
    int key;
    std::wstring lastChanged;
};
// A census document: one <Entry key="..."/> per entry in order, with
// last_changed where the entry has one. Null when it cannot be made whole.
std::unique_ptr<TiXmlDocument> NewCensusDocument(const char* rootName,
                                                 const std::vector<CensusEntry>& entries);
// One "Quarantine" with the row's values in the console's order. 0 when an
// element cannot be made (what was made stays).
int AppendQuarantine(TiXmlElement* root, const QuarantineResultTable& table, int row);
// One "Report" with LP_KEY, EVAL_RESULT and EVAL_TAGS. 0 as above.
int AppendEvalReport(TiXmlElement* root, const EvalReportResultTable& table, int row);

// A stored local stamp "YYYY-MM-DD hh:mm:ss" as the same moment in UTC, in
// the same form; empty when it does not read as a local time.
std::wstring LocalStampToUtcStamp(const std::wstring& localStamp);

// Writes the document in the library's default layout to the wide path; 1
// when all of it was written.
int SaveReportDocument(const TiXmlDocument& document, const std::wstring& path);

}  // namespace TarvoReportXml
