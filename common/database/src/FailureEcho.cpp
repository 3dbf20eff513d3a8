#include "VostrelDatabase/FailureEcho.h"

namespace {

// Lines remembered at most; past it, those whose burst is over are forgotten.
constexpr size_t kRemembered = 64;

}  // namespace

std::string FailureEchoBurst::Next(std::string_view line, std::uint64_t nowMs) {
    auto found = seen_.find(line);
    if (found != seen_.end()) {
        Seen& seen = found->second;
        const bool repeat = nowMs >= seen.lastMs && nowMs - seen.lastMs < burstMs_;
        seen.lastMs = nowMs;
        if (repeat) {
            ++seen.held;
            return {};
        }
    } else {
        if (seen_.size() >= kRemembered) {
            for (auto it = seen_.begin(); it != seen_.end();) {
                const bool over = nowMs < it->second.lastMs || nowMs - it->second.lastMs >= burstMs_;
                it = over && it->second.held == 0 ? seen_.erase(it) : std::next(it);
            }
        }
        found = seen_.emplace(std::string(line), Seen{nowMs, 0}).first;
    }
    std::string out;
    if (found->second.held > 0) {
        const unsigned held = found->second.held;
        out = "(the next line came " + std::to_string(held) + (held == 1 ? " more time" : " more times") +
              " before)\n";
        found->second.held = 0;
    }
    out.append(line);
    out.push_back('\n');
    return out;
}
