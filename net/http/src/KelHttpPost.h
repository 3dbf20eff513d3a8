#pragma once
// Form parts: a value or a file, each able to give its multipart header and
// stream its data.

#include <windows.h>

#include <memory>
#include <string>

#include "KelBuffer.h"

// A name or file name inside the quotes of a part header: '"', CR and LF go
// as %22, %0D and %0A, as browsers send them, so no name ends the quotes early.
std::string QuotedHeaderText(const std::string& text);

class KelHttpPost {
public:
    explicit KelHttpPost(const std::string& name) : name_(name) {}
    virtual ~KelHttpPost() = default;

    virtual unsigned int Read(void* destination, unsigned int length, unsigned int& got) = 0;
    // Copies all remaining data into the buffer in pieces of the chunk size.
    virtual unsigned int WriteTo(KelBuffer* buffer, unsigned int chunkSize);
    // Replaces `header` with the part's multipart header text and returns it.
    virtual std::string& BuildHeader(std::string& header) = 0;
    virtual unsigned int GetDataSize() = 0;
    virtual unsigned int GetHeaderSize();

    const std::string& GetName() const { return name_; }

protected:
    std::string name_;  // UTF-8 bytes as given
};

class KelHttpPostValue : public KelHttpPost {
public:
    // Copies the value's bytes: NoMemory when that fails, else Success.
    static unsigned int Create(const std::string& name, const std::string& value,
                               std::unique_ptr<KelHttpPostValue>& part);

    unsigned int Read(void* destination, unsigned int length, unsigned int& got) override;
    std::string& BuildHeader(std::string& header) override;
    unsigned int GetDataSize() override { return size_; }

    // The value holds '&' or '%': the form must go as multipart.
    bool HasSpecialCharacters() const { return special_; }

private:
    explicit KelHttpPostValue(const std::string& name) : KelHttpPost(name) {}

    unsigned int position_ = 0;
    std::unique_ptr<char[]> data_;
    unsigned int size_ = 0;
    bool special_ = false;
};

class KelHttpPostFile : public KelHttpPost {
public:
    KelHttpPostFile(const std::string& name, const std::wstring& path,
                    const std::wstring& contentType);

    // A file that cannot be opened has size 0 and reads give FileError.
    unsigned int Read(void* destination, unsigned int length, unsigned int& got) override;
    std::string& BuildHeader(std::string& header) override;
    unsigned int GetDataSize() override;

    const std::wstring& GetContentType() const { return contentType_; }
    const std::wstring& GetFileName() const { return fileName_; }

private:
    KelFileBuffer& Buffer();

    std::unique_ptr<KelFileBuffer> buffer_;
    std::wstring path_;
    std::wstring fileName_;
    std::wstring extension_;
    std::wstring contentType_;
};

// The content type of a file part: the given one when not empty, else the
// registered "Content Type" of HKCR\.<extension>, else "text/plain".
std::wstring DecideContentType(const std::wstring& extension, const std::wstring& given);
