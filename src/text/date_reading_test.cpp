/*
 * Checks the date readers against instants fixed in UTC. The parameterised tests repeat the
 * built-in table and one local-time case under each pair of zone and locale, while the plain tests
 * try the HTTP, RFC 3339, package file, slashed and month-name forms once. Zone and locale are
 * settings of services that outlast a test, so a test that changes them sets Europe/Berlin, and
 * the fixture also en_US, again at its end.
 */
#include "text/date_reading.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"
#include "services/dates.h"

namespace orvix::text {
namespace {

Date utc(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC); }

// Zone and locale as strings, so that the tests are named by their values
// (a const char* parameter would print its address, which changes with every
// build).
class DateReading : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
 protected:
  void SetUp() override {
    services::setLocalTimeZone(QString::fromStdString(std::get<0>(GetParam())));
    services::setUserLocale(QString::fromStdString(std::get<1>(GetParam())));
  }
  // Sets fixed values, not those found before SetUp, so the next test starts from the same state
  // whichever pair ran last.
  void TearDown() override {
    services::setLocalTimeZone(QStringLiteral("Europe/Berlin"));
    services::setUserLocale(QStringLiteral("en_US"));
  }
};

// The whole table of cases under each zone and locale.
TEST_P(DateReading, BuiltInCases) {
  QByteArray logged;
  // The sink holds a reference to a local, so the old sink must be back before this function ends.
  LogSink old = setLogSink([&](const QByteArray& line) { logged += line; });
  const uint64_t failures = dateParsingFailures();
  setLogSink(old);
  EXPECT_EQ(failures, 0u) << logged.constData();
}

// Both zones have summer time on that day: 09:15 is 07:15 UTC in Berlin (UTC+2) and 16:15 UTC in
// Los Angeles (UTC-7). A third zone in the instantiation below would need its own expected value
// here.
TEST_P(DateReading, LocalTimeIsTheZonesOwn) {
  const Date d = date(QStringLiteral("24.10.2013 09:15"));
  const bool berlin = services::localTimeZoneID() == QStringLiteral("Europe/Berlin");
  EXPECT_EQ(d, berlin ? utc(2013, 10, 24, 7, 15, 0) : utc(2013, 10, 24, 16, 15, 0));
}

// Two zones times three locales give six runs of each TEST_P.
INSTANTIATE_TEST_SUITE_P(ZonesAndLocales, DateReading,
                         ::testing::Combine(::testing::Values(std::string("Europe/Berlin"),
                                                              std::string("America/Los_Angeles")),
                                            ::testing::Values(std::string("en_US"), std::string("en_GB"),
                                                              std::string("de_DE"))));

TEST(DateReadingForms, HTTPHeaderDates) {
  // RFC 7231 section 7.1.1.1: IMF-fixdate, the obsolete RFC 850 form, asctime.
  const Date expected = utc(1994, 11, 6, 8, 49, 37);
  EXPECT_EQ(dateFromHTTPHeaderValue(QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT")), expected);
  EXPECT_EQ(dateFromHTTPHeaderValue(QStringLiteral("Sunday, 06-Nov-94 08:49:37 GMT")), expected);
  // The asctime form names no zone and is read as local time, so it gives the expected instant
  // only while the local zone is GMT.
  services::setLocalTimeZone(QStringLiteral("GMT"));
  EXPECT_EQ(dateFromHTTPHeaderValue(QStringLiteral("Sun Nov  6 08:49:37 1994")), expected);
  EXPECT_EQ(date(QStringLiteral("Sun Nov  6 08:49:37 1994")), expected);
  services::setLocalTimeZone(QStringLiteral("Europe/Berlin"));
  EXPECT_FALSE(dateFromHTTPHeaderValue(QStringLiteral("Sun, 06 Nov 1994")).isValid());
  EXPECT_FALSE(dateFromHTTPHeaderValue(QString()).isValid());
}

// The offset is subtracted to reach UTC: 16:39:57-08:00 is 00:39:57 on the next day,
// 12:00:27.87+00:20 is 11:40:27.87.
TEST(DateReadingForms, RFC3339Examples) {
  EXPECT_EQ(date(QStringLiteral("1985-04-12T23:20:50.52Z")), utc(1985, 4, 12, 23, 20, 50).addMSecs(520));
  EXPECT_EQ(date(QStringLiteral("1996-12-19T16:39:57-08:00")), utc(1996, 12, 20, 0, 39, 57));
  EXPECT_EQ(date(QStringLiteral("1937-01-01T12:00:27.87+00:20")), utc(1937, 1, 1, 11, 40, 27).addMSecs(870));
  EXPECT_FALSE(date(QStringLiteral("1990-12-31T23:59:60Z")).isValid());  // no leap seconds
}

// A missing month or day counts as 1, and the offset +0200 turns 09:15:30 into 07:15:30 UTC.
TEST(DateReadingForms, PackageFileDates) {
  EXPECT_EQ(dateFromOPF(QStringLiteral("2013")), services::dateWithYear({2013, 1, 1, 0, 0, 0}));
  EXPECT_EQ(dateFromOPF(QStringLiteral("2013-10")), services::dateWithYear({2013, 10, 1, 0, 0, 0}));
  EXPECT_EQ(dateFromOPF(QStringLiteral("2013-10-24")), services::dateWithYear({2013, 10, 24, 0, 0, 0}));
  EXPECT_EQ(dateFromOPF(QStringLiteral("2013-10-24T09:15Z")), services::dateWithYear({2013, 10, 24, 9, 15, 0}));
  EXPECT_EQ(dateFromOPF(QStringLiteral("2013-10-24T09:15:30+0200")), utc(2013, 10, 24, 7, 15, 30));
  EXPECT_FALSE(dateFromOPF(QStringLiteral("24.10.2013")).isValid());
}

// 24 can't be a month and so settles the order, while 5 and 6 could each be day or month.
TEST(DateReadingForms, SlashedFormatsAndComponents) {
  struct Case {
    const char* text;
    const char* format;  // null: ambiguous
  } cases[] = {
      {"2013/10/24", "%Y/%m/%d"}, {"2013/24/10", "%Y/%d/%m"}, {"10/24/2013", "%m/%d/%Y"},
      {"24/10/2013", "%d/%m/%Y"}, {"05/06/2013", nullptr},     {"99/1/2", "%Y/%m/%d"},
  };
  for (const Case& c : cases) {
    const QString format = slashedDateFormat(QString::fromLatin1(c.text));
    // isNull() is the stricter check, since Qt compares a null string equal to an empty one.
    if (c.format) EXPECT_EQ(format, QString::fromLatin1(c.format)) << c.text;
    else EXPECT_TRUE(format.isNull()) << c.text;
  }
  // 2013 is no leap year, and neither hour -1 nor year 0 is carried over into a neighbouring date.
  EXPECT_FALSE(dateOfComponents({2013, 2, 29, 0, 0, 0}).isValid());
  EXPECT_FALSE(dateOfComponents({2013, 1, 1, -1, 0, 0}).isValid());
  EXPECT_FALSE(dateOfComponents({0, 1, 1, 0, 0, 0}).isValid());
  EXPECT_EQ(dateOfComponents({2013, 1, 1, 0, 0, 0}, QStringLiteral("GMT")), utc(2013, 1, 1, 0, 0, 0));
}

TEST(DateReadingForms, NaturalLanguage) {
  EXPECT_EQ(dateFromNaturalLanguage(QStringLiteral("24. Oktober 2013")), services::dateWithYear({2013, 10, 24, 12, 0, 0}));
  EXPECT_EQ(dateFromNaturalLanguage(QStringLiteral("Thursday, October 24, 2013")),
            services::dateWithYear({2013, 10, 24, 12, 0, 0}));
  EXPECT_FALSE(dateFromNaturalLanguage(QStringLiteral("October 32, 2013")).isValid());
  EXPECT_FALSE(dateFromNaturalLanguage(QStringLiteral("next tuesday 1 1")).isValid());
  EXPECT_FALSE(date(QStringLiteral("at 12 noon")).isValid());
}

}  // namespace
}  // namespace orvix::text
