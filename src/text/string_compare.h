// Comparisons of whole texts, prefixes, suffixes and ranges: exact, ignoring
// case (full Unicode case folding), or ignoring case and accents (unit by
// unit through the folded upper-case table).
//
// A null (missing) string or argument answers NO unless said otherwise.
#pragma once

#include <QString>

#include "platform/types.h"

namespace orvix::text {

// Same length and equal ignoring case ("abc" == "ABC"; "Straße" != "STRASSE").
bool isEqualToStringNoCase(const QString& s, const QString& other);
// Same length and every unit equal through upperUmlautsCharsTable
// ("Müller" == "MULLER").
bool isNonUmlautedEqualToStringNoCase(const QString& s, const QString& other);
// A non-empty prefix (suffix), no longer than s, equal ignoring case.
bool hasPrefixNoCase(const QString& s, const QString& prefix);
bool hasSuffixNoCase(const QString& s, const QString& suffix);

// The units of range (which must lie inside s) compared with other. An empty
// range equals an empty or missing other.
bool rangeIsEqualTo(const QString& s, Range range, const QString& other);
bool rangeIsEqualToNoCase(const QString& s, Range range, const QString& other);
// Through the folded upper-case table; other must not be missing.
bool rangeIsNonUmlautedEqualToNoCase(const QString& s, Range range, const QString& other);

}  // namespace orvix::text
