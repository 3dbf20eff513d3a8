#include "VostrelUtil/RatingReportDocument.h"

#include <pugixml.hpp>

#include <cstdio>

#include "VostrelDatabase/ResultTables.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "VostrelUtil/XmlText.h"

namespace VostrelUtil {

// The pugixml document is kept out of the exported header: callers of the
// library need neither pugixml's headers nor its build options.
struct ZPRReportDocument::Document {
    pugi::xml_document xml;
    pugi::xml_node root;
    pugi::xml_node entryNodes;
    pugi::xml_node fileNodes;
    pugi::xml_node verifyNodes;
    int entryNodesCreated = 0;
    int fileNodesCreated = 0;
    int verifyNodesCreated = 0;

    // A new "Record" at the end of the list, the list made on first use.
    pugi::xml_node NewRecord(pugi::xml_node& list, int& created, const wchar_t* name) {
        if (!created) {
            list = root.append_child(name);
            created = 1;
        }
        return list.append_child(L"Record");
    }
};

namespace {

void SetAttribute(pugi::xml_node node, const wchar_t* name, const std::wstring& value) {
    node.append_attribute(name).set_value(XmlSafeText(value).c_str());
}

// A CDATA section hands its carriage returns to the reader as line feeds
// (XML's line-end rule), so a CR is written outside the section as "&#13;".
// Inside the document tree it stands as a unit the cleaned text never holds
// (XmlSafeText leaves no control character but tab, LF and CR), and the
// writer turns that byte into the section break.
constexpr wchar_t kCDataCarriageReturn = 0x01;
constexpr char kCDataCarriageReturnByte = 0x01;
constexpr char kCDataBreak[] = "]]>&#13;<![CDATA[";

// An element whose only child is a CDATA section with the text (an empty
// text gives an empty section).
void SetCData(pugi::xml_node element, const std::wstring& value) {
    std::wstring text = XmlSafeText(value);
    for (wchar_t& c : text) {
        if (c == L'\r') c = kCDataCarriageReturn;
    }
    element.append_child(pugi::node_cdata).set_value(text.c_str());
}

// Writes the saved document to a file, each marked CR as its section break.
class CDataBreakWriter : public pugi::xml_writer {
public:
    explicit CDataBreakWriter(FILE* file) : file_(file) {}
    void write(const void* data, size_t size) override {
        const char* bytes = static_cast<const char*>(data);
        size_t start = 0;
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] != kCDataCarriageReturnByte) continue;
            Put(bytes + start, i - start);
            Put(kCDataBreak, sizeof(kCDataBreak) - 1);
            start = i + 1;
        }
        Put(bytes + start, size - start);
    }
    bool ok() const { return ok_; }

private:
    void Put(const char* bytes, size_t size) {
        if (size && std::fwrite(bytes, 1, size, file_) != size) ok_ = false;
    }
    FILE* file_;
    bool ok_ = true;
};

void AddSigner(pugi::xml_node record, const wchar_t* name, const FileDigitalSigData& signer) {
    pugi::xml_node node = record.append_child(name);
    SetAttribute(node, L"signer-name", signer.GetName());
    SetAttribute(node, L"signer-email", signer.GetEMail());
    SetAttribute(node, L"signing-time", signer.GetSigningTime());
}

}  // namespace

ZPRReportDocument::ZPRReportDocument() : document_(std::make_unique<Document>()) {
    document_->root = document_->xml.append_child(L"ZPRReport");
}

ZPRReportDocument::~ZPRReportDocument() = default;

void ZPRReportDocument::AddEntryRecord(const LoadPointResultRow& row, const FileData* file,
                                       const IndirectionResultTable* indirection) {
    // An unbound view reads -1 for every number; a stored row never does.
    if (row.GetKey() == -1 && row.GetLPType() == -1) return;
    const bool indirect = indirection && indirection->GetRowCount() > 0;

    pugi::xml_node record =
        document_->NewRecord(document_->entryNodes, document_->entryNodesCreated, L"EntryNodes");
    SetAttribute(record, L"type", std::to_wstring(row.GetLPType()));
    if (indirect) {
        SetAttribute(record, L"name", indirection->GetEntryName(0));
        SetAttribute(record, L"value", indirection->GetCommandLine(0));
    } else {
        SetAttribute(record, L"name", row.GetEntryName());
        SetAttribute(record, L"value", row.GetCommandLine());
        const std::wstring display = row.GetDisplayName();
        std::wstring resolved;
        if (!display.empty() && ParseDisplayName(display, &resolved))
            SetAttribute(record, L"display", resolved);
    }
    if (file && !file->GetMD5().empty() && !file->GetSHA1().empty()) {
        pugi::xml_node node = record.append_child(L"File");
        SetAttribute(node, L"md5", file->GetMD5());
        SetAttribute(node, L"sha1", file->GetSHA1());
        if (!file->GetSHA256().empty()) SetAttribute(node, L"sha256", file->GetSHA256());
    }
}

void ZPRReportDocument::AddFileRecord(const FileData* file) {
    if (!file) return;
    pugi::xml_node record =
        document_->NewRecord(document_->fileNodes, document_->fileNodesCreated, L"FileNodes");
    SetAttribute(record, L"md5", file->GetMD5());
    SetAttribute(record, L"sha1", file->GetSHA1());
    if (!file->GetSHA256().empty()) SetAttribute(record, L"sha256", file->GetSHA256());

    pugi::xml_node general = record.append_child(L"General");
    SetAttribute(general, L"name", file->GetName());
    SetAttribute(general, L"path", file->GetPath());
    SetAttribute(general, L"size", file->GetSize());
    SetAttribute(general, L"created", file->GetCreated());
    SetAttribute(general, L"modified", file->GetModified());

    // The receiving service expects these names as they stand, misspelling
    // included.
    static const wchar_t* const kDetails[] = {
        L"Version",      L"Description",      L"Copyright",   L"Comments",
        L"CompanyName",  L"InternalName",     L"Tradmarks",   L"OriginalFileName",
        L"ProductName",  L"ProductVersion"};
    pugi::xml_node details = record.append_child(L"Details");
    pugi::xml_node slots[10];
    for (int i = 0; i < 10; ++i) slots[i] = details.append_child(kDetails[i]);
    if (const FileMetaData* meta = file->GetMetaData()) {
        const std::wstring* values[10] = {
            &meta->GetFileVersion(),   &meta->GetDescription(),      &meta->GetCopyright(),
            &meta->GetComments(),      &meta->GetCompanyName(),      &meta->GetInternalName(),
            &meta->GetLegalTrademarks(), &meta->GetOriginalFilename(), &meta->GetProductName(),
            &meta->GetProductVersion()};
        for (int i = 0; i < 10; ++i) SetCData(slots[i], *values[i]);
    }

    if (const FileDigitalSigData* signer = file->GetDigitalSignature()) {
        AddSigner(record, L"DigitalSig", *signer);
        if (const FileDigitalSigData* counter = file->GetCounterSignature())
            AddSigner(record, L"CounterSig", *counter);
    }
}

void ZPRReportDocument::AddVerifyRecord(const std::wstring& md5, const std::wstring& sha1) {
    pugi::xml_node record =
        document_->NewRecord(document_->verifyNodes, document_->verifyNodesCreated, L"VerifyNodes");
    SetAttribute(record, L"md5", md5);
    SetAttribute(record, L"sha1", sha1);
}

int ZPRReportDocument::Save(const std::wstring& path) const {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return 0;
    CDataBreakWriter writer(file);
    document_->xml.save(writer, L"\t", pugi::format_indent, pugi::encoding_utf8);
    const bool closed = std::fclose(file) == 0;
    return writer.ok() && closed ? 1 : 0;
}

}  // namespace VostrelUtil
