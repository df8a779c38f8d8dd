// Picking the money amount a document states, and the first ISBN in a text.
#pragma once

#include <QString>

namespace orvix::text {

// The document's amount: the largest amount, preferring amounts marked by a
// currency code (EUR, CHF, USD, CAD, AUD, NZD, GBP, JPY) or sign ($ £ ¥ €),
// unless the largest values show a sum or, unmarked, a repeated value. The
// result is the amount as written ("€12,50", "1.234,56") or a decimal text
// with a point ("100.00"); nil when the text holds no amount. The OCR repair
// of digits runs over each line first when fixOCRIssues is set.
QString documentAmountByFixingOCRIssues(const QString& s, bool fixOCRIssues);
inline QString documentAmount(const QString& s) { return documentAmountByFixingOCRIssues(s, true); }
bool isCurrencyCode(const QString& word);
// The first ISBN-10 or ISBN-13 (hyphens or blanks allowed; check digits are
// not verified) as written, after an "ISBN" label when labelRequired; nil
// when there is none.
QString internationalStandardBookNumber(const QString& s, bool labelRequired);

}  // namespace orvix::text
