#pragma once
// Whether XML from outside (survey and rating responses) is one well-formed
// XML 1.0 document, decided before a reader's parser sees it. The parsers of
// the system are lenient each in its own way: they take the first of two
// roots, drop text after the root, end a text at a reference to U+0000, keep
// an '&' that starts no reference and read invalid UTF-8 as they please, so
// what a server sent and what was read could differ without a word. The
// check refuses all of that and says why. Pure code: no Windows headers.

#include <cstddef>
#include <string>

namespace TRVUtilities {

// true when the bytes are one well-formed XML 1.0 document:
// - in UTF-8 or UTF-16: a byte-order mark says which (UTF-8 without one as
//   well); UTF-16 without a mark only under a declaration naming
//   "UTF-16LE" or "UTF-16BE"; a declared encoding must agree with the bytes,
//   and other encodings are not read;
// - every character one XML allows, also through a character reference, and
//   only the five predefined entities;
// - no document type declaration (no document of the system has one, and
//   the entities it could declare are read by no reader here);
// - at most kMaxXmlDepth element levels and kMaxXmlAttributes attributes on
//   an element (XmlGuard.h).
// Then `rootElement` (when not null) receives the root element alone in
// UTF-8, line ends made LF as XML reads them, its comments and processing
// instructions left out: no reader here takes them, and TinyXML misreads a
// processing instruction that holds a '>'. Otherwise `why` names the first
// fault and where it is (line and column, or the byte for a broken
// encoding), and rootElement is untouched.
bool CheckXmlWellFormed(const void* data, std::size_t size, std::string* rootElement,
                        std::wstring& why);

}  // namespace TRVUtilities
