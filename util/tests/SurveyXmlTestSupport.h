#pragma once
// Reading written survey documents back: a parsed comparison against a
// golden text (element names, attributes in order, texts, children in
// order), and small lookups for the table tests.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <string>

#include "TRVUtilities/Text.h"

namespace surveyxml {

inline bool LoadFile(const std::wstring& path, TiXmlDocument& document) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return false;
    const bool loaded = document.LoadFile(file);
    fclose(file);
    return loaded;
}

inline std::string Text(const TiXmlElement* element) {
    const char* text = element ? element->GetText() : nullptr;
    return text ? text : "";
}

inline std::string Attr(const TiXmlElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "<none>";
}

// "a,b,c": the attribute names in document order.
inline std::string AttributeNames(const TiXmlElement* element) {
    std::string names;
    if (!element) return "<no element>";
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        if (!names.empty()) names += ",";
        names += a->Name();
    }
    return names;
}

// The index-th child element of that name (any name when name is null).
inline const TiXmlElement* Child(const TiXmlNode* parent, const char* name, int index = 0) {
    if (!parent) return nullptr;
    const TiXmlElement* e = name ? parent->FirstChildElement(name) : parent->FirstChildElement();
    for (; e && index > 0; --index) e = name ? e->NextSiblingElement(name) : e->NextSiblingElement();
    return e;
}

inline int CountChildren(const TiXmlNode* parent, const char* name) {
    int count = 0;
    while (Child(parent, name, count)) ++count;
    return count;
}

// The first difference between the two trees, or the empty text.
inline std::string FirstDifference(const TiXmlElement* expected, const TiXmlElement* actual,
                                   const std::string& where = "") {
    if (!expected || !actual) return where + ": element missing";
    const std::string here = where + "/" + expected->Value();
    if (std::string(expected->Value()) != actual->Value()) {
        return here + ": element is " + actual->Value();
    }
    if (AttributeNames(expected) != AttributeNames(actual)) {
        return here + ": attributes " + AttributeNames(actual) + ", expected " +
               AttributeNames(expected);
    }
    for (const TiXmlAttribute* a = expected->FirstAttribute(); a; a = a->Next()) {
        if (Attr(actual, a->Name()) != a->Value()) {
            return here + "@" + a->Name() + ": \"" + Attr(actual, a->Name()) + "\", expected \"" +
                   a->Value() + "\"";
        }
    }
    if (Text(expected) != Text(actual)) {
        return here + ": text \"" + Text(actual) + "\", expected \"" + Text(expected) + "\"";
    }
    const TiXmlElement* e = expected->FirstChildElement();
    const TiXmlElement* a = actual->FirstChildElement();
    for (; e && a; e = e->NextSiblingElement(), a = a->NextSiblingElement()) {
        const std::string difference = FirstDifference(e, a, here);
        if (!difference.empty()) return difference;
    }
    if (e) return here + ": missing child " + e->Value();
    if (a) return here + ": extra child " + a->Value();
    return "";
}

inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace surveyxml
