// libFuzzer target of the certificate-table reader, built on the host. An
// input that starts with "MZ" is read as a file as it is; any other input
// draws an image: its header fields, where its table lies and what the
// directory states, and the table's entries (length, revision, type and
// content), then a cut of the file's end. Of a drawn image the form the
// reader must find is known, and checked.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VostrelUtil/CertificateTable.h"

using namespace VostrelUtil;

namespace {

class Draw {
public:
    Draw(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    bool Empty() const { return p_ >= end_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

void Put(std::string& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

void Fail(const char* why) {
    fprintf(stderr, "certificate table: %s\n", why);
    abort();
}

// Checks what holds of every form the reader finds.
void CheckFound(const std::string& file, CertificateTableForm form, const CertificateEntry& entry) {
    const bool named = form == CertificateTableForm::SignedData ||
                       form == CertificateTableForm::OtherType ||
                       form == CertificateTableForm::UndefinedRevision;
    if (!named) return;
    if (entry.length <= kCertificateEntryHeader) Fail("an entry of no content");
    if (entry.offset + entry.length > file.size()) Fail("an entry past the file");
    const bool pkcs = entry.type == kCertificateTypePkcsSignedData;
    const bool defined =
        entry.revision == kCertificateRevision1 || entry.revision == kCertificateRevision2;
    if ((form == CertificateTableForm::SignedData) != (pkcs && defined))
        Fail("signed data told wrong");
    if ((form == CertificateTableForm::OtherType) != !pkcs) Fail("another type told wrong");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CertificateEntry entry;
    if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
        const std::string file(reinterpret_cast<const char*>(data), size);
        const CertificateTableForm form =
            ReadCertificateTable(MemoryBytes(file.data(), file.size()), entry);
        CheckFound(file, form, entry);
        return 0;
    }
    Draw draw(data, size);
    const uint8_t flags = draw.Byte();
    const bool pe32 = flags & 1;
    const bool fewDirectories = flags & 2;
    const bool shortOptional = flags & 4;
    const bool statedOwn = !(flags & 8);  // the directory states the table's own size
    const bool cut = flags & 16;
    const size_t optional = 0x58;
    const size_t directories = optional + (pe32 ? 96 : 112);
    std::string file(0x200, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Put(file, 0x3C, 0x40, 4);
    file.replace(0x40, 4, "PE\0\0", 4);
    Put(file, 0x44 + 16, shortOptional ? draw.Byte() : 240, 2);
    Put(file, optional, pe32 ? 0x10B : 0x20B, 2);
    Put(file, directories - 4, fewDirectories ? draw.Byte() % 5 : 16, 4);
    // The table lies after some padding, and holds the entries drawn.
    file.append(draw.Byte() % 32, '\0');
    const size_t tableOffset = file.size();
    uint32_t firstLength = 0;
    uint16_t firstRevision = 0, firstType = 0;
    const int entries = draw.Byte() % 4;
    for (int i = 0; i < entries && !draw.Empty(); ++i) {
        const uint16_t revision =
            draw.Byte() % 4 == 0 ? draw.Word() : (draw.Byte() & 1 ? 0x200 : 0x100);
        const uint16_t type = draw.Byte() % 3 == 0 ? draw.Word() : 2;
        const size_t content = draw.Byte();
        const bool ownLength = draw.Byte() % 4 != 0;
        const uint32_t length =
            ownLength ? static_cast<uint32_t>(8 + content)
                      : static_cast<uint32_t>(draw.Word()) * (draw.Byte() % 2 ? 65537u : 1u);
        std::string e(8, '\0');
        Put(e, 0, length, 4);
        Put(e, 4, revision, 2);
        Put(e, 6, type, 2);
        e.append(content, 'c');
        e.resize((e.size() + 7) / 8 * 8, '\0');
        if (i == 0) {
            firstLength = length;
            firstRevision = revision;
            firstType = type;
        }
        file += e;
    }
    const size_t tableSize = file.size() - tableOffset;
    const uint32_t stated =
        statedOwn ? static_cast<uint32_t>(tableSize) : static_cast<uint32_t>(draw.Word()) * 8;
    Put(file, directories + 32, entries ? static_cast<uint32_t>(tableOffset) : 0, 4);
    Put(file, directories + 36, entries ? stated : 0, 4);
    if (cut) file.resize(file.size() - std::min<size_t>(file.size(), draw.Word()));

    const CertificateTableForm form =
        ReadCertificateTable(MemoryBytes(file.data(), file.size()), entry);
    CheckFound(file, form, entry);

    // The form a drawn image must have, where its headers are whole.
    if (cut || shortOptional || file.size() < 0x200) return 0;
    CertificateTableForm expected = CertificateTableForm::NoTable;
    if (entries) {
        const uint64_t tableEnd = static_cast<uint64_t>(tableOffset) + stated;
        if (fewDirectories || stated < 8 || tableEnd > file.size() || firstLength <= 8 ||
            firstLength > stated) {
            expected = CertificateTableForm::Malformed;
        } else if (firstType != kCertificateTypePkcsSignedData) {
            expected = CertificateTableForm::OtherType;
        } else if (firstRevision != kCertificateRevision1 &&
                   firstRevision != kCertificateRevision2) {
            expected = CertificateTableForm::UndefinedRevision;
        } else {
            expected = CertificateTableForm::SignedData;
        }
    } else if (fewDirectories) {
        expected = CertificateTableForm::NoTable;
    }
    if (form != expected) {
        fprintf(stderr, "found %s, drawn %s\n", CertificateTableFormName(form),
                CertificateTableFormName(expected));
        abort();
    }
    return 0;
}
