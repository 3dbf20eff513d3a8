#include "VostrelUtil/CertificateTable.h"

#include <cstring>

namespace VostrelUtil {

namespace {

uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Dword(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadAt(const ByteSource& file, uint64_t offset, void* out, size_t count) {
    const uint64_t size = file.Size();
    if (offset > size || count > size - offset) return false;
    return file.Read(offset, out, count);
}

}  // namespace

bool MemoryBytes::Read(uint64_t offset, void* out, size_t count) const {
    if (offset > size_ || count > size_ - offset) return false;
    if (count) memcpy(out, data_ + offset, count);
    return true;
}

CertificateTableForm ReadCertificateTable(const ByteSource& file, CertificateEntry& first) {
    uint8_t dos[64];
    if (!ReadAt(file, 0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z')
        return CertificateTableForm::NotAnImage;
    const uint64_t nt = Dword(dos + 0x3C);
    // Signature, file header (20 bytes) and the optional header's magic.
    uint8_t head[26];
    if (!ReadAt(file, nt, head, sizeof(head)) || memcmp(head, "PE\0\0", 4) != 0)
        return CertificateTableForm::NotAnImage;
    const uint16_t optionalSize = Word(head + 4 + 16);
    const uint16_t magic = Word(head + 24);
    const uint64_t optional = nt + 24;
    uint64_t directories = 0;  // from the optional header's start
    if (magic == 0x10B) {
        directories = 96;
    } else if (magic == 0x20B) {
        directories = 112;
    } else {
        return CertificateTableForm::NotAnImage;
    }
    uint8_t count[4];
    uint8_t slot[8];
    constexpr uint64_t kSecurity = 4 * 8;
    if (!ReadAt(file, optional + directories - 4, count, sizeof(count)) ||
        !ReadAt(file, optional + directories + kSecurity, slot, sizeof(slot)))
        return CertificateTableForm::Malformed;
    const uint64_t tableOffset = Dword(slot);
    const uint64_t tableSize = Dword(slot + 4);
    if (tableOffset == 0 && tableSize == 0) return CertificateTableForm::NoTable;
    // A directory the header says the image does not have holds nothing.
    if (Dword(count) <= 4 || optionalSize < directories + kSecurity + sizeof(slot))
        return CertificateTableForm::Malformed;
    if (tableOffset == 0 || tableSize < kCertificateEntryHeader ||
        tableOffset + tableSize > file.Size())
        return CertificateTableForm::Malformed;
    uint8_t header[kCertificateEntryHeader];
    if (!ReadAt(file, tableOffset, header, sizeof(header))) return CertificateTableForm::Malformed;
    CertificateEntry entry;
    entry.offset = tableOffset;
    entry.length = Dword(header);
    entry.revision = Word(header + 4);
    entry.type = Word(header + 6);
    // An entry holds at least one byte past its header, all within the table.
    if (entry.length <= kCertificateEntryHeader || entry.length > tableSize)
        return CertificateTableForm::Malformed;
    first = entry;
    if (entry.type != kCertificateTypePkcsSignedData) return CertificateTableForm::OtherType;
    if (entry.revision != kCertificateRevision1 && entry.revision != kCertificateRevision2)
        return CertificateTableForm::UndefinedRevision;
    return CertificateTableForm::SignedData;
}

const char* CertificateTableFormName(CertificateTableForm form) {
    switch (form) {
        case CertificateTableForm::NotAnImage:
            return "not an image";
        case CertificateTableForm::NoTable:
            return "no certificate table";
        case CertificateTableForm::SignedData:
            return "signed data";
        case CertificateTableForm::OtherType:
            return "first entry of a type other than signed data";
        case CertificateTableForm::UndefinedRevision:
            return "first entry of an undefined revision";
        case CertificateTableForm::Malformed:
            return "malformed certificate table";
    }
    return "unknown";
}

}  // namespace VostrelUtil
