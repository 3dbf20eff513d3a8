#include "KelHttpPost.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "KelmarHttpUtil/KelHttpCodes.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/WireText.h"

unsigned int KelHttpPost::WriteTo(KelBuffer* buffer, unsigned int chunkSize) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[chunkSize ? chunkSize : 1]);
    if (!block) return KelHttpCode::NoMemory;
    for (;;) {
        unsigned int got = 0;
        unsigned int code = Read(block.get(), chunkSize, got);
        if (code != KelHttpCode::Success && !(code == KelHttpCode::EndOfData && got > 0))
            return KelHttpCode::Success;
        code = buffer->Write(block.get(), got);
        if (code != KelHttpCode::Success) return code;
    }
}

unsigned int KelHttpPost::GetHeaderSize() {
    std::string header;
    return static_cast<unsigned int>(BuildHeader(header).size());
}

unsigned int KelHttpPostValue::Create(const std::string& name, const std::string& value,
                                      std::unique_ptr<KelHttpPostValue>& part) {
    std::unique_ptr<KelHttpPostValue> created(new (std::nothrow) KelHttpPostValue(name));
    if (!created) return KelHttpCode::NoMemory;
    created->data_.reset(new (std::nothrow) char[value.size() ? value.size() : 1]);
    if (!created->data_) return KelHttpCode::NoMemory;
    std::memcpy(created->data_.get(), value.data(), value.size());
    created->size_ = static_cast<unsigned int>(value.size());
    created->special_ = value.find_first_of("&%") != std::string::npos;
    part = std::move(created);
    return KelHttpCode::Success;
}

unsigned int KelHttpPostValue::Read(void* destination, unsigned int length, unsigned int& got) {
    got = 0;
    if (!data_) return KelHttpCode::NoData;
    if (position_ >= size_) return KelHttpCode::EndOfData;
    got = std::min(length, size_ - position_);
    std::memcpy(destination, data_.get() + position_, got);
    position_ += got;
    return KelHttpCode::Success;
}

std::string QuotedHeaderText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

std::string& KelHttpPostValue::BuildHeader(std::string& header) {
    header = "Content-Disposition: form-data; name=\"" + QuotedHeaderText(name_) + "\"\r\n\r\n";
    return header;
}

std::wstring DecideContentType(const std::wstring& extension, const std::wstring& given) {
    if (!given.empty()) return given;
    std::wstring registered;
    if (!extension.empty() && TRVUtilities::ReadRegistryString(HKEY_CLASSES_ROOT, L"." + extension,
                                                               L"Content Type", registered))
        return registered;
    return L"text/plain";
}

KelHttpPostFile::KelHttpPostFile(const std::string& name, const std::wstring& path,
                                 const std::wstring& contentType)
    : KelHttpPost(name), path_(path) {
    TRVUtilities::SplitPath(path_, nullptr, &fileName_, &extension_, nullptr);
    contentType_ = DecideContentType(extension_, contentType);
}

KelFileBuffer& KelHttpPostFile::Buffer() {
    if (!buffer_) buffer_ = std::make_unique<KelFileBuffer>(path_);
    return *buffer_;
}

unsigned int KelHttpPostFile::Read(void* destination, unsigned int length, unsigned int& got) {
    return Buffer().Read(destination, length, got);
}

unsigned int KelHttpPostFile::GetDataSize() {
    return Buffer().GetSize();
}

std::string& KelHttpPostFile::BuildHeader(std::string& header) {
    header = "Content-Disposition: form-data; name=\"" + QuotedHeaderText(name_) +
             "\"; filename=\"" + QuotedHeaderText(TRVUtilities::WideToStandardUtf8(fileName_)) +
             "\"\r\nContent-Type: " + TRVUtilities::WideToUtf8(contentType_) + "\r\n\r\n";
    return header;
}
