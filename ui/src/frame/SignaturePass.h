#pragma once
// The file status (signature or download record) and the company of the
// autorun rows' target files, computed off the window's thread. One worker
// thread lives as long as the window: its first batch is the start-up pass
// over every row loaded at start; afterwards each refilled row sends it a
// copy of its data, and the answers come back by posted message.

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "autorun/AutorunList.h"
#include "VostrelUtil/FileSignatures.h"

// No row data to ask about.
constexpr int kRowFileStatusNoRow = -1;

// What the target files say, kept for the program's life. A file is known by
// its full path (compared exactly), size and last-write time, so a replaced
// file is read again and an untouched one is not. A trust failure (status 1)
// is never kept: the file is verified again for every row that names it.
class SignatureCache {
public:
    // The checker verifies; not owned, and used on the cache's thread only.
    explicit SignatureCache(VostrelUtil::SignatureChecker& checker) : checker_(checker) {}

    // The file's SignatureStatus, verified when the cache does not know it.
    int Lookup(const std::wstring& path);
    // Lookup, and the file's CompanyName into `company` (read when the cache
    // does not know it) with `companyRead` false when the file's information
    // cannot be read: one look at the file for both.
    int Lookup(const std::wstring& path, std::wstring& company, bool& companyRead);

    // Verifications made through this cache (for the tests and the bench).
    int Verifications() const { return verifications_; }
    // Within a batch each file's size and time are read once: many rows
    // name one file, and a batch is one moment.
    void BeginBatch() { inBatch_ = true; }
    void EndBatch() {
        inBatch_ = false;
        seen_.clear();
    }

private:
    struct FileKey {
        std::wstring path;
        std::uint64_t size = 0;
        std::uint64_t written = 0;
        bool operator<(const FileKey& other) const;
    };
    struct Facts {
        int signature = -1;  // -1: not verified yet
        int companyRead = -1;  // -1: not read yet, 0: unreadable, 1: read
        std::wstring company;
    };
    // The entry of the file as it is now; null when its attributes cannot
    // be read (nothing is kept for such a file).
    Facts* Find(const std::wstring& path);
    int Signature(Facts* facts, const std::wstring& path);

    VostrelUtil::SignatureChecker& checker_;
    std::map<FileKey, Facts> files_;
    bool inBatch_ = false;
    std::unordered_map<std::wstring, Facts*> seen_;
    int verifications_ = 0;
};

// The file status of one row: -1 without a row, 5 when no target file can
// be derived, else from the target's signature (through the cache when one
// is given, else the process-wide checker) and its download record.
int GetRowFileStatus(const LoadPointRowData* row, SignatureCache* cache);

// Whether two copies of a row's data name the same target file: an answer
// about one fits the other.
bool SameTarget(const LoadPointRowData& a, const LoadPointRowData& b);

// The worker's answer about one row.
struct FileCheckAnswer {
    // The copy asked about: its key finds the row, its fields tell whether
    // the row still names the same target.
    LoadPointRowData row;
    int status = kRowFileStatusNoRow;
    bool companyAsked = false;
    bool companyRead = false;
    std::wstring company;
};

// A question about the target file of a row of another list than the
// autorun list (the quarantine tab): the fields its target is derived from,
// and a path to fall back on when derivation finds none.
struct TargetFileQuestion {
    // The asking row's key in its own list.
    int key = 0;
    // Type, command line, user, entry name and indirection of the load point.
    LoadPointRowData row;
    // Taken when it names an existing file that is no folder.
    std::wstring fallbackPath;
};

// The target of such a row: derived from its load point, else the fallback
// path when that names an existing file; false (path untouched) otherwise.
bool ResolveTargetFile(const TargetFileQuestion& question, std::wstring& path);

struct TargetFileAnswer {
    TargetFileQuestion question;
    bool found = false;
    std::wstring path;
    // The target's SignatureStatus as the checker gave it; -1 without target.
    int signature = -1;
};

class SignatureWorker {
public:
    // `trust`: a trust decision in front of the system's (tests); null: the
    // system's. Not owned; it must outlive the worker's thread.
    explicit SignatureWorker(VostrelUtil::ITrustVerifier* trust = nullptr) : trust_(trust) {}
    // Stops and joins the thread: nothing it uses may go before it ends.
    ~SignatureWorker();
    SignatureWorker(const SignatureWorker&) = delete;
    SignatureWorker& operator=(const SignatureWorker&) = delete;

    // A copy of the row for the worker. Rows queued before Start form the
    // start-up pass.
    void Queue(const LoadPointRowData& row, bool company);
    // Copies of many rows at once, status and company asked for each.
    void Queue(std::vector<LoadPointRowData> rows);
    // The target and signature of another list's row; answered with the
    // rows of the same batch, through the same messages.
    void Ask(const TargetFileQuestion& question);
    // Starts the thread with what is queued as its first batch: once that is
    // done it posts `startupDone`; after each later batch `answersReady`
    // (once, until TakeAnswers). false when the thread could not start.
    bool Start(HWND notify, UINT startupDone, UINT answersReady);
    bool Started() const { return thread_.joinable(); }
    // The answers given since the last take, in the order they were asked.
    std::vector<FileCheckAnswer> TakeAnswers();
    std::vector<TargetFileAnswer> TakeTargetAnswers();
    // Sets the stop flag (read between files), wakes the thread and waits
    // for it; what is still queued is dropped.
    void Stop();
    // Rows and questions not yet answered: those still queued and those the
    // thread holds in the batch it works on (counting only the queue would
    // read zero while the last batch is still being checked).
    size_t QueuedCount() const;
    // Rows the worker has checked, and answers handed out by TakeAnswers.
    long long CheckedCount() const { return checked_.load(); }
    long long TakenCount() const { return taken_.load(); }

private:
    struct Request {
        LoadPointRowData row;
        bool company = false;
    };
    void Run();
    // Target paths of one batch by what their derivation reads (TargetKey).
    using TargetMemo = std::unordered_map<std::wstring, std::pair<bool, std::wstring>>;
    FileCheckAnswer Check(const Request& request, SignatureCache& cache, TargetMemo& targets);

    VostrelUtil::ITrustVerifier* trust_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Request> queue_;
    std::vector<TargetFileQuestion> questions_;
    std::vector<FileCheckAnswer> answers_;
    std::vector<TargetFileAnswer> targetAnswers_;
    // Rows and questions of the batch the thread works on.
    size_t inHand_ = 0;
    bool answersPosted_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<long long> checked_{0};
    std::atomic<long long> taken_{0};
    HWND notify_ = nullptr;
    UINT startupDone_ = 0;
    UINT answersReady_ = 0;
    std::thread thread_;
};
