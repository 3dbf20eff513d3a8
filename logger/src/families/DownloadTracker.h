#pragma once
// Download origin: the browser download tracker writes the URL of each
// download into the user's URL tracker key, named after the downloading
// browser process and thread. The logging service follows the threads that
// thread creates, finds the file one of them writes (the browser's cache
// copy, or the "Zone.Identifier" stream of the saved file) and tags that
// file with a "Vostrel.URL" stream: the URL, the browser's user and the time.
//
// The paths come from a user's browser, so the stream is written with that
// user's rights, never through a link, and never into a file that has other
// names (hard links), which could stand for a file the user may not change.
//
// Also here: the watcher threads of the "Browser Helper Objects" keys, which
// only flag a rescan for the queue processing.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/ChangeEvents.h"

class FileEntry;
class IProcessMonitor;
class ThreadEntry;
class LoadPointEngine;
struct EngineFamilies;

class DownloadTracker {
public:
    // The longest URL a tag takes (the browser's own limit); a longer one
    // is not written.
    static constexpr std::size_t kMaxUrlLength = 2083;
    static constexpr const wchar_t* kStreamName = L"Vostrel.URL";

    // Who tags a file: path, URL, user and the browser process whose
    // rights the write uses; 1 when every part was written.
    using TagWriter = std::function<std::uint32_t(const std::wstring& path, const std::wstring& url,
                                                  const std::wstring& user,
                                                  std::uint64_t processId)>;

    void SetProcessMonitor(IProcessMonitor* monitor) { processMonitor_ = monitor; }
    // Where failures are written (null: nowhere).
    void SetLog(std::function<void(const std::wstring&)> log) { log_ = std::move(log); }
    // Replaces the stream writer (tests); null restores WriteUrlTag.
    void SetTagWriter(TagWriter writer) { tagWriter_ = std::move(writer); }

    static std::wstring MakeThreadKey(std::uint64_t processId, std::uint64_t threadId);

    // A value written in a user's URL tracker key.
    void OnTrackerKeyEvent(const VostrelRegistryEvent& event);
    void OnThreadEntry(const ThreadEntry& entry);
    void OnFileEntry(const FileEntry& entry);
    // Tags the file a browser write shows to be a download of url, if any.
    void TagDownloadedFile(const std::wstring& path, const std::wstring& url,
                           const std::wstring& user, std::uint64_t processId);
    // Pure: the file a browser write to path tags for url, or empty. A cache
    // copy ("name[1].ext" for ".../name.ext"), or the file whose
    // "Zone.Identifier" stream was written.
    static std::wstring FileToTag(const std::wstring& path, const std::wstring& url);

    // Writes the stream with the rights of processId's user (0: the
    // service's own, for callers that checked the user's access
    // themselves). 1 when every part was written.
    std::uint32_t WriteUrlTag(const std::wstring& path, const std::wstring& url,
                              const std::wstring& user, std::uint64_t processId);

    const std::map<std::wstring, std::wstring>& GetDownloads() const { return downloads_; }
    const std::map<std::wstring, std::wstring>& GetThreadParents() const { return threadParents_; }

private:
    void Log(const std::wstring& text) const {
        if (log_) log_(text);
    }

    IProcessMonitor* processMonitor_ = nullptr;
    std::map<std::wstring, std::wstring> downloads_;
    std::map<std::wstring, std::wstring> threadParents_;
    std::function<void(const std::wstring&)> log_;
    TagWriter tagWriter_;
};

// The watcher of one "Browser Helper Objects" key (the 32-bit one when bit
// 2 of the control word is set): sets bit 1 when a subkey is added or
// removed, runs while bit 0 is set, and ends at once when stop is signalled.
struct BhoWatcher {
    std::atomic<std::uint32_t>* control = nullptr;
    HANDLE stop = nullptr;
    std::function<void(const std::wstring&)> log;
};
DWORD WINAPI MonitorBHORegistryKey(LPVOID watcher);

void RegisterDownloadFamilies(EngineFamilies& families);
