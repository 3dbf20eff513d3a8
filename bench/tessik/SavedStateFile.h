#pragma once
// The product's state as a protection benchmark found it, as text: written
// to a file before the bench changes anything, so that whoever comes next (the
// bench on its way out, the script that ran it, the next bench) can put it
// back however the bench ended. No Win32 here: the text is made and read by
// plain functions.
//
// One record a line, fields parted by one space; every text is written as the
// hexadecimal of its UTF-16 code units (four digits each), every byte string
// as two digits a byte, so no name or value can break a line:
//   vostrel-bench-saved-state 1
//   key HEXTEXT                  the product's key below HKLM
//   data HEXTEXT                 the product's data folder
//   service HEXNAME EXISTED RAN STARTTYPE HEXBINARY
//   value HEXNAME TYPE HEXBYTES  a value of the product's key
//   subkey HEXNAME               a subkey the product's key had
//   file HEXNAME PRESENT         a file of the data folder the bench puts aside
//   settled                      files, values and the services' programs are
//                                back: only the services that ran are left
//                                to start (the files and values may have
//                                changed since, by those services)
//   end
// A file that is not exactly so (a line cut short, a field too many, a digit
// that is none) is refused as a whole, with the line named.

#include <cstdint>
#include <string>
#include <vector>

namespace tessikbench {

struct SavedService {
    std::wstring name;
    bool existed = false;
    bool ran = false;
    uint32_t startType = 0;
    std::wstring binary;
};

struct SavedValue {
    std::wstring name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct SavedFile {
    std::wstring name;
    bool present = false;
};

struct SavedState {
    std::wstring key;
    std::wstring dataFolder;
    std::vector<SavedService> services;
    std::vector<SavedValue> values;
    std::vector<std::wstring> subkeys;
    std::vector<SavedFile> files;
    bool settled = false;
};

inline constexpr char kSavedStateHeader[] = "vostrel-bench-saved-state 1";

namespace savedstate_detail {

inline const char kDigits[] = "0123456789abcdef";

inline std::string HexText(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        const auto unit = static_cast<uint16_t>(c);
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(unit >> shift) & 0xF]);
    }
    return out.empty() ? "-" : out;
}

inline std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out.empty() ? "-" : out;
}

inline int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline bool ReadHexText(const std::string& field, std::wstring& text) {
    if (field == "-") {
        text.clear();
        return true;
    }
    if (field.empty() || field.size() % 4) return false;
    std::wstring out;
    for (size_t i = 0; i < field.size(); i += 4) {
        unsigned unit = 0;
        for (size_t j = i; j < i + 4; ++j) {
            const int d = Digit(field[j]);
            if (d < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(d);
        }
        out.push_back(static_cast<wchar_t>(unit));
    }
    text = out;
    return true;
}

inline bool ReadHexBytes(const std::string& field, std::vector<uint8_t>& bytes) {
    if (field == "-") {
        bytes.clear();
        return true;
    }
    if (field.empty() || field.size() % 2) return false;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < field.size(); i += 2) {
        const int high = Digit(field[i]), low = Digit(field[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    bytes = out;
    return true;
}

// A decimal number from 0 to `most`, without sign, spaces or leading zeros.
inline bool ReadNumber(const std::string& field, uint32_t most, uint32_t& value) {
    if (field.empty() || field.size() > 10 || (field.size() > 1 && field[0] == '0')) return false;
    uint64_t n = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > most) return false;
    value = static_cast<uint32_t>(n);
    return true;
}

inline bool ReadFlag(const std::string& field, bool& flag) {
    if (field != "0" && field != "1") return false;
    flag = field == "1";
    return true;
}

inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (true) {
        const size_t end = line.find(' ', at);
        fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return fields;
}

}  // namespace savedstate_detail

inline std::string WriteSavedState(const SavedState& state) {
    using namespace savedstate_detail;
    std::string out = std::string(kSavedStateHeader) + "\n";
    out += "key " + HexText(state.key) + "\n";
    out += "data " + HexText(state.dataFolder) + "\n";
    for (const SavedService& s : state.services)
        out += "service " + HexText(s.name) + " " + (s.existed ? "1" : "0") + " " +
               (s.ran ? "1" : "0") + " " + std::to_string(s.startType) + " " +
               HexText(s.binary) + "\n";
    for (const SavedValue& v : state.values)
        out += "value " + HexText(v.name) + " " + std::to_string(v.type) + " " +
               HexBytes(v.data) + "\n";
    for (const std::wstring& k : state.subkeys) out += "subkey " + HexText(k) + "\n";
    for (const SavedFile& f : state.files)
        out += "file " + HexText(f.name) + " " + (f.present ? "1" : "0") + "\n";
    if (state.settled) out += "settled\n";
    out += "end\n";
    return out;
}

// Reads what WriteSavedState wrote. On failure `state` is left as it was and
// `error` names the line.
inline bool ReadSavedState(const std::string& text, SavedState& state, std::string& error) {
    using namespace savedstate_detail;
    SavedState read;
    bool haveKey = false, haveData = false, ended = false;
    size_t at = 0;
    int number = 0;
    auto refuse = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            ++number;
            return refuse("the last line has no end");
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (ended) return refuse("a line after \"end\"");
        if (number == 1) {
            if (line != kSavedStateHeader) return refuse("not a saved state of this bench");
            continue;
        }
        const std::vector<std::string> f = Fields(line);
        const std::string& kind = f[0];
        if (kind == "end" && f.size() == 1) {
            ended = true;
        } else if (kind == "settled" && f.size() == 1) {
            if (read.settled) return refuse("a second \"settled\"");
            read.settled = true;
        } else if ((kind == "key" || kind == "data") && f.size() == 2) {
            bool& have = kind == "key" ? haveKey : haveData;
            std::wstring& into = kind == "key" ? read.key : read.dataFolder;
            if (have) return refuse("a second \"" + kind + "\"");
            if (!ReadHexText(f[1], into) || into.empty()) return refuse("a bad " + kind);
            have = true;
        } else if (kind == "service" && f.size() == 6) {
            SavedService s;
            if (!ReadHexText(f[1], s.name) || s.name.empty() || !ReadFlag(f[2], s.existed) ||
                !ReadFlag(f[3], s.ran) || !ReadNumber(f[4], 4, s.startType) ||
                !ReadHexText(f[5], s.binary))
                return refuse("a bad service");
            read.services.push_back(s);
        } else if (kind == "value" && f.size() == 4) {
            SavedValue v;
            if (!ReadHexText(f[1], v.name) || !ReadNumber(f[2], 11, v.type) ||
                !ReadHexBytes(f[3], v.data))
                return refuse("a bad value");
            read.values.push_back(v);
        } else if (kind == "subkey" && f.size() == 2) {
            std::wstring name;
            if (!ReadHexText(f[1], name) || name.empty()) return refuse("a bad subkey");
            read.subkeys.push_back(name);
        } else if (kind == "file" && f.size() == 3) {
            SavedFile file;
            if (!ReadHexText(f[1], file.name) || file.name.empty() ||
                file.name.find_first_of(L"\\/:") != std::wstring::npos ||
                !ReadFlag(f[2], file.present))
                return refuse("a bad file");
            read.files.push_back(file);
        } else {
            return refuse("an unknown record");
        }
    }
    if (number == 0) return refuse("empty");
    if (!ended) return refuse("no \"end\": the file was cut short");
    if (!haveKey || !haveData) return refuse("no key or no data folder");
    state = read;
    return true;
}

}  // namespace tessikbench
