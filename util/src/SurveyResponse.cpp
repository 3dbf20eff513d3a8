#include "VostrelUtil/SurveyResponse.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "TRVUtilities/Text.h"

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
    OpenFile file(_wfopen(path.c_str(), L"rb"));
    if (!file) return 0;
    TiXmlDocument document;
    if (!document.LoadFile(file.get())) return 0;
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
