// The locale- and calendar-dependent half of the dates: shared formatters,
// calendar components and arithmetic, symbols, the stopwatch.
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/log.h"
#include "services/dates.h"

namespace orvix::services {
namespace {

// The explicit length is needed because an ICU buffer need not end in a null unit.
QString qtString(const icu::UnicodeString& s) { return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length()); }
UDate udateOf(const Date& date) { return static_cast<UDate>(date.toMSecsSinceEpoch()); }
// Both sides count milliseconds since 1970, so no scaling is needed; the cast drops any fraction
// of a millisecond.
Date dateOf(UDate ms) { return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC); }

// The shared calendar: the user's locale (first weekday, week rules) and the
// local zone.
std::unique_ptr<icu::Calendar> calendarAt(const Date& date) {
  // Null when the date is invalid or ICU fails, so callers test the pointer before using it.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !date.isValid()) return nullptr;
  calendar->setTime(udateOf(date), status);
  return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

// Answers 0 when there is no calendar, which a caller cannot tell from a field whose value really
// is 0.
int field(const Date& date, UCalendarDateFields f) {
  auto calendar = calendarAt(date);
  if (!calendar) return 0;
  UErrorCode status = U_ZERO_ERROR;
  return calendar->get(f, status);
}

icu::DateFormat::EStyle icuStyle(DateStyle style) {
  switch (style) {
    case DateStyle::Short: return icu::DateFormat::kShort;
    case DateStyle::Medium: return icu::DateFormat::kMedium;
    case DateStyle::Long: return icu::DateFormat::kLong;
    case DateStyle::Full: return icu::DateFormat::kFull;
    // kNone makes ICU leave that half out, which is how the date-only and time-only descriptions
    // are built.
    default: return icu::DateFormat::kNone;
  }
}

QStringList symbols(bool months, bool abbreviated) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols dfs(icu::Locale::getDefault(), status);
  int32_t count = 0;
  const icu::UnicodeString* list = months ? (abbreviated ? dfs.getShortMonths(count) : dfs.getMonths(count))
                                          : (abbreviated ? dfs.getShortWeekdays(count) : dfs.getWeekdays(count));
  // With the empty weekday slot dropped, index 0 is Sunday and matches indexOfWeekday; months
  // already start at 0.
  QStringList result;
  for (int32_t i = 0; i < count; ++i) {
    if (!months && i == 0) continue;  // ICU's weekday lists start at index 1 (Sunday)
    result.append(qtString(list[i]));
  }
  return result;
}

// English in every locale, Sunday first, so that indexOfWeekday can index the list directly.
const char* const kEnglishWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kEnglishMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};

// Start of the shared stopwatch in seconds since 1970; 0 means never started. It is atomic because
// any thread may start or read it.
std::atomic<double> gTimerStart{0};

// Uses the wall clock, since ellapsedTime subtracts a Date from it; setting the system clock
// therefore shifts the measured times.
double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// An invalid date gives a null string. The localized descriptions below differ just in the pair of
// styles they pass here.
QString formatDate(const Date& date, DateStyle dateStyle, DateStyle timeStyle) {
  if (!date.isValid()) return QString();
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), icu::Locale::getDefault()));
  if (!formatter) return QString();
  icu::UnicodeString out;
  formatter->format(udateOf(date), out);
  return qtString(out);
}

QString localizedShortTimeDescription(const Date& d) { return formatDate(d, DateStyle::None, DateStyle::Short); }
QString localizedTimeDescription(const Date& d) { return formatDate(d, DateStyle::None, DateStyle::Medium); }
QString localizedLongTimeDescription(const Date& d) { return formatDate(d, DateStyle::None, DateStyle::Long); }
QString localizedShortDateDescription(const Date& d) { return formatDate(d, DateStyle::Short, DateStyle::None); }
QString localizedDateDescription(const Date& d) { return formatDate(d, DateStyle::Medium, DateStyle::None); }
// The long date forms ask for ICU's Full style, whereas the long time form above asks for Long.
QString localizedLongDateDescription(const Date& d) { return formatDate(d, DateStyle::Full, DateStyle::None); }
QString localizedShortDateTimeDescription(const Date& d) { return formatDate(d, DateStyle::Short, DateStyle::Medium); }
QString localizedDateTimeDescription(const Date& d) { return formatDate(d, DateStyle::Medium, DateStyle::Medium); }
QString localizedLongDateTimeDescription(const Date& d) { return formatDate(d, DateStyle::Full, DateStyle::Medium); }

QString sortableDateDescription(const Date& date) {
  if (!date.isValid()) return QString();
  UErrorCode status = U_ZERO_ERROR;
  // The fixed order of year, month and day, padded with zeros, makes four-digit years sort by date
  // when compared as text.
  icu::SimpleDateFormat formatter(icu::UnicodeString(u"yyyy-MM-dd"), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return QString();
  icu::UnicodeString out;
  formatter.format(udateOf(date), out);
  return qtString(out);
}

int era(const Date& date) { return field(date, UCAL_ERA); }
// Integer division groups the months in threes: May gives (5 - 1) / 3 + 1 = 2.
int quarterOfYear(const Date& date) { return (componentsOfDate(date).month - 1) / 3 + 1; }
int weekOfMonth(const Date& date) { return field(date, UCAL_WEEK_OF_MONTH); }
int weekOfYear(const Date& date) { return field(date, UCAL_WEEK_OF_YEAR); }
// The component counts from Sunday = 1; the index counts from Sunday = 0.
int indexOfWeekday(const Date& date) { return componentsOfDate(date).weekday - 1; }
int dayOfYear(const Date& date) { return componentsOfDate(date).dayOfYear; }

// firstWeekday uses ICU's numbering, Sunday = 1 and Monday = 2. With Monday first, Sunday gives 0
// - 1 = -1, which wraps to 6, and Wednesday gives 3 - 1 = 2.
int localWeekday(const Date& date, int firstWeekday) {
  const int i = indexOfWeekday(date);
  if (firstWeekday <= 1) return i;
  int local = i - ((firstWeekday - 1) % 7);
  return local < 0 ? local + 7 : local;
}

int localWeekday(const Date& date) {
  auto calendar = calendarAt(date);
  // Without a calendar the week is taken to start on Sunday.
  return localWeekday(date, calendar ? static_cast<int>(calendar->getFirstDayOfWeek()) : 1);
}

Date dateByAddingYears(const Date& date, const CalendarAmounts& added) {
  const auto& [years, months, days, hours, minutes, seconds] = added;
  auto calendar = calendarAt(date);
  if (!calendar) return Date();
  UErrorCode status = U_ZERO_ERROR;
  // The order from years down to seconds affects the result, because ICU pins the day to the
  // length of the month after each step. January 30, 2024 plus one month and one day goes to
  // February 29 and then March 1; adding the day first would end on February 29. Days keep the
  // local clock time across a daylight saving change, while hours add elapsed time.
  const std::pair<UCalendarDateFields, int> amounts[] = {{UCAL_YEAR, years},         {UCAL_MONTH, months},
                                                         {UCAL_DATE, days},          {UCAL_HOUR_OF_DAY, hours},
                                                         {UCAL_MINUTE, minutes},     {UCAL_SECOND, seconds}};
  for (const auto& [f, amount] : amounts)
    if (amount != 0) calendar->add(f, amount, status);
  // ICU calls do nothing once the status holds a failure, so one check after the last step covers
  // the whole chain.
  const UDate when = calendar->getTime(status);
  return U_SUCCESS(status) ? dateOf(when) : Date();
}

Date dateByAddingMonths(const Date& date, int months) {
  // Zero hands the date back as it came, without a pass through the calendar.
  return months == 0 ? date : dateByAddingYears(date, {0, months, 0, 0, 0, 0});
}
Date dateByAddingYears(const Date& date, int years) {
  return years == 0 ? date : dateByAddingYears(date, {years, 0, 0, 0, 0, 0});
}

Date firstDayOfQuarter(const Date& date) {
  const DateComponents c = componentsOfDate(date);
  // Dividing before multiplying rounds down to the quarter's first month: May gives 4 / 3 * 3 + 1
  // = 4, April.
  return dateWithYear({c.year, (c.month - 1) / 3 * 3 + 1, 1, 0, 0, 0});
}

int numberOfDaysInPreviousMonth(const Date& date) {
  // The day before the first of the month is the last of the previous one, and its day number is
  // that month's length.
  return componentsOfDate(dateByAddingDays(firstDayOfMonth(date), -1)).day;
}

int numberOfDaysInQuarter(const Date& date) {
  const Date first = firstDayOfQuarter(date);
  // Three months on and one day back is the quarter's last day. It lies in the same year as the
  // first, so days of the year can be subtracted: for the second quarter of 2024, 182 - 92 + 1 =
  // 91.
  const Date last = dateByAddingYears(first, {0, 3, -1, 0, 0, 0});
  return dayOfYear(last) - dayOfYear(first) + 1;
}

int numberOfDaysInPreviousQuarter(const Date& date) {
  // Stepping back one day from the quarter's start also crosses the year: January 1 leads to
  // December 31 and so to the fourth quarter.
  return numberOfDaysInQuarter(dateByAddingDays(firstDayOfQuarter(date), -1));
}

int64_t secondsOfHour(const Date& date) {
  const DateComponents c = componentsOfDate(date);
  return c.minute * 60 + c.second;
}
// Whole days count as 86400 seconds each, even in a week in which the clocks change.
int64_t secondsOfWeek(const Date& date) { return indexOfWeekday(date) * int64_t{86400} + secondsOfDay(date); }
int64_t localSecondsOfWeek(const Date& date) { return localWeekday(date) * int64_t{86400} + secondsOfDay(date); }
int64_t secondsOfQuarter(const Date& date) {
  // April 2 at 00:00:01 in 2024 is day 93 against day 92 for the quarter's start, so the result is
  // 86400 + 1.
  return (dayOfYear(date) - dayOfYear(firstDayOfQuarter(date))) * int64_t{86400} + secondsOfDay(date);
}

QString weekdaySymbol(const Date& date) {
  const int i = indexOfWeekday(date);
  // The range check guards the array access; an invalid date gives a null string.
  return date.isValid() && i >= 0 && i < 7 ? QString::fromLatin1(kEnglishWeekdays[i]) : QString();
}
QString monthSymbol(const Date& date) {
  const int m = componentsOfDate(date).month;
  return date.isValid() && m >= 1 && m <= 12 ? QString::fromLatin1(kEnglishMonths[m - 1]) : QString();
}
QString localizedWeekdaySymbol(const Date& date) {
  const QStringList list = weekdaySymbols();
  const int i = indexOfWeekday(date);
  return date.isValid() && i >= 0 && i < list.size() ? list[i] : QString();
}
QString localizedMonthSymbol(const Date& date) {
  const QStringList list = monthSymbols();
  const int m = componentsOfDate(date).month;
  return date.isValid() && m >= 1 && m <= list.size() ? list[m - 1] : QString();
}
QStringList monthSymbols() { return symbols(true, false); }
QStringList shortMonthSymbols() { return symbols(true, true); }
QStringList weekdaySymbols() { return symbols(false, false); }
QStringList shortWeekdaySymbols() { return symbols(false, true); }

// Positive for a date in the past; an invalid date gives 0.
double ellapsedTime(const Date& date) { return date.isValid() ? now() - date.toMSecsSinceEpoch() / 1000.0 : 0; }

Date compileTime() {
  // Parsed once, on the first call; the language makes this initialization thread-safe.
  static const Date built = [] {
    // __DATE__ pads a one-digit day with a second space, which simplified() reduces to the single
    // space in the pattern.
    QString text = QString::fromLatin1(__DATE__ " " __TIME__).simplified();  // "Dec 14 2026 05:40:41"
    UErrorCode status = U_ZERO_ERROR;
    // The compiler writes English month names, so the user's locale could fail to parse them.
    icu::SimpleDateFormat formatter(icu::UnicodeString(u"MMM dd yyyy HH:mm:ss"), icu::Locale("en_US_POSIX"), status);
    formatter.adoptTimeZone(icu::TimeZone::createDefault());
    icu::ParsePosition position(0);
    const UDate when =
        formatter.parse(icu::UnicodeString(reinterpret_cast<const UChar*>(text.constData()), text.size()), position);
    // This form of parse reports failure through the position, whose error index stays at -1 on
    // success.
    return position.getErrorIndex() < 0 ? dateOf(when) : Date();
  }();
  return built;
}

void startTimer() { gTimerStart = now(); }

double measureTimer() {
  // One read, so that the test for 0 and the subtraction use the same start even if another thread
  // restarts the watch.
  const double start = gTimerStart;
  if (start == 0) return 0;
  const double elapsed = now() - start;
  logMessage(LogLevel::Plain, QString::asprintf("%fs", elapsed));
  return elapsed;
}

double measureTimer(const QString& label, double threshold) {
  const double start = gTimerStart;
  if (start == 0) return 0;
  const double elapsed = now() - start;
  // The threshold silences just the log line; the elapsed time is returned either way, and the
  // watch keeps running.
  if (elapsed >= threshold) logMessage(LogLevel::Plain, label + QString::asprintf(": %fs", elapsed));
  return elapsed;
}

double measureAndRestartTimer(const QString& label, double threshold) {
  const double elapsed = measureTimer(label, threshold);
  // The restart follows the measurement, giving lap times. On a watch never started, this returns
  // 0 and starts it.
  startTimer();
  return elapsed;
}

double measureTimerSince(const Date& start, const QString& label, double threshold) {
  const double elapsed = ellapsedTime(start);
  // Works from the given date and leaves the shared stopwatch alone. A null label logs whatever
  // the threshold; an empty but non-null label still obeys it.
  if (label.isNull()) logMessage(LogLevel::Plain, QString::asprintf("%fs", elapsed));
  else if (elapsed >= threshold) logMessage(LogLevel::Plain, label + QString::asprintf(": %fs", elapsed));
  return elapsed;
}

}  // namespace orvix::services
