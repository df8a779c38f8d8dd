// Dates: construction from calendar components, reading %-style calendar
// formats, ISO 8601 and RFC 822 texts, the locale's short date format, and
// calendar arithmetic.
//
// A date is an instant: a QDateTime in UTC; a null QDateTime is "no date".
// Calendar components are Gregorian and, unless a zone is given, taken in
// the process's local time zone, which is ICU's default zone (from TZ at
// start, or setLocalTimeZone()). Zones are named by ICU time-zone IDs
// ("Europe/Berlin", "GMT", "GMT+02:00"); a null zone means the local one.
// The user's locale is ICU's default locale (from LANG at start, or
// setUserLocale()).
#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace orvix::services {

using Date = QDateTime;

// Process-wide settings (start-up and tests).
void setLocalTimeZone(const QString& zoneID);
QString localTimeZoneID();
void setUserLocale(const QString& localeName);  // "de_DE"
QString userLocaleName();

// A Gregorian date and time of day as read or computed, before any check:
// wide enough that a parsed value out of range stays out of range.
struct CalendarFields {
  int64_t year = 1, month = 1, day = 1;       // month 1..12, day 1..31
  int64_t hour = 0, minute = 0, second = 0;  // 0..23, 0..59, 0..59
};

// The date of the Gregorian fields in zone (local when null). No date
// when a field is out of range (month 13, 31 February, hour 24): nothing
// rolls over into the next unit.
Date dateWithYear(const CalendarFields& fields, const QString& zone = QString());

// Reads text in a %-style calendar format: %Y (year with century), %y (two
// digits: 69..99 -> 19xx, 00..68 -> 20xx), %m, %d, %H, %M, %S (one or two
// digits), %Z (a zone name such as "GMT" or "UTC", a zone ID, or an offset
// "+0200" / "+02:00"), %a %A (English weekday names, not checked against the
// date), %b %B (English month names, abbreviated or full, any case); other
// characters match themselves. The whole text must fit. Missing fields take
// their lowest value; without %Z the local zone applies.
Date dateWithString(const QString& text, const QString& calendarFormat);
// The ICU pattern for a %-style format (%Y -> yyyy, %m -> MM, …).
QString calendarFormatToPattern(const QString& calendarFormat);
// The date formatted with a %-style format in the local zone (en_US_POSIX).
QString descriptionWithCalendarFormat(const Date& date, const QString& calendarFormat);

// Internet date-time (2024-05-01T13:05:09Z, with optional fraction and a
// numeric zone), else RFC 822.
Date dateWithISODateString(const QString& text);
// "EEE, d MMM yyyy HH:mm[:ss] [zzz]" or the same without the weekday, any
// case; texts without a zone are read as GMT.
Date dateWithRFC822String(const QString& text);

// The user's short date style: its pattern, and reading a date with it.
QString shortDateFormatPattern();
Date dateFromShortDateString(const QString& text);

// Calendar components of a date in the local zone.
struct DateComponents {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int weekday = 0;  // 1 Sunday .. 7 Saturday
  int dayOfYear = 0;
};
DateComponents componentsOfDate(const Date& date);
int numberOfDaysInMonth(const Date& date);
int numberOfDaysInYear(const Date& date);
Date firstDayOfMonth(const Date& date);
Date firstDayOfNextMonth(const Date& date);
Date firstDayOfYear(const Date& date);
Date dateByAddingDays(const Date& date, int64_t days);  // plain 86400-second days
int64_t secondsOfDay(const Date& date);
int64_t secondsOfMonth(const Date& date);
int64_t secondsOfYear(const Date& date);
// The date when it lies at or after 1970-01-01 and is not one of the two
// placeholder instants 2001-01-01 00:00:00 and 2002-12-09 14:26:00 GMT;
// else no date and a warning.
Date validContentDate(const Date& date);

// Shared style formatters of the user's locale and the local zone.
enum class DateStyle { None, Short, Medium, Long, Full };
QString formatDate(const Date& date, DateStyle dateStyle, DateStyle timeStyle);
QString localizedShortTimeDescription(const Date& date);      // no date, short time
QString localizedTimeDescription(const Date& date);           // no date, medium time
QString localizedLongTimeDescription(const Date& date);       // no date, long time
QString localizedShortDateDescription(const Date& date);      // short date
QString localizedDateDescription(const Date& date);           // medium date
QString localizedLongDateDescription(const Date& date);       // full date
QString localizedShortDateTimeDescription(const Date& date);  // short date, medium time
QString localizedDateTimeDescription(const Date& date);       // medium date, medium time
QString localizedLongDateTimeDescription(const Date& date);   // full date, medium time
QString sortableDateDescription(const Date& date);            // "yyyy-MM-dd"

// Components in the shared calendar (the user's locale, the local zone).
int era(const Date& date);
int quarterOfYear(const Date& date);
int weekOfMonth(const Date& date);
int weekOfYear(const Date& date);
int indexOfWeekday(const Date& date);  // 0 Sunday .. 6 Saturday
// The weekday counted from the locale's first day of the week.
int localWeekday(const Date& date);
int localWeekday(const Date& date, int firstWeekday);  // 1 = Sunday
int dayOfYear(const Date& date);

// Calendar arithmetic (each amount may be negative).
struct CalendarAmounts {
  int years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};
// Adds the amounts from years down to seconds, each in the local calendar.
Date dateByAddingYears(const Date& date, const CalendarAmounts& amounts);
Date dateByAddingMonths(const Date& date, int months);
Date dateByAddingYears(const Date& date, int years);
Date firstDayOfQuarter(const Date& date);
int numberOfDaysInPreviousMonth(const Date& date);
int numberOfDaysInQuarter(const Date& date);
int numberOfDaysInPreviousQuarter(const Date& date);

int64_t secondsOfHour(const Date& date);
int64_t secondsOfWeek(const Date& date);       // weeks start on Sunday
int64_t localSecondsOfWeek(const Date& date);  // weeks start on the locale's first weekday
int64_t secondsOfQuarter(const Date& date);

// English names (none outside the ranges) and the user's locale's names.
QString weekdaySymbol(const Date& date);
QString monthSymbol(const Date& date);
QString localizedWeekdaySymbol(const Date& date);
QString localizedMonthSymbol(const Date& date);
QStringList monthSymbols();
QStringList shortMonthSymbols();
QStringList weekdaySymbols();
QStringList shortWeekdaySymbols();

// Seconds since the date (positive for past dates).
double ellapsedTime(const Date& date);

// The build date and time of the program (local time).
Date compileTime();

// Diagnostics: logs the current date and every value derived from it
// (components, seconds since the start of each period, first days, day
// counts, symbols), one "label: value" line each.
void testDates();

// A process-wide stopwatch. measureTimer answers 0 (and logs nothing) until
// startTimer ran; otherwise the seconds since, logged as "%fs" or
// "<label>: %fs" when at least threshold.
void startTimer();
double measureTimer();
double measureTimer(const QString& label, double threshold = 0);
double measureAndRestartTimer(const QString& label, double threshold);
// The same measured from a date.
double measureTimerSince(const Date& start, const QString& label = QString(), double threshold = 0);

}  // namespace orvix::services
