/*
 * Tests the scan for dates in running text through its public functions: which spellings count,
 * how the locale orders dates with "/", and how future dates, the vote for one date, ranges and
 * stripping behave. Expected dates are built by day() as midnight of the day, the same way the
 * scan builds its own. The fixture sets the locale back to en_US after each test, because the
 * setting outlasts it.
 */
#include "text/document_dates.h"

#include <gtest/gtest.h>

namespace orvix::text {
namespace {

Date day(int y, int m, int d) { return services::dateWithYear({y, m, d, 0, 0, 0}); }

class DocumentDates : public ::testing::Test {
 protected:
  void TearDown() override { services::setUserLocale(QStringLiteral("en_US")); }
  // Leaves ignoreFutureDates off, so that cases such as "1.1.69", read as 2069, don't depend on
  // the day of the test run.
  static QList<Date> found(const char* text, bool validate = true) {
    return documentDatesByValidatingSeparation(QString::fromUtf8(text),
                                               {.validateSeparation = validate, .fixOCRIssues = true});
  }
};

// An empty list means that the text must give no date: mixed separators, blanks between bare
// numbers, year 00 or a full stop right behind the date. The case with A and B shows that a
// repeated date is listed once, at its first place.
TEST_F(DocumentDates, FormsInRunningText) {
  struct Case {
    const char* text;
    QList<Date> dates;
  } cases[] = {
      {"Invoice 24.10.2013 paid", {day(2013, 10, 24)}},
      {"sent 24/10/2013", {day(2013, 10, 24)}},
      {"on 2013-10-24.\n", {}},  // a date followed directly by "."
      {"on 2013-10-24 ok", {day(2013, 10, 24)}},
      {"24 October 2013", {day(2013, 10, 24)}},
      {"October 24, 2013", {day(2013, 10, 24)}},
      {"Berlin, 24. Okt 2013", {day(2013, 10, 24)}},
      {"March 1st, 2013", {day(2013, 3, 1)}},
      {"2013-10-05", {day(2013, 10, 5)}},
      {"10/24/2013", {day(2013, 10, 24)}},
      {"31.12.99", {day(1999, 12, 31)}},
      {"1.1.69", {day(2069, 1, 1)}},
      {"24.10.00", {}},
      {"24.10.2013.", {}},
      {"24 10 2013", {}},
      {"24.10-2013", {}},
      {"31.02.2013", {}},  // no roll-over into March
      {"l2.O3.2OI3", {day(2013, 3, 12)}},  // OCR repairs in short fields
      {"12/25/1815", {day(2018, 12, 25)}},  // a four-digit non-year after "/": its first two digits + 2000
      {"A: 1.2.2013, B: 3.4.2013, A: 1.2.2013", {day(2013, 2, 1), day(2013, 4, 3)}},
      {"Mär 5, 2013\nand 6 Dezember 2012", {day(2013, 3, 5), day(2012, 12, 6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(found(c.text), c.dates);
  }
  // With the check off and no "-", "." or "/" in the line, blanks may separate the numbers.
  EXPECT_EQ(found("24 10 2013", false), QList<Date>{day(2013, 10, 24)});
}

// Only 05/06 changes with the locale; 24 can't be a month, so 10/24 gives the same day in both.
TEST_F(DocumentDates, LocaleDecidesAmbiguousSlashes) {
  services::setUserLocale(QStringLiteral("en_US"));
  EXPECT_EQ(found("05/06/2013"), QList<Date>{day(2013, 5, 6)});
  EXPECT_EQ(found("10/24/2013"), QList<Date>{day(2013, 10, 24)});
  services::setUserLocale(QStringLiteral("en_GB"));
  EXPECT_EQ(found("05/06/2013"), QList<Date>{day(2013, 6, 5)});
  EXPECT_EQ(found("10/24/2013"), QList<Date>{day(2013, 10, 24)});
}

TEST_F(DocumentDates, FutureDates) {
  const QDate today = QDate::currentDate();
  // This is two days ahead, so it still lies in the future if midnight passes during the test.
  // Today's date is kept because it stands for midnight, which is already over.
  const QDate tomorrow = today.addDays(2);
  const QString text = today.toString(QStringLiteral("dd.MM.yyyy")) + u' ' + tomorrow.toString(QStringLiteral("dd.MM.yyyy"));
  const QList<Date> kept =
      documentDatesByValidatingSeparation(text, {.validateSeparation = true, .ignoreFutureDates = true});
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept[0], day(today.year(), today.month(), today.day()));
  EXPECT_EQ(documentDatesByValidatingSeparation(text, {.validateSeparation = true}).size(), 2);
}

// In turn: the more frequent date wins, a four-digit year beats a two-digit one, a higher count
// beats an earlier place, and a tie goes to the first date.
TEST_F(DocumentDates, SingleDateVote) {
  EXPECT_EQ(documentDateByValidatingSeparation(QStringLiteral("1.2.2013 x 3.4.2013 y 1.2.2013"), true),
            day(2013, 2, 1));
  EXPECT_EQ(documentDateByValidatingSeparation(QStringLiteral("1.2.13 and 3.4.2013"), true), day(2013, 4, 3));
  EXPECT_EQ(documentDateByValidatingSeparation(QStringLiteral("3.4.2013 then 1.2.2013 twice 1.2.2013"), true),
            day(2013, 2, 1));
  EXPECT_EQ(documentDateByValidatingSeparation(QStringLiteral("3.4.2013 1.2.2013"), true), day(2013, 4, 3));
  EXPECT_FALSE(documentDateByValidatingSeparation(QStringLiteral("no dates"), true).isValid());
}

TEST_F(DocumentDates, RangesAndStripping) {
  const QString text = QStringLiteral("Invoice of 24.10.2013 due\nby 24.10.2013");
  const QList<Range> ranges = rangeOfDocumentDatesByValidatingSeparation(text, true);
  // The first line takes 26 characters with its line break and "by " three more, which puts the
  // second date at 29.
  EXPECT_EQ(ranges, (QList<Range>{{11, 10}, {29, 10}}));
  EXPECT_EQ(stringByStrippingDocumentDatesAndValidatingSeparation(QStringLiteral("Invoice of 24.10.2013 due"), true),
            QStringLiteral("Invoice of  due"));
  // The blanks on both sides of a date stay, hence the two in a row.
  EXPECT_EQ(stringByStrippingDocumentDatesAndValidatingSeparation(text, true), QStringLiteral("Invoice of  due\nby "));
  EXPECT_TRUE(stringByStrippingDocumentDatesAndValidatingSeparation(QString(), true).isNull());
}

}  // namespace
}  // namespace orvix::text
