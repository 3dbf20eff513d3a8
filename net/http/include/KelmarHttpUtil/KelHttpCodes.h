#pragma once

// Result codes of every operation that reports success or failure.
namespace KelHttpCode {
constexpr unsigned int Success = 0;
constexpr unsigned int SessionFailed = 2;  // WinHttpOpen failed
constexpr unsigned int ConnectFailed = 3;  // the host could not be connected (or is malformed)
constexpr unsigned int RequestFailed = 4;  // WinHttpOpenRequest failed
constexpr unsigned int NoMemory = 5;
constexpr unsigned int EmptyValue = 6;       // AddValue with an empty value
constexpr unsigned int EndOfData = 7;        // nothing more to read
constexpr unsigned int NoData = 8;           // no parts, or an empty or unreadable answer
constexpr unsigned int SendFailed = 10;      // the request or its body did not go out whole
constexpr unsigned int ReceiveFailed = 11;   // the answer could not be received
constexpr unsigned int FileError = 12;       // a file could not be created, opened, read or written
constexpr unsigned int BadPath = 13;         // reserved: a file path could not be taken apart
constexpr unsigned int TimeoutFailed = 14;   // the time-outs could not be applied
constexpr unsigned int AnswerTooLarge = 15;  // the answer grew past the request's limit
constexpr unsigned int DeadlinePassed = 16;  // the request was not done within its deadline
constexpr unsigned int Redirected = 17;      // the server answered with a redirect (never followed)
constexpr unsigned int HeadTooLarge = 18;    // the answer's head grew past its cap (64 KiB)
constexpr unsigned int AnswerNotWhole = 19;  // the answer came coded (chunked, gzip), which
                                             // no request here allows (WholeAnswer.h)
}  // namespace KelHttpCode
