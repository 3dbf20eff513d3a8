#include "DriverPortReplay.h"

#include "RecordParser.h"

namespace {

const char kMagic[4] = {'V', 'L', 'K', 'R'};
constexpr uint32_t kVersion = 1;

bool GetU32(const std::string& in, size_t& pos, uint32_t& v) {
    if (in.size() - pos < 4) return false;
    v = Lookout::ReadU32LE(reinterpret_cast<const uint8_t*>(in.data() + pos));
    pos += 4;
    return true;
}

}  // namespace

std::string EncodeReplayFile(const std::vector<ReplayBatch>& batches) {
    std::string out(kMagic, sizeof(kMagic));
    Lookout::AppendU32LE(out, kVersion);
    for (const ReplayBatch& batch : batches) {
        Lookout::AppendU32LE(out, batch.count);
        Lookout::AppendU32LE(out, static_cast<uint32_t>(batch.bytes.size()));
        out += batch.bytes;
    }
    return out;
}

int DecodeReplayFile(const std::string& content, std::vector<ReplayBatch>& out,
                     std::wstring& error) {
    if (content.size() < 8 || content.compare(0, 4, kMagic, 4) != 0) {
        error = L"not a replay file (no VLKR header)";
        return 0;
    }
    size_t pos = 4;
    uint32_t version = 0;
    GetU32(content, pos, version);
    if (version != kVersion) {
        error = L"unknown replay file version " + std::to_wstring(version);
        return 0;
    }
    std::vector<ReplayBatch> batches;
    while (pos < content.size()) {
        ReplayBatch batch;
        uint32_t length = 0;
        if (!GetU32(content, pos, batch.count) || !GetU32(content, pos, length)) {
            error = L"truncated batch header at byte " + std::to_wstring(pos);
            return 0;
        }
        if (length > Lookout::kOutputBufferSize) {
            error = L"batch " + std::to_wstring(batches.size()) + L" holds " +
                    std::to_wstring(length) + L" bytes, more than one exchange carries";
            return 0;
        }
        if (content.size() - pos < length) {
            error = L"batch " + std::to_wstring(batches.size()) + L" is truncated";
            return 0;
        }
        batch.bytes.assign(content, pos, length);
        pos += length;
        batches.push_back(std::move(batch));
    }
    out = std::move(batches);
    return 1;
}
