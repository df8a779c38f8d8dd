/*
 * Checks the calendar functions against fixed dates in 2024, a leap year, and the stopwatch
 * through a captured log. The time zone and locale are settings shared by the whole process, so
 * the fixture sets the zone before each test and puts the locale back afterwards. The stopwatch
 * start is shared too: its test expects a watch that nothing in the process has started yet.
 */
#include <gtest/gtest.h>

#include "platform/log.h"
#include "services/dates.h"

namespace orvix::services {
namespace {

class Calendar : public ::testing::Test {
 protected:
  void SetUp() override { setLocalTimeZone(QStringLiteral("Europe/Berlin")); }
  // Runs even when a test ends early, so de_DE does not leak into the next one.
  void TearDown() override { setUserLocale(QStringLiteral("en_US")); }
};

TEST_F(Calendar, ComponentsAndPeriods) {
  const Date d = dateWithYear({2024, 5, 15, 13, 5, 9});  // a Wednesday
  EXPECT_EQ(era(d), 1);
  EXPECT_EQ(quarterOfYear(d), 2);
  EXPECT_EQ(indexOfWeekday(d), 3);
  EXPECT_EQ(dayOfYear(d), 31 + 29 + 31 + 30 + 15);
  EXPECT_EQ(firstDayOfQuarter(d), dateWithYear({2024, 4, 1, 0, 0, 0}));
  // April to June: 30 + 31 + 30.
  EXPECT_EQ(numberOfDaysInQuarter(d), 91);
  EXPECT_EQ(numberOfDaysInPreviousQuarter(d), 91);  // 2024 Q1: 31 + 29 + 31
  EXPECT_EQ(numberOfDaysInPreviousMonth(d), 30);
  EXPECT_EQ(secondsOfHour(d), 5 * 60 + 9);
  EXPECT_EQ(secondsOfWeek(d), 3 * 86400 + 13 * 3600 + 5 * 60 + 9);
  EXPECT_EQ(secondsOfQuarter(dateWithYear({2024, 4, 2, 0, 0, 1})), 86401);
  // February has no 31st, so the day is pinned to the 29th.
  EXPECT_EQ(dateByAddingMonths(dateWithYear({2024, 1, 31, 0, 0, 0}), 1), dateWithYear({2024, 2, 29, 0, 0, 0}));
  EXPECT_EQ(dateByAddingYears(d, 0), d);
  // Applied in turn: May 15, 2025, then April 15, then April 16.
  EXPECT_EQ(dateByAddingYears(d, {1, -1, 1, 0, 0, 0}), dateWithYear({2025, 4, 16, 13, 5, 9}));
  EXPECT_EQ(weekdaySymbol(d), QStringLiteral("Wednesday"));
  EXPECT_EQ(monthSymbol(d), QStringLiteral("May"));
  EXPECT_TRUE(monthSymbol(Date()).isNull());
}

TEST_F(Calendar, LocaleDecidesTheWeek) {
  const Date sunday = dateWithYear({2024, 5, 19, 10, 0, 0});
  EXPECT_EQ(localWeekday(sunday, 2), 6);
  EXPECT_EQ(localWeekday(sunday, 1), 0);
  setUserLocale(QStringLiteral("de_DE"));
  // The German week starts on Monday, which puts Sunday last, at index 6.
  EXPECT_EQ(localWeekday(sunday), 6);
  EXPECT_EQ(localSecondsOfWeek(sunday), 6 * 86400 + 10 * 3600);
  EXPECT_EQ(localizedWeekdaySymbol(sunday), QStringLiteral("Sonntag"));
  EXPECT_EQ(localizedMonthSymbol(sunday), QStringLiteral("Mai"));
  EXPECT_EQ(monthSymbols().size(), 12);
  EXPECT_EQ(shortWeekdaySymbols().size(), 7);
  EXPECT_EQ(sortableDateDescription(sunday), QStringLiteral("2024-05-19"));
  EXPECT_EQ(localizedShortDateDescription(sunday), QStringLiteral("19.05.24"));
  setUserLocale(QStringLiteral("en_US"));
  EXPECT_EQ(localWeekday(sunday), 0);
  EXPECT_EQ(localizedShortDateDescription(sunday), QStringLiteral("5/19/24"));
  EXPECT_FALSE(localizedLongDateTimeDescription(sunday).isEmpty());
}

TEST_F(Calendar, StopwatchAndBuildTime) {
  QByteArray logged;
  // The sink holds a reference to the local buffer, so the old sink must return before this test
  // ends.
  LogSink old = setLogSink([&](const QByteArray& line) { logged += line; });
  EXPECT_EQ(measureTimer(), 0.0);  // never started
  EXPECT_EQ(measureTimer(QStringLiteral("x"), 0), 0.0);
  EXPECT_TRUE(logged.isEmpty());
  startTimer();
  EXPECT_GE(measureTimer(QStringLiteral("step"), 0), 0.0);
  // Far less than two seconds have passed, so the threshold keeps this label out of the log.
  EXPECT_LT(measureTimer(QStringLiteral("quiet"), 2.0), 2.0);
  setLogSink(old);
  EXPECT_TRUE(logged.startsWith("step: ")) << logged.constData();
  EXPECT_FALSE(logged.contains("quiet"));
  EXPECT_TRUE(compileTime().isValid());
  EXPECT_LE(compileTime(), QDateTime::currentDateTimeUtc());
  EXPECT_GT(ellapsedTime(compileTime()), 0);
}

}  // namespace
}  // namespace orvix::services
