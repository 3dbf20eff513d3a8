// libFuzzer target: one input through the readers of XML from outside, with
// the parser settings they use: a console answer (TinyXML, UTF-8), TinyXML
// detecting the encoding on line ends normalised, and the survey and rating
// response readers. The guard in front of TinyXML must never promise less
// than TinyXML builds: whatever the input, the tree TinyXML makes is never
// deeper, nor any element longer in attributes, than the guard measured. An
// input the guard refuses is still parsed when it is shallow enough for this
// process's stack, so the promise is checked there too. What the
// well-formedness check passes on, pugixml (a parser of its own) must read
// without an error, and a refused response leaves what was read before.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <tinyxml.h>

#include <pugixml.hpp>

#include "RatingResponseReader.h"
#include "SurveyResponseReader.h"
#include "TRVUtilities/XmlGuard.h"
#include "TRVUtilities/XmlWellFormed.h"

namespace {

// Deepest element level and most attributes on one element, without recursion.
void TreeShape(const TiXmlNode* top, std::size_t& depth, std::size_t& attributes) {
    depth = attributes = 0;
    std::size_t level = 0;
    const TiXmlNode* node = top->FirstChild();
    while (node) {
        if (const TiXmlElement* element = node->ToElement()) {
            ++level;
            if (level > depth) depth = level;
            std::size_t count = 0;
            for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) ++count;
            if (count > attributes) attributes = count;
        }
        if (node->ToElement() && node->FirstChild()) {
            node = node->FirstChild();
            continue;
        }
        if (node->ToElement()) --level;
        while (node != top && !node->NextSibling()) {
            node = node->Parent();
            if (node != top && node->ToElement()) --level;
        }
        node = node == top ? nullptr : node->NextSibling();
    }
}

// What the guard measured against what TinyXML built; the parse runs only
// where the harness's own stack holds it.
void CheckTinyXml(const std::string& text, TiXmlEncoding encoding) {
    const TRVUtilities::XmlShape shape = TRVUtilities::MeasureTinyXmlShape(text.data(), text.size());
    const TRVUtilities::XmlGuardResult verdict =
        TRVUtilities::CheckTinyXmlInput(text.data(), text.size());
    if (shape.brokenSequence || shape.depth > 2000) return;
    if (verdict == TRVUtilities::XmlGuardResult::Fine &&
        (shape.depth > TRVUtilities::kMaxXmlDepth ||
         shape.attributes > TRVUtilities::kMaxXmlAttributes))
        std::abort();
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, encoding);
    std::size_t depth = 0, attributes = 0;
    TreeShape(&document, depth, attributes);
    if (depth > shape.depth || attributes > shape.attributes) std::abort();
}

std::string NormaliseLineEnds(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckTinyXml(text, TIXML_ENCODING_UTF8);
    CheckTinyXml(NormaliseLineEnds(text), TIXML_DEFAULT_ENCODING);

    // An exact-size copy, so AddressSanitizer sees any read past the end.
    std::vector<std::uint8_t> copy(data, data + size);
    std::vector<VostrelUtil::RatedFile> files{{L"kept", L"kept", L"", 1}};
    std::wstring why;
    if (VostrelUtil::ReadRatingResponse(copy.data(), copy.size(), files, why)) {
        for (const auto& file : files)
            if (file.rating < 0 || file.rating > 4) std::abort();
    } else if (files.size() != 1 || files[0].md5 != L"kept") {
        std::abort();  // a refused file leaves the list as it was
    }

    std::vector<VostrelUtil::SurveyRating> ratings{{7, 1, "kept"}};
    if (!VostrelUtil::ReadSurveyResponse(copy.data(), copy.size(), ratings, why) &&
        (ratings.size() != 1 || ratings[0].comment != "kept"))
        std::abort();

    std::string root;
    if (TRVUtilities::CheckXmlWellFormed(copy.data(), copy.size(), &root, why)) {
        pugi::xml_document document;
        if (!document.load_buffer(root.data(), root.size(), pugi::parse_default,
                                  pugi::encoding_utf8))
            std::abort();
    }
    return 0;
}
