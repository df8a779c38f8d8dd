/*
 * Checks the text forms of property lists from both sides. One test writes a list as OpenStep text
 * and reads it back, also pinning the exact spelling of some entries; a second runs a table of
 * short texts through the OpenStep reader, with the expected value or a refusal for each. The last
 * covers JSON input and then the function that tries the forms in turn, with one input for each
 * form.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QPoint>
#include <QTimeZone>

#include "services/property_list.h"

namespace orvix::services {
namespace {

// What the OpenStep writer gives, the reader takes back: quoting, escapes,
// data, nesting and empty containers.
TEST(OpenStepPropertyList, WrittenTextReadsBackTheSameList) {
  // Each entry takes another path through the writer: unquoted, quoted with escapes, empty, a
  // control character as \U, data longer than one group of four bytes, and containers holding
  // empty ones.
  const QVariantMap list{
      {QStringLiteral("plain"), QStringLiteral("a_b$c+d/e:f.g-h")},
      {QStringLiteral("needs quotes"), QStringLiteral("two words, \"quoted\" \\ tab\tline\nend \u00e9\u4e2d")},
      {QStringLiteral("empty"), QString()},
      {QStringLiteral("control"), QString(QChar(1))},
      {QStringLiteral("data"), QByteArray::fromHex("0fbd7a0011")},
      {QStringLiteral("nested"), QVariantList{QStringLiteral("x"), QVariantList{}, QVariantMap{}}},
  };
  const QByteArray text = openStepPropertyListFromValue(list);
  // The exact spelling is checked as well, because the round trip alone would also pass if the
  // writer quoted every string or grouped the digits differently.
  EXPECT_TRUE(text.contains("plain = a_b$c+d/e:f.g-h;")) << text.toStdString();
  EXPECT_TRUE(text.contains("data = <0fbd7a00 11>;")) << text.toStdString();
  EXPECT_TRUE(text.contains("empty = \"\";")) << text.toStdString();
  const std::optional<QVariant> back = propertyListFromOpenStepData(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toMap(), list);
  // Numbers, Booleans and dates are written as the strings that describe them.
  const QDateTime start(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
  // The signed and the unsigned integer go through separate cases of the writer. Only the date is
  // quoted, as its spaces and no other character here fall outside the unquoted set.
  EXPECT_EQ(openStepPropertyListFromValue(QVariantList{qint64(-3), quint64(7), 2.5, true, start}),
            QByteArray("(\n    -3,\n    7,\n    2.5,\n    1,\n    \"2001-01-01 00:00:00 +0000\"\n)\n"));
  // A point has no case in the writer, and one such member makes the whole result empty.
  EXPECT_TRUE(openStepPropertyListFromValue(QVariantList{QPoint(1, 2)}).isEmpty());
}

// An expected value of nullopt marks a text that must be refused. The strings-file row and the row
// with two words both fail as a single value first and reach the second attempt, where only the
// former has its semicolons.
TEST(OpenStepPropertyList, TheGrammarAndWhatItRefuses) {
  const struct {
    const char* text;
    std::optional<QVariant> expected;
  } cases[] = {
      {"{ a = (1, 2,); // trailing comma and comment\n b = { c = \"d\"; }; }",
       QVariantMap{{"a", QVariantList{"1", "2"}}, {"b", QVariantMap{{"c", "d"}}}}},
      {"/* strings file */ \"k\" = 'v'; same;", QVariantMap{{"k", "v"}, {"same", "same"}}},
      {"\"\\101\\t\\U263a\\\"\"", QVariant(QStringLiteral("A\t\u263a\""))},
      {"< 0f bd >", QVariant(QByteArray::fromHex("0fbd"))},
      {"word", QVariant(QStringLiteral("word"))},
      {"{ a = b }", std::nullopt},       // no ";"
      {"{ a = b;", std::nullopt},        // never closed
      {"<0fb>", std::nullopt},           // half a byte
      {"\"open", std::nullopt},          // string never closed
      {"a = b; /* open", std::nullopt},  // comment never closed
      {"two words", std::nullopt},
      {"", std::nullopt},
      {"(a b)", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<QVariant> read = propertyListFromOpenStepData(QByteArray(c.text));
    // Presence is compared before the values, so a wrongly accepted or refused text is reported
    // without reading an empty optional.
    EXPECT_EQ(read.has_value(), c.expected.has_value()) << c.text;
    if (read && c.expected) {
      EXPECT_EQ(*read, *c.expected) << c.text;
    }
  }
  // Nesting deep enough to exhaust the stack is refused, not followed.
  EXPECT_FALSE(propertyListFromOpenStepData(QByteArray(100000, '(') + QByteArray(100000, ')')));
  // Bytes that are no UTF-8 are no OpenStep text.
  EXPECT_FALSE(propertyListFromOpenStepData(QByteArray("k = \"\xE9\";")));
}

TEST(JSONPropertyList, ObjectsAndArraysButNoNull) {
  const std::optional<QVariant> read = propertyListFromJSONData(R"({"a": [1, 2.5, true, "x"], "b": {}})");
  ASSERT_TRUE(read);
  const QVariantMap map = read->toMap();
  EXPECT_EQ(map.value("a").toList().value(3).toString(), QStringLiteral("x"));
  EXPECT_EQ(map.value("a").toList().value(1).toDouble(), 2.5);
  // The XML shows that true is still a Boolean after the JSON reader and has not become the number
  // 1.
  EXPECT_TRUE(xmlPropertyListFromValue(*read).contains("<true/>"));
  EXPECT_FALSE(propertyListFromJSONData(R"({"a": null})"));
  // Cut off after the colon, so this is a parse error, unlike the null above, which is valid JSON
  // and is refused by the search for nulls.
  EXPECT_FALSE(propertyListFromJSONData(R"({"a": )"));
  // Any form: XML first, then JSON, then OpenStep.
  EXPECT_EQ(propertyListFromDataInAnyForm(R"(["j"])")->toList(), QVariantList{"j"});
  // Parentheses are no JSON, so this text gets through to the OpenStep reader.
  EXPECT_EQ(propertyListFromDataInAnyForm("(o)")->toList(), QVariantList{"o"});
  EXPECT_EQ(propertyListFromDataInAnyForm(xmlPropertyListFromValue(QVariantList{"x"}))->toList(), QVariantList{"x"});
}

}  // namespace
}  // namespace orvix::services
