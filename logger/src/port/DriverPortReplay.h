#pragma once
// Files of recorded driver batches, which the stand-in driver replays over
// its pipe. Layout (little-endian): "VLKR", u32 version 1, then per batch
// the u32 record count, the u32 byte length (at most 107,200) and the bytes.
//
// Pure code.

#include <cstdint>
#include <string>
#include <vector>

struct ReplayBatch {
    uint32_t count = 0;
    std::string bytes;
};

std::string EncodeReplayFile(const std::vector<ReplayBatch>& batches);
// 1 with every batch in `out`; 0 with a reason in `error` (and `out`
// untouched) for a wrong header, a truncated batch or an over-long one.
int DecodeReplayFile(const std::string& content, std::vector<ReplayBatch>& out,
                     std::wstring& error);
