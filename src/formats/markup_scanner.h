// The markup tag scanner: one pass over the UTF-16 units of a text that
// reports every tag, comment, "<![" section and SCRIPT or STYLE body to a
// handler, with the run of text before it.
//
// Every HTML, XML and feed reader of the system is a handler of this
// scanner; none builds a document tree. The scanner allocates nothing per
// tag and reads the string's own storage (a private copy only for mutable
// scans). It is deliberately not an HTML5 tokenizer: any "<" in text starts
// a tag ("a < b"), a quote opens a value only after an "=" of the same tag
// (alt=Don't swallows the rest of the text), a name begins at the first
// letter anywhere in the tag ("</p>", "< p>"), an unterminated tag is text,
// and "<!-->" is a complete comment.
//
//   GetTagsOfString(u"<p>Hi</p>"_qs, [](const MarkupTag& tag) {
//     // (0,1,0,3,0,Tag) (6,1,5,4,3,Tag): the text run "Hi" is [3, 5); then (End, tagStart 9)
//     return false;  // true stops the scan
//   });
//
// Positions are UTF-16 unit indexes; a missing name is NotFound with length
// 0. Handlers run on the calling thread, in text order. Malformed markup
// never fails: an unmatched "<" turns the rest into text, an unclosed quote
// runs to the end, an unterminated comment or section is reported at the
// end, a SCRIPT or STYLE without end tag is reported alone (kind 3 or 7).
#pragma once

#include "formats/function_ref.h"
#include "platform/types.h"

#include <QString>
#include <QStringView>
#include <cstdint>

namespace orvix::formats {

enum TagKind : int {
  TagKindEnd = 0,          // the final call: tagStart = length, tagLength 0
  TagKindTag = 1,          // start or end tag, declaration, processing instruction
  TagKindSection = 2,      // "<![" ... (CDATA, conditional sections)
  TagKindScript = 3,       // a SCRIPT tag not followed by a reported body
  TagKindScriptOpen = 4,   // a SCRIPT start tag whose body follows
  TagKindScriptBody = 5,   // the body (no name)
  TagKindScriptClose = 6,  // the end tag closing that body (name after "</")
  TagKindStyle = 7,
  TagKindStyleOpen = 8,
  TagKindStyleBody = 9,
  TagKindStyleClose = 10,
  TagKindComment = 11,     // "<!-" ...
};

// One reported item, handed to the handler by reference (built on the
// scanner's stack, never allocated): the buffer, the name, the tag from "<"
// through ">", and the text run before the item, which is [textStart,
// tagStart). BasicMarkupTag<char16_t> is the writable form of mutable scans.
template <class Unit>
struct BasicMarkupTag {
  Unit* buffer;        // the units scanned (a private copy for mutable scans)
  uint64_t nameStart;  // first unit of the name; NotFound when there is none
  uint64_t nameLength; // 0 when there is no name
  uint64_t tagStart;   // the "<" (the end of the units for TagKindEnd)
  uint64_t tagLength;  // from "<" through ">"
  uint64_t textStart;  // the text run before the item is [textStart, tagStart)
  TagKind kind;
};
using MarkupTag = BasicMarkupTag<const char16_t>;
using MutableMarkupTag = BasicMarkupTag<char16_t>;

// The handler: returns true to stop the scan.
using MarkupTagHandler = FunctionRef<bool(const MarkupTag& tag)>;
// The same over a writable private copy (mutable scans): a handler may
// change units it has been handed (for example decode the entities of a text
// run in place); the scan goes on over what it left there.
using MutableMarkupTagHandler = FunctionRef<bool(const MutableMarkupTag& tag)>;

// Scans length units. False, without any call, for no units; true after
// every scan that ran, also one that a handler stopped.
bool GetTagsOfCharacters(const char16_t* units, uint64_t length, MarkupTagHandler handler);
bool GetTagsOfMutableCharacters(char16_t* units, uint64_t length, MutableMarkupTagHandler handler);
// Scans the string's own storage (never written).
bool GetTagsOfString(QStringView string, MarkupTagHandler handler);
// Scans a private copy of the string that the handler may write into.
bool GetTagsOfStringMutable(QStringView string, MutableMarkupTagHandler handler);

// The same with a null handler answering false, and an exception thrown by
// the handler caught, logged in the system's exception format and answered
// with false.
bool parseXmlWithHandler(const QString& string, MarkupTagHandler handler);
// (The mutable form scans a private copy.)
bool parseXmlWithMutableHandler(const QString& string, MutableMarkupTagHandler handler);

// The range (tagStart, tagLength) of the first or last tag whose name is
// upperName (upper-case ASCII, e.g. "BODY"), start or end tag; RangeNotFound
// when there is none or the name is null or empty.
Range rangeOfFirstTag(QStringView string, const char* upperName);
Range rangeOfLastTag(QStringView string, const char* upperName);

// QString always gives direct access to its UTF-16 storage: the string
// itself (sharing its data).
inline QString optimizedXml(const QString& string) { return string; }
// nil for nil; the string itself unless it holds units below U+0020 other
// than tab, line feed and carriage return, which become spaces.
QString fixedXml(const QString& string);

// Tests of one reported tag (a range of a buffer, or a string that holds
// exactly one tag).
bool isTagOpenCharacters(const char16_t* units, Range tag);    // length > 2, no "/" after "<"
bool isTagClosedCharacters(const char16_t* units, Range tag);  // length >= 4, "</" or "/>"
bool isTagOpen(QStringView tag);
bool isTagClosed(QStringView tag);
bool isTagOpenInRange(QStringView string, Range tag);
bool isTagClosedInRange(QStringView string, Range tag);
bool isMetaTag(QStringView tag);  // length > 6, begins "<!["
bool isMetaTagInRange(QStringView string, Range tag);
bool isRemarkTag(QStringView tag);  // length > 6, begins "<!-"
bool isRemarkTagInRange(QStringView string, Range tag);

// True when the name [nameStart, nameStart + nameLength) is upperName, by
// ASCII case folding (letters only; digits and punctuation must match), as
// the handlers of the markup readers compare names.
bool tagNameIs(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, const char* upperName);

}  // namespace orvix::formats
