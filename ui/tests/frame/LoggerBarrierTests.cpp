#include <gtest/gtest.h>

#include <thread>

#include "frame/LoggerBarrier.h"
#include "TRVUtilities/Handles.h"
#include "testsupport/TestSupport.h"

using TRVUtilities::UniqueHandle;
using Step = LoggerBarrier::Step;

namespace {

// Holds a named mutex on a thread of its own (a mutex belongs to a thread)
// until told to release it, or to end without releasing it.
class MutexHolder {
public:
    MutexHolder(const std::wstring& name, bool abandon) {
        UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        thread_ = std::thread([this, name, abandon, event = held.get()] {
            UniqueHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
            SetEvent(event);
            WaitForSingleObject(release_.get(), 30000);
            if (!abandon) ReleaseMutex(mutex.get());
            // Another handle keeps the object alive after this thread ends.
            keep_.reset(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
        });
        WaitForSingleObject(held.get(), 10000);
    }
    ~MutexHolder() { Finish(); }
    void Finish() {
        SetEvent(release_.get());
        if (thread_.joinable()) thread_.join();
    }

private:
    UniqueHandle release_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle keep_;
    std::thread thread_;
};

}  // namespace

TEST(LoggerBarrier, EachTryBlocksBrieflyAndPassesOnlyOnceTheMutexIsFree) {
    for (bool abandon : {false, true}) {
        std::wstring name = L"Local\\" + testsupport::UniqueName(L"VostrelBarrier");
        LoggerBarrier barrier(name, 20);
        EXPECT_EQ(barrier.Try(), Step::NotCreated);
        EXPECT_EQ(barrier.LastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

        MutexHolder holder(name, abandon);
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(barrier.Try(), Step::Held);
        EXPECT_EQ(barrier.Try(), Step::Held);
        EXPECT_LT(GetTickCount64() - start, 2000u);  // two bounded tries, not a wait for the holder

        // Released normally, or the holder ended without releasing: either way
        // the barrier is passed, and the mutex is free again afterwards.
        holder.Finish();
        EXPECT_EQ(barrier.Try(), Step::Passed) << abandon;
        UniqueHandle check(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
        ASSERT_TRUE(check);
        EXPECT_EQ(WaitForSingleObject(check.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << abandon;
        ReleaseMutex(check.get());
    }
}

TEST(LoggerBarrier, AnObjectOfAnotherKindFails) {
    std::wstring name = L"Local\\" + testsupport::UniqueName(L"VostrelBarrier");
    UniqueHandle impostor(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    LoggerBarrier barrier(name, 20);
    EXPECT_EQ(barrier.Try(), Step::Failed);
    EXPECT_NE(barrier.LastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
