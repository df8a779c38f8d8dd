// Reading the attributes of one tag that the markup scanner reported.
//
// The readers work on the scanner's buffer and a tag range ("<" through
// ">"), tolerate the markup found on the web (unquoted values, missing
// quotes, markup inside values) and allocate only the string they return.
// Names to look up are upper-case ASCII ("HREF", "CONTENT"); tag units are
// compared through the upper-case table, so the lookup ignores case. Values
// are raw: entities are not converted.
//
//   attributeOfTagCharacters(u, Range{tagStart, tagLength}, "HREF")
//   // <a data-href='x' href='y'> gives y: a name must not follow a letter,
//   // digit, "-" or "_"
//
// The strict rules end a quoted value at its closing quote or a ">"; the
// lenient rules (CONTENT of META tags) let "<" ... ">" pairs stand inside
// the value. Nothing fails on malformed markup: a missing name, an
// unterminated quote or an empty value gives nil (no range). Pure
// functions, safe on any thread.
#pragma once

#include "formats/function_ref.h"
#include "platform/types.h"

#include <QString>
#include <QStringView>
#include <QVariantMap>
#include <cstdint>

namespace orvix::formats {

// Kinds of the attribute walk.
enum AttributeKind : int {
  AttributeNoValue = 0,      // "async"
  AttributeUnquoted = 1,     // a=b
  AttributeSingleQuoted = 2, // a='b'
  AttributeDoubleQuoted = 3, // a="b"
};

// The walk's handler: buffer, name start, name length, value start (NotFound
// without a value), value length, kind; true stops the walk. The filter of
// the append functions answers true to keep an attribute.
using AttributeHandler = FunctionRef<bool(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength,
                                          uint64_t valueStart, uint64_t valueLength, AttributeKind kind)>;

// The reader behind the buffer forms: the value of name in the tag at
// [tagStart, tagStart + tagLength) under the strict or the lenient rules,
// or nil; with range, its position instead (and a null string).
QString _attributeOfTagCharactersWithName(const char16_t* buffer, uint64_t tagStart, uint64_t tagLength,
                                          const char* upperName, bool lenient, Range* range);

QString attributeOfTagCharacters(const char16_t* buffer, Range tag, const char* upperName);
QString attributeOfTagCharacters(const char16_t* buffer, uint64_t length, const char* upperName);
Range rangeOfAttributeOfTagCharacters(const char16_t* buffer, Range tag, const char* upperName);
Range rangeOfAttributeOfTagCharacters(const char16_t* buffer, uint64_t length, const char* upperName);
// "CONTENT" under the lenient rules.
QString contentAttributeOfTagCharacters(const char16_t* buffer, Range tag);
// The first present of "SRC", "DATA-SRC", "DATA-LAZY-SRC", "DATA-RETINA-SRC",
// "DATA-IMAGE".
QString imageSourceAttributeOfTagCharacters(const char16_t* buffer, Range tag);
// The URL of a non-repeating CSS background image in the tag's STYLE, or nil.
QString backgroundStyleURLOfTagCharacters(const char16_t* buffer, Range tag);
QString backgroundStyleURLOfTagCharacters(const char16_t* buffer, uint64_t length);
// Width and height from WIDTH and HEIGHT (or HEIGH), else from the STYLE's
// CSS width and height. Both outs are always set; true when the width is
// positive.
bool getTagWidth(int* width, int* height, const char16_t* buffer, Range tag);
bool getTagWidth(int* width, int* height, const char16_t* buffer, uint64_t length);
// Calls handler for every attribute of the tag at the buffer's start.
void enumerateAttributesOfTagCharacters(const char16_t* buffer, uint64_t length, AttributeHandler handler);
// Appends " name", then "=value", "='value'" or "=\"value\"" by kind, for
// every attribute the filter keeps. Nothing for no buffer, length or filter.
void appendAttributesOfTagCharacters(QString& receiver, const char16_t* buffer, uint64_t length,
                                     AttributeHandler filter);

// The syntax the reader behind the string forms reads; the defaults are a
// tag's.
struct AttributeSyntax {
  uint64_t minimumExtraLength = 5;  // the range must be longer than the name plus this
  char16_t separator = u'=';        // between name and value
  char16_t terminator = u'>';       // ends a value, quoted or not
  bool parentheses = false;         // an unquoted value runs on inside parentheses
};

// The reader behind the string forms.
QString _attributeOfStringWithName(QStringView string, uint64_t rangeStart, uint64_t rangeLength, QStringView name,
                                   const AttributeSyntax& syntax);

// On a string that holds one tag (names in any case).
QString attributeOfTagWithName(QStringView tag, QStringView name);
QString attributeOfTagInRange(QStringView string, Range range, QStringView name);
bool getTagWidth(int* width, int* height, QStringView tag);
bool getTagWidth(int* width, int* height, QStringView string, Range range);
void enumerateAttributesOfTagUsingHandler(QStringView tag, AttributeHandler handler);
void appendAttributesOfTag(QString& receiver, QStringView tag, AttributeHandler filter);
// On a string of CSS declarations ("color:red; width: 12px").
QString attributeOfStyleWithName(QStringView style, QStringView name);
QString attributeOfStyleInRange(QStringView string, Range range, QStringView name);

// A parsed element as a dictionary: "Tag" and "Content" (the empty string
// when missing).
QString xmlTag(const QVariantMap& element);
QString xmlContent(const QVariantMap& element);

// Developer self-test: logs what the readers find in a sample tag.
void testParsingOfAttributesOfTags();

}  // namespace orvix::formats
