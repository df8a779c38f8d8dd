/*
 * Checks the amount choice against a table of short texts and the ISBN search against fixed
 * strings and generated numbers. The generated ones come from a Python process, so that test needs
 * /usr/bin/python3 with the stdnum module and fails without them.
 */
#include "text/amounts_isbn.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

namespace orvix::text {
namespace {

// Expected texts with a comma are words returned as written. Those with a point, such as "119.95"
// and "9.99", come from the sum and repetition rules, which return the decimal text.
TEST(Amounts, DocumentAmount) {
  struct Case {
    const char* text;
    const char* amount;  // null: none
  } cases[] = {
      {"Total: 119,00 EUR", "119,00"},
      {"$1,234.56", "$1,234.56"},
      {"Sum 1.234.567,89 and 5,00", "1.234.567,89"},
      {"1,000 and 1.000", nullptr},
      {"1000", nullptr},
      {"€1000", "€1000"},
      {"12,- only", "12,-"},
      {"EUR12,50 or 99,00", "12,50"},
      {"12,50EUR or 99,00", "12,50"},
      {"EUR 12,50 or 99,00", "12,50"},
      {"Net 100,00 VAT 19,95 Total 119,95", "119.95"},
      {"Net 100,00 EUR VAT 19,00 EUR Total 119,00 EUR", "100.00"},
      {"9,99 and 9,99 and 12,50", "9.99"},
      {"Price: l2,SO EUR", "12,50"},  // OCR repair first
      {"0,00 EUR", nullptr},
      {"no amount here", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString amount = documentAmount(QString::fromUtf8(c.text));
    // A missing amount must be a null string, not merely an empty one.
    if (c.amount) EXPECT_EQ(amount, QString::fromUtf8(c.amount));
    else EXPECT_TRUE(amount.isNull()) << amount.toStdString();
  }
  // Unrepaired, the letters in "l2,SO" disqualify the word, so the code after it has nothing to
  // mark.
  EXPECT_TRUE(documentAmountByFixingOCRIssues(QStringLiteral("l2,SO EUR"), false).isNull());
  EXPECT_TRUE(isCurrencyCode(QStringLiteral("eur")));
  EXPECT_FALSE(isCurrencyCode(QStringLiteral("EURO")));
  EXPECT_FALSE(isCurrencyCode(QString()));
}

TEST(ISBN, LabelledAndBare) {
  EXPECT_EQ(internationalStandardBookNumber(QStringLiteral("see 978-123-456-789-0 for details"), false),
            QStringLiteral("978-123-456-789-0"));
  EXPECT_TRUE(internationalStandardBookNumber(QStringLiteral("see 978-123-456-789-0 for details"), true).isNull());
  EXPECT_EQ(internationalStandardBookNumber(QStringLiteral("ISBN: 123-456-789-X"), true), QStringLiteral("123-456-789-X"));
  // The full stop after the number stays out of the match.
  EXPECT_EQ(internationalStandardBookNumber(QStringLiteral("isbn-13: 9783161484100."), true), QStringLiteral("9783161484100"));
  // "030 1234 5678" has 13 characters like a hyphenated ISBN-10, but two separators where three
  // are required.
  EXPECT_TRUE(internationalStandardBookNumber(QStringLiteral("call 030 1234 5678"), false).isNull());
  EXPECT_TRUE(internationalStandardBookNumber(QString(), false).isNull());
}

// ISBNs made by Python's stdnum (in the English and German groups, which it
// hyphenates fully), compact and hyphenated, with and without a
// label, are found as written.
TEST(ISBN, AgreesWithStdnum) {
  // The fixed seed makes a run repeatable. Twelve digits plus the check digit give the ISBN-13,
  // and the 978 prefix is what allows an ISBN-10 form of it.
  const char* script =
      "import random\n"
      "from stdnum import ean, isbn\n"
      "random.seed(7)\n"
      "for _ in range(40):\n"
      "    body = '978' + random.choice('0123') + ''.join(random.choice('0123456789') for _ in range(8))\n"
      "    n13 = body + ean.calc_check_digit(body)\n"
      "    n10 = isbn.to_isbn10(n13)\n"
      "    for n in (n13, n10, isbn.format(n13), isbn.format(n10)):\n"
      "        print(n)\n";
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
  const QStringList numbers = QString::fromLatin1(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  // Forty rounds print four forms each; a short list would otherwise let the loop pass with fewer
  // checks.
  ASSERT_EQ(numbers.size(), 160);
  for (const QString& n : numbers) {
    SCOPED_TRACE(n.toStdString());
    EXPECT_EQ(internationalStandardBookNumber(QStringLiteral("Book ") + n + QStringLiteral(" (paperback)"), false), n);
    EXPECT_EQ(internationalStandardBookNumber(QStringLiteral("ISBN ") + n, true), n);
    // The same number without its label must be refused when one is required.
    EXPECT_TRUE(internationalStandardBookNumber(QStringLiteral("Book ") + n, true).isNull());
  }
}

}  // namespace
}  // namespace orvix::text
