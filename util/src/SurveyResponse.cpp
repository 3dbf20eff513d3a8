#include "VostrelUtil/SurveyResponse.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "TRVUtilities/Text.h"
#include "TRVUtilities/XmlGuard.h"

namespace VostrelUtil {

namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) fclose(file);
    }
};
using OpenFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace

SurveyResponse::SurveyResponse() : cursor_(items_.end()) {}

SurveyResponse::~SurveyResponse() = default;

long SurveyResponse::LoadResponseFile(const std::wstring& path) {
    std::string text;
    {
        OpenFile file(_wfopen(path.c_str(), L"rb"));
        if (!file || fseek(file.get(), 0, SEEK_END) != 0) return 0;
        const long length = ftell(file.get());
        if (length <= 0 || static_cast<unsigned long>(length) > kMaxSurveyResponseBytes ||
            fseek(file.get(), 0, SEEK_SET) != 0)
            return 0;
        try {
            text.resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (fread(text.data(), text.size(), 1, file.get()) != 1) return 0;
    }
    return LoadResponseText(text);
}

long SurveyResponse::LoadResponseText(std::string& text) {
    // Line ends as TinyXML's own file loader leaves them: CR LF and a lone CR
    // become LF.
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r') {
            text[out++] = '\n';
            if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
        } else {
            text[out++] = text[in];
        }
    }
    text.resize(out);
    // The file comes from the rating server: a deep or attribute-laden one is
    // refused before TinyXML's recursive parse sees it.
    if (TRVUtilities::CheckTinyXmlInput(text.data(), text.size()) !=
        TRVUtilities::XmlGuardResult::Fine)
        return 0;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) return 0;
    const TiXmlElement* root = document.FirstChildElement("VostrelResponse");
    if (!root) return 0;

    for (const TiXmlElement* element = root->FirstChildElement("Response"); element;
         element = element->NextSiblingElement("Response")) {
        std::unique_ptr<SurveyResponseItem> item(new (std::nothrow) SurveyResponseItem());
        if (!item || !ExtractRatingInfo(element, item.get())) continue;
        // emplace keeps the item already held for the key: the first wins.
        items_.emplace(item->clientEntryKey_, std::move(item));
    }
    return 1;
}

int SurveyResponse::ExtractRatingInfo(const TiXmlElement* element, SurveyResponseItem* item) {
    const char* to = element->Attribute("to");
    if (!to) return 0;
    const char* rating = element->Attribute("rating");
    if (!rating) return 0;
    item->clientEntryKey_ = static_cast<int>(std::strtol(to, nullptr, 10));
    item->rating_ = static_cast<int>(std::strtol(rating, nullptr, 10));
    item->comment_.clear();
    if (const TiXmlElement* comment = element->FirstChildElement("Comment")) {
        const TiXmlNode* child = comment->FirstChild();
        if (child && child->ToText()) item->comment_ = TRVUtilities::Utf8ToWide(child->Value());
    }
    return 1;
}

int SurveyResponse::GetResponseItemCount() const { return static_cast<int>(items_.size()); }

SurveyResponseItem* SurveyResponse::GetFirstItem() {
    cursor_ = items_.begin();
    return cursor_ == items_.end() ? nullptr : cursor_->second.get();
}

SurveyResponseItem* SurveyResponse::GetNextItem() {
    if (cursor_ == items_.end()) return nullptr;
    ++cursor_;
    return cursor_ == items_.end() ? nullptr : cursor_->second.get();
}

SurveyResponseItem* SurveyResponse::FindItem(int clientEntryKey) {
    auto found = items_.find(clientEntryKey);
    return found == items_.end() ? nullptr : found->second.get();
}

SurveyResponse* CreateSurveyResponse() { return new (std::nothrow) SurveyResponse(); }

void DestroySurveyResponse(SurveyResponse* response) { delete response; }

}  // namespace VostrelUtil
