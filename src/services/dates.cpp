/*
 * Converts between dates, calendar fields and date texts using ICU calendars and formatters.
 * Fields become a date in dateInZone, which text parsers reach once they have collected their
 * numbers, while formatter-based parsers end in parseWhole; a date is taken apart through
 * localCalendarAt. Failed parsing or building gives an invalid Date. The local zone and the user
 * locale are ICU's process-wide defaults, so setLocalTimeZone and setUserLocale affect later calls
 * of the functions that depend on them.
 */
#include "services/dates.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/simpletz.h>

#include <QStringList>
#include <cmath>
#include <memory>
#include <optional>

#include "platform/log.h"

namespace orvix::services {
namespace {

// Both libraries hold UTF-16, so the units are copied without conversion.
icu::UnicodeString icuString(const QString& s) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(s.constData()), static_cast<int32_t>(s.size()));
}
QString qtString(const icu::UnicodeString& s) {
  // The ICU buffer need not end in a zero, so the length is passed along.
  return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

Date dateFromUDate(UDate ms) {
  // ICU times are doubles in milliseconds. Adding 0.5 and taking the floor rounds to the nearest
  // one before 1970 too: -1.6 becomes -2, where a plain cast would give -1.
  const double rounded = std::floor(ms + 0.5);
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(rounded), Qt::UTC);
}
UDate udateOf(const Date& date) { return static_cast<UDate>(date.toMSecsSinceEpoch()); }

// A zone from an ICU ID; null for an unknown ID. A null id is the local zone.
std::unique_ptr<icu::TimeZone> zoneForID(const QString& id) {
  if (id.isNull()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icuString(id)));
  // ICU answers an unknown ID with a special "unknown" zone that behaves like GMT, not with null;
  // without this comparison a misspelt ID would pass as GMT.
  if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
  return zone;
}

std::unique_ptr<icu::GregorianCalendar> calendarIn(std::unique_ptr<icu::TimeZone> zone) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the zone and deletes it later, hence release().
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), status);
  if (U_FAILURE(status)) return nullptr;
  // A strict calendar refuses 30 February; a lenient one would silently roll it over into March.
  calendar->setLenient(false);
  return calendar;
}

// Gives a calendar set to the date in the local zone, from which callers read fields. It is null
// for an invalid date, and each caller has to test for that.
std::unique_ptr<icu::GregorianCalendar> localCalendarAt(const Date& date) {
  auto calendar = calendarIn(zoneForID(QString()));
  if (!calendar || !date.isValid()) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(udateOf(date), status);
  return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

Date dateInZone(std::unique_ptr<icu::TimeZone> zone, const CalendarFields& fields) {
  const auto& [year, month, day, hour, minute, second] = fields;
  // The ranges are checked on the 64-bit values, so the casts to int32_t below cannot wrap. The
  // length of the month is not known here: 31 April passes this test and is refused by the strict
  // calendar in getTime.
  if (!zone || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return Date();
  auto calendar = calendarIn(std::move(zone));
  if (!calendar) return Date();
  // A new calendar holds the current time. Without clear() the milliseconds of now would remain in
  // the result, as set() below does not touch them.
  calendar->clear();
  // ICU counts months from 0, so March is passed as 2.
  calendar->set(static_cast<int32_t>(year), static_cast<int32_t>(month - 1), static_cast<int32_t>(day),
                static_cast<int32_t>(hour), static_cast<int32_t>(minute), static_cast<int32_t>(second));
  UErrorCode status = U_ZERO_ERROR;
  // The fields are validated and combined only here, so this status tells whether the date exists.
  const UDate when = calendar->getTime(status);
  return U_SUCCESS(status) ? dateFromUDate(when) : Date();
}

// The names are English whatever the user locale is, and their order matters: the index plus 1 is
// the month, so "september" at index 8 gives 9.
const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};
const char* const kWeekdays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// Matches an English name (full, or its first three letters) at pos; returns
// its index and advances pos.
int matchName(const QString& text, qsizetype& pos, const char* const* names, int count) {
  // Full names are tried before abbreviations. Otherwise "March" would match as "mar" and leave
  // "ch" in the text, which the next part of the format would refuse.
  for (int i = 0; i < count; ++i) {
    const QString full = QString::fromLatin1(names[i]);
    if (text.mid(pos, full.size()).compare(full, Qt::CaseInsensitive) == 0) {
      pos += full.size();
      return i;
    }
  }
  for (int i = 0; i < count; ++i) {
    const QString abbreviation = QString::fromLatin1(names[i], 3);
    if (text.mid(pos, 3).compare(abbreviation, Qt::CaseInsensitive) == 0) {
      pos += 3;
      return i;
    }
  }
  return -1;
}

// Reads ASCII digits up to maxDigits and succeeds when there are at least minDigits. Leading
// spaces are skipped only when the width may vary, so " 7" is accepted for 1 to 2 digits but not
// for exactly 2. pos and *value change even on failure, so a caller that wants to go on must
// restore them.
bool readNumber(const QString& text, qsizetype& pos, int minDigits, int maxDigits, int64_t* value) {
  while (pos < text.size() && text.at(pos) == u' ' && minDigits < maxDigits) ++pos;  // padded fields
  int digits = 0;
  int64_t v = 0;
  while (pos < text.size() && digits < maxDigits && text.at(pos) >= u'0' && text.at(pos) <= u'9') {
    v = v * 10 + (text.at(pos).unicode() - u'0');
    ++pos;
    ++digits;
  }
  *value = v;
  return digits >= minDigits;
}

// A zone written in a date text: an offset ("+0200", "+02:00", "+02"), a
// common name ("GMT", "UTC", "Z", the US zone abbreviations) or an ICU ID.
std::unique_ptr<icu::TimeZone> readZone(const QString& text, qsizetype& pos) {
  if (pos < text.size() && (text.at(pos) == u'+' || text.at(pos) == u'-')) {
    const int sign = text.at(pos) == u'-' ? -1 : 1;
    // Works on a copy, so pos stays where it was when the offset turns out to be unreadable.
    qsizetype p = pos + 1;
    int64_t hours = 0, minutes = 0;
    if (!readNumber(text, p, 2, 2, &hours)) return nullptr;
    if (p < text.size() && text.at(p) == u':') ++p;
    const qsizetype before = p;
    // The minutes are optional: for "+02" this read fails, the position is restored and the
    // minutes count as 0.
    if (!readNumber(text, p, 2, 2, &minutes)) p = before, minutes = 0;
    if (hours > 23 || minutes > 59) return nullptr;
    pos = p;
    // The offset is in milliseconds: "-0530" gives -1 * (5 * 3600 + 30 * 60) * 1000 = -19800000.
    const int32_t offset = sign * static_cast<int32_t>((hours * 3600 + minutes * 60) * 1000);
    return std::make_unique<icu::SimpleTimeZone>(offset, icu::UnicodeString(u"GMT-offset"));
  }
  qsizetype end = pos;
  while (end < text.size() && (text.at(end).isLetterOrNumber() || text.at(end) == u'/' || text.at(end) == u'_'))
    ++end;
  const QString name = text.mid(pos, end - pos).toUpper();
  if (name.isEmpty()) return nullptr;
  struct Named {
    const char* name;
    int hours;
  };
  // These are fixed offsets without daylight saving: "EST" means five hours behind GMT in July as
  // well. The table is searched before ICU, so its meaning of a name wins.
  static const Named kNamed[] = {{"GMT", 0},  {"UTC", 0},  {"UT", 0},   {"Z", 0},   {"EST", -5}, {"EDT", -4},
                                 {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
                                 {"CEST", 2}, {"MESZ", 2}, {"MEZ", 1}};
  for (const Named& n : kNamed) {
    if (name == QLatin1String(n.name)) {
      pos = end;
      return std::make_unique<icu::SimpleTimeZone>(n.hours * 3600 * 1000, icuString(name));
    }
  }
  // The ID is looked up as written, not in the upper-case form used for the table, because ICU IDs
  // such as "Europe/Berlin" have mixed case.
  std::unique_ptr<icu::TimeZone> zone = zoneForID(text.mid(pos, end - pos));
  if (zone) pos = end;
  return zone;
}

// Makes a strict formatter with English names, independent of the user locale. It adopts the zone,
// so callers pass an object of their own, such as a clone, and must not delete it after success.
std::unique_ptr<icu::SimpleDateFormat> posixFormatter(const QString& pattern, icu::TimeZone* zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(icuString(pattern), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return nullptr;
  formatter->adoptTimeZone(zone);
  formatter->setLenient(false);
  return formatter;
}

// Parses the whole text with the formatter; no date unless all of it fits.
Date parseWhole(const icu::DateFormat& formatter, const QString& text) {
  icu::ParsePosition position(0);
  const icu::UnicodeString source = icuString(text);
  const UDate when = formatter.parse(source, position);
  // The parser stops at the first character it cannot use without calling that an error, so the
  // end position is compared with the length as well.
  if (position.getErrorIndex() >= 0 || position.getIndex() != source.length()) return Date();
  return dateFromUDate(when);
}

}  // namespace

void setLocalTimeZone(const QString& zoneID) {
  // An unknown ID leaves the current zone in place. ICU takes ownership of the new default, which
  // holds for the whole process.
  if (std::unique_ptr<icu::TimeZone> zone = zoneForID(zoneID)) icu::TimeZone::adoptDefault(zone.release());
}

QString localTimeZoneID() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  return qtString(zone->getID(id));
}

// Changes ICU's default locale for the whole process. The short-date functions ask for it on each
// call, so they follow the change at once.
void setUserLocale(const QString& localeName) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale(localeName.toLatin1().constData()), status);
}

QString userLocaleName() { return QString::fromLatin1(icu::Locale::getDefault().getName()); }

Date dateWithYear(const CalendarFields& fields, const QString& zone) {
  // A null zone string means the local zone, while an unknown ID yields no zone and therefore an
  // invalid date.
  return dateInZone(zoneForID(zone), fields);
}

// Walks through format and text in step: a directive reads a field, any other character must match
// exactly. "%d.%m.%Y" with "7.3.2004" collects day 7, month 3 and year 2004; fields the format
// does not name keep the values set below, so the time is 00:00:00.
Date dateWithString(const QString& text, const QString& calendarFormat) {
  if (text.isEmpty() || calendarFormat.isNull()) return Date();
  int64_t year = 2001, month = 1, day = 1, hour = 0, minute = 0, second = 0;  // lowest values
  std::unique_ptr<icu::TimeZone> zone;
  qsizetype pos = 0;
  for (qsizetype f = 0; f < calendarFormat.size(); ++f) {
    const QChar fc = calendarFormat.at(f);
    // A single "%" at the very end of the format has no directive letter and is matched as a
    // literal character.
    if (fc != u'%' || f + 1 == calendarFormat.size()) {
      if (pos >= text.size() || text.at(pos) != fc) return Date();
      ++pos;
      continue;
    }
    const char16_t code = calendarFormat.at(++f).unicode();
    bool ok = true;
    switch (code) {
      case u'Y': ok = readNumber(text, pos, 1, 4, &year); break;
      case u'y':
        ok = readNumber(text, pos, 2, 2, &year);
        // Two-digit years cover 1969 to 2068: 68 becomes 2068 and 69 becomes 1969.
        year += year < 69 ? 2000 : 1900;
        break;
      case u'm': ok = readNumber(text, pos, 1, 2, &month); break;
      case u'd': ok = readNumber(text, pos, 1, 2, &day); break;
      case u'H': ok = readNumber(text, pos, 1, 2, &hour); break;
      case u'M': ok = readNumber(text, pos, 1, 2, &minute); break;
      case u'S': ok = readNumber(text, pos, 1, 2, &second); break;
      // The weekday name must be a valid one but is not compared with the resulting date.
      case u'a': case u'A': ok = matchName(text, pos, kWeekdays, 7) >= 0; break;
      case u'b': case u'B': {
        const int m = matchName(text, pos, kMonths, 12);
        ok = m >= 0;
        month = m + 1;
        break;
      }
      case u'Z': zone = readZone(text, pos); ok = zone != nullptr; break;
      case u'%':
        ok = pos < text.size() && text.at(pos) == u'%';
        ++pos;
        break;
      default: ok = false;
    }
    if (!ok) return Date();
  }
  // Text left over after the format is used up makes the whole parse fail.
  if (pos != text.size()) return Date();
  // A zone read from the text takes precedence over the local zone.
  return dateInZone(zone ? std::move(zone) : zoneForID(QString()), {year, month, day, hour, minute, second});
}

// Replaces directives only and does not quote other letters, which a formatter would read as
// pattern letters. That is why descriptionWithCalendarFormat hands over one directive at a time.
QString calendarFormatToPattern(const QString& calendarFormat) {
  QString pattern = calendarFormat;
  const char16_t* const replacements[][2] = {
      {u"%Y", u"yyyy"}, {u"%m", u"MM"},   {u"%d", u"dd"},  {u"%H", u"HH"},   {u"%M", u"mm"},  {u"%S", u"ss"},
      {u"%A", u"EEEE"}, {u"%a", u"EEE"},  {u"%B", u"MMMM"}, {u"%b", u"MMM"}, {u"%Z", u"zzz"}, {u"%y", u"yy"},
  };
  for (const auto& r : replacements) pattern.replace(QString::fromUtf16(r[0]), QString::fromUtf16(r[1]));
  return pattern;
}

QString descriptionWithCalendarFormat(const Date& date, const QString& calendarFormat) {
  if (!date.isValid() || calendarFormat.isNull()) return QString();
  // Literal text of the format is quoted so that letters stay letters.
  QString pattern;
  for (qsizetype i = 0; i < calendarFormat.size(); ++i) {
    if (calendarFormat.at(i) == u'%' && i + 1 < calendarFormat.size()) {
      pattern += calendarFormatToPattern(calendarFormat.mid(i, 2));
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < calendarFormat.size() && calendarFormat.at(end) != u'%') ++end;
    QString literal = calendarFormat.mid(i, end - i);
    // A quote inside quoted pattern text is written twice: the format "%d o'clock" becomes the
    // pattern dd' o''clock'.
    literal.replace(u'\'', QStringLiteral("''"));
    pattern += u'\'' + literal + u'\'';
    // The loop adds 1 again, so the next round starts exactly at the "%" or at the end.
    i = end - 1;
  }
  auto formatter = posixFormatter(pattern, icu::TimeZone::createDefault());
  if (!formatter) return QString();
  icu::UnicodeString out;
  formatter->format(udateOf(date), out);
  return qtString(out);
}

Date dateWithISODateString(const QString& text) {
  if (text.isEmpty()) return Date();
  // yyyy-MM-ddTHH:mm:ss[.fraction](Z|+HH:MM|+HHMM)
  qsizetype pos = 0;
  // Left unset on purpose of the check below: it returns early unless every field has been read.
  int64_t year, month, day, hour, minute, second;
  auto expect = [&](char16_t c) {
    if (pos >= text.size() || text.at(pos) != c) return false;
    ++pos;
    return true;
  };
  // Demands exactly n ASCII digits before reading them; isDigit() alone would also accept digits
  // of other scripts.
  auto digits = [&](int n, int64_t* v) {
    for (int i = 0; i < n; ++i)
      if (pos + i >= text.size() || !text.at(pos + i).isDigit() || text.at(pos + i).unicode() > u'9') return false;
    return readNumber(text, pos, n, n, v);
  };
  // The conditions run from left to right and each one that holds moves pos forward. At the first
  // mismatch the whole text goes to the RFC 822 parser, which starts again from its beginning.
  if (!digits(4, &year) || !expect(u'-') || !digits(2, &month) || !expect(u'-') || !digits(2, &day) ||
      !(expect(u'T') || expect(u't')) || !digits(2, &hour) || !expect(u':') || !digits(2, &minute) ||
      !expect(u':') || !digits(2, &second))
    return dateWithRFC822String(text);
  double fraction = 0;
  if (pos < text.size() && text.at(pos) == u'.') {
    qsizetype end = pos + 1;
    while (end < text.size() && text.at(end).unicode() >= u'0' && text.at(end).unicode() <= u'9') ++end;
    if (end == pos + 1) return dateWithRFC822String(text);
    // The dot is part of the converted text, so ".25" gives 0.25 and later 250 milliseconds.
    fraction = text.mid(pos, end - pos).toDouble();
    pos = end;
  }
  std::unique_ptr<icu::TimeZone> zone;
  if (pos < text.size() && (text.at(pos) == u'Z' || text.at(pos) == u'z')) {
    // getGMT() returns an object that ICU keeps, so the owning pointer gets a clone.
    zone.reset(icu::TimeZone::getGMT()->clone());
    ++pos;
  } else if (pos < text.size() && (text.at(pos) == u'+' || text.at(pos) == u'-')) {
    zone = readZone(text, pos);
  }
  // The zone is required: a text without one, or with anything after it, is not taken as ISO.
  if (!zone || pos != text.size()) return dateWithRFC822String(text);
  // From here on there is no fallback: a text of the right shape with month 13 gives an invalid
  // date.
  Date date = dateInZone(std::move(zone), {year, month, day, hour, minute, second});
  // Rounding may reach a full second: ".9996" adds 1000 milliseconds, which carries into the next
  // second.
  if (date.isValid() && fraction > 0) date = date.addMSecs(static_cast<qint64>(std::floor(fraction * 1000 + 0.5)));
  return date;
}

Date dateWithRFC822String(const QString& text) {
  if (text.isEmpty()) return Date();
  const QString upper = text.toUpper();
  static const char* const kWithComma[] = {"EEE, d MMM yyyy HH:mm:ss zzz", "EEE, d MMM yyyy HH:mm zzz",
                                           "EEE, d MMM yyyy HH:mm:ss", "EEE, d MMM yyyy HH:mm"};
  static const char* const kWithout[] = {"d MMM yyyy HH:mm:ss zzz", "d MMM yyyy HH:mm zzz", "d MMM yyyy HH:mm:ss",
                                         "d MMM yyyy HH:mm"};
  // The comma after the weekday decides which four patterns are tried.
  const char* const* patterns = upper.contains(u',') ? kWithComma : kWithout;
  for (int i = 0; i < 4; ++i) {
    // GMT applies when the text names no zone: "6 Nov 1994 08:49" fits only the last pattern
    // without a comma and is read as 08:49 GMT.
    auto formatter = posixFormatter(QString::fromLatin1(patterns[i]), icu::TimeZone::getGMT()->clone());
    if (!formatter) continue;
    const Date date = parseWhole(*formatter, upper);
    if (date.isValid()) return date;
  }
  return Date();
}

QString shortDateFormatPattern() {
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
  // The pattern can be read only from a SimpleDateFormat. The cast also gives null when no
  // formatter was created, so one test covers both cases.
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter.get());
  if (!simple) return QString();
  icu::UnicodeString pattern;
  return qtString(simple->toPattern(pattern));
}

Date dateFromShortDateString(const QString& text) {
  if (text.isEmpty()) return Date();
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
  if (!formatter) return Date();
  // Strict parsing refuses a day that does not exist instead of moving it into the next month.
  formatter->setLenient(false);
  return parseWhole(*formatter, text);
}

DateComponents componentsOfDate(const Date& date) {
  DateComponents c;
  auto calendar = localCalendarAt(date);
  if (!calendar) return c;
  // One status serves all the reads: ICU functions do nothing once it holds a failure.
  UErrorCode status = U_ZERO_ERROR;
  c.year = calendar->get(UCAL_YEAR, status);
  // ICU's month starts at 0, the component at 1.
  c.month = calendar->get(UCAL_MONTH, status) + 1;
  c.day = calendar->get(UCAL_DATE, status);
  c.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
  c.minute = calendar->get(UCAL_MINUTE, status);
  c.second = calendar->get(UCAL_SECOND, status);
  // ICU numbers weekdays from 1 for Sunday to 7 for Saturday.
  c.weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
  c.dayOfYear = calendar->get(UCAL_DAY_OF_YEAR, status);
  return c;
}

int numberOfDaysInMonth(const Date& date) {
  auto calendar = localCalendarAt(date);
  if (!calendar) return 0;
  UErrorCode status = U_ZERO_ERROR;
  // The maximum is that of the month the calendar is set to: 29 for February 2004, 28 for February
  // 2003. An invalid date has already given 0.
  return calendar->getActualMaximum(UCAL_DATE, status);
}

int numberOfDaysInYear(const Date& date) {
  auto calendar = localCalendarAt(date);
  if (!calendar) return 0;
  UErrorCode status = U_ZERO_ERROR;
  return calendar->getActualMaximum(UCAL_DAY_OF_YEAR, status);
}

// Builds the day from year and month instead of subtracting seconds, because a day with a clock
// change does not have 86400 of them.
Date firstDayOfMonth(const Date& date) {
  const DateComponents c = componentsOfDate(date);
  return dateWithYear({c.year, c.month, 1, 0, 0, 0});
}

Date firstDayOfNextMonth(const Date& date) {
  const DateComponents c = componentsOfDate(date);
  // December needs its own case, since dateInZone refuses month 13.
  return c.month == 12 ? dateWithYear({c.year + 1, 1, 1, 0, 0, 0}) : dateWithYear({c.year, c.month + 1, 1, 0, 0, 0});
}

Date firstDayOfYear(const Date& date) { return dateWithYear({componentsOfDate(date).year, 1, 1, 0, 0, 0}); }

Date dateByAddingDays(const Date& date, int64_t days) {
  if (days == 0) return date;
  // A day counts as 86400 seconds, not as a calendar step: across a spring clock change of one
  // hour, noon becomes 13:00 local time.
  return date.addSecs(days * 86400);
}

// Computed from the local clock fields, so 10:30:00 gives 37800 even on a day with a clock change,
// when the time elapsed since midnight differs.
int64_t secondsOfDay(const Date& date) {
  const DateComponents c = componentsOfDate(date);
  return c.hour * 3600 + c.minute * 60 + c.second;
}

int64_t secondsOfMonth(const Date& date) {
  // Only completed days count: the 3rd at 01:00 gives 2 * 86400 + 3600 = 176400.
  return static_cast<int64_t>(componentsOfDate(date).day - 1) * 86400 + secondsOfDay(date);
}

int64_t secondsOfYear(const Date& date) {
  // The day of the year starts at 1, so 1 February at midnight gives (32 - 1) * 86400 = 2678400.
  return static_cast<int64_t>(componentsOfDate(date).dayOfYear - 1) * 86400 + secondsOfDay(date);
}

Date validContentDate(const Date& date) {
  static const qint64 kReference = 978307200;  // 2001-01-01 00:00:00 GMT in Unix seconds
  const qint64 ms = date.toMSecsSinceEpoch();
  // Refuses dates before 1970 and two exact instants, 978307200 and 1039443960 Unix seconds. The
  // comparison is in milliseconds, so a date one millisecond away from either is accepted, as is
  // 1970-01-01 itself.
  if (date.isValid() && ms >= 0 && ms != kReference * 1000 && ms != (kReference + 61136760) * 1000) return date;
  logWarning(QStringLiteral("Invalid content date %1").arg(date.toString(Qt::ISODate)));
  return Date();
}

// Logs the result of the date functions for the current time, one labelled line each. It compares
// nothing with expected values, and the output depends on the local zone and the user locale.
void testDates() {
  // The time is taken once so that all lines describe the same instant, even if the clock passes
  // midnight meanwhile.
  const Date now = QDateTime::currentDateTimeUtc();
  const DateComponents c = componentsOfDate(now);
  logInfo("testDates (Date <%lx>): %s", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&now)),
          qPrintable(localizedLongDateTimeDescription(now)));
  // The bytes behind qPrintable() live only until the end of the statement, so they are used
  // directly within the log call.
  auto line = [](const char* label, const QString& value) { logInfo("%s: %s", label, qPrintable(value)); };
  auto number = [&](const char* label, int64_t value) { line(label, QString::number(value)); };
  line("sortableDateDescription", sortableDateDescription(now));
  line("descriptionWithCalendarFormat", descriptionWithCalendarFormat(now, QStringLiteral("%a, %d %b %Y %H:%M:%S %Z")));
  number("era", era(now));
  number("yearOfCommonEra", c.year);
  number("monthOfYear", c.month);
  number("dayOfMonth", c.day);
  number("weekday", c.weekday);
  number("hourOfDay", c.hour);
  number("minuteOfHour", c.minute);
  number("secondOfMinute", c.second);
  number("quarterOfYear", quarterOfYear(now));
  number("weekOfMonth", weekOfMonth(now));
  number("weekOfYear", weekOfYear(now));
  number("indexOfWeekday", indexOfWeekday(now));
  number("localWeekday", localWeekday(now));
  number("secondsOfHour", secondsOfHour(now));
  number("secondsOfDay", secondsOfDay(now));
  number("secondsOfWeek", secondsOfWeek(now));
  number("localSecondsOfWeek", localSecondsOfWeek(now));
  number("secondsOfMonth", secondsOfMonth(now));
  number("secondsOfQuarter", secondsOfQuarter(now));
  number("secondsOfYear", secondsOfYear(now));
  line("firstDayOfMonth", sortableDateDescription(firstDayOfMonth(now)));
  line("firstDayOfNextMonth", sortableDateDescription(firstDayOfNextMonth(now)));
  line("firstDayOfQuarter", sortableDateDescription(firstDayOfQuarter(now)));
  line("firstDayOfYear", sortableDateDescription(firstDayOfYear(now)));
  number("numberOfDaysInMonth", numberOfDaysInMonth(now));
  number("numberOfDaysInPreviousMonth", numberOfDaysInPreviousMonth(now));
  number("numberOfDaysInQuarter", numberOfDaysInQuarter(now));
  number("numberOfDaysInPreviousQuarter", numberOfDaysInPreviousQuarter(now));
  number("numberOfDaysInYear", numberOfDaysInYear(now));
  line("weekdaySymbol", weekdaySymbol(now));
  line("monthSymbol", monthSymbol(now));
  line("localizedWeekdaySymbol", localizedWeekdaySymbol(now));
  line("localizedMonthSymbol", localizedMonthSymbol(now));
  // The functions for all symbols return lists, joined here so that each still takes one line.
  line("weekdaySymbols", weekdaySymbols().join(QStringLiteral(", ")));
  line("monthSymbols", monthSymbols().join(QStringLiteral(", ")));
}

}  // namespace orvix::services
