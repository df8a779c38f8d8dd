/*
 * Feeds hand-written bodies to the form readers and compares the resulting bytes. The multipart
 * tests cover file names, empty fields and bad endings; the last test covers percent escapes and
 * the text shortcuts.
 */
#include "formats/form_data.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

TEST(FormDataTest, MultipartPartsWithAndWithoutFileNames) {
  const QByteArray body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"a\"\r\n\r\n"
      "x\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"f\"; filename=\"r\xC3\xA9sum\xC3\xA9.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "line 1\r\nline 2\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
      "\r\n"
      "--XyZ--\r\n";
  const auto fields = formDataUsingBoundary(body, QStringLiteral("XyZ"));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->value("a").toByteArray(), QByteArray("x"));
  // The line break inside the value survives; just the one before the delimiter is cut.
  EXPECT_EQ(fields->value("f").toByteArray(), QByteArray("line 1\r\nline 2"));
  EXPECT_EQ(fields->value("f_filename").toString(), QString::fromUtf8("résumé.txt"));
  EXPECT_FALSE(fields->contains("empty"));  // nothing after the blank line
  // Two fields and one file name entry: "a", "f" and "f_filename".
  EXPECT_EQ(fields->size(), 3);
}

TEST(FormDataTest, MalformedBodiesAnswerNothingOrSkipTheirParts) {
  // The body ends with "--" but lacks the final CRLF.
  EXPECT_FALSE(formDataUsingBoundary(QByteArray("--XyZ\r\nabc--XyZ--"), QStringLiteral("XyZ")).has_value());
  EXPECT_FALSE(formDataUsingBoundary(QByteArray(), QStringLiteral("XyZ")).has_value());
  // A null boundary is refused before the body is looked at.
  EXPECT_FALSE(formDataUsingBoundary(QByteArray("--XyZ--\r\n"), QString()).has_value());
  // A part that is not form data is skipped, the rest is read.
  const QByteArray body =
      "--b\r\nContent-Type: text/plain; name=\"z\"\r\n\r\nzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"ok\"\r\n\r\n1\r\n--b--\r\n";
  const auto fields = formDataUsingBoundary(body, QStringLiteral("b"));
  ASSERT_TRUE(fields.has_value());
  // The first part is longer than the minimum length, so it is its Content-Type start that rules
  // it out.
  EXPECT_EQ(fields->keys(), QStringList{QStringLiteral("ok")});
}

TEST(FormDataTest, URLEncodedValuesAreBytes) {
  // Splitting comes before decoding. "b" occurs twice, first as the bytes "AB" and then as "B".
  const QVariantMap f = URLEncodedFormData(QByteArray("a=1&b=%41%42&c&d=x+y&e=%C3%A9&g=\xC3\xA9&h=%4&i=%zz&b=%42"));
  EXPECT_EQ(f.value("a").toByteArray(), QByteArray("1"));
  EXPECT_EQ(f.value("b").toByteArray(), QByteArray("B"));  // a later piece replaces
  EXPECT_FALSE(f.contains("c"));
  EXPECT_EQ(f.value("d").toByteArray(), QByteArray("x+y"));
  // "é", escaped or not, gives its UTF-8 bytes, as urllib.parse.unquote_to_bytes does.
  EXPECT_EQ(f.value("e").toByteArray(), QByteArray("\xC3\xA9"));
  EXPECT_EQ(f.value("g").toByteArray(), QByteArray("\xC3\xA9"));
  // One digit after "%" is too few for an escape, so both characters stay.
  EXPECT_EQ(f.value("h").toByteArray(), QByteArray("%4"));
  EXPECT_EQ(f.value("i").toByteArray(), QByteArray(1, '\0'));  // non-hex digits count as 0
  EXPECT_EQ(stringUsingUTF8Encoding(QByteArray("\xC3\xA9")), QStringLiteral("é"));
  // C3 opens a two-byte UTF-8 sequence that never ends, so the result is null, not a replacement
  // character.
  EXPECT_TRUE(stringUsingUTF8Encoding(QByteArray("\xC3")).isNull());
  // Encoding 5 reads the single byte E9 as "é", which would not decode as UTF-8.
  EXPECT_EQ(stringUsingEncoding(QByteArray("\xE9"), 5), QStringLiteral("é"));
}

}  // namespace
}  // namespace orvix::formats
