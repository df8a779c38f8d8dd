// Reading one date from a short text that is meant to be a date: numeric
// forms with dots, hyphens, slashes or no separator, ISO 8601 forms, the
// HTTP header forms (also with German month abbreviations) and a small
// natural-language reader for month-name forms.
//
// Dates are instants (services::Date); components are Gregorian and, unless
// the text names a zone, taken in the local time zone. Nothing rolls over:
// "31.02.2013" gives no date.
#pragma once

#include <QString>
#include <cstdint>

#include "services/dates.h"

namespace orvix::text {

using services::Date;

// The date a text spells, or no date.
Date date(const QString& s);
// The three date forms of HTTP headers (IMF-fixdate, RFC 850, asctime).
Date dateFromHTTPHeaderValue(const QString& s);
// The date forms of an e-book package file ("yyyy", "yyyy-MM", …).
Date dateFromOPF(const QString& s);
// The calendar format of a date written with "/" ("%d/%m/%Y", "%m/%d/%Y",
// "%Y/%m/%d", "%Y/%d/%m"), or a null string when the order is ambiguous.
QString slashedDateFormat(const QString& s);
// The date of the fields in zone (local when null), or no date when a
// field is out of range.
Date dateOfComponents(const services::CalendarFields& fields, const QString& zone = QString());
// Month-name forms ("October 24, 2013", "24. Oktober 2013"), English or
// German names, optionally after a weekday: noon of that day, local time.
Date dateFromNaturalLanguage(const QString& s);

// Runs date() over the built-in table of cases; logs each failure and
// returns their number.
uint64_t dateParsingFailures();
// The same, stopping the process when a case fails.
void testDateParsing();

}  // namespace orvix::text
