/*
 * Checks address matching, digests, summaries, string switches and the ASCII test with short fixed
 * strings. Some cases go beyond equal text: they compare buffer pointers to show that the input
 * itself came back, or test isNull(), because QString's == treats null and empty as equal. The
 * cases share no state and can run in any order.
 */
#include "text_extras/email_addresses.h"

#include <gtest/gtest.h>

namespace orvix::text {
namespace {

TEST(EmailAddresses, Recognising) {
  struct Case {
    const char* text;
    bool address;
  } cases[] = {
      {"john.doe+news@example.org", true},
      {"Write to john@example.org today", true},
      {"john@localhost", false},
      {"john@example.c", false},
      {"a@example.org and b@example.org", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isEmailAddress(QString::fromLatin1(c.text)), c.address) << c.text;
}

TEST(EmailAddresses, StrippingAndAnonymising) {
  EXPECT_EQ(stringByStrippingEmailAddresses(QStringLiteral("Contact: a@example.org, b.c@example.net")),
            QStringLiteral("Contact: , "));
  const QString plain = QStringLiteral("no address");
  // Equal data pointers prove that no copy was made, which comparing the text could not show.
  EXPECT_EQ(stringByStrippingEmailAddresses(plain).constData(), plain.constData());

  // The expected value comes from the digest function itself, so this checks what gets hashed; the
  // fixed "abc" digest below checks the hash.
  const QString digest = QStringLiteral("%1@example.com").arg(SHA1DigestStringValue(QStringLiteral("ann@example.org")));
  EXPECT_EQ(stringByAnonymizingEmailAddresses(QStringLiteral("Ann <ann@example.org>, again ann@example.org")),
            QStringLiteral("Ann <%1>, again %1").arg(digest));
  const QString web = QStringLiteral("see http://example.org/a?b=c and www.example.org");
  EXPECT_EQ(stringByAnonymizingEmailAddresses(web).constData(), web.constData());
  const QString credentials = QStringLiteral("http://user@example.org/");
  EXPECT_EQ(stringByAnonymizingEmailAddresses(credentials), credentials);
  EXPECT_EQ(stringByAnonymizingEmailAddresses(QStringLiteral("mailto:bob@example.net")),
            QStringLiteral("%1@example.com").arg(SHA1DigestStringValue(QStringLiteral("mailto:bob@example.net"))));
}

TEST(EmailAddresses, Digests) {
  EXPECT_EQ(SHA1DigestStringValue(QStringLiteral("abc")), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_EQ(SHA1DigestStringValuePHPCompatible(QStringLiteral("abc")), SHA1DigestStringValue(QStringLiteral("abc")));
  // The explicit length 7 carries the text past the embedded zero, where a zero-terminated read
  // would stop.
  const QString withZero = QString::fromUtf16(u"abc\0def", 7);
  EXPECT_EQ(SHA1DigestStringValuePHPCompatible(withZero), SHA1DigestStringValue(QStringLiteral("abc")));
  EXPECT_NE(SHA1DigestStringValue(withZero), SHA1DigestStringValue(QStringLiteral("abc")));
  EXPECT_TRUE(SHA1DigestStringValue(QString(QChar(0xD800))).isNull());
}

TEST(EmailAddresses, Summaries) {
  EXPECT_EQ(summarizeInSentences(QStringLiteral("Only one sentence here."), 3), QStringLiteral("Only one sentence here."));
  // Word counts over the whole text are the 4, index 3 and 1 for each other word. The sentences
  // score 9/4 = 2.25, 7/4 = 1.75, 18/8 = 2.25 and 1, so the first and third win and stay in text
  // order.
  const QString text = QStringLiteral(
      "Indexing builds the index. The weather was nice. The index answers queries from the index quickly. Lunch.");
  const QString two = summarizeInSentences(text, 2);
  EXPECT_EQ(two, QStringLiteral("Indexing builds the index. The index answers queries from the index quickly."));
  EXPECT_TRUE(summarizeInSentences(QString(), 2).isNull());
  EXPECT_TRUE(summarizeInSentences(text, 0).isNull());
  // Five are asked for but only two exist; the joiner puts the blank line between them back.
  EXPECT_EQ(summarizeInParagraphs(QStringLiteral("First para\nstill first.\n\nSecond para."), 5),
            QStringLiteral("First para\nstill first.\n\nSecond para."));
}

TEST(EmailAddresses, SwitchAndAscii) {
  QString ran;
  const SwitchTable table{{QStringLiteral("a"), [&] { ran += u'a'; }}, {QStringLiteral("b"), [&] { ran += u'b'; }}};
  switchUsing(QStringLiteral("b"), table, [&] { ran += u'd'; });
  switchUsing(QStringLiteral("x"), table, [&] { ran += u'd'; });
  switchUsing(QStringLiteral("x"), table);
  // The third call has no match and no default, so it adds nothing.
  EXPECT_EQ(ran, QStringLiteral("bd"));
  EXPECT_TRUE(isAsciiString(QByteArray()));
  EXPECT_TRUE(isAsciiString("plain\x7F"));
  EXPECT_FALSE(isAsciiString("caf\xC3\xA9"));
}

}  // namespace
}  // namespace orvix::text
