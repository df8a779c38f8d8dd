/*
 * Reads dates from free text by working out the shape of the text first and choosing formats from
 * that. date() trims the text, counts its separators and tries strict numeric forms, then looser
 * formats, then month names; a recognized but impossible date can end the search. Most numeric
 * forms meet in dateOfComponents, which checks ranges before a date is built. A table of sample
 * texts at the end feeds dateParsingFailures, which testDateParsing turns into an assertion.
 */
#include "text/date_reading.h"

#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QStringList>
#include <cmath>
#include <memory>

#include "platform/assertions.h"
#include "platform/log.h"
#include "text/character_classes.h"
#include "text/character_count.h"
#include "text/document_scanning.h"
#include "text/regex_support.h"
#include "text/string_cleaning.h"
#include "text/string_transform.h"

namespace orvix::text {
namespace {

using namespace scanning;

// Groups 1 to 3 are the date numbers, 4 to 6 the optional time. The pattern allows three-digit
// numbers that dateOfDottedString then refuses. The static object is built on the first call and
// shared afterwards.
const SharedRegex& dottedDateRegex() {
  static const SharedRegex regex(u"^(\\d{1,4})\\.(\\d{1,2})\\.(\\d{1,4})(?:,?\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$", 0);
  return regex;
}

// Groups 1 to 3 are year, month and day, 4 to 6 the time, 7 the fraction with its dot, and 8 the
// zone. Fraction and zone sit inside the time part, so a date alone cannot carry them. Case is
// ignored, so "t" and "z" match as well.
const SharedRegex& isoDateRegex() {
  static const SharedRegex regex(
      u"^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[T ](\\d{1,2}):(\\d{2})(?::(\\d{2})(\\.\\d+)?)?\\s*(Z|UTC|GMT|[+-]\\d{2}(?::?\\d{2})?)?)?$",
      UREGEX_CASE_INSENSITIVE);
  return regex;
}

Date read(const QString& s, const char* format) { return services::dateWithString(s, QString::fromLatin1(format)); }

// A group that took no part in the match counts as 0, which makes a missing time midnight and
// missing seconds 0.
int64_t groupValue(const QString& s, const std::vector<Range>& groups, size_t i) {
  const QString g = groupText(s, groups, i);
  return g.isNull() ? 0 : integerValue(g);
}

// Step 4: "24.10.2013", "2013.10.24", "1.10.13 9:15". hasDate is false when
// the text is no dotted date at all (the caller goes on).
Date dateOfDottedString(const QString& s, bool* isDotted) {
  *isDotted = false;
  const std::vector<Range> g = dottedDateRegex().firstMatch(s);
  if (g.empty()) return Date();
  // The digit counts alone decide the order: 4 and at most 2 mean year first, at most 2 and then 2
  // or 4 mean day first. Something like "123.1.2013" fits neither and leaves isDotted false.
  const uint64_t len1 = g[1].length, len3 = g[3].length;
  int64_t year, day;
  if (len1 == 4 && len3 <= 2) {
    year = groupValue(s, g, 1);
    day = groupValue(s, g, 3);
  } else if (len1 <= 2 && (len3 == 4 || len3 == 2)) {
    day = groupValue(s, g, 1);
    year = groupValue(s, g, 3);
    // Two-digit years pivot at 30: 29 becomes 2029 and 30 becomes 1930.
    if (len3 == 2) year += year < 30 ? 2000 : 1900;
  } else {
    return Date();
  }
  *isDotted = true;
  // isDotted is already true, so for "31.02.2013" the caller gets an invalid date together with
  // the news that the form was recognized.
  return dateOfComponents({year, groupValue(s, g, 2), day, groupValue(s, g, 4), groupValue(s, g, 5),
                          groupValue(s, g, 6)});
}

// Step 5: ISO dates with optional time, fraction and zone.
Date dateOfISOString(const QString& s, bool* isISO) {
  *isISO = false;
  const std::vector<Range> g = isoDateRegex().firstMatch(s);
  if (g.empty()) return Date();
  *isISO = true;
  QString zone;
  // Upper case is harmless to digits and signs. Without zone text the zone stays null and
  // dateOfComponents receives no zone.
  const QString zoneText = groupText(s, g, 8).toUpper();
  if (!zoneText.isEmpty()) {
    int64_t offset = 0;
    const QChar last = zoneText.back();
    // A final digit marks a numeric offset; Z, UTC and GMT end in a letter and keep offset 0,
    // which is written as "GMT+00:00".
    if (last.unicode() >= u'0' && last.unicode() <= u'9') {
      // Drops the sign and the colon, so "+02:00", "+0200" and "+02" are read alike. "-07:30"
      // becomes "0730", then 25200 + 1800 = 27000 seconds, then -27000.
      QString digits = zoneText.mid(1);
      digits.remove(u':');
      offset = digits.left(2).toInt() * 3600;
      if (digits.size() >= 4) offset += digits.mid(2, 2).toInt() * 60;
      if (zoneText.front() == u'-') offset = -offset;
    }
    // Hours and minutes are taken from the absolute value, since dividing a negative offset would
    // put minus signs inside the padded numbers. 27000 gives 07 and 30, and the sign is written
    // separately.
    const int64_t magnitude = offset < 0 ? -offset : offset;
    zone = QStringLiteral("GMT%1%2:%3")
               .arg(QChar(offset < 0 ? u'-' : u'+'))
               .arg(magnitude / 3600, 2, 10, QChar(u'0'))
               .arg(magnitude % 3600 / 60, 2, 10, QChar(u'0'));
  }
  Date result = dateOfComponents({groupValue(s, g, 1), groupValue(s, g, 2), groupValue(s, g, 3),
                                 groupValue(s, g, 4), groupValue(s, g, 5), groupValue(s, g, 6)}, zone);
  const QString fraction = groupText(s, g, 7);
  // The group includes the dot, so ".250" reads as 0.25 and adds 250 ms. Rounding can reach 1000,
  // as for ".9996"; adding it to the finished date carries into the next second.
  if (result.isValid() && !fraction.isEmpty())
    result = result.addMSecs(static_cast<qint64>(std::floor(fraction.toDouble() * 1000 + 0.5)));
  return result;
}

// A first hyphen at index 4 means a four-character year leads, as in "2013-10-24"; in "24-10-2013"
// it is at index 2.
QString firstHyphenFormat(const QString& s, const char* yearFirst, const char* dayFirst) {
  return QString::fromLatin1(s.indexOf(u'-') == 4 ? yearFirst : dayFirst);
}

// Changes the text in place, with exact case and inside longer words too, so "Okt" becomes "Oct"
// and "Dezember" becomes "December", while "okt" stays.
void applyMonthReplacements(QString& s) {
  s.replace(QStringLiteral("Mrz"), QStringLiteral("Mar"));
  s.replace(QStringLiteral("Mai"), QStringLiteral("May"));
  s.replace(QStringLiteral("Mart"), QStringLiteral("Mar"));
  s.replace(QStringLiteral("Okt"), QStringLiteral("Oct"));
  s.replace(QStringLiteral("Dez"), QStringLiteral("Dec"));
}

struct NaturalMonth {
  const char16_t* name;
  int month;
};
// English and German month names, longest forms first within a month.
const NaturalMonth kNaturalMonths[] = {
    {u"january", 1},   {u"januar", 1},    {u"jan", 1},  {u"jänner", 1}, {u"february", 2}, {u"februar", 2},
    {u"feb", 2},       {u"march", 3},     {u"märz", 3}, {u"maerz", 3},  {u"mar", 3},      {u"mrz", 3},
    {u"april", 4},     {u"apr", 4},       {u"may", 5},  {u"mai", 5},    {u"june", 6},     {u"juni", 6},
    {u"jun", 6},       {u"july", 7},      {u"juli", 7}, {u"jul", 7},    {u"august", 8},   {u"aug", 8},
    {u"september", 9}, {u"sept", 9},      {u"sep", 9},  {u"october", 10}, {u"oktober", 10}, {u"oct", 10},
    {u"okt", 10},      {u"november", 11}, {u"nov", 11}, {u"december", 12}, {u"dezember", 12}, {u"dec", 12},
    {u"dez", 12},
};

// Takes one final dot off, so "Okt." gives 10. The whole word must match, ignoring case; 0 means
// no month and is used as false by the callers.
int naturalMonth(const QString& word) {
  QString w = word;
  if (w.endsWith(u'.')) w.chop(1);
  for (const NaturalMonth& m : kNaturalMonths)
    if (w.compare(QString::fromUtf16(m.name), Qt::CaseInsensitive) == 0) return m.month;
  return 0;
}

}  // namespace

// The common gate for dates made of numbers: out-of-range fields give an invalid date here, so
// they are not passed on to dateWithYear.
Date dateOfComponents(const services::CalendarFields& fields, const QString& zone) {
  const auto& [year, month, day, hour, minute, second] = fields;
  // The casts turn a negative hour, minute or second into a huge number, so one comparison covers
  // both ends of the range. A second of 60 is refused.
  if (year < 1 || month < 1 || month > 12 || day < 1 || static_cast<uint64_t>(hour) > 23 ||
      static_cast<uint64_t>(minute) > 59 || static_cast<uint64_t>(second) > 59)
    return Date();
  // The first of the month is a valid day whatever day was asked for, so it can be used to find
  // the month's length. For 31 February 2013 the length is 28 and the date is refused.
  const Date noon = services::dateWithYear({year, month, 1, 12, 0, 0});
  if (!noon.isValid() || day > services::numberOfDaysInMonth(noon)) return Date();
  return services::dateWithYear(fields, zone);
}

// Derives the field order from the first two numbers. "2013/24/10" gives year, day, month;
// "10/24/2013" month first; "24/10/2013" day first. A null result means either no slash or an
// ambiguous text such as "05/06/2013", and the caller must choose.
QString slashedDateFormat(const QString& s) {
  const qsizetype p = s.indexOf(u'/');
  if (p < 0) return QString();
  const int64_t a = integerValue(s);
  const int64_t b = integerValue(s.mid(p + 1));
  // The position test also catches a four-character year with a small value, such as "0013".
  if (a > 31 || p == 4) return b < 13 ? QStringLiteral("%Y/%m/%d") : QStringLiteral("%Y/%d/%m");
  if (b >= 13) return QStringLiteral("%m/%d/%Y");
  if (a >= 13) return QStringLiteral("%d/%m/%Y");
  return QString();
}

Date dateFromHTTPHeaderValue(const QString& s) {
  if (s.isEmpty()) return Date();
  // The three date forms of HTTP, the current one first and then the two obsolete ones; the first
  // valid reading wins.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%y %H:%M:%S %Z", "%a %b %d %H:%M:%S %Y"}) {
    const Date d = read(s, format);
    if (d.isValid()) return d;
  }
  return Date();
}

Date dateFromOPF(const QString& s) {
  if (s.isEmpty()) return Date();
  static const char16_t* const kPatterns[] = {
      u"yyyy", u"yyyy-MM", u"yyyy-MM-dd", u"yyyy-MM-dd'T'HH:mm'Z'", u"yyyy-MM-dd'T'HH:mmZ",
      u"yyyy-MM-dd'T'HH:mm:ss'Z'", u"yyyy-MM-dd'T'HH:mm:ssZ",
  };
  const icu::UnicodeString text(reinterpret_cast<const UChar*>(s.constData()), static_cast<int32_t>(s.size()));
  for (const char16_t* pattern : kPatterns) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString(pattern), icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) continue;
    // Strict parsing refuses fields out of range, such as month 13, instead of carrying them over
    // into the next year.
    formatter.setLenient(false);
    icu::ParsePosition position(0);
    const UDate when = formatter.parse(text, position);
    // The whole text must be used up. Otherwise "yyyy" would accept "2013-10-24" after four
    // characters and the longer patterns would not get their turn.
    if (position.getErrorIndex() < 0 && position.getIndex() == text.length())
      return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when), Qt::UTC);
  }
  return Date();
}

// Accepts a day, a month name and a four-digit year, with the month first or second, plus an
// optional word in front. Runs of white space are collapsed before the split, and one comma is
// taken off the end of a word.
Date dateFromNaturalLanguage(const QString& s) {
  QStringList words = s.simplified().split(u' ', Qt::SkipEmptyParts);
  for (QString& w : words)
    if (w.endsWith(u',')) w.chop(1);
  // An optional leading weekday ("Thursday,", "Do.").
  if (words.size() == 4 && naturalMonth(words[0]) == 0 && !isAsciiDigitString(words[0])) words.removeFirst();
  // "Thursday, October 24, 2013" has lost its first word by now; a text with any other number of
  // words is refused.
  if (words.size() != 3) return Date();
  int64_t day = 0, month = 0;
  if (int m = naturalMonth(words[0]); m && isAsciiDigitString(words[1])) {  // October 24 2013
    month = m;
    day = integerValue(words[1]);
  } else if (int m2 = naturalMonth(words[1]); m2) {  // 24 October 2013, 24. Oktober 2013
    // "24." loses its dot before the digit test, which a German ordinal would fail otherwise.
    QString d = words[0];
    if (d.endsWith(u'.')) d.chop(1);
    if (!isAsciiDigitString(d)) return Date();
    month = m2;
    day = integerValue(d);
  } else {
    return Date();
  }
  if (!isAsciiDigitString(words[2]) || words[2].size() != 4) return Date();
  // The time is set to noon, unlike the midnight of the numeric forms: "October 24, 2013" gives
  // 12:00 on that day.
  return dateOfComponents({integerValue(words[2]), month, day, 12, 0, 0});
}

Date date(const QString& receiver) {
  // 1. Cut before brackets and semicolons, trim.
  QString s = receiver;
  // The cut comes before the trim because it can leave a space behind: "2013-10-24 (print)"
  // becomes "2013-10-24 " first.
  const uint64_t cut = findOneOf(s, QStringLiteral(";[]{}()"));
  if (cut != NotFound) s.truncate(static_cast<qsizetype>(cut));
  s = stringByTrimmingWhiteSpaces(s);
  if (!containsDigitCharacter(s)) return Date();

  // 2. Counts.
  const qsizetype L = s.size();
  const uint64_t dots = countCharacter(s, u'.'), colons = countCharacter(s, u':');
  const uint64_t hyphens = countCharacter(s, u'-'), slashes = countCharacter(s, u'/');
  const bool plain = dots == 0 && colons == 0 && hyphens == 0 && slashes == 0;
  const bool twoSlashes = slashes == 2;
  const qsizetype firstHyphen = s.indexOf(u'-');

  Date result;
  // General enters step 9 and Ending skips it. The other values are stages inside step 9, tested
  // in the order HTTP, Decide, Slashes, Natural, so one stage can only hand on to a later one.
  enum class Next { General, Ending, HTTP, Natural, Slashes, Decide } next = Next::General;

  // 3. Eight plain characters.
  if (L == 8 && plain && isAsciiDigitString(s)) {
    // Year first is tried before day first. "20131024" is valid at once; "24102013" would be year
    // 2410, month 20, so it falls through and is read as 24 October 2013. "01011999" starts below
    // 1000 and goes straight to day first.
    if (integerValue(s.left(4)) >= 1000) {
      const Date ymd = dateOfComponents(
          {integerValue(s.left(4)), integerValue(s.mid(4, 2)), integerValue(s.mid(6, 2)), 0, 0, 0});
      if (ymd.isValid()) return ymd;
    }
    // Final for eight digits: if this order fails too, as for "12345678", there is no date.
    return dateOfComponents({integerValue(s.mid(4, 4)), integerValue(s.mid(2, 2)), integerValue(s.left(2)), 0, 0, 0});
  }
  bool stepsDone = L == 8 && plain;  // not all digits: straight to the general forms
  // 4. Dotted date.
  if (!stepsDone && dots == 2 && hyphens == 0 && slashes == 0) {
    bool dotted = false;
    const Date d = dateOfDottedString(s, &dotted);
    // Returns even an invalid date, so that "31.02.2013" does not reach a looser format below.
    if (dotted) return d;
  } else if (!stepsDone && hyphens >= 2 && firstHyphen == 4) {
    // 5. ISO date.
    bool iso = false;
    // The condition allows more than two hyphens because a negative zone offset adds one, as in
    // "2013-10-24T09:15:30-07:00".
    const Date d = dateOfISOString(s, &iso);
    if (iso) return d;
  }
  if (!stepsDone) {
    if (L == 15 && plain) {
      // 6. Fifteen plain characters.
      if (countNumbers(s) == 2) {
        result = read(s, "%Y%m%dT%H%M%S");
        next = Next::Ending;
      }
    } else if (L >= 19 && colons == 0 && hyphens == 0 && dots == 2 && twoSlashes) {
      // 7. Slashed date with a dotted time.
      QString format = slashedDateFormat(s);
      // When both numbers could be a month, the day is taken to be first.
      if (format.isNull()) format = QStringLiteral("%d/%m/%Y");
      result = services::dateWithString(s, format + QStringLiteral(" %H.%M.%S"));
      next = Next::Ending;
    } else if (L == 4 && plain && isAsciiDigitString(s)) {
      // 8. Year alone.
      const int64_t y = integerValue(s);
      result = y >= 1 ? dateOfComponents({y, 1, 1, 0, 0, 0}) : Date();
      next = Next::Ending;
    }
  }

  // 9. General forms.
  if (next == Next::General) {
    // Decide is the default, so a branch that only sets result has it checked below.
    next = Next::Decide;
    if ((L == 6 || L == 7) && hyphens == 1 && dots == 0 && colons == 0 && slashes == 0) {
      QString digits = s;
      digits.remove(u'-');
      if (firstHyphen == 4 && isAsciiDigitString(digits)) {
        // A year and month stand for the first day of that month: "2013-08" and "2013-8" both give
        // 1 August 2013.
        result = dateOfComponents({integerValue(s.left(4)), integerValue(s.mid(5)), 1, 0, 0, 0});
        next = Next::Ending;
      } else {
        next = Next::HTTP;
      }
    } else if (colons == 2) {
      // Must come before the reads below, whose formats are given the changed text: "24 Okt 2013"
      // is read as "24 Oct 2013".
      applyMonthReplacements(s);
      result = read(s, "%a, %d %b %Y %H:%M:%S %Z");
      if (result.isValid()) return result;
      const bool letter = containsAlphaCharacter(s);
      // Two hyphens and no letters leave a purely numeric date and time such as "24-10-2013
      // 09:15:30"; letters point to a month name, a zone or a T.
      if (hyphens == 2 && !letter) {
        result = services::dateWithString(s, firstHyphenFormat(s, "%Y-%m-%d %H:%M:%S", "%d-%m-%Y %H:%M:%S"));
      } else if (hyphens == 2) {
        if (countCharacter(s, u',') == 1) {
          result = read(s, "%A, %d-%b-%y %H:%M:%S %Z");
        } else if (dots == 1 && countCharacter(s, u'T') == 1) {
          result = services::dateWithISODateString(s);
          if (result.isValid()) return result;
          result = read(s, "%Y-%m-%dT%H:%M:%S");
        } else {
          next = Next::Slashes;
        }
      } else if (twoSlashes) {
        QString format = slashedDateFormat(s);
        if (format.isNull()) format = QStringLiteral("%d/%m/%Y");
        result = services::dateWithString(s, format + QStringLiteral(" %H:%M:%S %Z"));
        // The format with a zone goes first; the second try serves text without one, such as
        // "24/10/2013 09:15:30".
        if (!result.isValid()) result = services::dateWithString(s, format + QStringLiteral(" %H:%M:%S"));
      } else {
        result = read(s, "%a %b %d %H:%M:%S %Y");
      }
    } else if (hyphens != 2) {
      if (L >= 8 && L <= 10 && twoSlashes && dots == 0 && hyphens == 0 && colons == 0) {
        QString format = slashedDateFormat(s);
        // For an ambiguous date without a time, the short date reading goes first, then month
        // first, and day first last. This differs from the branches with a time, which go straight
        // to day first.
        if (format.isNull()) {
          result = services::dateFromShortDateString(s);
          if (result.isValid()) return result;
          result = read(s, "%m/%d/%Y");
          if (result.isValid()) return result;
          format = QStringLiteral("%d/%m/%Y");
        }
        result = services::dateWithString(s, format);
      } else if (hyphens >= 3 && colons >= 3) {
        if (s.contains(u'T') && !s.contains(u' '))
          result = services::dateWithString(s, firstHyphenFormat(s, "%Y-%m-%dT%H:%M:%S", "%d-%m-%YT%H:%M:%S"));
        else
          result = services::dateWithString(s, firstHyphenFormat(s, "%Y-%m-%d %H:%M:%S", "%d-%m-%Y %H:%M:%S"));
      } else {
        next = Next::HTTP;
      }
    } else {  // hyphens == 2
      if (L >= 12 && colons >= 3 && dots <= 1) {
        result = services::dateWithString(s, firstHyphenFormat(s, "%Y-%m-%dT%H:%M:%S", "%d-%m-%YT%H:%M:%S"));
      } else if (colons == 1 && !containsAlphaCharacter(s)) {
        result = read(s, "%d-%m-%Y %H:%M");
      } else if (L >= 8 && L <= 10 && dots == 0 && colons == 0) {
        result = services::dateWithString(s, firstHyphenFormat(s, "%Y-%m-%d", "%d-%m-%Y"));
      } else {
        next = Next::Slashes;
      }
    }
    if (next == Next::HTTP) {
      result = dateFromHTTPHeaderValue(s);
      next = Next::Decide;
    }
    // The HTTP stage comes back here. A valid reading ends the search; a failed one moves on
    // according to the number of hyphens.
    if (next == Next::Decide) {
      if (result.isValid()) return result;
      next = hyphens == 2 ? Next::Slashes : Next::Natural;
    }
    if (next == Next::Slashes) {
      s.replace(u'-', u'/');
      next = Next::Natural;
    }
    if (next == Next::Natural) {
      if (s.isEmpty() || s.back().unicode() < u'0' || s.back().unicode() > u'9') s += QStringLiteral(" 1 1");
      result = dateFromNaturalLanguage(s);
    }
  }

  // 10. Ending.
  if (!plain || result.isValid()) return result;
  // Requires the outline of "October 24, 2013": a letter in front, two numbers and one comma. The
  // full month name is tried before the short one.
  if (countNumbers(s) == 2 && countCharacter(s, u',') == 1 && !s.isEmpty() &&
      characterIsMember(alphaCharacterSetRep(), s.front().unicode())) {
    result = read(s, "%B %d, %Y");
    if (!result.isValid()) result = read(s, "%b %d, %Y");
    return result;
  }
  return Date();
}

namespace {

// Trailing fields may be left out of a row: the time is then midnight, the zone null and the
// fraction 0.
struct DateCase {
  const char* text;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const char* zone = nullptr;
  int fractionMs = 0;
};

// The cases of date(): a text, and the components it spells (year 0: no date).
const DateCase kDateCases[] = {
    {"20131024", 2013, 10, 24},
    {"24102013", 2013, 10, 24},
    {"19991231", 1999, 12, 31},
    {"31121999", 1999, 12, 31},
    {"01011999", 1999, 1, 1},
    {"29022024", 2024, 2, 29},
    {"20121212", 2012, 12, 12},
    {"12122012", 2012, 12, 12},
    {"29022023"},
    {"12345678"},
    {"20131024T091530", 2013, 10, 24, 9, 15, 30},
    {"2013.10.24", 2013, 10, 24},
    {"24.10.2013", 2013, 10, 24},
    {"1.10.2013", 2013, 10, 1},
    {"1.10.13", 2013, 10, 1},
    {"1.1.2013", 2013, 1, 1},
    {"24.10.13", 2013, 10, 24},
    {"24.10.29", 2029, 10, 24},
    {"24.10.30", 1930, 10, 24},
    {"24.10.99", 1999, 10, 24},
    {"24.10.2013 09:15:30", 2013, 10, 24, 9, 15, 30},
    {"24.10.2013, 09:15:30", 2013, 10, 24, 9, 15, 30},
    {"2013.10.24 09:15:30", 2013, 10, 24, 9, 15, 30},
    {"24.10.2013 09:15", 2013, 10, 24, 9, 15},
    {"24.10.13 09:15", 2013, 10, 24, 9, 15},
    {"1.1.2013 9:15", 2013, 1, 1, 9, 15},
    {"31.02.2013"},
    {"24.13.2013"},
    {"24.10.2013 25:00"},
    {"2017", 2017, 1, 1},
    {"2013-08", 2013, 8, 1},
    {"2013-8", 2013, 8, 1},
    {"2013-13"},
    {"2013-02-31"},
    {"2013-02-31T09:15:30Z"},
    {"2013-10-24", 2013, 10, 24},
    {"24-10-2013", 2013, 10, 24},
    {"2013-1-5", 2013, 1, 5},
    {"2013-10-24T09:15", 2013, 10, 24, 9, 15},
    {"24-10-2013 09:15", 2013, 10, 24, 9, 15},
    {"2013-10-24T09:15:30", 2013, 10, 24, 9, 15, 30},
    {"2013-10-24 09:15:30", 2013, 10, 24, 9, 15, 30},
    {"24-10-2013 09:15:30", 2013, 10, 24, 9, 15, 30},
    {"2013-10-24T09:15:30Z", 2013, 10, 24, 9, 15, 30, "GMT"},
    {"2013-10-24T09:15:30.250Z", 2013, 10, 24, 9, 15, 30, "GMT", 250},
    {"2013-10-24 09:15:30Z", 2013, 10, 24, 9, 15, 30, "GMT"},
    {"2013-10-24 09:15:30 UTC", 2013, 10, 24, 9, 15, 30, "GMT"},
    {"2013-10-24T09:15:30+02:00", 2013, 10, 24, 9, 15, 30, "GMT+02:00"},
    {"2013-10-24T09:15:30+02", 2013, 10, 24, 9, 15, 30, "GMT+02:00"},
    {"2013-10-24 09:15:30 +02:00", 2013, 10, 24, 9, 15, 30, "GMT+02:00"},
    {"2013-10-24T09:15:30-07:00", 2013, 10, 24, 9, 15, 30, "GMT-07:00"},
    {"2013-10-24T09:15:30.250-07:00", 2013, 10, 24, 9, 15, 30, "GMT-07:00", 250},
    {"2013-10-24T09:15:30-0700", 2013, 10, 24, 9, 15, 30, "GMT-07:00"},
    {"2013-10-24 09:15:30 -07:00", 2013, 10, 24, 9, 15, 30, "GMT-07:00"},
    {"Thu, 24 Oct 2013 09:15:30 GMT", 2013, 10, 24, 9, 15, 30, "GMT"},
    {"Thu, 24 Okt 2013 09:15:30 GMT", 2013, 10, 24, 9, 15, 30, "GMT"},
    {"Thursday, 24-Oct-13 09:15:30 GMT", 2013, 10, 24, 9, 15, 30, "GMT"},
    {"24/10/2013 09:15:30 GMT", 2013, 10, 24, 9, 15, 30, "GMT"},
    {"Tue, 24 Mrz 2015 09:15:30 GMT", 2015, 3, 24, 9, 15, 30, "GMT"},
    {"Mon, 06 Oct 2026 08:00:00 +0200", 2026, 10, 6, 8, 0, 0, "GMT+02:00"},
    {"Thu Oct 24 09:15:30 2013", 2013, 10, 24, 9, 15, 30},
    {"2013/10/24", 2013, 10, 24},
    {"2013/24/10", 2013, 10, 24},
    {"10/24/2013", 2013, 10, 24},
    {"24/10/2013", 2013, 10, 24},
    {"24/10/2013 09:15:30", 2013, 10, 24, 9, 15, 30},
    {"10/24/2013 09:15:30", 2013, 10, 24, 9, 15, 30},
    {"24/10/2013 09.15.30", 2013, 10, 24, 9, 15, 30},
    {"10/24/2013 09.15.30", 2013, 10, 24, 9, 15, 30},
    {"05/06/2013 09:15:30", 2013, 6, 5, 9, 15, 30},
    {"October 24, 2013", 2013, 10, 24, 12},
    {"Oct 24, 2013", 2013, 10, 24, 12},
    {"2013-10-24 (print)", 2013, 10, 24},
    {"2013-10-24; online", 2013, 10, 24},
    {"  2013-10-24  ", 2013, 10, 24},
    {"no date"},
    {""},
};

}  // namespace

// Runs the whole table even after a failure, logs the failing texts with both dates, and returns
// how many failed.
uint64_t dateParsingFailures() {
  uint64_t failures = 0;
  for (const DateCase& c : kDateCases) {
    const QString text = QString::fromLatin1(c.text);
    const Date result = date(text);
    Date expected;
    // For year 0 expected stays invalid, and the check below then asks for an invalid result.
    if (c.year) {
      expected = services::dateWithYear({c.year, c.month, c.day, c.hour, c.minute, c.second},
                                        c.zone ? QString::fromLatin1(c.zone) : QString());
      expected = expected.addMSecs(c.fractionMs);
    }
    // A difference of less than one second either way passes; msecsTo is signed, hence the
    // absolute value.
    const bool ok = c.year ? result.isValid() && std::llabs(result.msecsTo(expected)) < 1000 : !result.isValid();
    if (!ok) {
      ++failures;
      logMessage(LogLevel::Plain, QStringLiteral("-[NSString date] of \"%1\": %2, expected %3")
                                      .arg(text, result.toString(Qt::ISODateWithMs), expected.toString(Qt::ISODateWithMs)));
    }
  }
  logMessage(LogLevel::Plain, QStringLiteral("testDateParsing: %1 of %2 cases failed")
                                  .arg(failures)
                                  .arg(std::size(kDateCases)));
  return failures;
}

void testDateParsing() {
  const uint64_t failures = dateParsingFailures();
  ORVIX_ASSERT(failures == 0);
}

}  // namespace orvix::text
