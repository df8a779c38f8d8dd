// Finding the dates written inside a longer text: day, month and year as
// numbers or with an English or German month name, in either order, also
// ordinals ("1st"); the locale's short date style decides an ambiguous
// day/month order of dates written with "/".
//
// With validateSeparation a date's parts must be joined by one and the same
// "-", "." or "/" (or use a month name); without it, lines that hold none of
// these characters may separate the parts by blanks. ignoreFutureDates drops
// dates after now; fixOCRIssues repairs letters misread for digits in short
// fields. A day beyond the length of its month gives no date.
#pragma once

#include <QList>
#include <QString>

#include "platform/types.h"
#include "services/dates.h"

namespace orvix::text {

using services::Date;

// How the text is scanned for dates.
struct DocumentDateScan {
  bool validateSeparation = false;  // check date separators on every line, not only on lines with '-', '.' or '/'
  bool ignoreFutureDates = false;   // dates after today are left out
  bool fixOCRIssues = false;        // digits misread by text recognition are fixed first
};

// The text's most probable date: the most frequent date with a four-digit
// year, else the most frequent other date (the first one wins ties).
// The one-switch forms ignore future dates and fix OCR issues.
Date documentDateByValidatingSeparation(const QString& s, bool validateSeparation);
Date documentDateByValidatingSeparation(const QString& s, const DocumentDateScan& scan);
// The distinct dates in order of first occurrence.
QList<Date> documentDatesByValidatingSeparation(const QString& s, bool validateSeparation);
QList<Date> documentDatesByValidatingSeparation(const QString& s, const DocumentDateScan& scan);
// The range of every accepted date in text order, repeated dates included.
QList<Range> rangeOfDocumentDatesByValidatingSeparation(const QString& s, bool validateSeparation);
QList<Range> rangeOfDocumentDatesByValidatingSeparation(const QString& s, const DocumentDateScan& scan);
// The text without its date ranges (nil for nil, the receiver when empty).
QString stringByStrippingDocumentDatesAndValidatingSeparation(const QString& s, bool validateSeparation);
QString stringByStrippingDocumentDatesAndValidatingSeparation(const QString& s, const DocumentDateScan& scan);

// The scan behind all of them. With neither dates nor ranges it returns the
// single most probable date; otherwise it fills them and returns no date.
Date documentDatesByValidatingSeparation(const QString& s, const DocumentDateScan& scan, QList<Date>* dates,
                                         QList<Range>* ranges);

}  // namespace orvix::text
