// The Markdown syntax recogniser: walks a text line by line and reports its
// styled spans (CriticMarkup, emphasis, superscript and subscript, code
// spans and blocks, math, headings, list items, quotes, links and metadata
// lines), and the tests built on it: isMarkdown, the CriticMarkup count, the
// crash-log and pipe-table tests.
//
//   enumerateCriticMarkupUsingHandler(u"a {++b++} c"_s, [](const QString&, const MarkdownSpan& span) {
//     // span.range == {2, 7}, span.type == MarkdownInsertion
//     return false;  // true stops
//   });
//
// Lines longer than 4095 units are not examined. Malformed input never
// fails. The link detector is made once per process (a function-local
// static) and only read afterwards, so enumerations may run on any thread.
#pragma once

#include <QString>
#include <cstdint>

#include "formats/function_ref.h"
#include "platform/types.h"

namespace orvix::formats {

enum CriticMarkupType : int64_t {
  CriticMarkupNone = -1,
  CriticMarkupHighlight = 0,  // {== ==}, == ==, ^^ ^^
  CriticMarkupDeletion = 1,   // {-- --}, ~~ ~~
  CriticMarkupInsertion = 2,  // {++ ++}
};

enum MarkdownStyle : uint16_t {
  MarkdownStyleItalic = 0x0001,
  MarkdownStyleBold = 0x0002,
  MarkdownStyleSuperscript = 0x0004,
  MarkdownStyleSubscript = 0x0008,
  MarkdownStyleLink = 0x0010,
  MarkdownStyleMetadata = 0x0100,
  MarkdownStyleHeading = 0x0200,
  MarkdownStyleSetextHeading = 0x0400,
  MarkdownStyleQuote = 0x0800,
  MarkdownStyleIndentedCode = 0x1000,
  MarkdownStyleCode = 0x2000,
  MarkdownStyleMath = 0x4000,
};

struct MarkdownSpan {
  Range range;
  uint64_t line = 0;     // 0-based over all lines of the text
  QString sectionLine;   // the latest heading line with its terminator; null before one and for metadata
  int64_t type = CriticMarkupNone;
  uint16_t style = 0;
  uint16_t listKind = 0;
  uint64_t level = 0;    // heading level
};

using MarkdownSyntaxHandler = FunctionRef<bool(const QString& text, const MarkdownSpan& span)>;

// linkRange limits link detection (an insertion point counts when it
// touches a span); {NotFound, 0} searches everywhere.
void enumerateCriticMarkupUsingHandler(const QString& s, MarkdownSyntaxHandler handler, bool mathJax,
                                       bool linkDetection, Range linkRange);
inline void enumerateCriticMarkupUsingHandler(const QString& s, MarkdownSyntaxHandler handler) {
  enumerateCriticMarkupUsingHandler(s, handler, false, false, RangeNotFound);
}

uint64_t numberOfCriticMarkups(const QString& s);
bool isMarkdown(const QString& s);
bool isCrashLog(const QString& s);
bool containsMarkdownTable(const QString& s);
bool isMarkdownDoubleToken(const char16_t* characters, uint64_t index, uint64_t count, char16_t token);
bool isTagStart(const char16_t* characters, uint64_t index, uint64_t count);

}  // namespace orvix::formats
