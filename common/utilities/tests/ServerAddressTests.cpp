#include <gtest/gtest.h>

#include "RegistryTestUtil.h"
#include "TRVUtilities/ServerAddress.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;

TEST(ServerAddress, ParsesHostAndOptionalPort) {
    struct Case {
        const wchar_t* text;
        int ok;
        const wchar_t* host;
        unsigned short port;
    } cases[] = {
        {L"console.example", 1, L"console.example", 443},
        {L"localhost:8443", 1, L"localhost", 8443},
        {L"localhost:1", 1, L"localhost", 1},
        {L"localhost:65535", 1, L"localhost", 65535},
        {L"localhost:00080", 1, L"localhost", 80},
        {L"", 0, nullptr, 0},
        {L":80", 0, nullptr, 0},
        {L"localhost:", 0, nullptr, 0},
        {L"localhost:0", 0, nullptr, 0},
        {L"localhost:65536", 0, nullptr, 0},
        {L"localhost:123456", 0, nullptr, 0},
        {L"localhost:8o", 0, nullptr, 0},
        {L"localhost:-1", 0, nullptr, 0},
        {L"local host", 0, nullptr, 0},
        {L"host/path", 0, nullptr, 0},
        {L"a:1:2", 0, nullptr, 0},
        {L"localhost: 80", 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        ServerAddress address{L"untouched", 7};
        EXPECT_EQ(c.ok, ParseServerAddress(c.text, 443, address)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.host, address.host) << c.text;
            EXPECT_EQ(c.port, address.port) << c.text;
        } else {
            EXPECT_EQ(L"untouched", address.host) << c.text;
            EXPECT_EQ(7, address.port) << c.text;
        }
    }
}

TEST(ServerAddress, AdministratorOverrideUnderTheProductKey) {
    const wchar_t* productKey = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, productKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr));
    const std::wstring name = testsupport::UniqueName(L"ServerTest");
    ServerAddress address;

    EXPECT_EQ(0, ReadServerAddress(name, L"built.in", 80, address));
    EXPECT_EQ(L"built.in", address.host);
    EXPECT_EQ(80, address.port);
    EXPECT_EQ(L"built.in", ReadServerHost(name, L"built.in"));

    struct Case {
        std::wstring value;
        int result;
        const wchar_t* host;
        unsigned short port;
        const wchar_t* hostText;
    } cases[] = {
        {L"localhost:8080", 1, L"localhost", 8080, L"localhost:8080"},
        {L"other.example", 1, L"other.example", 80, L"other.example"},
        {L"localhost:http", -1, L"built.in", 80, L"built.in"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(
            regtest::WriteRaw(key, name.c_str(), REG_SZ, regtest::Utf16Bytes(c.value + L'\0')));
        EXPECT_EQ(c.result, ReadServerAddress(name, L"built.in", 80, address)) << c.value;
        EXPECT_EQ(c.host, address.host) << c.value;
        EXPECT_EQ(c.port, address.port) << c.value;
        EXPECT_EQ(c.hostText, ReadServerHost(name, L"built.in")) << c.value;
    }
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}
