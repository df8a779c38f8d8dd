// Substring search around a selection, containment tests and counts, tests
// against lists of 8-bit C strings, lookups in string lists and a proposed
// name for a group of named items.
//
// Comparisons are literal, with case or ignoring it (QString's case
// folding); no other folding.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/types.h"
#include "text/character_tables.h"

namespace orvix::text {

// How findString searches.
struct FindStringOptions {
  bool caseSensitive = false;  // letters compared with their case
  bool forward = false;        // the next occurrence, else the previous one
  bool wrap = false;           // on to the other end of the text when nothing is found
};

// The next (forward) or previous occurrence of target around the selection
// range, wrapping to the other end of the text when wrap is set; the range
// itself is not searched. RangeNotFound when nothing matches.
Range findString(const QString& s, const QString& target, Range range, const FindStringOptions& options);

// NO for a null or empty receiver or target.
bool containsSubstring(const QString& s, const QString& target, bool caseSensitive = true);
// Non-overlapping occurrences from the start.
uint64_t countSubstring(const QString& s, const QString& target, bool caseSensitive = true);
bool containsSubstrings(const QString& s, const QStringList& targets, bool caseSensitive = true);
// list: C strings (each at least one byte) ended by a null entry. Without
// case the receiver is lower-cased first, so the C strings must be lower
// case. Only bytes below 0x80 can match a unit.
bool containsSubCStrings(const QString& s, const char* const* list, bool caseSensitive = true);
// The units (mapped through table when one is given) contain one of the C
// strings of list.
bool fastContainsSubCStrings(const char16_t* text, uint64_t count, const char* const* list, ConversionTable table);

// Lookups in a list of strings; NO or NotFound for a null or empty string.
bool containsString(const QStringList& list, const QString& s);
bool containsStringNoCase(const QStringList& list, const QString& s);
uint64_t indexOfStringEqualTo(const QStringList& list, const QString& s);
uint64_t indexOfStringEqualToNoCase(const QStringList& list, const QString& s);

// A name for the group of names: their common prefix (trimmed to start with
// a letter or digit and end with a letter) when longer than two units, else
// the words all names share, else defaultName.
QString proposedNameWithDefaultName(const QStringList& names, const QString& defaultName);
inline QString proposedName(const QStringList& names) { return proposedNameWithDefaultName(names, QString()); }

}  // namespace orvix::text
