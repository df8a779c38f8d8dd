/*
 * Pins down the JSON tests, both directions of escaping and the wiki link functions, mostly with
 * literal input and output. One test sends text through Python's json module as an independent
 * check, and needs python3 at the path it starts. The link test changes the process-wide scheme
 * and has to restore it before it ends.
 */
#include "text/json_wiki.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace orvix::text {
namespace {

// The explicit length keeps U+0000 inside the string, where a search for the terminator would stop
// early.
QString U(const char16_t* s, qsizetype n) { return QString(reinterpret_cast<const QChar*>(s), n); }

TEST(JSONText, Tests) {
  EXPECT_TRUE(isJSON(QStringLiteral("{}")));
  // White characters are tolerated behind the closing brace but not before the opening one.
  EXPECT_FALSE(isJSON(QStringLiteral(" {}")));
  EXPECT_FALSE(isJSON(QStringLiteral("{")));
  EXPECT_TRUE(isJSON(QStringLiteral("{\"a\":1} \n\r\n")));
  EXPECT_TRUE(isJSONFeed(QStringLiteral("{\"items\":[]}")));
  EXPECT_TRUE(isJSONFeed(QStringLiteral("{\"feed\":{}}")));
  EXPECT_FALSE(isJSONFeed(QStringLiteral("[{\"items\":[]}]")));
  EXPECT_FALSE(isJSONFeed(QStringLiteral("{\"Items\":[]}")));
}

TEST(JSONText, Escapes) {
  EXPECT_EQ(stringByConvertingJSONToCharacters(QStringLiteral("caf\\u00e9 \\\"q\\\" \\v")), QStringLiteral("café \"q\" v"));
  EXPECT_EQ(stringByConvertingJavaScriptToCharacters(QStringLiteral("\\v\\x41\\0")), U(u"\u000BA\0", 3));
  EXPECT_EQ(stringByConvertingJSONToCharacters(QStringLiteral("a\\")), QStringLiteral("a\\"));
  // With no digits at all the value stays 0, so the result holds U+0000 after the "a".
  EXPECT_EQ(stringByConvertingJSONToCharacters(QStringLiteral("a\\u")), U(u"a\0", 2));
  EXPECT_EQ(stringByConvertingJSONToCharacters(QStringLiteral("\\u4")), U(u"\u4000", 1));
  // Each "z" counts as 0 and uses up a digit place: 0, 0, 4, 1 make U+0041.
  EXPECT_EQ(stringByConvertingJSONToCharacters(QStringLiteral("\\uzz41")), QStringLiteral("A"));
  const QString plain = QStringLiteral("plain");
  // Equal data pointers show that the string came back shared, not rebuilt with the same content.
  EXPECT_EQ(stringByConvertingJSONToCharacters(plain).constData(), plain.constData());
  EXPECT_EQ(stringByConvertingCharactersToJSON(plain).constData(), plain.constData());
  EXPECT_EQ(stringByConvertingCharactersToJSON(QStringLiteral("a/b\"\\\n\t")), QStringLiteral("a\\/b\\\"\\\\\\n\\t"));
  EXPECT_EQ(stringByConvertingCharactersToJSON(U(u"\u0001é", 2)), QStringLiteral("\\u0001é"));
  EXPECT_EQ(stringByTrimmingJSONSeparators(QStringLiteral("{};,")), QStringLiteral("{}"));
  EXPECT_EQ(stringByTrimmingJSONSeparators(QStringLiteral(";;;")), QStringLiteral(";"));
  EXPECT_EQ(stringByTrimmingJSONSeparators(QStringLiteral(";")), QStringLiteral(";"));
}

// Every unit up to U+00FF and a few beyond survive our escaping through
// Python's json module, and Python's escaping through our unescaping.
TEST(JSONText, RoundTripsThroughPython) {
  QString all;
  for (char16_t c = 0; c < 0x100; ++c) all += QChar(c);
  all += QStringLiteral("€日本\u2028\U0001F600");
  // The quotes are added here because the function escapes only the inside of a JSON string.
  const QString ours = QStringLiteral("\"") + stringByConvertingCharactersToJSON(all) + u'"';
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import json,sys\n"
                               "s = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                               "sys.stdout.buffer.write(json.dumps([s, json.dumps(s)[1:-1]]).encode('ascii'))")});
  ASSERT_TRUE(python.waitForStarted(60000));
  python.write(ours.toUtf8());
  // The script reads to the end of its input, so without closing the channel it would wait until
  // the timeout below.
  python.closeWriteChannel();
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
  const QJsonArray answer = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  ASSERT_EQ(answer.size(), 2);
  EXPECT_EQ(answer[0].toString(), all);                                            // ours, read by Python
  EXPECT_EQ(stringByConvertingJSONToCharacters(answer[1].toString()), all);        // Python's, read by us
}

TEST(WikiLinks, SchemeAndStrings) {
  EXPECT_EQ(orvixWikiScheme(), QStringLiteral("x-orvix-wiki"));
  EXPECT_EQ(isOrvixWikiStringURL(QStringLiteral("http://x-orvix-wiki://doc/1")), QStringLiteral("x-orvix-wiki://doc/1"));
  EXPECT_EQ(isOrvixWikiStringURL(QStringLiteral("ORVIXwiki_Page")), QStringLiteral("ORVIXwiki_Page"));
  // The string test compares the scheme exactly, while the URL test further down ignores case.
  EXPECT_TRUE(isOrvixWikiStringURL(QStringLiteral("X-ORVIX-WIKI://doc")).isNull());
  EXPECT_TRUE(isOldOrvixWikiStringURL(QStringLiteral("x-orvix-wiki://doc")).isNull());
  EXPECT_TRUE(isOrvixWikiURL(QUrl(QStringLiteral("X-ORVIX-WIKI://doc"))));
  EXPECT_FALSE(isOrvixWikiURL(QUrl(QStringLiteral("doc"))));
  setOrvixWikiScheme(QStringLiteral("my-wiki"));
  EXPECT_TRUE(isOrvixWikiStringURL(QStringLiteral("x-orvix-wiki://doc")).isNull());
  EXPECT_EQ(isOrvixWikiStringURL(QStringLiteral("my-wiki://doc")), QStringLiteral("my-wiki://doc"));
  // Null brings the default back, which the checks below and any later test in this process depend
  // on.
  setOrvixWikiScheme(QString());
  EXPECT_EQ(orvixWikiScheme(), QStringLiteral("x-orvix-wiki"));

  EXPECT_EQ(orvixWikiID(QStringLiteral("x-orvix-wiki://ABC-123/?q=1")), QStringLiteral("ABC-123"));
  EXPECT_EQ(orvixWikiID(QStringLiteral("ORVIXwiki_Page#top")), QStringLiteral("Page"));
  EXPECT_TRUE(orvixWikiID(QStringLiteral("x-orvix-wiki:")).isNull());
  EXPECT_TRUE(orvixWikiID(QStringLiteral("x-orvix-wiki://?q")).isNull());
  EXPECT_TRUE(orvixWikiID(QStringLiteral("plain")).isNull());
  EXPECT_TRUE(orvixWikiID(QString()).isNull());
}

}  // namespace
}  // namespace orvix::text
