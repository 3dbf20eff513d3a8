#pragma once
// Texts bound for an XML document: only characters XML 1.0 allows, and UTF-8
// in its standard form. Load-point names, command lines and version strings
// come from the registry and from files that anybody can write, so they may
// hold control characters or broken UTF-16 that a receiving parser would
// reject. The stored rows keep their own form; only what goes into a
// document is cleaned.

#include <string>

#include "VostrelUtil/VostrelUtilExport.h"

namespace VostrelUtil {

// The text with every character XML 1.0 forbids replaced: a control
// character (U+0000 to U+001F except tab, line feed and carriage return) by a
// space, so that the words it separated stay apart; U+FFFE, U+FFFF and every
// unpaired surrogate by U+FFFD. Tab, line feed and carriage return stay: the
// writers escape them where they would otherwise be lost.
VOSTRELUTIL_API std::wstring XmlSafeText(const std::wstring& text);

// XmlSafeText in standard UTF-8: a surrogate pair becomes one four-byte
// sequence (not two three-byte ones as in the library's stored form), for
// writers that take UTF-8 text.
VOSTRELUTIL_API std::string XmlSafeUtf8(const std::wstring& text);

}  // namespace VostrelUtil
