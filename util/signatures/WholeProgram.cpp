#include "VostrelUtil/WholeProgram.h"

#include <cstring>
#include <vector>

namespace VostrelUtil {

namespace {

constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kNewHeaderField = 0x3C;  // e_lfanew
// "PE\0\0" and the file header.
constexpr uint64_t kSignatureAndFileHeader = 24;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSizeOfHeadersField = 60;  // in the optional header, both forms
constexpr uint64_t kCertificateDirectory = 4;

uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A part that starts at offset and holds size bytes lies inside the file.
bool Inside(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

ProgramShape JudgeProgramShape(uint64_t fileSize, const ProgramByteReader& read) {
    if (fileSize == 0) return ProgramShape::NotProgram;
    unsigned char dos[kDosHeaderSize] = {};
    const size_t dosBytes = static_cast<size_t>(fileSize < kDosHeaderSize ? fileSize : kDosHeaderSize);
    if (!read(0, dos, dosBytes)) return ProgramShape::Cut;
    if (dos[0] != 'M' || (dosBytes > 1 && dos[1] != 'Z')) return ProgramShape::NotProgram;
    // The start of a program, cut inside its first header.
    if (dosBytes < kDosHeaderSize) return ProgramShape::Cut;

    const uint64_t pe = Le32(dos + kNewHeaderField);
    if (!Inside(pe, kSignatureAndFileHeader, fileSize)) return ProgramShape::Cut;
    unsigned char fileHeader[kSignatureAndFileHeader];
    if (!read(pe, fileHeader, sizeof(fileHeader))) return ProgramShape::Cut;
    if (std::memcmp(fileHeader, "PE\0\0", 4) != 0) return ProgramShape::NotProgram;
    const uint64_t sectionCount = Le16(fileHeader + 6);
    const uint64_t optionalSize = Le16(fileHeader + 20);
    const uint64_t optional = pe + kSignatureAndFileHeader;
    const uint64_t table = optional + optionalSize;
    if (!Inside(optional, optionalSize + sectionCount * kSectionHeaderSize, fileSize))
        return ProgramShape::Cut;

    // The optional header: its form, the size of all headers and the
    // certificate table's directory entry.
    if (optionalSize < kSizeOfHeadersField + 4) return ProgramShape::NotProgram;
    std::vector<unsigned char> header(static_cast<size_t>(optionalSize));
    if (!read(optional, header.data(), header.size())) return ProgramShape::Cut;
    uint64_t countField = 0, directories = 0;
    switch (Le16(header.data())) {
        case 0x10B:  // PE32
            countField = 92;
            directories = 96;
            break;
        case 0x20B:  // PE32+
            countField = 108;
            directories = 112;
            break;
        default:
            return ProgramShape::NotProgram;
    }
    if (!Inside(0, Le32(header.data() + kSizeOfHeadersField), fileSize)) return ProgramShape::Cut;
    const uint64_t entry = directories + kCertificateDirectory * 8;
    // Only an entry the header holds and counts is there.
    if (countField + 4 <= optionalSize && Le32(header.data() + countField) > kCertificateDirectory &&
        entry + 8 <= optionalSize) {
        const uint64_t tableOffset = Le32(header.data() + entry);
        const uint64_t tableSize = Le32(header.data() + entry + 4);
        if (tableSize != 0 && !Inside(tableOffset, tableSize, fileSize)) return ProgramShape::Cut;
    }

    std::vector<unsigned char> sections(static_cast<size_t>(sectionCount * kSectionHeaderSize));
    if (!sections.empty() && !read(table, sections.data(), sections.size()))
        return ProgramShape::Cut;
    for (uint64_t i = 0; i < sectionCount; ++i) {
        const unsigned char* section = sections.data() + i * kSectionHeaderSize;
        const uint64_t rawSize = Le32(section + 16);
        const uint64_t rawOffset = Le32(section + 20);
        if (rawSize != 0 && !Inside(rawOffset, rawSize, fileSize)) return ProgramShape::Cut;
    }
    return ProgramShape::Whole;
}

ProgramShape JudgeProgramShape(std::string_view bytes) {
    return JudgeProgramShape(bytes.size(), [bytes](uint64_t offset, void* out, size_t size) {
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, size);
        return true;
    });
}

ProgramShape JudgeProgramShape(HANDLE file) {
    LARGE_INTEGER size{};
    if (!file || file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart < 0)
        return ProgramShape::Cut;
    return JudgeProgramShape(
        static_cast<uint64_t>(size.QuadPart), [file](uint64_t offset, void* out, size_t count) {
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(offset);
            if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
            auto* into = static_cast<unsigned char*>(out);
            while (count > 0) {
                const DWORD want = count > 0x100000 ? 0x100000 : static_cast<DWORD>(count);
                DWORD got = 0;
                if (!ReadFile(file, into, want, &got, nullptr) || got == 0) return false;
                into += got;
                count -= got;
            }
            return true;
        });
}

}  // namespace VostrelUtil
