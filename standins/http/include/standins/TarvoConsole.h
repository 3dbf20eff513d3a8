#pragma once
// Test side of the stand-in's management-console mode (tarvoconsole.py): a
// console with codes, identities, message queues, profile levels, census and
// update answers, and one-shot faults, answering at
// "<prefix>/tarvo_connect/index.php" of an HttpStandin.
//
//   standins::HttpStandin server({"localhost"});
//   standins::TarvoConsole console(server);
//   console.Enroll("E-1", "uid-1", "acct-1", "Example Account");
//   console.QueueMessage("uid-1", 1, 42);
//   ... the client posts to server.Host("localhost") with prefix "/tarvo" ...
//   auto records = console.Records();   // action, fields in wire order, files

#include <string>
#include <utility>
#include <vector>

#include "standins/HttpStandin.h"

namespace standins {

// One uploaded file as the console took it.
struct ConsoleFile {
    std::string field, fileName, contentType;
    bool gzipped = false;  // the part un-gzipped
    std::string root;      // root element of the un-gzipped XML; empty when not XML
    std::string data;      // the un-gzipped bytes (as sent when not gzip)
};

// One console request.
struct ConsoleRecord {
    std::string action;
    std::string form;                                         // "urlencoded" or "multipart"
    std::vector<std::pair<std::string, std::string>> fields;  // in wire order
    std::vector<ConsoleFile> files;

    std::vector<std::string> FieldNames() const;
    bool Has(const std::string& name) const;
    std::string Field(const std::string& name) const;  // empty when absent
};

class TarvoConsole {
public:
    explicit TarvoConsole(HttpStandin& server, const std::string& prefix = "/tarvo");
    bool Ready() const { return ready_; }

    bool Enroll(const std::string& code, const std::string& uid, const std::string& accountUid,
                const std::string& accountName);
    bool Invite(const std::string& code, const std::string& uid, const std::string& accountName);
    bool Revoke(const std::string& uid);
    bool QueueMessage(const std::string& uid, const std::string& type, const std::string& target);
    // Inner XML of the next "Messages" answer for uid, as it stands.
    bool QueueRawMessages(const std::string& uid, const std::string& xml);
    bool SetProfileLevel(const std::string& uid, const std::string& level);
    bool SetRawSettings(const std::string& uid, const std::string& xml);
    bool SetStatus(const std::string& status);
    // kind: "eval_census", "census_file" or "quarantine_census_file".
    bool SetCensus(const std::string& kind, const std::string& value);
    bool SetUpdate(const std::string& version, const std::string& result);
    bool SetFile(const std::string& name, const std::string& bytes);
    // For the next console request only: "error-page", "not-xml", "no-type",
    // "size" (arg: bytes), "empty", "pass", "drop", "cut", "cut-close" and
    // "half" (arg: the bytes sent; see tarvoconsole.py), "answer" (arg: the
    // body).
    bool Fault(const std::string& kind, const std::string& arg = "");

    std::vector<ConsoleRecord> Records() const;

private:
    bool Command(const std::vector<std::string>& tokens);

    HttpStandin& server_;
    bool ready_ = false;
};

}  // namespace standins
