/*
 * Checks the Base64 encoders and decoders, the data URL reader, the IMAP folder name decoder and
 * the hex writer against fixed vectors and, for random bytes, against Python's base64 module. The
 * fixed cases also pin down what odd input gives: missing padding, foreign characters, zero bytes
 * and text too short for a byte. The tests share no state, but the Python comparison fails where
 * /usr/bin/python3 cannot be started.
 */
#include "service_strings/base64.h"

#include "text/character_tables.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <random>

namespace orvix::services {
namespace {

TEST(Base64, RFC4648VectorsWithAndWithoutPadding) {
  struct Case {
    const char* bytes;
    const char* padded;
    const char* unpadded;
  } cases[] = {
      {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},         {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    const QByteArray bytes(c.bytes);
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(encodedBase64Data(bytes), QLatin1String(c.padded));
    EXPECT_EQ(encodebase64(QString::fromLatin1(c.bytes)), QLatin1String(c.unpadded));
    // The pad character is the caller's choice: "f" gives "Zg**" here, so turning the stars back
    // into "=" shows that the argument reaches the output.
    EXPECT_EQ(encodeBase64Bytes(c.bytes, bytes.size(), u'*').replace(u'*', u'='), QLatin1String(c.padded));
    EXPECT_EQ(decodedBase64Data(QString::fromLatin1(c.padded)), bytes);
    EXPECT_EQ(decodedBase64Data(QString::fromLatin1(c.unpadded)), bytes);
    EXPECT_EQ(decodebase64(QString::fromLatin1(c.unpadded)), QString::fromLatin1(c.bytes));
  }
  // Nothing in, nothing out.
  EXPECT_TRUE(encodedBase64Data(QByteArray()).isNull());
  EXPECT_TRUE(encodebase64(QString()).isNull());
  // The length decides, not the byte behind the pointer.
  EXPECT_TRUE(encodeBase64Bytes("x", 0, u'=').isNull());
  EXPECT_TRUE(decodedBase64Data(QString()).isNull());
  EXPECT_TRUE(decodedBase64Data(QStringLiteral("Y")).isNull());  // one character gives no byte
  EXPECT_TRUE(decodedBase64Data(QStringLiteral("====")).isNull());
}

// In "Y Q" the blank takes a place with value 0: 24, 0 and 16 are the bits 011000 000000 010000,
// whose two full bytes are 0x60 and 0x04.
TEST(Base64, ForgivingDecoding) {
  // Units outside the alphabet count as 0 and are not skipped.
  EXPECT_EQ(decodedBase64Data(QStringLiteral("Y Q")), QByteArray("`\x04", 2));
  // Text stops at the first zero byte; a first zero byte gives nothing.
  EXPECT_EQ(decodebase64(QStringLiteral("YQAx")), QStringLiteral("a"));
  EXPECT_TRUE(decodebase64(QStringLiteral("AGE=")).isNull());
  EXPECT_EQ(decodebase64(QStringLiteral("w6k=")), QString::fromUtf8("é"));
  EXPECT_TRUE(decodebase64(QStringLiteral("/w==")).isNull());  // 0xFF is no UTF-8
  // The lone byte 0xE9 is no UTF-8, so this result depends on the encoding argument.
  EXPECT_EQ(decodebase64UsingEncoding(QStringLiteral("6Q=="), 0x0201), QString::fromUtf8("é"));  // Latin-1
}

TEST(Base64, ValidityAndDataURLs) {
  EXPECT_TRUE(isBase64String(QStringLiteral("YWJj\n")));
  EXPECT_TRUE(isBase64String(QStringLiteral("a+/9")));
  // Padding fails this check although decodedBase64Data accepts it.
  EXPECT_FALSE(isBase64String(QStringLiteral("YQ==")));
  EXPECT_FALSE(isBase64String(QStringLiteral(" \n")));
  EXPECT_FALSE(isBase64String(QStringLiteral("YW Jj")));
  EXPECT_FALSE(isBase64String(QString()));

  EXPECT_EQ(decodedBase64DataURL(QStringLiteral("data:text/plain;base64,YWJj   ")), QByteArray("abc"));
  EXPECT_EQ(decodedBase64DataURL(QStringLiteral("data:;BASE64,YQ==")), QByteArray("a"));
  EXPECT_TRUE(decodedBase64DataURL(QStringLiteral("data:text/plain,abc")).isNull());
  // The scheme has to be in lower case, while the base64 marker above also passes in capitals.
  EXPECT_TRUE(decodedBase64DataURL(QStringLiteral("DATA:text/plain;base64,YWJj")).isNull());
  // A foreign character refuses the whole URL, where decodedBase64Data would count it as 0.
  EXPECT_TRUE(decodedBase64DataURL(QStringLiteral("data:;base64,Y*Jj")).isNull());
  EXPECT_TRUE(decodedBase64DataURL(QStringLiteral("data:;base64,==")).isNull());
}

TEST(Base64, RandomBytesAgreeWithPython) {
  // The fixed seed gives the same samples on every run, so a reported index can be reproduced.
  std::mt19937 random(4648);
  QList<QByteArray> samples;
  for (int i = 0; i < 64; ++i) {
    QByteArray bytes(int(random() % 200) + 1, Qt::Uninitialized);
    for (char& b : bytes) b = static_cast<char>(random());
    samples.append(bytes);
  }
  QByteArray input;
  for (const QByteArray& b : samples) input += b.toHex() + '\n';
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral("import sys,base64\n"
                                                     "for l in sys.stdin:\n"
                                                     "  print(base64.b64encode(bytes.fromhex(l.strip())).decode())")});
  ASSERT_TRUE(python.waitForStarted(60000));
  python.write(input);
  // Closing the input ends the script's loop; without it Python would wait for more lines until
  // the timeout below.
  python.closeWriteChannel();
  ASSERT_TRUE(python.waitForFinished(60000));
  const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
  // The split leaves an empty piece after the last newline, so 64 samples give 65 pieces; the
  // check also keeps lines[i] in range.
  ASSERT_GE(lines.size(), samples.size());
  for (qsizetype i = 0; i < samples.size(); ++i) {
    const QString expected = QString::fromLatin1(lines[i]);
    EXPECT_EQ(encodedBase64Data(samples[i]), expected) << i;
    EXPECT_EQ(decodedBase64Data(expected), samples[i]) << i;
    EXPECT_EQ(decodedBase64Data(QString(expected).remove(u'=')), samples[i]) << i;
  }
}

TEST(Base64, IMAPNamesAndHex) {
  // Between "&" and "-" stands Base64 of big-endian UTF-16 with "," in place of "/": "U,BTFw"
  // holds the bytes 53 F0 53 17, which are 台 and 北.
  EXPECT_EQ(decodeIMAPName(QStringLiteral("~peter/mail/&U,BTFw-/&ZeVnLIqe-")),
            QString::fromUtf8("~peter/mail/台北/日本語"));
  EXPECT_EQ(decodeIMAPName(QStringLiteral("&U,BTFw-")), QString::fromUtf8("台北"));
  // "&-" spells a plain "&"; the second "-" closes nothing and stays.
  EXPECT_EQ(decodeIMAPName(QStringLiteral("A&-B-")), QStringLiteral("A&B-"));
  EXPECT_EQ(decodeIMAPName(QStringLiteral("Inbox")), QStringLiteral("Inbox"));          // no "&"
  EXPECT_EQ(decodeIMAPName(QStringLiteral("a&b-ü")), QStringLiteral("a&b-ü"));          // not ASCII
  EXPECT_EQ(decodeIMAPName(QStringLiteral("&Jjo!-")), QStringLiteral("&Jjo!-"));        // does not decode

  EXPECT_EQ(hexStringValue(QByteArray("\x00\xab\x7f", 3)), QStringLiteral("00ab7f"));
  // Empty input gives an empty string that is not null, unlike the Base64 encoders.
  EXPECT_FALSE(hexStringValue(QByteArray()).isNull());
  EXPECT_TRUE(hexStringValue(QByteArray()).isEmpty());
}

}  // namespace
}  // namespace orvix::services
