#include "TRVUtilities/NamedPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;

namespace {

std::wstring PipePath(const std::wstring& name) {
    return L"\\\\.\\pipe\\" + name;
}

// A plain Win32 client end, to see and make the bytes on the wire.
UniqueFile RawClient(const std::wstring& name) {
    UniqueFile h(CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    if (h) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        EXPECT_TRUE(SetNamedPipeHandleState(h.get(), &mode, nullptr, nullptr));
    }
    return h;
}

std::string RawReadMessage(HANDLE h) {
    std::string message;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        const BOOL ok = ReadFile(h, buffer, sizeof buffer, &read, nullptr);
        message.append(buffer, read);
        if (ok) return message;
        if (GetLastError() != ERROR_MORE_DATA) {
            ADD_FAILURE() << "ReadFile error " << GetLastError();
            return message;
        }
    }
}

bool RawWrite(HANDLE h, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(h, data, size, &written, nullptr) && written == size;
}

bool RawWriteDword(HANDLE h, DWORD value) {
    return RawWrite(h, &value, sizeof value);
}

std::string Units(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), 2 * (text.size() + 1));
}

// A server end with one connected client end of either kind.
struct ServerFixture {
    std::wstring name = testsupport::UniqueName(L"trvpipe");
    TRVNamedPipe server;
};

// Runs `work` on a thread. If it has not ended after a generous deadline the
// pipe is stopped (so the thread can end) and false is returned: the caller's
// operation hung.
bool EndsWithoutStop(const std::function<void()>& work, TRVNamedPipe& pipe) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) pipe.Stop();
    thread.join();
    return ended;
}

const std::wstring kJapanese(600, L'\x65E5');

}  // namespace

TEST(NamedPipeWire, TextsGoOutAsCountAndChunks) {
    ServerFixture f;
    ASSERT_EQ(f.server.Create(f.name), 1);
    UniqueFile client = RawClient(f.name);
    ASSERT_TRUE(client);
    ASSERT_EQ(f.server.WaitForClient(), 1);

    const struct {
        std::wstring text;
        DWORD count;
        std::vector<size_t> chunks;
    } cases[] = {
        {std::wstring(511, L'a'), 1, {1024}},
        {std::wstring(512, L'b'), 2, {1024, 2}},
        {L"", 1, {2}},
        {kJapanese, 2, {1024, 178}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        std::thread writer([&] { EXPECT_EQ(f.server.WriteString(c.text), 1); });
        const std::string count = RawReadMessage(client.get());
        ASSERT_EQ(count.size(), 4u);
        EXPECT_EQ(*reinterpret_cast<const DWORD*>(count.data()), c.count);
        std::string all;
        for (size_t expected : c.chunks) {
            const std::string chunk = RawReadMessage(client.get());
            EXPECT_EQ(chunk.size(), expected);
            all += chunk;
        }
        writer.join();
        EXPECT_EQ(all, Units(c.text));
    }

    // A number is one 4-byte message, little-endian.
    ASSERT_EQ(f.server.WriteDWORD(0x01020304), 1);
    EXPECT_EQ(RawReadMessage(client.get()), std::string("\x04\x03\x02\x01", 4));
}

TEST(NamedPipeWire, TextsArriveExactlyInBothDirections) {
    ServerFixture f;
    ASSERT_EQ(f.server.Create(f.name), 1);
    TRVNamedPipe client;
    ASSERT_EQ(client.Open(f.name), 1);
    ASSERT_EQ(f.server.WaitForClient(), 1);

    const std::vector<std::wstring> texts = {
        std::wstring(511, L'x'), std::wstring(512, L'y'), L"", kJapanese,
        L"\xD83D\xDE00 tail",    std::wstring(5000, L'z')};
    // Client to the polling server end, then a number right after the texts.
    std::thread sender([&] {
        for (const auto& t : texts) EXPECT_EQ(client.WriteString(t), 1);
        EXPECT_EQ(client.WriteDWORD(77), 1);
    });
    for (const auto& t : texts) {
        std::wstring got = L"unset";
        ASSERT_EQ(f.server.ReadString(got), 1);
        EXPECT_EQ(got, t);
    }
    EXPECT_EQ(f.server.ReadDWORD(), 77u);
    sender.join();

    // Server to the blocking client end.
    std::thread back([&] {
        for (const auto& t : texts) EXPECT_EQ(f.server.WriteString(t), 1);
        EXPECT_EQ(f.server.WriteDWORD(78), 1);
    });
    for (const auto& t : texts) {
        std::wstring got;
        ASSERT_EQ(client.ReadString(got), 1);
        EXPECT_EQ(got, t);
    }
    EXPECT_EQ(client.ReadDWORD(), 78u);
    back.join();
}

TEST(NamedPipeWire, BufferSizesOfEitherEnd) {
    TRVNamedPipe tiny;
    tiny.SetBufferSize(2);
    EXPECT_EQ(tiny.GetBufferSize(), 4u);
    tiny.SetBufferSize(0);
    EXPECT_EQ(tiny.GetBufferSize(), 4u);

    // Four-byte chunks from the sender; a receiver with a smaller buffer than
    // the sender's chunks reads each chunk in several parts. Odd sizes on
    // either end must not cut a UTF-16 unit between two reads or chunks.
    const struct {
        DWORD serverSize;
        DWORD clientSize;
    } sizes[] = {{4, 4}, {64, 1024}, {1024, 64}, {5, 5}, {1024, 7}, {7, 1024}, {1025, 63}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.serverSize << "/" << s.clientSize);
        ServerFixture f;
        f.server.SetBufferSize(s.serverSize);
        ASSERT_EQ(f.server.Create(f.name), 1);
        TRVNamedPipe client;
        client.SetBufferSize(s.clientSize);
        ASSERT_EQ(client.Open(f.name), 1);
        ASSERT_EQ(f.server.WaitForClient(), 1);
        const std::wstring text = L"abc" + kJapanese + L"xyz";
        std::thread sender([&] { EXPECT_EQ(client.WriteString(text), 1); });
        std::wstring got;
        EXPECT_EQ(f.server.ReadString(got), 1);
        EXPECT_EQ(got, text);
        sender.join();
    }
}

TEST(NamedPipeSetup, CreateOpenAndClosedEnds) {
    TRVNamedPipe none;
    std::wstring out = L"keep";
    EXPECT_EQ(none.WaitForClient(), 0);
    EXPECT_EQ(none.WriteDWORD(1), 0);
    EXPECT_EQ(none.WriteString(L"x"), 0);
    EXPECT_EQ(none.WriteRaw("x", 1), 0);
    EXPECT_EQ(none.ReadDWORD(), 0u);
    EXPECT_EQ(none.ReadString(out), 0);
    EXPECT_EQ(out, L"keep");

    // No server: one attempt.
    EXPECT_EQ(none.Open(testsupport::UniqueName(L"nobody")), 0);

    ServerFixture f;
    ASSERT_EQ(f.server.Create(f.name), 1);
    EXPECT_EQ(f.server.Create(f.name), 0);
    EXPECT_EQ(f.server.Open(f.name), 0);
    // The name is taken: a second server cannot create it.
    TRVNamedPipe rival;
    EXPECT_EQ(rival.Create(f.name), 0);

    // Nor can it take over a name another process created first, even one
    // open to more instances.
    const std::wstring taken = testsupport::UniqueName(L"taken");
    UniqueFile first(CreateNamedPipeW(PipePath(taken).c_str(), PIPE_ACCESS_DUPLEX,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                      PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr));
    ASSERT_TRUE(first);
    TRVNamedPipe latecomer;
    EXPECT_EQ(latecomer.Create(taken), 0);

    TRVNamedPipe client;
    ASSERT_EQ(client.Open(f.name), 1);
    EXPECT_EQ(client.Open(f.name), 0);
    EXPECT_EQ(client.Create(f.name), 0);
    ASSERT_EQ(f.server.WaitForClient(), 1);
}

TEST(NamedPipeStop, WaitsEndOnStop) {
    ServerFixture f;
    ASSERT_EQ(f.server.Create(f.name), 1);

    // Already stopped: no wait at all, and a client cannot be accepted.
    f.server.Stop();
    EXPECT_EQ(f.server.IsStopped(), 1);
    EXPECT_EQ(f.server.WaitForClient(), 0);
    std::wstring out = L"keep";
    EXPECT_EQ(f.server.ReadString(out), 0);
    f.server.ResetStop();
    EXPECT_EQ(f.server.IsStopped(), 0);

    // Stop from another thread ends a wait for a client that never comes.
    int result = -1;
    std::thread stopper([&] {
        Sleep(150);
        f.server.Stop();
    });
    EXPECT_TRUE(EndsWithoutStop([&] { result = f.server.WaitForClient(); }, f.server));
    stopper.join();
    EXPECT_EQ(result, 0);
    f.server.ResetStop();

    // Stop while a text is half received: the read fails and out stays.
    UniqueFile client = RawClient(f.name);
    ASSERT_TRUE(client);
    ASSERT_EQ(f.server.WaitForClient(), 1);
    const std::wstring first(50, L'q');  // small enough not to block the writer
    ASSERT_TRUE(RawWriteDword(client.get(), 2));
    ASSERT_TRUE(RawWrite(client.get(), first.c_str(), 100));
    std::thread later([&] {
        Sleep(150);
        f.server.Stop();
    });
    EXPECT_TRUE(EndsWithoutStop([&] { result = f.server.ReadString(out); }, f.server));
    later.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, L"keep");
}

TEST(NamedPipeRefusal, PeersCannotMakeTheReaderWaitOrHoard) {
    const std::wstring name = testsupport::UniqueName(L"trvpipe");
    auto server = std::make_unique<TRVNamedPipe>();
    ASSERT_EQ(server->Create(name), 1);
    UniqueFile client = RawClient(name);
    ASSERT_TRUE(client);
    ASSERT_EQ(server->WaitForClient(), 1);

    // A huge announced count is refused at once, not waited for.
    for (DWORD count : {DWORD{0xFFFFFFFF}, DWORD{TRVNamedPipe::kMaxChunkCount + 1}}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(RawWriteDword(client.get(), count));
        std::wstring out = L"keep";
        int result = -1;
        EXPECT_TRUE(EndsWithoutStop([&] { result = server->ReadString(out); }, *server));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, L"keep");
    }

    // A count of 0 is no text; an empty chunk is not part of a text.
    ASSERT_TRUE(RawWriteDword(client.get(), 0));
    std::wstring out = L"keep";
    EXPECT_EQ(server->ReadString(out), 0);
    ASSERT_TRUE(RawWriteDword(client.get(), 1));
    ASSERT_TRUE(RawWrite(client.get(), "", 0));
    EXPECT_EQ(server->ReadString(out), 0);
    EXPECT_EQ(out, L"keep");

    // Within the count limit, but more bytes than a text may have.
    ASSERT_TRUE(RawWriteDword(client.get(), 1));
    std::string big(TRVNamedPipe::kMaxTextBytes + 4, 'a');
    std::thread writer([&] {
        // Fails once the server end is gone with the rest unread.
        RawWrite(client.get(), big.data(), static_cast<DWORD>(big.size()));
    });
    int result = -1;
    EXPECT_TRUE(EndsWithoutStop([&] { result = server->ReadString(out); }, *server));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, L"keep");
    server.reset();
    writer.join();
}

TEST(NamedPipeRefusal, ClosedPeerEndsTheRead) {
    ServerFixture f;
    ASSERT_EQ(f.server.Create(f.name), 1);
    UniqueFile client = RawClient(f.name);
    ASSERT_TRUE(client);
    ASSERT_EQ(f.server.WaitForClient(), 1);
    ASSERT_TRUE(RawWriteDword(client.get(), 2));
    const std::wstring first(50, L'q');  // small enough not to block the writer
    ASSERT_TRUE(RawWrite(client.get(), first.c_str(), 100));
    client.reset();
    std::wstring out = L"keep";
    int result = -1;
    EXPECT_TRUE(EndsWithoutStop([&] { result = f.server.ReadString(out); }, f.server));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, L"keep");
    EXPECT_EQ(f.server.ReadDWORD(), 0u);
}
