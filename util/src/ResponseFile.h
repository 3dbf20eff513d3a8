#pragma once
// The bytes of a response file from a server, read whole up to a limit.

#include <cstddef>
#include <string>

namespace VostrelUtil {

// true with the file's bytes when it opens, holds at most limit bytes and
// reads whole; false with the reason otherwise (bytes then unspecified).
bool ReadResponseFile(const std::wstring& path, std::size_t limit, std::string& bytes,
                      std::wstring& why);

}  // namespace VostrelUtil
