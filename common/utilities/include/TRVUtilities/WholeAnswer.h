#pragma once
// Whether an HTTP answer read to its end is the whole answer. WinHTTP here
// reports a chunked body cut off by a close, and one whose chunk size cannot
// be read (ffffffffffffffff), as a normal end of data: no error, 0 bytes. The
// end mark of a chunked body cannot be seen through it, so no reader may rest
// on that end: a body is whole by the length its head announced, or (when it
// is transfer-coded) only by its own form. A body without a length and
// without a coding ends, as HTTP has it, where the server closes.

#include <windows.h>
#include <winhttp.h>

#include <cstddef>
#include <string>

namespace TRVUtilities {

// What an answer's head says about where its body ends.
struct AnswerFrame {
    bool hasLength = false;      // a Content-Length header
    bool lengthReadable = true;  // ... holding a decimal number
    unsigned long long length = 0;
    bool transferCoded = false;  // a Transfer-Encoding header (chunked)
    bool noBody = false;  // a status that has no body (1xx, 204, 304), whatever the head says
};

enum class AnswerEnd {
    Whole,   // the announced length came (none for a status without a body); or neither
             // length nor coding: the close ends it
    Short,   // not the announced length (or an unreadable one)
    Unseen,  // transfer-coded: the platform hides the end mark, a cut reads as the end
};

AnswerEnd JudgeAnswerEnd(const AnswerFrame& frame, unsigned long long received);

// The form of an answer, which shows it whole where its end is unseen. Every
// form but Unmarked needs content: an empty body is no such answer.
enum class AnswerForm {
    Unmarked,       // any bytes, also none: whole only by its length or close
    Text,           // like Unmarked, but never empty: nothing marks where text ends (a
                    // cut between two lines ends with a line feed too)
    XmlDocument,    // one well-formed XML document (XmlWellFormed.h)
    DecimalNumber,  // ASCII digits only
    Ipv4Address,    // four decimal parts of 0 to 255, separated by '.'
    FieldsOfFour,   // four texts separated by '|' (the last may be empty)
};

// Whether the bytes have the form (pure).
bool HasAnswerForm(AnswerForm form, const char* data, std::size_t size);

// Whether an answer read to its end may be taken: received bytes came, of
// which data holds what the reader kept (the form is judged on those); not
// empty where the form needs content, and whole by its length, or, with its
// end unseen, by its form.
bool IsWholeAnswer(const AnswerFrame& frame, unsigned long long received, AnswerForm form,
                   const char* data, std::size_t size);

// "HTTP/1.0" and "HTTP/1.1" are the only versions read; WinHTTP takes any.
bool IsReadableHttpVersion(const std::wstring& version);

// The frame of the request's received answer; false (frame untouched) when
// the head has no status line or its version is not one that is read.
bool ReadAnswerFrame(HINTERNET request, AnswerFrame& frame);

}  // namespace TRVUtilities
