// The byte buffers, the form parts and the form encoder, without a network.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "KelBuffer.h"
#include "KelFormEncoder.h"
#include "KelHttpPost.h"
#include "KelmarHttpUtil/KelHttpCodes.h"
#include "testsupport/TestSupport.h"

namespace {

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
    return data;
}

// Reads everything in pieces of `step` bytes until a code other than 0 (a
// file buffer gives its last bytes together with 7).
std::string Drain(KelBuffer& buffer, unsigned int step, unsigned int* lastCode = nullptr) {
    std::string out;
    std::string block(step, '\0');
    for (;;) {
        unsigned int got = 12345;
        unsigned int code = buffer.Read(block.data(), step, got);
        EXPECT_LE(got, step);
        out.append(block, 0, std::min(got, step));
        if (code != KelHttpCode::Success) {
            if (lastCode) *lastCode = code;
            return out;
        }
    }
}

}  // namespace

TEST(PagedBuffer, PagesFillAtTheirBoundaries) {
    struct Case {
        size_t bytes;
        size_t pages;
    } cases[] = {{0, 1}, {1, 1}, {1459, 1}, {1460, 1}, {1461, 2}, {2920, 2}, {2921, 3}};
    for (const auto& c : cases) {
        KelPagedBuffer buffer;
        std::string data = Pattern(c.bytes);
        ASSERT_EQ(0u, buffer.Write(data.data(), static_cast<unsigned int>(data.size())));
        EXPECT_EQ(c.pages, buffer.PageCount()) << c.bytes;
        EXPECT_EQ(c.bytes, buffer.GetSize()) << c.bytes;
        unsigned int last = 0;
        if (c.bytes) {
            EXPECT_EQ(data, Drain(buffer, 1000, &last)) << c.bytes;
            EXPECT_EQ(KelHttpCode::EndOfData, last);
        }
    }
}

TEST(PagedBuffer, ManySmallWritesReadBackInAnyPieces) {
    KelPagedBuffer buffer;
    std::string data = Pattern(5000);
    for (size_t at = 0; at < data.size(); at += 7) ASSERT_EQ(0u, buffer.Write(data.substr(at, 7)));
    EXPECT_EQ(4u, buffer.PageCount());
    for (unsigned int step : {1u, 1459u}) {
        KelPagedBuffer copy;
        copy.Write(data);
        EXPECT_EQ(data, Drain(copy, step)) << step;
    }
    EXPECT_EQ(data, Drain(buffer, 1460));
}

TEST(PagedBuffer, ReadCodes) {
    KelPagedBuffer buffer;
    char block[8];
    unsigned int got = 99;
    EXPECT_EQ(KelHttpCode::NoData, buffer.Read(block, 8, got));
    EXPECT_EQ(0u, got);
    buffer.Write("abc");
    EXPECT_EQ(0u, buffer.Read(block, 8, got));  // more asked than held: what is left
    EXPECT_EQ(3u, got);
    EXPECT_EQ("abc", std::string(block, 3));
    EXPECT_EQ(KelHttpCode::EndOfData, buffer.Read(block, 8, got));
    EXPECT_EQ(0u, got);
    buffer.Write("de");  // reading goes on where it stopped
    EXPECT_EQ(0u, buffer.Read(block, 8, got));
    EXPECT_EQ("de", std::string(block, got));
}

TEST(FileBuffer, WrittenThenMeasuredAndReadFromTheFirstByte) {
    testsupport::TempDir dir;
    const std::wstring path = dir / L"answer.bin";
    testsupport::WriteFileBytes(path, std::string(10000, 'x'));  // truncated by the first write
    std::string data = Pattern(3000);
    {
        KelFileBuffer buffer(path);
        ASSERT_EQ(0u, buffer.Write(data.substr(0, 1000)));
        ASSERT_EQ(0u, buffer.Write(data.substr(1000)));
        EXPECT_EQ(3000u, buffer.GetSize());
        unsigned int last = 0;
        EXPECT_EQ(data, Drain(buffer, 1460, &last));  // 1460 + 1460 + 80 bytes with 7
        EXPECT_EQ(KelHttpCode::EndOfData, last);
        char block[4];
        unsigned int got = 9;
        EXPECT_EQ(KelHttpCode::EndOfData, buffer.Read(block, 4, got));
        EXPECT_EQ(0u, got);
    }
    EXPECT_EQ(data, testsupport::ReadFileBytes(path));
}

TEST(FileBuffer, MissingFileMeasuresZeroAndReadsFail) {
    testsupport::TempDir dir;
    KelFileBuffer buffer(dir / L"missing.bin");
    EXPECT_EQ(0u, buffer.GetSize());
    char block[4];
    unsigned int got = 9;
    EXPECT_EQ(KelHttpCode::FileError, buffer.Read(block, 4, got));
    EXPECT_EQ(0u, got);
    KelFileBuffer unwritable(dir / L"no-such-folder\\answer.bin");
    EXPECT_EQ(KelHttpCode::FileError, unwritable.Write("abc"));
}

TEST(FormEncoder, EncodesWhatAFormDecoderReadsBack) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain-Text_09.*", "plain-Text_09.*"},
        {"a b", "a+b"},
        {"1+1=2", "1%2B1%3D2"},
        {"x&y%z", "x%26y%25z"},
        {"\"q\"/\\?#~", "%22q%22%2F%5C%3F%23%7E"},
        {"\xC3\xA9\xE3\x81\x82", "%C3%A9%E3%81%82"},  // é and あ as UTF-8
        {std::string("\0\r\n", 3), "%00%0D%0A"},
    };
    for (const auto& c : cases) {
        KelPagedBuffer target;
        KelFormEncoder encoder(target);
        ASSERT_EQ(0u, encoder.Write(c.in));
        EXPECT_EQ(c.out, Drain(target, 100)) << c.in;
    }
}

TEST(FormParts, ValueReadsAndHeader) {
    std::unique_ptr<KelHttpPostValue> value;
    ASSERT_EQ(0u, KelHttpPostValue::Create("n", "a%b", value));
    EXPECT_TRUE(value->HasSpecialCharacters());
    EXPECT_EQ(3u, value->GetDataSize());
    std::string header;
    EXPECT_EQ("Content-Disposition: form-data; name=\"n\"\r\n\r\n", value->BuildHeader(header));
    EXPECT_EQ(header.size(), value->GetHeaderSize());
    char block[2];
    unsigned int got = 0;
    EXPECT_EQ(0u, value->Read(block, 2, got));
    EXPECT_EQ(2u, got);
    EXPECT_EQ(0u, value->Read(block, 2, got));
    EXPECT_EQ(1u, got);
    EXPECT_EQ(KelHttpCode::EndOfData, value->Read(block, 2, got));
    EXPECT_EQ(0u, got);

    for (const char* plain : {"a=b", "a+b", "a b", "\xC3\xA9"}) {
        ASSERT_EQ(0u, KelHttpPostValue::Create("n", plain, value));
        EXPECT_FALSE(value->HasSpecialCharacters()) << plain;
    }
}

TEST(FormParts, FileOverMissingFileHasEmptyData) {
    testsupport::TempDir dir;
    KelHttpPostFile file("f", dir / L"gone.txt", L"");
    EXPECT_EQ(0u, file.GetDataSize());
    char block[4];
    unsigned int got = 0;
    EXPECT_EQ(KelHttpCode::FileError, file.Read(block, 4, got));
    KelPagedBuffer sink;
    EXPECT_EQ(0u, file.WriteTo(&sink, 1460));
    EXPECT_EQ(0u, sink.GetSize());
}
