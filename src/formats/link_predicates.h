// String and tag-name predicates shared by the markup readers.
//
// The string predicates compare the way the platform's case-insensitive
// string search does (a needle as long as the string must equal it). The
// tag-name predicates take a pointer to the first unit of a name that the
// markup scanner reported and compare a fixed number of units by ASCII case
// folding (bit 0x20 cleared; a hyphen compared as is); the caller has
// compared the name's length first.
#pragma once

#include "platform/types.h"

#include <QString>
#include <cstdint>

namespace orvix::formats {

// YES when string is not empty and contains needle (case-sensitive; a
// needle as long as the string must equal it); NO for an empty needle.
bool containsSubstring(const QString& string, const QString& needle);
bool containsSubstringNoCase(const QString& string, const QString& needle);
bool hasSuffixNoCase(const QString& string, const QString& suffix);
bool fastHasSuffixNoCase(const char16_t* string, uint64_t length, const QString& suffix);
bool fastContainsSubstringNoCase(const char16_t* string, uint64_t length, const QString& needle);
// suffixes: a list ending with a null pointer.
bool fastHasSuffixes(const char16_t* string, uint64_t length, const char* const* suffixes);
// The anchor filter of the link readers: the anchor text contains needle
// (case-sensitive). The href is not looked at.
bool ContainingHandler(const QString& href, const QString& anchorText, const QString& needle);

// The nesting depth of an element after one of its tags: a start tag
// without the "/>" form adds 1, an end tag subtracts 1 (never below 0).
uint64_t countNestedTag(const char16_t* buffer, uint64_t tagStart, uint64_t tagLength, uint64_t depth);

// Fixed-name tests over the first units of a reported name.
bool isNameOf(const char16_t* name, const char* upperName);
inline bool isLINKTag(const char16_t* n) { return isNameOf(n, "LINK"); }
inline bool isMETATag(const char16_t* n) { return isNameOf(n, "META"); }
inline bool isAREATag(const char16_t* n) { return isNameOf(n, "AREA"); }
inline bool isBODYTag(const char16_t* n) { return isNameOf(n, "BODY"); }
inline bool isBASETag(const char16_t* n) { return isNameOf(n, "BASE"); }
inline bool isSPANTag(const char16_t* n) { return isNameOf(n, "SPAN"); }
inline bool isFONTTag(const char16_t* n) { return isNameOf(n, "FONT"); }
inline bool isCODETag(const char16_t* n) { return isNameOf(n, "CODE"); }
inline bool isCITETag(const char16_t* n) { return isNameOf(n, "CITE"); }
inline bool isEMBEDTag(const char16_t* n) { return isNameOf(n, "EMBED"); }
inline bool isAUDIOTag(const char16_t* n) { return isNameOf(n, "AUDIO"); }
inline bool isVIDEOTag(const char16_t* n) { return isNameOf(n, "VIDEO"); }
inline bool isTABLETag(const char16_t* n) { return isNameOf(n, "TABLE"); }
inline bool isINPUTTag(const char16_t* n) { return isNameOf(n, "INPUT"); }
inline bool isIFRAMETag(const char16_t* n) { return isNameOf(n, "IFRAME"); }
inline bool isOBJECTTag(const char16_t* n) { return isNameOf(n, "OBJECT"); }
inline bool isAPPLETTag(const char16_t* n) { return isNameOf(n, "APPLET"); }
inline bool isCANVASTag(const char16_t* n) { return isNameOf(n, "CANVAS"); }
inline bool isBUTTONTag(const char16_t* n) { return isNameOf(n, "BUTTON"); }
inline bool isNOSCRIPTTag(const char16_t* n) { return isNameOf(n, "NOSCRIPT"); }
inline bool isNOFRAMESTag(const char16_t* n) { return isNameOf(n, "NOFRAMES"); }
inline bool isASCRIPTTag(const char16_t* n) { return isNameOf(n, "A-SCRIPT"); }

// Terms of a reported tag: a start tag has at least 3 units and no "/"
// after "<"; an end tag has "/" after "<"; the "/>" form has "/" before the
// final ">".
inline bool isStartTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return u && tagLength >= 3 && u[tagStart + 1] != u'/';
}
inline bool isEndTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return u && tagLength >= 2 && u[tagStart + 1] == u'/';
}
inline bool isSelfClosingTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return u && tagLength >= 3 && u[tagStart + tagLength - 2] == u'/';
}
// The reported name is upperName: its length, then ASCII case folding.
inline bool nameIs(const char16_t* u, uint64_t nameStart, uint64_t nameLength, const char* upperName,
                   uint64_t upperLength) {
  return nameLength == upperLength && isNameOf(u + nameStart, upperName);
}

}  // namespace orvix::formats
