#pragma once
// The certificate table of a PE image (its security directory and the
// WIN_CERTIFICATE entries in it), read from the file's own bytes before any
// platform function looks at it. Plain C++ over a byte source: no platform
// call, so it is built on the host for fuzzing too.

#include <cstddef>
#include <cstdint>

namespace VostrelUtil {

// The bytes of a file, read at an offset.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // count bytes at offset into out; false when the file does not hold them
    // all (out may then be partly written).
    virtual bool Read(uint64_t offset, void* out, size_t count) const = 0;
};

// A file's bytes held in memory.
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* out, size_t count) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

enum class CertificateTableForm {
    NotAnImage,         // no PE headers: what the file is, the platform decides
    NoTable,            // an image whose security directory is empty
    SignedData,         // first entry PKCS signed data of a defined revision, whole
    OtherType,          // first entry of another certificate type (X.509 ...)
    UndefinedRevision,  // first entry of a revision the format does not define
    Malformed,          // a table or first entry the file or table does not hold
};

inline constexpr uint16_t kCertificateRevision1 = 0x0100;
inline constexpr uint16_t kCertificateRevision2 = 0x0200;
inline constexpr uint16_t kCertificateTypePkcsSignedData = 0x0002;
inline constexpr uint32_t kCertificateEntryHeader = 8;  // dwLength, wRevision, wCertificateType

struct CertificateEntry {
    uint64_t offset = 0;  // of the entry's header in the file
    uint32_t length = 0;  // as its header states, the header included
    uint16_t revision = 0;
    uint16_t type = 0;
};

// The form of a file's certificate table and its first entry, the one a
// signature check reads. The security directory is found where the optional
// header's magic puts it, whatever NumberOfRvaAndSizes and
// SizeOfOptionalHeader say (as the platform finds it); when they say the
// image has none, a directory that is not empty is malformed. first is
// filled for SignedData, OtherType and UndefinedRevision, else untouched.
CertificateTableForm ReadCertificateTable(const ByteSource& file, CertificateEntry& first);

// A short English name of the form, for logs.
const char* CertificateTableFormName(CertificateTableForm form);

}  // namespace VostrelUtil
