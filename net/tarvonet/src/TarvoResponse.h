#pragma once
// The console's answer document and the rules by which it becomes a result.
//
//   <Response type="1|2|0"> ... </Response>
// type 1: done (data as text children), 2: a list, 0: error with <ErrorCode>.

#include <string>

#include <tinyxml.h>

class KelHttpRequest;

namespace TarvoNet {

// Answers of this size or more are refused before they are parsed.
constexpr size_t kMaxAnswerBytes = 0x100000;

class TarvoResponse {
public:
    TarvoResponse() = default;
    virtual ~TarvoResponse() = default;
    TarvoResponse(const TarvoResponse&) = delete;
    TarvoResponse& operator=(const TarvoResponse&) = delete;

    // Reads the request's stored answer and parses it: 0, or the TarvoResult
    // of an empty, too long, unreadable or malformed answer.
    int Parse(KelHttpRequest& request);
    // Parses answer bytes already in memory (size below kMaxAnswerBytes).
    int ParseText(const char* text, size_t size);

    int GetType() const { return type_; }
    // First child element of "Response" with that name, or null.
    const TiXmlElement* FindChild(const char* name) const;
    // Text of that child (UTF-8 decoded), empty when the child or its text is missing.
    std::wstring GetChildText(const char* name) const;

private:
    int type_ = 0;
    const TiXmlElement* response_ = nullptr;
    TiXmlDocument document_;
};

// How an operation reads an answer of each type.
enum class AnswerRule {
    Acknowledgement,  // type 1 is success
    DataInType1,      // type 1 carries the data
    ListInType2,      // type 2 carries the list
    NoErrorCode,      // type 1 carries the data; every other type is unexpected
};

// Result of an answer under a rule; kReadData when the operation is to read
// its data from the answer.
constexpr int kReadData = -1;
int AnswerResult(AnswerRule rule, const TarvoResponse& response);

// The integer at the start of a text the way sscanf "%d" reads it; 0 when
// the text (or null) does not begin with a number.
int LeadingInt(const char* text);

}  // namespace TarvoNet
