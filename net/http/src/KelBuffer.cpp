#include "KelBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "KelmarHttpUtil/KelHttpCodes.h"

unsigned int KelBuffer::Write(const std::string& text) {
    return Write(text.data(), static_cast<unsigned int>(text.size()));
}

unsigned int KelPagedBuffer::Write(const void* data, unsigned int length) {
    const char* source = static_cast<const char*>(data);
    // At least one pass, so even an empty write makes sure a first page exists.
    do {
        if (pages_.empty() || writeOffset_ == pageSize_) {
            std::unique_ptr<char[]> page(new (std::nothrow) char[pageSize_]);
            if (!page) return KelHttpCode::NoMemory;
            try {
                pages_.push_back(std::move(page));
            } catch (const std::bad_alloc&) {
                return KelHttpCode::NoMemory;
            }
            if (writeOffset_ == pageSize_) {
                ++writePage_;
                writeOffset_ = 0;
            }
        }
        unsigned int count = std::min(length, pageSize_ - writeOffset_);
        if (count) std::memcpy(pages_[writePage_].get() + writeOffset_, source, count);
        source += count;
        length -= count;
        totalSize_ += count;
        writeOffset_ += count;
    } while (length > 0);
    return KelHttpCode::Success;
}

unsigned int KelPagedBuffer::Read(void* destination, unsigned int length, unsigned int& got) {
    got = 0;
    if (totalSize_ == 0) return KelHttpCode::NoData;
    unsigned int remaining = totalSize_ - (pageSize_ * readPage_ + readOffset_);
    length = std::min(length, remaining);
    if (length == 0) return KelHttpCode::EndOfData;
    char* target = static_cast<char*>(destination);
    while (got < length) {
        if (readOffset_ == pageSize_) {
            ++readPage_;
            readOffset_ = 0;
        }
        unsigned int count = std::min(length - got, pageSize_ - readOffset_);
        std::memcpy(target + got, pages_[readPage_].get() + readOffset_, count);
        readOffset_ += count;
        got += count;
    }
    return KelHttpCode::Success;
}

unsigned int KelFileBuffer::Write(const void* data, unsigned int length) {
    if (!write_) {
        write_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!write_) return KelHttpCode::FileError;
    }
    const char* source = static_cast<const char*>(data);
    while (length > 0) {
        DWORD put = 0;
        if (!WriteFile(write_.get(), source, length, &put, nullptr) || put == 0)
            return KelHttpCode::FileError;
        source += put;
        length -= put;
    }
    return KelHttpCode::Success;
}

bool KelFileBuffer::OpenForReading() {
    write_.reset();
    if (!read_)
        read_.reset(CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    return read_.valid();
}

unsigned int KelFileBuffer::Read(void* destination, unsigned int length, unsigned int& got) {
    got = 0;
    if (!OpenForReading()) return KelHttpCode::FileError;
    char* target = static_cast<char*>(destination);
    unsigned int done = 0;
    while (done < length) {
        DWORD count = 0;
        if (!ReadFile(read_.get(), target + done, length - done, &count, nullptr))
            return KelHttpCode::FileError;
        if (count == 0) {
            got = done;
            return KelHttpCode::EndOfData;
        }
        done += count;
    }
    got = done;
    return KelHttpCode::Success;
}

void KelFileBuffer::Discard() {
    const bool written = write_.valid();
    write_.reset();
    read_.reset();
    if (written) DeleteFileW(path_.c_str());
}

unsigned int KelFileBuffer::GetSize() {
    if (!OpenForReading()) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(read_.get(), &info)) return 0;
    return info.nFileSizeLow;
}
