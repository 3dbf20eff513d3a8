#include "frame/SignaturePass.h"

#include <objbase.h>

#include <tuple>
#include <utility>

#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Files.h"
#include "VostrelUtil/LoadPointHelpers.h"

namespace {

// Status 0 or 1 with a download record: 13; without one: 0.
int StatusOfUnsigned(const std::wstring& path) {
    return VostrelUtil::GetVostrelTrackerData(path, nullptr, nullptr, nullptr) ? kFileNotSignedDownloaded
                                                                               : kFileNotSigned;
}

int RowStatusOf(int signature, const std::wstring& path) {
    if (signature == VostrelUtil::SIGNATURE_VALID) return kFileSignatureValid;
    if (signature == VostrelUtil::SIGNATURE_NOT_SIGNED || signature == VostrelUtil::SIGNATURE_TRUST_FAILURE)
        return StatusOfUnsigned(path);
    return kFileSignatureOther;
}

// What deriving a row's target reads: its type and command line (those of
// its indirection when it has one), and for the entries of a control set
// (services, drivers) also their user (the control set) and name, which
// name their registry keys.
std::wstring TargetKey(const LoadPointRowData& row) {
    std::wstring key = std::to_wstring(row.type);
    key += L'\n';
    key += row.indirection ? row.indirection->second : row.commandLine;
    if (VostrelUtil::IsControlSetType(row.type)) {
        key += L'\n';
        key += row.userId;
        key += L'\n';
        key += row.indirection ? row.indirection->first : row.entryName;
    }
    return key;
}

}  // namespace

// ---- The cache ------------------------------------------------------------------

bool SignatureCache::FileKey::operator<(const FileKey& other) const {
    return std::tie(size, written, path) < std::tie(other.size, other.written, other.path);
}

SignatureCache::Facts* SignatureCache::Find(const std::wstring& path) {
    if (inBatch_) {
        if (auto it = seen_.find(path); it != seen_.end()) return it->second;
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        if (inBatch_) seen_.emplace(path, nullptr);
        return nullptr;
    }
    FileKey key;
    key.path = path;
    key.size = (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    key.written = (static_cast<std::uint64_t>(attributes.ftLastWriteTime.dwHighDateTime) << 32) |
                  attributes.ftLastWriteTime.dwLowDateTime;
    Facts* facts = &files_[std::move(key)];
    if (inBatch_) seen_.emplace(path, facts);
    return facts;
}

int SignatureCache::Signature(Facts* facts, const std::wstring& path) {
    if (facts && facts->signature >= 0) return facts->signature;
    ++verifications_;
    int status = checker_.VerifyFile(path);
    if (facts && status != VostrelUtil::SIGNATURE_TRUST_FAILURE) facts->signature = status;
    return status;
}

int SignatureCache::Lookup(const std::wstring& path) { return Signature(Find(path), path); }

int SignatureCache::Lookup(const std::wstring& path, std::wstring& company, bool& companyRead) {
    Facts* facts = Find(path);
    int status = Signature(facts, path);
    if (!facts || facts->companyRead < 0) {
        int ok = 0;
        TRVUtilities::TRVFileInfo file(path, &ok, false);
        std::wstring read = ok ? file.GetVersionString(TRVUtilities::kCompanyName) : std::wstring();
        if (!facts) {
            companyRead = ok != 0;
            if (ok) company = std::move(read);
            return status;
        }
        facts->companyRead = ok ? 1 : 0;
        facts->company = std::move(read);
    }
    companyRead = facts->companyRead == 1;
    if (companyRead) company = facts->company;
    return status;
}

// ---- One row ----------------------------------------------------------------------

int GetRowFileStatus(const LoadPointRowData* row, SignatureCache* cache) {
    if (!row) return kRowFileStatusNoRow;
    std::wstring path;
    if (!AutorunList::GetTargetFilePath(*row, path) || path.empty()) return kFileMissing;
    int signature = cache ? cache->Lookup(path)
                          : VostrelUtil::GetSignatureCheckerInstance().VerifyFileSignature(path);
    return RowStatusOf(signature, path);
}

bool ResolveTargetFile(const TargetFileQuestion& question, std::wstring& path) {
    std::wstring found;
    if (AutorunList::GetTargetFilePath(question.row, found) && !found.empty()) {
        path = std::move(found);
        return true;
    }
    if (question.fallbackPath.empty() || !TRVUtilities::FileExists(question.fallbackPath)) return false;
    path = question.fallbackPath;
    return true;
}

bool SameTarget(const LoadPointRowData& a, const LoadPointRowData& b) {
    if (a.key != b.key || a.type != b.type || a.userId != b.userId || a.entryName != b.entryName ||
        a.commandLine != b.commandLine)
        return false;
    if (!a.indirection || !b.indirection) return !a.indirection && !b.indirection;
    return *a.indirection == *b.indirection;
}

// ---- The worker ---------------------------------------------------------------------

SignatureWorker::~SignatureWorker() { Stop(); }

void SignatureWorker::Queue(const LoadPointRowData& row, bool company) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(Request{row, company});
    }
    wake_.notify_one();
}

void SignatureWorker::Queue(std::vector<LoadPointRowData> rows) {
    if (rows.empty()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (LoadPointRowData& row : rows) queue_.push_back(Request{std::move(row), true});
    }
    wake_.notify_one();
}

void SignatureWorker::Ask(const TargetFileQuestion& question) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        questions_.push_back(question);
    }
    wake_.notify_one();
}

bool SignatureWorker::Start(HWND notify, UINT startupDone, UINT answersReady) {
    if (thread_.joinable()) return false;
    notify_ = notify;
    startupDone_ = startupDone;
    answersReady_ = answersReady;
    stop_ = false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::vector<FileCheckAnswer> SignatureWorker::TakeAnswers() {
    std::lock_guard<std::mutex> hold(lock_);
    answersPosted_ = false;
    taken_ += static_cast<long long>(answers_.size());
    return std::exchange(answers_, {});
}

std::vector<TargetFileAnswer> SignatureWorker::TakeTargetAnswers() {
    std::lock_guard<std::mutex> hold(lock_);
    answersPosted_ = false;
    return std::exchange(targetAnswers_, {});
}

void SignatureWorker::Stop() {
    {
        // Set under the lock: a worker between reading the flag and going to
        // sleep would otherwise miss the wake-up and sleep through its stop.
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    queue_.clear();
    questions_.clear();
    inHand_ = 0;
}

size_t SignatureWorker::QueuedCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.size() + questions_.size() + inHand_;
}

FileCheckAnswer SignatureWorker::Check(const Request& request, SignatureCache& cache, TargetMemo& targets) {
    FileCheckAnswer answer;
    answer.row = request.row;
    answer.companyAsked = request.company;
    auto [target, added] = targets.try_emplace(TargetKey(request.row));
    if (added) target->second.first = AutorunList::GetTargetFilePath(request.row, target->second.second);
    const std::wstring& path = target->second.second;
    if (!target->second.first || path.empty()) {
        answer.status = kFileMissing;
        return answer;
    }
    int signature = request.company ? cache.Lookup(path, answer.company, answer.companyRead) : cache.Lookup(path);
    answer.status = RowStatusOf(signature, path);
    return answer;
}

void SignatureWorker::Run() {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        // The worker's own checker: the process-wide one stays with the
        // window's thread, so no checker is shared between threads.
        VostrelUtil::SignatureChecker checker;
        if (trust_) checker.SetTrustVerifier(trust_);
        SignatureCache cache(checker);
        bool startup = true;
        while (!stop_) {
            std::vector<Request> batch;
            std::vector<TargetFileQuestion> questions;
            {
                std::unique_lock<std::mutex> hold(lock_);
                if (!startup)
                    wake_.wait(hold, [this] { return stop_ || !queue_.empty() || !questions_.empty(); });
                batch.swap(queue_);
                questions.swap(questions_);
                inHand_ = batch.size() + questions.size();
            }
            std::vector<FileCheckAnswer> done;
            done.reserve(batch.size());
            TargetMemo targets;
            cache.BeginBatch();
            for (const Request& request : batch) {
                if (stop_) break;
                done.push_back(Check(request, cache, targets));
                ++checked_;
            }
            std::vector<TargetFileAnswer> answered;
            answered.reserve(questions.size());
            for (TargetFileQuestion& question : questions) {
                if (stop_) break;
                TargetFileAnswer answer;
                answer.found = ResolveTargetFile(question, answer.path);
                if (answer.found) answer.signature = cache.Lookup(answer.path);
                answer.question = std::move(question);
                answered.push_back(std::move(answer));
            }
            cache.EndBatch();
            if (stop_) break;
            bool post = false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (FileCheckAnswer& answer : done) answers_.push_back(std::move(answer));
                for (TargetFileAnswer& answer : answered) targetAnswers_.push_back(std::move(answer));
                inHand_ = 0;
                post = startup || ((!answers_.empty() || !targetAnswers_.empty()) && !answersPosted_);
                if (!startup && post) answersPosted_ = true;
            }
            if (post) PostMessageW(notify_, startup ? startupDone_ : answersReady_, 0, 0);
            startup = false;
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
}
