#include "standins/TarvoConsole.h"

#include <windows.h>

#include <algorithm>
#include <sstream>

namespace standins {

namespace {

std::string Encode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> ConsoleRecord::FieldNames() const {
    std::vector<std::string> names;
    for (const auto& field : fields) names.push_back(field.first);
    return names;
}

bool ConsoleRecord::Has(const std::string& name) const {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& field) { return field.first == name; });
}

std::string ConsoleRecord::Field(const std::string& name) const {
    for (const auto& field : fields)
        if (field.first == name) return field.second;
    return std::string();
}

TarvoConsole::TarvoConsole(HttpStandin& server, const std::string& prefix) : server_(server) {
    HttpAnswer answer;
    answer.action = HttpAnswer::Action::Console;
    CreateDirectoryW((server_.ControlDir() + L"\\console").c_str(), nullptr);
    ready_ = server_.Started() && server_.Script(prefix + "/tarvo_connect/index.php", answer);
}

bool TarvoConsole::Command(const std::vector<std::string>& tokens) {
    std::string line;
    for (const auto& token : tokens) line += (line.empty() ? "" : " ") + Encode(token);
    line += "\n";
    const std::wstring path = server_.ControlDir() + L"\\console\\commands";
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size();
    CloseHandle(file);
    return ok;
}

bool TarvoConsole::Enroll(const std::string& code, const std::string& uid,
                          const std::string& accountUid, const std::string& accountName) {
    return Command({"enroll", code, uid, accountUid, accountName});
}
bool TarvoConsole::Invite(const std::string& code, const std::string& uid,
                          const std::string& accountName) {
    return Command({"invite", code, uid, accountName});
}
bool TarvoConsole::Revoke(const std::string& uid) {
    return Command({"revoke", uid});
}
bool TarvoConsole::QueueMessage(const std::string& uid, const std::string& type,
                                const std::string& target) {
    return Command({"message", uid, type, target});
}
bool TarvoConsole::QueueRawMessages(const std::string& uid, const std::string& xml) {
    return Command({"messages-raw", uid, xml});
}
bool TarvoConsole::SetProfileLevel(const std::string& uid, const std::string& level) {
    return Command({"profile", uid, level});
}
bool TarvoConsole::SetRawSettings(const std::string& uid, const std::string& xml) {
    return Command({"settings-raw", uid, xml});
}
bool TarvoConsole::SetStatus(const std::string& status) {
    return Command({"status", status});
}
bool TarvoConsole::SetCensus(const std::string& kind, const std::string& value) {
    return Command({"census", kind, value});
}
bool TarvoConsole::SetUpdate(const std::string& version, const std::string& result) {
    return Command({"update", version, result});
}
bool TarvoConsole::SetFile(const std::string& name, const std::string& bytes) {
    return Command({"file", name, bytes});
}
bool TarvoConsole::Fault(const std::string& kind, const std::string& arg) {
    return arg.empty() ? Command({"fault", kind}) : Command({"fault", kind, arg});
}

std::vector<ConsoleRecord> TarvoConsole::Records() const {
    const std::wstring folder = server_.ControlDir() + L"\\console\\records\\";
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*.rec").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do names.push_back(found.cFileName);
        while (FindNextFileW(find, &found));
        FindClose(find);
    }
    std::sort(names.begin(), names.end());
    std::vector<ConsoleRecord> records;
    for (const auto& name : names) {
        const std::wstring stem = folder + name.substr(0, name.size() - 4);
        ConsoleRecord record;
        std::istringstream lines(testsupport::ReadFileBytes(stem + L".rec"));
        std::string line;
        while (std::getline(lines, line)) {
            // Empty values are encoded as nothing: keep the positions.
            std::vector<std::string> parts;
            size_t start = 0;
            for (size_t blank; (blank = line.find(' ', start)) != std::string::npos;
                 start = blank + 1)
                parts.push_back(Decode(line.substr(start, blank - start)));
            parts.push_back(Decode(line.substr(start)));
            if (parts[0] == "action" && parts.size() == 2) record.action = parts[1];
            if (parts[0] == "form" && parts.size() == 2) record.form = parts[1];
            if (parts[0] == "field" && parts.size() == 3)
                record.fields.emplace_back(parts[1], parts[2]);
            if (parts[0] == "file" && parts.size() == 6) {
                ConsoleFile file;
                file.field = parts[1];
                file.fileName = parts[2];
                file.contentType = parts[3];
                file.gzipped = parts[4] == "1";
                file.root = parts[5] == "-" ? std::string() : parts[5];
                file.data = testsupport::ReadFileBytes(stem + L".file");
                record.files.push_back(std::move(file));
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace standins
