#pragma once
// The url-encoded form body: names and values percent-encoded the way a
// standard form decoder reads them back (a blank as '+', every byte outside
// A-Z a-z 0-9 * - . _ as %XX), so '+', '=', '&' and '%' arrive unaltered.

#include <string>

#include "KelBuffer.h"

void AppendFormEncoded(const char* data, size_t length, std::string& out);

// A buffer front that encodes every byte written through it into the target.
class KelFormEncoder : public KelBuffer {
public:
    explicit KelFormEncoder(KelBuffer& target) : target_(target) {}
    using KelBuffer::Write;
    unsigned int Write(const void* data, unsigned int length) override;
    unsigned int Read(void* destination, unsigned int length, unsigned int& got) override {
        return target_.Read(destination, length, got);
    }
    unsigned int GetSize() override { return target_.GetSize(); }

private:
    KelBuffer& target_;
};
