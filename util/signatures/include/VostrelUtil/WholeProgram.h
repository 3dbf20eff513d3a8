#pragma once
// Whether a downloaded program is whole: a download cut short by a server
// (one that ends a dead worker's half with a clean close, or with a length
// equal to the half) looks like any other file to the transfer. Its own
// headers tell: the PE headers, the raw data of every section and the
// certificate table must lie inside the file. Signing puts the certificate
// table at the end, so a cut signed program's table points past the cut.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace VostrelUtil {

enum class ProgramShape {
    Whole,       // a PE program all of whose parts lie inside the file
    Cut,         // a PE program (or the start of one) with a part past the file's end
    NotProgram,  // no PE program: not "MZ", no PE signature, headers that cannot be read
};

// Reads exactly size bytes at offset into out; false when they cannot all
// be read.
using ProgramByteReader = std::function<bool(uint64_t offset, void* out, size_t size)>;

// The judgement, over a file of fileSize bytes read through read (asked only
// for bytes that lie inside the file). Sizes and offsets are added in 64
// bits: a field whose sum wraps in 32 bits still points past the end. A
// read that fails inside the file leaves nothing shown whole: Cut.
ProgramShape JudgeProgramShape(uint64_t fileSize, const ProgramByteReader& read);

// The same over bytes in memory, and over an open file (read through the
// handle from its start; a file whose size cannot be had is Cut).
ProgramShape JudgeProgramShape(std::string_view bytes);
ProgramShape JudgeProgramShape(HANDLE file);

}  // namespace VostrelUtil
