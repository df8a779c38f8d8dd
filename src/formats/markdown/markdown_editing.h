// Editing operations on Markdown: whether a range or insertion point lies
// inside a CriticMarkup type or Markdown style (and the markup's extent),
// the replacement that switches a markup on or off for a selection, and the
// marking of search hits with CriticMarkup.
//
//   Range replace, select;
//   QString r = stringByTogglingMarkupType(u"word"_s, 2, {0, 4}, &replace, &select);  // "{++word++}"
//
// Pure functions of their arguments; any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/types.h"

namespace orvix::formats {

// type -1 for any, style 0 for any. *effectiveRange (may be null) gets the
// hull of all markup that meets the range, else {NotFound, 0}.
bool containsCriticMarkupType(const QString& s, int64_t type, uint16_t style, Range range, Range* effectiveRange);

// Which markup stringByTogglingMarkupWithPrefixes toggles, and where it
// reports the change.
struct MarkupToggleOptions {
  int64_t type = -1;                  // the markup type looked for (as containsCriticMarkupType); -1 for any
  uint16_t style = 0;                 // MarkdownStyleItalic or MarkdownStyleBold toggles emphasis; 0 for any
  Range* replacementRange = nullptr;  // when set, receives the range the answer replaces
  Range* selectedRange = nullptr;     // when set, receives the selection to set afterwards
};

// The replacement text for the replacement range, or null when nothing
// changes or the arguments do not fit (no prefixes, counts differ, range
// beyond the text).
QString stringByTogglingMarkupWithPrefixes(const QString& s, const QStringList& prefixes, const QStringList& suffixes,
                                           Range range, const MarkupToggleOptions& options);
// The short form for type 0 (highlight), 1 (deletion) or 2 (insertion).
QString stringByTogglingMarkupType(const QString& s, int64_t type, Range range, Range* replacementRange,
                                   Range* selectedRange);

// Wraps every hit of the strings with the markup of type (0 "{==" "==}",
// 1 "{--" "--}", 2 "{++" "++}") outside code, the metadata block, link
// targets, images and markup of that type. *count (may be null) gets the
// number of hits. The receiver when nothing was marked.
QString stringByAddingMarkup(const QString& s, int64_t type, const QStringList& strings, bool caseSensitive,
                             bool anchored, uint64_t* count);

}  // namespace orvix::formats
