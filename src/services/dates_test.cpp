/*
 * Checks the date functions by comparing their results with instants spelled out in UTC. The
 * fixture makes Berlin the local zone, so a text read as local instead of GMT, or the reverse,
 * comes out one or two hours off and fails. The format and offset tests run through tables of a
 * text and its expected instant. The two tests that look at log output swap in their own sink, run
 * the calls, and put the old sink back before they examine what was collected.
 */
#include "services/dates.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/log.h"

namespace orvix::services {
namespace {

Date utc(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC); }

// Zone and locale are process-wide, so a change made in one test would leak into the next if
// TearDown did not put back Berlin and en_US.
class Dates : public ::testing::Test {
 protected:
  void SetUp() override { setLocalTimeZone(QStringLiteral("Europe/Berlin")); }
  void TearDown() override {
    setLocalTimeZone(QStringLiteral("Europe/Berlin"));
    setUserLocale(QStringLiteral("en_US"));
  }
};

TEST_F(Dates, ComponentsNeverRollOver) {
  // Berlin keeps summer time until 27 October 2013, so 09:15:30 there is UTC+2 and gives 07:15:30
  // UTC.
  EXPECT_EQ(dateWithYear({2013, 10, 24, 9, 15, 30}), utc(2013, 10, 24, 7, 15, 30));  // CEST
  EXPECT_EQ(dateWithYear({2013, 10, 24, 9, 15, 30}, QStringLiteral("GMT")), utc(2013, 10, 24, 9, 15, 30));
  EXPECT_EQ(dateWithYear({2024, 2, 29, 0, 0, 0}, QStringLiteral("GMT")), utc(2024, 2, 29, 0, 0, 0));
  // Covers 31 February, 29 February outside a leap year, month 13, hour 24, year 0 and an unknown
  // zone. The last must give no date rather than fall back to the local zone.
  for (auto bad : {dateWithYear({2013, 2, 31, 0, 0, 0}), dateWithYear({2023, 2, 29, 0, 0, 0}),
                   dateWithYear({2013, 13, 1, 0, 0, 0}), dateWithYear({2013, 1, 1, 24, 0, 0}),
                   dateWithYear({0, 1, 1, 0, 0, 0}), dateWithYear({2013, 1, 1, 0, 0, 0}, QStringLiteral("No/Such"))})
    EXPECT_FALSE(bad.isValid());
}

TEST_F(Dates, CalendarFormats) {
  // 6 October 2026 is a Tuesday, so the row saying Mon passes only if the weekday is read and then
  // ignored. "Oct  4" has two blanks where its format has one. PST counts as a fixed UTC-8 even in
  // October, so 09:15:30 becomes 17:15:30. "October 24, 2013" means local midnight, which is 22:00
  // UTC on the day before.
  struct Case {
    const char* text;
    const char* format;
    Date expected;
  } cases[] = {
      {"Thu, 24 Oct 2013 09:15:30 GMT", "%a, %d %b %Y %H:%M:%S %Z", utc(2013, 10, 24, 9, 15, 30)},
      {"Mon, 06 Oct 2026 08:00:00 +0200", "%a, %d %b %Y %H:%M:%S %Z", utc(2026, 10, 6, 6, 0, 0)},
      {"Thursday, 24-Oct-13 09:15:30 GMT", "%A, %d-%b-%y %H:%M:%S %Z", utc(2013, 10, 24, 9, 15, 30)},
      {"Thu Oct  4 09:15:30 2013", "%a %b %d %H:%M:%S %Y", utc(2013, 10, 4, 7, 15, 30)},
      {"2013-10-24T09:15:30", "%Y-%m-%dT%H:%M:%S", utc(2013, 10, 24, 7, 15, 30)},
      {"October 24, 2013", "%B %d, %Y", utc(2013, 10, 23, 22, 0, 0)},
      {"24/10/2013 09:15:30 PST", "%d/%m/%Y %H:%M:%S %Z", utc(2013, 10, 24, 17, 15, 30)},
      {"2013-02-31", "%Y-%m-%d", Date()},
      {"2013-10-24 junk", "%Y-%m-%d", Date()},
      {"2013-10", "%Y-%m-%d", Date()},
      {"", "%Y", Date()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Invalid QDateTime values compare equal, which lets Date() serve as the expected result of
    // the rejected rows.
    EXPECT_EQ(dateWithString(QString::fromLatin1(c.text), QString::fromLatin1(c.format)), c.expected);
  }
  EXPECT_EQ(calendarFormatToPattern(QStringLiteral(" %Y-%m-%d %H-%M-%S")), QStringLiteral(" yyyy-MM-dd HH-mm-ss"));
  EXPECT_EQ(descriptionWithCalendarFormat(utc(2024, 5, 1, 11, 5, 9), QStringLiteral(" %Y-%m-%d %H-%M-%S")),
            QStringLiteral(" 2024-05-01 13-05-09"));
  // In an ICU pattern a bare "a" is the AM/PM mark, so "at" comes through unchanged only when
  // literal text is quoted.
  EXPECT_EQ(descriptionWithCalendarFormat(utc(2024, 5, 1, 11, 5, 9), QStringLiteral("%a, %d %b %Y at %H")),
            QStringLiteral("Wed, 01 May 2024 at 13"));
}

TEST_F(Dates, ISOAndRFC822) {
  EXPECT_EQ(dateWithISODateString(QStringLiteral("2024-05-01T13:05:09Z")), utc(2024, 5, 1, 13, 5, 9));
  EXPECT_EQ(dateWithISODateString(QStringLiteral("2024-05-01T13:05:09.5Z")), utc(2024, 5, 1, 13, 5, 9).addMSecs(500));
  EXPECT_EQ(dateWithISODateString(QStringLiteral("2024-05-01T15:05:09+02:00")), utc(2024, 5, 1, 13, 5, 9));
  EXPECT_EQ(dateWithISODateString(QStringLiteral("Wed, 01 May 2024 13:05:09 GMT")), utc(2024, 5, 1, 13, 5, 9));
  // Without a zone the text is GMT; a Berlin reading would give 11:05 UTC.
  EXPECT_EQ(dateWithISODateString(QStringLiteral("1 May 2024 13:05")), utc(2024, 5, 1, 13, 5, 0));
  EXPECT_EQ(dateWithRFC822String(QStringLiteral("wed, 1 may 2024 13:05")), utc(2024, 5, 1, 13, 5, 0));
  EXPECT_FALSE(dateWithISODateString(QStringLiteral("yesterday")).isValid());
  EXPECT_FALSE(dateWithISODateString(QStringLiteral("2024-05-01T13:05:09")).isValid());  // no zone
  EXPECT_FALSE(dateWithISODateString(QString()).isValid());
  // RFC 3339 section 5.8 examples.
  EXPECT_EQ(dateWithISODateString(QStringLiteral("1985-04-12T23:20:50.52Z")), utc(1985, 4, 12, 23, 20, 50).addMSecs(520));
  EXPECT_EQ(dateWithISODateString(QStringLiteral("1996-12-19T16:39:57-08:00")), utc(1996, 12, 20, 0, 39, 57));
}

// Zones whose offset is not whole hours (India, Nepal, central Australia,
// Newfoundland), in each way a date text writes them.
TEST_F(Dates, OffsetsWithMinutes) {
  const auto shown = [](const Date& d) { return d.toUTC().toString(Qt::ISODate).toStdString(); };
  // The sign covers hours and minutes together: 09:35:09-03:30 is 13:05:09 UTC, while negating the
  // hours alone would give 12:05:09.
  const struct {
    const char* text;
    Date expected;
  } cases[] = {
      {"2024-05-01T18:35:09+05:30", utc(2024, 5, 1, 13, 5, 9)},
      {"2024-05-01T18:50:09+0545", utc(2024, 5, 1, 13, 5, 9)},
      {"2024-05-01T22:35:09+09:30", utc(2024, 5, 1, 13, 5, 9)},
      {"2024-05-01T09:35:09-03:30", utc(2024, 5, 1, 13, 5, 9)},
      {"2024-05-01T00:05:09-13:00", utc(2024, 5, 1, 13, 5, 9)},
      {"Wed, 01 May 2024 18:35:09 +0530", utc(2024, 5, 1, 13, 5, 9)},
      {"Wed, 01 May 2024 09:35:09 -0330", utc(2024, 5, 1, 13, 5, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(dateWithISODateString(QString::fromLatin1(c.text))), shown(c.expected));
  }
  EXPECT_EQ(shown(dateWithString(QStringLiteral("01/05/2024 22:35 +0930"), QStringLiteral("%d/%m/%Y %H:%M %Z"))),
            "2024-05-01T13:05:00Z");
  EXPECT_EQ(shown(dateWithString(QStringLiteral("01/05/2024 09:35 -03:30"), QStringLiteral("%d/%m/%Y %H:%M %Z"))),
            "2024-05-01T13:05:00Z");
}

TEST_F(Dates, ShortDateStyleFollowsTheLocale) {
  setUserLocale(QStringLiteral("en_GB"));
  EXPECT_TRUE(shortDateFormatPattern().startsWith(QStringLiteral("dd/MM/"))) << shortDateFormatPattern().toStdString();
  // In British order this is 5 June, and Berlin midnight is 22:00 UTC on 4 June. A month-first
  // reading would land in May.
  EXPECT_EQ(dateFromShortDateString(QStringLiteral("05/06/2013")), utc(2013, 6, 4, 22, 0, 0));
  setUserLocale(QStringLiteral("en_US"));
  EXPECT_FALSE(shortDateFormatPattern().startsWith(QStringLiteral("dd/MM/")));
  EXPECT_FALSE(dateFromShortDateString(QStringLiteral("no date")).isValid());
}

TEST_F(Dates, CalendarArithmetic) {
  const Date feb2024 = dateWithYear({2024, 2, 10, 12, 0, 0});
  EXPECT_EQ(numberOfDaysInMonth(feb2024), 29);
  EXPECT_EQ(numberOfDaysInMonth(dateWithYear({2023, 2, 28, 23, 59, 59})), 28);
  EXPECT_EQ(numberOfDaysInYear(feb2024), 366);
  EXPECT_EQ(firstDayOfMonth(feb2024), dateWithYear({2024, 2, 1, 0, 0, 0}));
  EXPECT_EQ(firstDayOfNextMonth(dateWithYear({2024, 12, 5, 1, 0, 0})), dateWithYear({2025, 1, 1, 0, 0, 0}));
  EXPECT_EQ(firstDayOfYear(feb2024), dateWithYear({2024, 1, 1, 0, 0, 0}));
  EXPECT_EQ(secondsOfMonth(dateWithYear({2024, 3, 1, 0, 0, 0})), 0);
  EXPECT_EQ(secondsOfDay(dateWithYear({2024, 3, 1, 23, 59, 59})), 86399);
  // One whole day of 86400 seconds plus one second.
  EXPECT_EQ(secondsOfYear(dateWithYear({2024, 1, 2, 0, 0, 1})), 86401);
  EXPECT_EQ(dateByAddingDays(feb2024, 0), feb2024);
  EXPECT_EQ(dateByAddingDays(feb2024, 2), feb2024.addSecs(2 * 86400));
  EXPECT_EQ(componentsOfDate(feb2024).weekday, 7);  // a Saturday
}

TEST_F(Dates, ValidContentDates) {
  QByteArray logged;
  // The sink refers to a local variable, so the old one has to be back in place before the test
  // ends.
  LogSink old = setLogSink([&](const QByteArray& line) { logged += line; });
  EXPECT_FALSE(validContentDate(utc(1969, 12, 31, 0, 0, 0)).isValid());
  EXPECT_FALSE(validContentDate(utc(2001, 1, 1, 0, 0, 0)).isValid());
  EXPECT_FALSE(validContentDate(utc(2002, 12, 9, 14, 26, 0)).isValid());
  // One second past the placeholder is accepted, so the match must be exact.
  EXPECT_EQ(validContentDate(utc(2001, 1, 1, 0, 0, 1)), utc(2001, 1, 1, 0, 0, 1));
  setLogSink(old);
  EXPECT_TRUE(logged.startsWith("WARNING: Invalid content date ")) << logged.constData();
}

TEST_F(Dates, TestDatesLogsTheDateAndEveryDerivedValue) {
  QList<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines << line.trimmed(); });
  testDates();
  // A failing ASSERT leaves the test at once, so the sink, which refers to the local list, is
  // replaced before the first one.
  setLogSink(old);
  ASSERT_GT(lines.size(), 30);
  EXPECT_TRUE(lines[0].startsWith("INFO: testDates (Date <")) << lines[0].constData();
  QMap<QByteArray, QByteArray> values;
  for (const QByteArray& line : lines.mid(1)) {
    // "INFO: " takes six characters, so the search starts behind the level's own colon. In "INFO:
    // secondsOfDay: 47109" it finds 18, the label is the 12 characters from 6, and the value
    // starts at 20.
    const qsizetype colon = line.indexOf(": ", 6);
    ASSERT_GT(colon, 0) << line.constData();
    values.insert(line.mid(6, colon - 6), line.mid(colon + 2));
  }
  for (const char* label : {"yearOfCommonEra", "secondsOfWeek", "firstDayOfQuarter", "numberOfDaysInMonth", "monthSymbol"})
    EXPECT_FALSE(values.value(label).isEmpty()) << label;
  const int secondsOfDay = values.value("secondsOfDay").toInt();
  // The values come from the current time, so just a range can be checked. The extra 3600 allows
  // for the 25-hour day on which summer time ends.
  EXPECT_TRUE(secondsOfDay >= 0 && secondsOfDay < 86400 + 3600);
  EXPECT_EQ(values.value("weekdaySymbols"), "Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday");
}

}  // namespace
}  // namespace orvix::services
