#pragma once
// Byte buffers for request bodies and answers: in memory in pages of one
// Ethernet TCP payload, or in a file that is never held in memory.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"

class KelBuffer {
public:
    virtual ~KelBuffer() = default;
    // Appends bytes.
    virtual unsigned int Write(const void* data, unsigned int length) = 0;
    virtual unsigned int Write(const std::string& text);
    // The next bytes from the read position; nothing rewinds.
    virtual unsigned int Read(void* destination, unsigned int length, unsigned int& got) = 0;
    virtual unsigned int GetSize() = 0;
    // Drops what was written of an answer that did not come whole.
    virtual void Discard() {}
};

constexpr unsigned int kKelPageSize = 1460;

class KelPagedBuffer : public KelBuffer {
public:
    using KelBuffer::Write;
    unsigned int Write(const void* data, unsigned int length) override;
    unsigned int Read(void* destination, unsigned int length, unsigned int& got) override;
    unsigned int GetSize() override { return totalSize_; }

    // Pages held (for tests of the page boundaries).
    size_t PageCount() const { return pages_.size(); }

private:
    // Bytes already written never move: each page is its own block.
    std::vector<std::unique_ptr<char[]>> pages_;
    unsigned int pageSize_ = kKelPageSize;
    unsigned int totalSize_ = 0;
    unsigned int writePage_ = 0, writeOffset_ = 0;
    unsigned int readPage_ = 0, readOffset_ = 0;
};

class KelFileBuffer : public KelBuffer {
public:
    explicit KelFileBuffer(const std::wstring& path) : path_(path) {}
    using KelBuffer::Write;
    // The first write creates or truncates the file.
    unsigned int Write(const void* data, unsigned int length) override;
    // Reading or measuring ends the writing: the file is complete on disk first.
    unsigned int Read(void* destination, unsigned int length, unsigned int& got) override;
    // Low 32 bits of the file size; 0 when the file cannot be opened.
    unsigned int GetSize() override;
    // The file goes: a reader of it never meets a cut answer.
    void Discard() override;

private:
    bool OpenForReading();

    std::wstring path_;
    TRVUtilities::UniqueFile write_;
    TRVUtilities::UniqueFile read_;
};
