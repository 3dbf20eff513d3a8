// What goes over the wire, as the stand-in recorded it byte for byte.

#include <regex>

#include "StandinFixture.h"
#include "testsupport/TestSupport.h"

namespace {

std::string Letters(size_t size) {
    std::string data(size, 'a');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
    return data;
}

std::string Bytes(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return data;
}

// The boundary announced in Content-Type, or empty when it is not multipart.
std::string BoundaryOf(const standins::HttpRecord& record) {
    const std::string prefix = "multipart/form-data; boundary=";
    std::string type = record.Header("Content-Type");
    return type.compare(0, prefix.size(), prefix) == 0 ? type.substr(prefix.size()) : "";
}

std::string ValueHeader(const std::string& name) {
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
}

std::string FileHeader(const std::string& name, const std::string& file, const std::string& type) {
    return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file +
           "\"\r\nContent-Type: " + type + "\r\n\r\n";
}

}  // namespace

class Wire : public StandinTest {};

TEST_F(Wire, OneByteValueUnderOneCharacterNameIsTheWholeMultipartExample) {
    std::string target = Target("example");
    Server().Script(target, standins::HttpAnswer::Ok("ok"));
    auto posted = Post(target, [](KelHttpRequest& r) { r.AddValue(std::string("a"), "&"); });
    EXPECT_EQ(0u, posted.send);
    EXPECT_EQ("ok", posted.answer);
    ASSERT_EQ(1u, posted.records.size());
    const auto& record = posted.records[0];
    std::string boundary = BoundaryOf(record);
    EXPECT_TRUE(std::regex_match(boundary, std::regex("-{27}[0-9]{13}"))) << boundary;
    std::string expected =
        "--" + boundary + "\r\n" + ValueHeader("a") + "&" + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(expected, record.body);
    EXPECT_EQ(137u, record.body.size());
    EXPECT_EQ("137", record.Header("Content-Length"));
    EXPECT_EQ("POST", record.method);
    EXPECT_EQ("Vostrel Test", record.Header("User-Agent"));
}

TEST_F(Wire, UrlEncodedBodiesAcrossThePageBoundaries) {
    for (size_t size : {1459u, 1460u, 1461u, 2920u, 2921u, 40000u}) {
        std::string target = Target("pages");
        std::string value = Letters(size - 2);
        auto posted = Post(target, [&](KelHttpRequest& r) { r.AddValue(std::string("v"), value); });
        EXPECT_EQ(0u, posted.send) << size;
        ASSERT_EQ(1u, posted.records.size()) << size;
        const auto& record = posted.records[0];
        EXPECT_EQ("application/x-www-form-urlencoded", record.Header("Content-Type"));
        EXPECT_EQ(std::to_string(size), record.Header("Content-Length"));
        EXPECT_EQ("v=" + value, record.body) << size;
    }
}

TEST_F(Wire, AmpersandPercentOrAnyFileMakesTheWholeRequestMultipart) {
    testsupport::TempDir dir;
    const std::wstring file = dir / L"data.txt";
    testsupport::WriteFileBytes(file, "file");
    struct Case {
        const char* what;
        std::function<void(KelHttpRequest&)> fill;
        bool multipart;
    } cases[] = {
        {"plain values",
         [](KelHttpRequest& r) {
             r.AddValue(L"a", L"1");
             r.AddValue(L"b", L"x=y+z ~");
         },
         false},
        {"percent", [](KelHttpRequest& r) { r.AddValue(L"a", L"50%"); }, true},
        {"ampersand in a later value",
         [](KelHttpRequest& r) {
             r.AddValue(L"a", L"1");
             r.AddValue(L"b", L"x&y");
         },
         true},
        {"ampersand in a name only", [](KelHttpRequest& r) { r.AddValue(L"a&b", L"1"); }, false},
        {"file only", [&](KelHttpRequest& r) { r.AddFile(L"f", file, L""); }, true},
        {"value then file",
         [&](KelHttpRequest& r) {
             r.AddValue(L"a", L"1");
             r.AddFile(L"f", file, L"");
         },
         true},
    };
    for (const auto& c : cases) {
        std::string target = Target("choice");
        auto posted = Post(target, c.fill);
        EXPECT_EQ(0u, posted.send) << c.what;
        ASSERT_EQ(1u, posted.records.size()) << c.what;
        EXPECT_EQ(c.multipart, !BoundaryOf(posted.records[0]).empty()) << c.what;
    }
}

TEST_F(Wire, UrlEncodedNamesAndValuesArriveAsAFormDecoderExpects) {
    std::string target = Target("encoded");
    auto posted = Post(target, [](KelHttpRequest& r) {
        r.AddValue(L"na me", L"1+1=2 \u00e9");
        r.AddValue(std::string("k"), std::string("v/w"));
    });
    EXPECT_EQ(0u, posted.send);
    ASSERT_EQ(1u, posted.records.size());
    EXPECT_EQ("na+me=1%2B1%3D2+%C3%A9&k=v%2Fw", posted.records[0].body);
}

TEST_F(Wire, EmptyValuesAreLeftOutAndAnEmptyFormIsNotSent) {
    std::string target = Target("empty");
    unsigned int emptyCode = 0;
    auto posted = Post(target, [&](KelHttpRequest& r) {
        emptyCode = r.AddValue(L"gone", L"");
        r.AddValue(L"b", L"1");
    });
    EXPECT_EQ(KelHttpCode::EmptyValue, emptyCode);
    ASSERT_EQ(1u, posted.records.size());
    EXPECT_EQ("b=1", posted.records[0].body);

    std::string none = Target("none");
    posted = Post(none, [](KelHttpRequest& r) { EXPECT_EQ(6u, r.AddValue(L"a", L"")); });
    EXPECT_EQ(KelHttpCode::NoData, posted.send);
    EXPECT_TRUE(posted.records.empty());
}

TEST_F(Wire, MultipartPartsSingleWriteStreamedAndLargeAllMatchContentLength) {
    testsupport::TempDir dir;
    const std::string type = "application/x-test";
    // Later parts are preceded by CRLF "--" B CRLF: 46 bytes.
    const size_t prefix = 46;
    const size_t header = FileHeader("f", "one.bin", type).size();
    struct Part {
        std::wstring file;
        std::string data;
    };
    std::vector<Part> parts;
    for (size_t size : {1459 - prefix - header, 1460 - prefix - header, size_t(100000)}) {
        Part part{dir / L"one.bin", Bytes(size)};
        parts.push_back(part);
    }
    for (const auto& part : parts) {
        testsupport::WriteFileBytes(part.file, part.data);
        std::string target = Target("multipart");
        auto posted = Post(target, [&](KelHttpRequest& r) {
            r.AddValue(L"k", L"a&b");
            r.AddFile(L"f", part.file, L"application/x-test");
        });
        EXPECT_EQ(0u, posted.send) << part.data.size();
        ASSERT_EQ(1u, posted.records.size());
        const auto& record = posted.records[0];
        std::string b = BoundaryOf(record);
        std::string expected = "--" + b + "\r\n" + ValueHeader("k") + "a&b" + "\r\n--" + b +
                               "\r\n" + FileHeader("f", "one.bin", type) + part.data + "\r\n--" +
                               b + "--\r\n";
        EXPECT_TRUE(expected == record.body) << "data size " << part.data.size();
        EXPECT_EQ(std::to_string(record.body.size()), record.Header("Content-Length"));
    }
}

TEST_F(Wire, FileContentTypeGivenRegisteredOrPlainText) {
    testsupport::TempDir dir;
    const std::wstring extension = testsupport::UniqueName(L"vostreltype");
    const std::wstring classKey = L"." + extension;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const wchar_t registered[] = L"application/x-vostrel-registered";
    RegSetValueExW(key, L"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(registered),
                   sizeof(registered));
    RegCloseKey(key);
    struct Case {
        std::wstring file, given;
        std::string expected;
    } cases[] = {
        {L"a." + extension, L"image/x-given", "image/x-given"},
        {L"b." + extension, L"", "application/x-vostrel-registered"},
        {L"c.unregisteredvostrelext", L"", "text/plain"},
        {L"noextension", L"", "text/plain"},
    };
    for (const auto& c : cases) {
        std::wstring path = dir / c.file;
        testsupport::WriteFileBytes(path, "x");
        std::string target = Target("type");
        auto posted = Post(target, [&](KelHttpRequest& r) { r.AddFile(L"f", path, c.given); });
        ASSERT_EQ(1u, posted.records.size());
        std::string fileName(c.file.begin(), c.file.end());
        EXPECT_NE(std::string::npos,
                  posted.records[0].body.find(FileHeader("f", fileName, c.expected) + "x\r\n"))
            << posted.records[0].body;
    }
    RegDeleteKeyW(HKEY_CLASSES_ROOT, classKey.c_str());
}

TEST_F(Wire, FilePartOverAMissingFileGoesWithAnEmptyBody) {
    testsupport::TempDir dir;
    std::string target = Target("missing");
    auto posted = Post(target, [&](KelHttpRequest& r) { r.AddFile(L"f", dir / L"gone.txt", L""); });
    EXPECT_EQ(0u, posted.send);
    ASSERT_EQ(1u, posted.records.size());
    std::string b = BoundaryOf(posted.records[0]);
    EXPECT_EQ(
        "--" + b + "\r\n" + FileHeader("f", "gone.txt", "text/plain") + "\r\n--" + b + "--\r\n",
        posted.records[0].body);
}
