// libFuzzer target: one driver batch through the decoder (reader, entry
// parsing, file tracking) and every getter of what comes out. Input: the
// u32 record count, then the batch bytes. The batch is copied into a
// buffer of exactly its size, so AddressSanitizer sees any read past it.

#include <cstdint>
#include <cstring>
#include <memory>

#include "port/RecordDecoder.h"
#include "fixtures/RecordFixtures.h"

namespace {

// Keeps the getters' results alive so nothing is optimised away.
volatile uint64_t g_observed = 0;

class TouchingSink : public RecordEntrySink {
public:
    void Push(std::unique_ptr<SystemLogEntry> entry) override {
        sum_ += entry->GetType() + entry->GetProcessId() + entry->GetTimeText().size();
        if (entry->GetType() == SYSTEM_LOG_REGISTRY) {
            const auto& r = static_cast<const RegistryEntry&>(*entry);
            std::wstring text;
            for (uint32_t i = 0; i <= r.GetDataItemCount(); ++i) {
                if (r.GetDataText(text, i)) sum_ += text.size();
            }
            uint64_t size = 0;
            if (r.GetData(nullptr, size)) {
                std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
                r.GetData(copy.get(), size);
                sum_ += copy[size - 1];
            }
            sum_ += r.GetKeyPath().size() + r.GetValueName().size();
        }
        sum_ += fixtures::DescribeEntry(*entry).size();
    }
    void ReportFault(const std::wstring& message) override { sum_ += message.size(); }
    uint64_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t count = Lookout::ReadU32LE(data);
    size_t batchSize = size - 4;
    if (batchSize > Lookout::kOutputBufferSize) batchSize = Lookout::kOutputBufferSize;
    std::unique_ptr<uint8_t[]> batch(new uint8_t[batchSize ? batchSize : 1]);
    if (batchSize) std::memcpy(batch.get(), data + 4, batchSize);

    fixtures::FixedPathTranslator paths;
    LookoutRecordDecoder decoder(paths);
    TouchingSink sink;
    // Twice through one decoder: the second pass meets the tracking state
    // the first left behind.
    decoder.DecodeBatch(batch.get(), batchSize, count, sink);
    decoder.DecodeBatch(batch.get(), batchSize, count, sink);
    g_observed = sink.sum_;
    return 0;
}
