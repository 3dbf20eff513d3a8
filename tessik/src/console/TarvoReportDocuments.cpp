#include "TarvoReportDocuments.h"

#include <tinyxml.h>

#include <cstdio>
#include <cwchar>
#include <new>

#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"
#include "VostrelDatabase/ResultTables.h"
#include "VostrelUtil/XmlText.h"

namespace TarvoReportXml {

namespace {

constexpr char kReportVersion[] = "2.3.4";

// An element with one text child (empty texts too, so every field shows as
// a start and an end tag).
TiXmlElement* AppendText(TiXmlElement* parent, const char* name, const std::string& text) {
    auto* element = new (std::nothrow) TiXmlElement(name);
    if (!element) return nullptr;
    auto* child = new (std::nothrow) TiXmlText(text);
    if (!child) {
        delete element;
        return nullptr;
    }
    element->LinkEndChild(child);
    parent->LinkEndChild(element);
    return element;
}

std::string Number(int value) { return std::to_string(value); }

// Names and command lines come from the registry and files anybody writes.
std::string Clean(const std::wstring& text) { return VostrelUtil::XmlSafeUtf8(text); }

// Appends each (name, text) child in order; 0 at the first that cannot be
// made.
struct Field {
    const char* name;
    std::string text;
};
template <size_t N>
int AppendFields(TiXmlElement* parent, const char* name, const Field (&fields)[N]) {
    auto* element = new (std::nothrow) TiXmlElement(name);
    if (!element) return 0;
    parent->LinkEndChild(element);
    for (const Field& field : fields) {
        if (!AppendText(element, field.name, field.text)) return 0;
    }
    return 1;
}

// "YYYY-MM-DD hh:mm:ss" of a broken-down time; empty for none.
std::wstring FormatStamp(const struct tm* time) {
    if (!time) return std::wstring();
    wchar_t buffer[32];
    const size_t n = wcsftime(buffer, 32, L"%Y-%m-%d %H:%M:%S", time);
    return std::wstring(buffer, n);
}

}  // namespace

std::unique_ptr<TiXmlDocument> NewReportDocument(const char* rootName, TiXmlElement** root) {
    std::unique_ptr<TiXmlDocument> document(new (std::nothrow) TiXmlDocument());
    if (!document) return nullptr;
    auto* declaration = new (std::nothrow) TiXmlDeclaration("1.0", "UTF-8", "");
    if (!declaration) return nullptr;
    document->LinkEndChild(declaration);
    auto* element = new (std::nothrow) TiXmlElement(rootName);
    if (!element) return nullptr;
    element->SetAttribute("version", kReportVersion);
    document->LinkEndChild(element);
    if (root) *root = element;
    return document;
}

std::unique_ptr<TiXmlDocument> NewCensusDocument(const char* rootName,
                                                 const std::vector<CensusEntry>& entries) {
    TiXmlElement* root = nullptr;
    std::unique_ptr<TiXmlDocument> document = NewReportDocument(rootName, &root);
    if (!document) return nullptr;
    for (const CensusEntry& entry : entries) {
        auto* element = new (std::nothrow) TiXmlElement("Entry");
        if (!element) return nullptr;
        element->SetAttribute("key", entry.key);
        if (!entry.lastChanged.empty())
            element->SetAttribute("last_changed", Clean(entry.lastChanged));
        root->LinkEndChild(element);
    }
    return document;
}

int AppendQuarantine(TiXmlElement* root, const QuarantineResultTable& table, int row) {
    const std::wstring indirectionCommandLine = table.GetIndirectionCommandLine(row);
    const Field fields[] = {
        {"KEY", Number(table.GetKey(row))},
        {"OLD_LP_KEY", Number(table.GetOldLPKey(row))},
        {"LP_TYPE", Number(table.GetLPType(row))},
        {"USER_ID", Clean(table.GetUserID(row))},
        {"ENTRY_NAME", Clean(table.GetEntryName(row))},
        {"COMMAND_LINE", Clean(!indirectionCommandLine.empty() ? indirectionCommandLine
                                                               : table.GetCommandLine(row))},
        {"DISPLAY_NAME", Clean(table.GetDisplayName(row))},
        {"CREATION_TIME",
         TRVUtilities::WideToUtf8(LocalStampToUtcStamp(table.GetQuarantineTime(row)))},
        {"REASON", Number(table.GetReason(row))},
    };
    return AppendFields(root, "Quarantine", fields);
}

int AppendEvalReport(TiXmlElement* root, const EvalReportResultTable& table, int row) {
    const Field fields[] = {
        {"LP_KEY", Number(table.GetLPKey(row))},
        {"EVAL_RESULT", Number(table.GetEvalResult(row))},
        {"EVAL_TAGS", Clean(table.GetEvalTags(row))},
    };
    return AppendFields(root, "Report", fields);
}

std::wstring LocalStampToUtcStamp(const std::wstring& localStamp) {
    __time64_t value = 0;
    if (!TRVUtilities::ParseTimeStamp(localStamp, value)) return std::wstring();
    // The run time carries a field out of range into the next one (month 13
    // is January): such a stamp is no time at all, not another one.
    if (FormatStamp(TRVUtilities::BreakDownLocal(&value)) != localStamp.substr(0, 19))
        return std::wstring();
    return FormatStamp(TRVUtilities::BreakDownUtc(&value));
}

int SaveReportDocument(const TiXmlDocument& document, const std::wstring& path) {
    // By its wide name, so a folder outside the ANSI code page works; text
    // mode as the library itself would open it.
    FILE* file = _wfopen(path.c_str(), L"w");
    if (!file) return 0;
    const bool written = document.SaveFile(file);
    const bool closed = fclose(file) == 0;
    return written && closed ? 1 : 0;
}

}  // namespace TarvoReportXml
