/*
 * Finds dates in running text by cutting each line into words and separators and feeding them to a
 * small state machine. scanLine() gathers day, month and year in a Candidate, starts afresh when a
 * token doesn't fit, and hands a complete one to accept(), which drops impossible or future dates
 * and records the rest in the Scan. The four-argument documentDatesByValidatingSeparation() drives
 * this line by line, and the other public functions are wrappers that choose what is collected: a
 * list, ranges or a vote for one date.
 */
#include "text/document_dates.h"

#include <QDateTime>
#include <utility>
#include <vector>

#include "text/character_tables.h"
#include "text/character_classes.h"
#include "text/character_count.h"
#include "text/document_scanning.h"
#include "text/string_cleaning.h"
#include "text/string_lines.h"

namespace orvix::text {
namespace {

using namespace scanning;

struct MonthName {
  const char16_t* name;
  int month;
};

const MonthName kMonthNames[] = {
    {u"January", 1},   {u"Januar", 1},   {u"Jan", 1},      {u"February", 2}, {u"Februar", 2}, {u"Feb", 2},
    {u"March", 3},     {u"Maerz", 3},    {u"März", 3},     {u"Mar", 3},      {u"April", 4},   {u"Apr", 4},
    {u"May", 5},       {u"Mai", 5},      {u"June", 6},     {u"Juni", 6},     {u"Jun", 6},     {u"July", 7},
    {u"Juli", 7},      {u"Jul", 7},      {u"August", 8},   {u"Aug", 8},      {u"September", 9}, {u"Sep", 9},
    {u"October", 10},  {u"Oktober", 10}, {u"Oct", 10},     {u"November", 11}, {u"Nov", 11},   {u"December", 12},
    {u"Dezember", 12}, {u"Dec", 12},
};

// Accepts any beginning of a name, in any case, and the first match in the table wins: "Sept"
// gives 9, "Okt" gives 10. An empty string would match January, so the caller passes at least
// three characters. Returns 0 when nothing matches.
int monthOfName(const QString& t) {
  for (const MonthName& m : kMonthNames) {
    const QString name = QString::fromUtf16(m.name);
    if (t.size() <= name.size() && QStringView(name).left(t.size()).compare(t, Qt::CaseInsensitive) == 0)
      return m.month;
  }
  return 0;
}

// The parts of a date read so far. numbers counts day and month parts, including names and
// ordinals, and years the year parts; one year and two numbers make it complete. Until then day
// and month may be in the wrong fields. separator is the first one met, and consistent turns false
// for good once another differs.
struct Candidate {
  Range range = RangeNotFound;
  uint64_t day = 0, month = 0;
  int64_t year = 0;
  int numbers = 0, years = 0;
  char16_t separator = 0;
  bool yearFirst = false, fourDigit = false, monthName = false, consistent = false;
};

// A counted set that remembers the order of first insertion.
struct CountedDates {
  std::vector<std::pair<Date, int>> entries;
  void add(const Date& d) {
    for (auto& e : entries)
      if (e.first == d) {
        ++e.second;
        return;
      }
    entries.emplace_back(d, 1);
  }
  int count(const Date& d) const {
    for (const auto& e : entries)
      if (e.first == d) return e.second;
    return 0;
  }
};

struct Scan {
  bool validate, ignoreFuture, fixOCR, dayFirst;
  QList<Date>* dates;
  QList<Range>* ranges;
  bool single;
  Date first[2];  // [0] other years, [1] four-digit years
  CountedDates counted[2];
  // Read once per scan, so that all dates are measured against the same moment.
  QDateTime now = QDateTime::currentDateTimeUtc();
};

enum class Kind { Number, MonthName, Ordinal, Other };

// Dates refused here leave no trace, so their ranges aren't stripped from the text either. Votes
// are counted only for a single result, dates are kept once each, and ranges are kept for repeats
// too.
void accept(Scan& scan, const Candidate& c) {
  const Date d = services::dateWithYear({c.year, static_cast<int64_t>(c.month), static_cast<int64_t>(c.day), 0, 0, 0});
  if (!d.isValid()) return;  // 31 February and the like
  if (scan.ignoreFuture && d > scan.now) return;
  const int kind = c.fourDigit ? 1 : 0;
  if (!scan.first[kind].isValid()) scan.first[kind] = d;
  if (scan.single) scan.counted[kind].add(d);
  if (scan.dates && !scan.dates->contains(d)) scan.dates->append(d);
  if (scan.ranges) scan.ranges->append(c.range);
}

// The candidate lives as long as the line, so a date can't run across a line break. offset is the
// line's position in the whole text and makes the ranges absolute.
void scanLine(Scan& scan, const QString& line, uint64_t offset) {
  Candidate c;
  const bool separation = scan.validate || line.contains(u'-') || line.contains(u'.') || line.contains(u'/');
  const uint8_t* alnum = alphaNumCharacterSetRep();
  const ConversionTable upper = initUpperCharsTable();
  enumerateComponents(line, defaultWordSeparators(), [&](uint64_t i, uint64_t n, bool isSeparator) {
    // Without the separator check, blanks and commas are skipped as if absent, so "24 10 2013"
    // reads as three adjoining numbers.
    if (isSeparator && !separation) return;
    const QString t = line.mid(static_cast<qsizetype>(i), static_cast<qsizetype>(n));
    const QString w = scan.fixOCR ? stringByFixingOCRIssues(t, false) : t;

    Kind kind = Kind::Other;
    int64_t value = 0;
    if (!isSeparator && isAsciiDigitString(w)) {
      // Three digits, or five and more, break off the date; a single digit counts only on lines
      // with the separator check.
      if (n == 4 || n == 2 || (n == 1 && separation)) {
        kind = Kind::Number;
        value = integerValue(w);
      } else {
        c = Candidate();
        return;
      }
    } else if (!isSeparator && n >= 3 && isAlphaNumString(w)) {
      // Looks up the raw token, because the OCR repair could turn letters of a name into digits.
      if (const int month = monthOfName(t)) {
        kind = Kind::MonthName;
        value = month;
      } else if (n <= 4) {
        const int64_t v = integerValue(w);
        const QString suffix = QString(QChar(upper[t.at(t.size() - 2).unicode()])) + QChar(upper[t.back().unicode()]);
        if (v >= 1 && v <= 31 &&
            (suffix == u"ND" || suffix == u"RD" || suffix == u"ST" || suffix == u"TH")) {
          kind = Kind::Ordinal;
          value = v;
        }
      }
    }

    // Rules.
    if (kind == Kind::Number && n == 2 && value >= 1 && value <= 99 && c.numbers == 2 && c.years == 0) {
      c.years = 1;
      c.year = value > 69 ? 1900 + value : 2000 + value;
      c.yearFirst = c.fourDigit = false;
      // In month-first order "05/06/13" has put 5 into day and 6 into month, and this makes it 6
      // May. fourDigit stays false, which keeps the completion step below from swapping the pair
      // back.
      if (!scan.dayFirst && !c.monthName && c.separator == u'/') std::swap(c.day, c.month);
    } else if ((kind == Kind::MonthName || kind == Kind::Ordinal || (kind == Kind::Number && n <= 2)) &&
               value >= 1 && value <= 31) {
      // The first number goes to day and the second to month, unless a month is already known, as
      // in "October 24".
      if (kind != Kind::MonthName && (c.numbers == 0 || c.month != 0)) {
        c.day = static_cast<uint64_t>(value);
      } else {
        c.month = static_cast<uint64_t>(value);
        c.monthName = kind == Kind::MonthName;
      }
      ++c.numbers;
      if (c.numbers == 2 && c.day > 12 && c.month > 12) {
        c = Candidate();
        return;
      }
    } else if (kind == Kind::Number && n == 4) {
      if (value >= 1900 && value <= 2100) {
        // A year may stand before or after day and month, but not between them.
        if (c.numbers != 0 && c.numbers != 2) {
          c = Candidate();
          return;
        }
        ++c.years;
        c.year = value;
        c.yearFirst = c.numbers == 0;
        c.fourDigit = true;
      } else {
        if (c.numbers != 2 || !separation || c.separator != u'/') {
          c = Candidate();
          return;
        }
        ++c.years;
        // Takes the first two digits as the year: 1815 gives 2018, 9915 gives 1999.
        c.year = value / 100 + (value < 7000 ? 2000 : 1900);
        c.yearFirst = c.fourDigit = false;
      }
    } else if (kind != Kind::Other) {
      c = Candidate();
      return;
    } else {
      if (!separation) {
        c = Candidate();
        return;
      }
      if ((c.numbers != 0 || c.years != 0) && !characterIsMember(alnum, t.front().unicode())) {
        if (c.separator == 0) {
          c.separator = t.front().unicode();
          c.consistent = true;
        } else if (c.separator != t.front().unicode()) {
          c.consistent = false;
        }
      } else {
        c = Candidate();
        return;
      }
    }

    if (c.years != 0 || c.numbers != 0) {
      // Separators inside the candidate pass here too, so the range covers the date from its first
      // to its last character.
      const Range token{offset + i, n};
      if (!c.range.found()) {
        c.range = token;
      } else {
        const uint64_t end = std::max(c.range.end(), token.end());
        c.range.location = std::min(c.range.location, token.location);
        c.range.length = end - c.range.location;
      }
    }

    if (c.years == 1 && c.numbers == 2) {
      // Puts day and month in order. A month above 12 must be the day: "2013-10-24" arrives as day
      // 10, month 24. If both could be months, they are swapped after a leading year ("2013-10-05"
      // is 5 October) and for month-first dates with "/" and a four-digit year.
      if (!c.monthName &&
          (c.month > 12 ||
           (c.day <= 12 && (c.yearFirst || (!scan.dayFirst && c.separator == u'/' && c.fourDigit)))))
        std::swap(c.day, c.month);
      // A full stop right after the date rejects it, also at the end of a sentence.
      const bool dotFollows = i + n < static_cast<uint64_t>(line.size()) && line.at(static_cast<qsizetype>(i + n)) == u'.';
      const bool separatorOK =
          c.consistent && (c.separator == u'-' || c.separator == u'.' || c.separator == u'/');
      if (!dotFollows && (!separation || c.monthName || separatorOK)) accept(scan, c);
      c = Candidate();
    } else if (!((c.years == 1 && c.numbers < 2) || (c.years == 0 && c.numbers < 3))) {
      c = Candidate();
    }
  });
}

}  // namespace

Date documentDatesByValidatingSeparation(const QString& s, const DocumentDateScan& options, QList<Date>* dates,
                                         QList<Range>* ranges) {
  Scan scan{options.validateSeparation,
            options.ignoreFutureDates,
            options.fixOCRIssues,
            services::shortDateFormatPattern().startsWith(QStringLiteral("dd/MM/"), Qt::CaseInsensitive),
            dates,
            ranges,
            !dates && !ranges,
            {},
            {}};
  uint64_t offset = 0;
  for (const QString& line : lines(s)) {
    scanLine(scan, line, offset);
    // Counts on lines() leaving the line ends in place; without them, ranges after the first line
    // would be too low.
    offset += static_cast<uint64_t>(line.size());
  }
  if (!scan.single) return Date();
  // One four-digit date outweighs any number of others. Only a strictly higher count replaces the
  // first date, so ties go to the earliest.
  const int kind = scan.first[1].isValid() ? 1 : 0;
  Date best = scan.first[kind];
  if (!best.isValid()) return Date();
  int bestCount = scan.counted[kind].count(best);
  for (const auto& [d, count] : scan.counted[kind].entries) {
    if (count > bestCount) {
      best = d;
      bestCount = count;
    }
  }
  return best;
}

Date documentDateByValidatingSeparation(const QString& s, bool validateSeparation) {
  return documentDateByValidatingSeparation(
      s, {.validateSeparation = validateSeparation, .ignoreFutureDates = true, .fixOCRIssues = true});
}

Date documentDateByValidatingSeparation(const QString& s, const DocumentDateScan& scan) {
  return documentDatesByValidatingSeparation(s, scan, nullptr, nullptr);
}

QList<Date> documentDatesByValidatingSeparation(const QString& s, bool validateSeparation) {
  return documentDatesByValidatingSeparation(
      s, {.validateSeparation = validateSeparation, .ignoreFutureDates = true, .fixOCRIssues = true});
}

QList<Date> documentDatesByValidatingSeparation(const QString& s, const DocumentDateScan& scan) {
  QList<Date> dates;
  documentDatesByValidatingSeparation(s, scan, &dates, nullptr);
  return dates;
}

QList<Range> rangeOfDocumentDatesByValidatingSeparation(const QString& s, bool validateSeparation) {
  return rangeOfDocumentDatesByValidatingSeparation(
      s, {.validateSeparation = validateSeparation, .ignoreFutureDates = true, .fixOCRIssues = true});
}

QList<Range> rangeOfDocumentDatesByValidatingSeparation(const QString& s, const DocumentDateScan& scan) {
  QList<Range> ranges;
  documentDatesByValidatingSeparation(s, scan, nullptr, &ranges);
  return ranges;
}

QString stringByStrippingDocumentDatesAndValidatingSeparation(const QString& s, bool validateSeparation) {
  return stringByStrippingDocumentDatesAndValidatingSeparation(
      s, {.validateSeparation = validateSeparation, .ignoreFutureDates = true, .fixOCRIssues = true});
}

QString stringByStrippingDocumentDatesAndValidatingSeparation(const QString& s, const DocumentDateScan& scan) {
  if (s.isEmpty()) return s;
  QString out = s;
  qsizetype removed = 0;
  for (const Range& r : rangeOfDocumentDatesByValidatingSeparation(s, scan)) {
    // Locations refer to the original text, so each is lowered by the length already cut out. This
    // needs ranges in text order without overlap, which the scan gives: ranges at 11 and 29, both
    // 10 long, are cut at 11 and 19.
    out.remove(static_cast<qsizetype>(r.location) - removed, static_cast<qsizetype>(r.length));
    removed += static_cast<qsizetype>(r.length);
  }
  return out;
}

}  // namespace orvix::text
