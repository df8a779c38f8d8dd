// Classifiers of one Markdown line: where its content starts and its block
// type (list item, quote, indented code), its list marker, the Setext
// underline test, the list item around an insertion point (what an editor
// needs to continue a list) and the trimming of a range.
//
//   uint16_t type;
//   indentationOfMarkdownLine(u"  - item", 8, 0, 0, &type);  // 4, type 1
//   levelOfMarkdownLine(u"==="_s);                           // 2
//
// Pure functions over the given units; any thread.
#pragma once

#include <QString>
#include <cstdint>

#include "platform/types.h"

namespace orvix::formats {

enum MarkdownLineType : uint16_t {
  MarkdownLineListItem = 1,
  MarkdownLineQuote = 4,
  MarkdownLineIndentedCode = 8,
};

enum MarkdownListKind : uint16_t {
  MarkdownListNone = 0,
  MarkdownListOrdered = 1,
  MarkdownListBullet = 2,
  MarkdownListTask = 3,
};

// The context bit of a quote (the syntax enumerator's style bit).
inline constexpr uint16_t MarkdownQuoteContext = 0x0800;

// Index of the line's content: after the leading blanks, the list marker and
// the blanks after it; for a quote line the index of the '>'. previousType's
// bit 1 says the previous line was a list item; context's bit 0x800 says the
// line stands in a quote. *type (may be null) gets the line type.
uint64_t indentationOfMarkdownLine(const char16_t* characters, uint64_t count, uint16_t previousType,
                                   uint16_t context, uint16_t* type);

uint16_t typeOfMarkdownLine(const QString& line);
uint64_t indentationOfMarkdownLine(const QString& line);
// 2 for a Setext underline of '=', 3 of '-', else 0.
int levelOfMarkdownLine(const char16_t* characters, uint64_t count);
int levelOfMarkdownLine(const QString& line);
// The list kind; *range (may be null) from 0 to just after the marker and
// one following space, {NotFound, 0} for kind 0.
uint16_t listTypeOfMarkdownLine(const QString& line, Range* range = nullptr);
uint16_t listTypeOfMarkdownLine(const char16_t* characters, uint64_t count, Range* range);

// Where markdownListTypeInRange reports the list line; each may be null.
struct MarkdownListLineOutputs {
  Range* lineRange = nullptr;         // the line, from its start up to its break
  bool* emptyLine = nullptr;          // nothing but blanks after the marker
  Range* indentationRange = nullptr;  // the indentation and marker (ordered items: the indentation alone)
  int64_t* orderedValue = nullptr;    // an ordered item's number, else -1
  Range* valueRange = nullptr;        // an ordered item's number with its "."
};

// The list kind of the line that holds the insertion point.
uint16_t markdownListTypeInRange(const QString& s, Range range, const MarkdownListLineOutputs& outputs = {});

// The range without white units at either end; U+FFFC counts as content.
Range trimMarkdownTextInRange(const QString& s, Range range);

}  // namespace orvix::formats
