#pragma once
// The rating report: the XML document the protection service sends to the
// online rating service. It lists the surveyed load points ("EntryNodes"),
// the files they start with digests, version strings and signers
// ("FileNodes") and the digests the local rating table already knows
// ("VerifyNodes"). Each list appears under the root "ZPRReport" when its
// first record is written, so the lists stand in the order of first use.
//
// The writers never look for an existing record: the survey adds each entry
// and each file once. Every text goes through XmlSafeText, so the file is
// valid XML 1.0 in standard UTF-8 whatever the registry or a file held.

#include <memory>
#include <string>

#include "VostrelUtil/FileData.h"
#include "VostrelUtil/VostrelUtilExport.h"

class LoadPointResultRow;
class IndirectionResultTable;

namespace VostrelUtil {

class VOSTRELUTIL_API ZPRReportDocument {
public:
    // An empty document holding the root element.
    ZPRReportDocument();
    ZPRReportDocument(const ZPRReportDocument&) = delete;
    ZPRReportDocument& operator=(const ZPRReportDocument&) = delete;
    ~ZPRReportDocument();

    // One "Record" for the load point: its type, the entry name and command
    // line of the indirection row (row 0 of indirection, when it holds one)
    // or else of the load point, the resolved display name (load points
    // without indirection only) and a "File" child with the digests of file
    // (when both MD5 and SHA-1 are known). An unbound row view adds nothing.
    void AddEntryRecord(const LoadPointResultRow& row, const FileData* file,
                        const IndirectionResultTable* indirection);
    // One "Record" describing the file; nothing for null.
    void AddFileRecord(const FileData* file);
    // One "Record" with the two digests.
    void AddVerifyRecord(const std::wstring& md5, const std::wstring& sha1);

    // Writes the document as UTF-8 without byte-order mark, one tab per
    // level. 1 written, 0 when the file could not be written.
    int Save(const std::wstring& path) const;

private:
    struct Document;
    std::unique_ptr<Document> document_;
};

}  // namespace VostrelUtil
