#pragma once
// The changes of tarvo_uid the protection service makes itself (writing the
// marker back, deleting it when the console revoked this computer). The
// logging service records each as a change of the console identity, and
// without a driver it cannot tell who made it; the dispatch asks here first,
// so the service's own change is neither undone nor taken for the user's.

#include <deque>
#include <mutex>
#include <string>

class TarvoUidNotes {
public:
    // Before the service writes value (empty: deletes the value).
    void Note(const std::wstring& value) {
        std::lock_guard<std::mutex> lock(lock_);
        if (notes_.size() >= kMaxNotes) notes_.pop_front();
        notes_.push_back(value);
    }
    // 1 when value is one the service wrote and has not been matched yet;
    // that note and any older ones are used up (their events came first).
    int Match(const std::wstring& value) {
        std::lock_guard<std::mutex> lock(lock_);
        for (size_t i = 0; i < notes_.size(); ++i) {
            if (notes_[i] != value) continue;
            notes_.erase(notes_.begin(), notes_.begin() + static_cast<long>(i) + 1);
            return 1;
        }
        return 0;
    }

private:
    static constexpr size_t kMaxNotes = 16;
    std::mutex lock_;
    std::deque<std::wstring> notes_;
};
