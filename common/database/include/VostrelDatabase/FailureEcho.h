#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Decides which failure lines reach standard output. A reader that polls a
// locked database fails the same few ways many times a second; echoing each
// one buries whatever else the program prints, while the log still keeps
// every failure. A line seen again within `burstMs` of its last sighting is
// held back and counted; when it is printed again after its burst, the
// count of the held ones comes first.
class FailureEchoBurst {
public:
    explicit FailureEchoBurst(std::uint64_t burstMs = 10000) : burstMs_(burstMs) {}

    // The text to print for `line` at `nowMs` (with its own line end), or an
    // empty text when the line is a repeat within its burst.
    std::string Next(std::string_view line, std::uint64_t nowMs);

private:
    struct Seen {
        std::uint64_t lastMs = 0;
        unsigned held = 0;
    };
    std::uint64_t burstMs_;
    std::map<std::string, Seen, std::less<>> seen_;
};
