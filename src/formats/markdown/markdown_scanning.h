// The scanning core of the Markdown toolkit: the metadata block at the start
// of a text ("Key: value" lines, optionally fenced by "---" lines), the
// separator scanner that tells whether a unit lies inside a link target, a
// reference definition, an inline tag, a code span or a math span, the
// enumeration of the ordinary text runs between those constructs, the
// searchable text built on it and the metadata dictionary.
//
//   Range body = skipMultiMarkdownHeaders(u, n, {0, n});
//   enumerateMarkdownInRange(text, {0, len}, 3, [](const char16_t* u, uint64_t loc, uint64_t len) {
//     ...; return false;  // true stops
//   });
//   markdownMetaAttributes(u"Title: A\n\nBody"_s)["title"] == u"A"
//
// All positions are UTF-16 unit indexes. Malformed input never fails: the
// worst it can do is give no block or no run. Every function keeps its state
// on the stack and may run on any thread.
#pragma once

#include <QMap>
#include <QString>
#include <cstdint>

#include "formats/function_ref.h"
#include "platform/types.h"

namespace orvix::formats {

// U+0003, LF, FF, CR, U+2028, U+2029 and U+FEFF: the line breaks of every
// Markdown operation (some add U+FFFC and say so).
inline bool isMarkdownLineBreak(char16_t c) {
  return c == 0x0A || c == 0x0D || c == 0x03 || c == 0x0C || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

// The part of range that lies after the metadata block: {NotFound, 0} when
// the block ends beyond the range's end, {block end, 0} when it ends exactly
// there, otherwise from the larger of block end and range start to the
// range's end.
Range skipMultiMarkdownHeaders(const char16_t* characters, uint64_t count, Range range);
// The index where the metadata block ends (0 without a block).
uint64_t markdownMetadataBlockEnd(const char16_t* characters, uint64_t count);

struct MarkdownSeparatorState {
  uint64_t linkDepth = 0;  // open inline link targets and reference definitions
  uint64_t codeRun = 0;    // length of the backtick run that opened the code span
  uint64_t mathRun = 0;    // length of the dollar run that opened the math span
  uint8_t inTag = 0;
};

// Feeds the unit at index (current, after previous: 0 for the first) to the
// state.
void parseMarkdownSeparatorsForEnumerating(MarkdownSeparatorState& state, const char16_t* characters,
                                           uint64_t index, uint64_t count, char16_t previous, char16_t current);

// Handler of the text runs: the text's units, a run's location and length;
// true stops.
using MarkdownTextHandler = FunctionRef<bool(const char16_t* characters, uint64_t location, uint64_t length)>;

enum MarkdownEnumerationOptions : uint32_t {
  MarkdownSkipCode = 1,      // leave out code spans and blocks opened by backticks
  MarkdownSkipMetadata = 2,  // leave out the metadata block
};

void enumerateMarkdownInRange(const char16_t* characters, uint64_t count, Range range, uint32_t options,
                              MarkdownTextHandler handler);
void enumerateMarkdownInRange(const QString& s, Range range, uint32_t options, MarkdownTextHandler handler);

// The runs that hold a letter or digit, each followed by one space. Null for
// null, the receiver for the empty text.
QString stringByConvertingMarkdownToSearchableTextUsingOptions(const QString& s, uint32_t options);

// Lower-cased keys without white characters, trimmed values. Empty (nil)
// when the text has no block or the block yields no pair.
using MarkdownMetadata = QMap<QString, QString>;
MarkdownMetadata markdownMetaAttributes(const QString& s);
// The block's text; null without a block.
QString markdownMetadata(const QString& s);
uint64_t markdownMetadataOffset(const QString& s);
// The text after the block: the receiver for the empty text, null for null.
QString stringByStrippingMarkdownMetadata(const QString& s);

// Accessors of the dictionary (null when absent).
QString markdownDate(const MarkdownMetadata& m);
QString markdownCreated(const MarkdownMetadata& m);   // "created", else "creation"
QString markdownModified(const MarkdownMetadata& m);  // "modified", else "modification"
QString markdownTags(const MarkdownMetadata& m);
QString markdownTitle(const MarkdownMetadata& m);
QString markdownLanguage(const MarkdownMetadata& m);

}  // namespace orvix::formats
