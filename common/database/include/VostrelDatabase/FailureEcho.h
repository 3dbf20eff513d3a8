#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decides which failure lines reach standard output. A reader that polls a
// locked database fails the same way many times a second; echoing each one
// buries whatever else the program prints, while the log still keeps every
// failure. The same line within `burstMs` of the previous one is held back
// and counted; the next line that is printed says how many were held.
class FailureEchoBurst {
public:
    explicit FailureEchoBurst(std::uint64_t burstMs = 1000) : burstMs_(burstMs) {}

    // The text to print for `line` at `nowMs` (with its own line end), or an
    // empty text when the line is a repeat within the burst.
    std::string Next(std::string_view line, std::uint64_t nowMs);

private:
    std::uint64_t burstMs_;
    std::string last_;
    std::uint64_t lastMs_ = 0;
    unsigned held_ = 0;
};
