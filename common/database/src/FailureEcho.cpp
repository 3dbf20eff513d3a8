#include "VostrelDatabase/FailureEcho.h"

std::string FailureEchoBurst::Next(std::string_view line, std::uint64_t nowMs) {
    const bool repeat = !last_.empty() && line == last_ &&
                        nowMs >= lastMs_ && nowMs - lastMs_ < burstMs_;
    lastMs_ = nowMs;
    if (repeat) {
        ++held_;
        return {};
    }
    std::string out;
    if (held_ > 0) {
        out = "(the line before came " + std::to_string(held_) + " more times)\n";
        held_ = 0;
    }
    last_.assign(line);
    out.append(line);
    out.push_back('\n');
    return out;
}
