/*
 * Checks the scripting definition writer on suites loaded from a fixture folder, and its type
 * conversion and resource readers on small inputs built in place. The document tests share two
 * suite and terminology pairs, reloaded before each of them, and look at the result as a written
 * file compared with a golden copy, as single lines of the returned string, or as a refusal.
 * Warnings are checked by swapping the log sink, so a capture has to exist before the call whose
 * messages it should hold. The golden test also needs xmllint to be found and started.
 */
#include "ui/scripting/scripting_definition.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/log.h"
#include "services/system/bundles.h"

namespace orvix::ui {
namespace {

using services::PlistArray;
using services::PlistValue;

// Points into the source tree through a build-time macro, so the tests read the fixtures in place
// and a golden rewrite changes the source tree directly.
const QString kFixtures = QStringLiteral(ORVIX_SOURCE_DIR "/src/ui/scripting/testdata");

// A file that cannot be opened reads as empty, so a missing golden file shows up as a text
// difference.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the log sink for its own lifetime and puts the previous one back on destruction.
// Captured lines are not passed on to the old sink. The sink holds a pointer to this object, so it
// must not be copied or moved, and nested captures must end in reverse order.
class LogCapture {
 public:
  LogCapture() { old_ = setLogSink([this](const QByteArray& line) { lines += QString::fromUtf8(line); }); }
  ~LogCapture() { setLogSink(old_); }
  // The pieces are joined as they arrive with nothing added between them, so the tests search for
  // substrings.
  QString lines;

 private:
  LogSink old_;
};

class SdefTest : public ::testing::Test {
 protected:
  // Suite and terminology are pushed together, so equal indexes belong to the same name. The order
  // matters too: "Orvix" has to come first for the class "result" to be an extension in "Extra". A
  // fatal failure here keeps the test body from running, and returns before an empty optional is
  // dereferenced.
  void SetUp() override {
    services::BundleInfo info;
    info.name = QStringLiteral("ORVIXvesmor Nollet");
    services::setMainBundle(info);
    for (const char* name : {"Orvix", "Extra"}) {
      auto suite = scriptSuiteNamed(kFixtures, QString::fromLatin1(name));
      auto term = scriptTerminologyNamed(kFixtures, QString::fromLatin1(name));
      ASSERT_TRUE(suite && term) << name;
      suites_.push_back(*suite);
      terms_.push_back(*term);
    }
  }
  PlistArray suites_, terms_;
  QTemporaryDir dir_;
};

TEST_F(SdefTest, GoldenDocumentIsWellFormed) {
  LogCapture log;
  const QString path = dir_.filePath(QStringLiteral("Orvix.sdef"));
  ASSERT_TRUE(writeSDEFToFile(path, suites_, terms_, true));
  // ORVIX_WRITE_GOLDEN=1 rewrites the golden file (review the difference).
  if (qEnvironmentVariableIsSet("ORVIX_WRITE_GOLDEN")) {
    // QFile::copy does not overwrite an existing file, so the old golden file has to go first. In
    // this mode the comparison below reads a fresh copy of the same output.
    QFile::remove(kFixtures + QStringLiteral("/Orvix.sdef"));
    ASSERT_TRUE(QFile::copy(path, kFixtures + QStringLiteral("/Orvix.sdef")));
  }
  EXPECT_EQ(QString::fromUtf8(contents(path)), QString::fromUtf8(contents(kFixtures + QStringLiteral("/Orvix.sdef"))));
  QProcess xmllint;
  xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
  // Returns false when xmllint cannot be started or runs longer than 60 seconds, so the tool is
  // required here. It checks that the XML is well formed, not that it follows a schema.
  ASSERT_TRUE(xmllint.waitForFinished(60000));
  EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().toStdString();
  // Every unknown piece is reported, and the document is still written.
  for (const char* warning : {"WARNING: Unknown script suite type Banana", "WARNING: Unknown script suite supported command dance",
                              "WARNING: Script suite value type not converted: Other"})
    EXPECT_TRUE(log.lines.contains(QString::fromLatin1(warning))) << warning;
  // Guards against over-reporting: "Binary" has a conversion, to "raw data", as the type table
  // further down shows.
  EXPECT_FALSE(log.lines.contains(u"value type not converted: Binary"));
}

TEST_F(SdefTest, TheLinesTheRulesCallFor) {
  const QString document = sdefDocument(suites_, terms_);
  const QStringList lines = document.split(u'\n');
  // Returns the lines from the first exact match of the opening line through its closing tag. The
  // closing tag is found by indentation: an opening with two tabs ends at the first later line
  // that starts with two tabs and a closing tag, and nested elements do not match because they
  // have more tabs. An absent opening line records a failure and gives an empty list.
  auto block = [&](const QString& opening) {
    const qsizetype from = lines.indexOf(opening);
    EXPECT_GE(from, 0) << opening.toStdString();
    QStringList result;
    for (qsizetype i = from; i >= 0 && i < lines.size(); ++i) {
      result.append(lines[i]);
      if (i > from && lines[i].startsWith(opening.left(opening.indexOf(u'<') + 1) + u'/')) break;
    }
    return result;
  };
  // A plain script command class has no cocoa class line.
  const QStringList reindex =
      block(u"\t\t<command name=\"reindex\" code=\"ORVXrind\" description=\"Rebuilds the index\">"_qs);
  // Two lines means the opening and closing tags with nothing between them.
  EXPECT_EQ(reindex.size(), 2);
  // "the file or a list of files": the type, then the type as a list.
  const QStringList file = block(
      u"\t\t\t<parameter name=\"file\" code=\"file\" description=\"the file or a list of files\" optional=\"yes\">"_qs);
  // The list compares whole lines, so the plain type and the list type each need a line of their
  // own.
  EXPECT_TRUE(file.contains(u"\t\t\t\t<type type=\"text\"/>"_qs));
  EXPECT_TRUE(file.contains(u"\t\t\t\t<type type=\"text\" list=\"yes\"/>"_qs));
  // NSArray<NSString>: one line, text as a list.
  const QStringList tags =
      block(u"\t\t\t<parameter name=\"tags\" code=\"tags\" description=\"the tags\" optional=\"no\">"_qs);
  // The filter keeps every type line, so equality also rules out a second one.
  EXPECT_EQ(tags.filter(u"<type "_qs), QStringList{u"\t\t\t\t<type type=\"text\" list=\"yes\"/>"_qs});
  // Missing values: not for "name", but for "comment"; never for a boolean.
  const QStringList name =
      block(u"\t\t\t<property name=\"name\" code=\"pnam\" description=\"Its name\" access=\"r\">"_qs);
  // Joined first because the list would match only a whole line, while this looks for the words
  // anywhere.
  EXPECT_FALSE(name.join(u'\n').contains(u"missing value"));
  const QStringList comment = block(u"\t\t\t<property name=\"comment\" code=\"comt\" description=\"A comment\">"_qs);
  EXPECT_TRUE(comment.contains(u"\t\t\t\t<type type=\"missing value\"/>"_qs));
  const QStringList visible =
      block(u"\t\t\t<property name=\"visible\" code=\"pvis\" description=\"Obsolete flag\" hidden=\"yes\">"_qs);
  EXPECT_TRUE(visible.contains(u"\t\t\t\t<type type=\"boolean\"/>"_qs));
  EXPECT_FALSE(visible.join(u'\n').contains(u"missing value"));
  // NSNumber<Double> is written as Double.
  EXPECT_TRUE(block(u"\t\t\t<property name=\"ratio\" code=\"rati\" description=\"A ratio\">"_qs)
                  .contains(u"\t\t\t\t<type type=\"Double\"/>"_qs));
  // A class already written (here "application" by its own superclass, and
  // "result" by the first suite) becomes a class extension.
  EXPECT_TRUE(lines.contains(u"\t\t<class-extension extends=\"application\" description=\"The application\">"_qs));
  EXPECT_TRUE(lines.contains(u"\t\t<class-extension extends=\"result\" description=\"More on results\">"_qs));
  EXPECT_TRUE(lines.contains(
      u"\t<suite name=\"Orvix Suite &amp; &lt;Co&gt;\" code=\"ORVX\" description=\"Classes and commands for Orvix Suite &amp; &lt;Co&gt;\">"_qs));
}

TEST_F(SdefTest, RefusedInputWritesNothing) {
  const QString path = dir_.filePath(QStringLiteral("x.sdef"));
  // Three terminologies against two suites give the length mismatch.
  PlistArray three = terms_;
  three.push_back(terms_.front());
  EXPECT_FALSE(writeSDEFToFile(path, suites_, three, false));
  EXPECT_FALSE(writeSDEFToFile(path, {}, {}, false));
  EXPECT_FALSE(writeSDEFToFile(QString(), suites_, terms_, false));
  EXPECT_FALSE(QFile::exists(path));
  // Input and path are both acceptable here, so the failure comes from the folder, which does not
  // exist.
  EXPECT_FALSE(writeSDEFToFile(dir_.filePath(QStringLiteral("missing/x.sdef")), suites_, terms_, true));
}

TEST(SdefTypeTest, Conversions) {
  PlistValue suiteClasses = PlistValue::dictionary();
  // The suite entry is empty, so the expected name "result" can only come from the terminology
  // entry.
  suiteClasses.insert(QStringLiteral("OrvixResult"), PlistValue::dictionary());
  PlistValue termClasses = PlistValue::dictionary();
  PlistValue result = PlistValue::dictionary();
  result.insert(QStringLiteral("Name"), QStringLiteral("result"));
  termClasses.insert(QStringLiteral("OrvixResult"), result);
  // Each row gives a type, the expected name, the list flag and the one name expected in the used
  // set, null for an empty set. Near pairs mark the limits: "orvixresult" finds its class despite
  // the case, but "properties" is not "Properties"; "NSArray" alone is the type "list" with the
  // flag off, while an element type turns the flag on.
  const struct {
    const char* type;
    const char* name;  // null: none
    bool list;
    const char* used;
  } cases[] = {
      {"", nullptr, false, nullptr},
      {"orvixresult", "result", false, nullptr},
      {"NSArray<OrvixResult>", "result", true, nullptr},
      {"NSArray", "list", false, nullptr},
      {"NSArray< NSString >", "text", true, nullptr},
      {"NSDictionary<NSDate>", "date", false, nullptr},
      {"nsnumber<bool>", "boolean", false, nullptr},
      {"Float", "real", false, nullptr},
      {"NSNumber<Int>", "integer", false, nullptr},
      {"NSNumber<Double>", "Double", false, nullptr},
      {"NSNumber", "number", false, nullptr},
      {"NSDictionary", "dictionary", false, "dictionary"},
      {"Properties", "PDF properties", false, "PDF properties"},
      {"properties", nullptr, false, nullptr},
      {"ReadingList", "reading list item", false, "reading list item"},
      {"NSObject", "specifier", false, nullptr},
      {"NSData<Binary>", "raw data", false, "raw data"},
      {"NSData", "data", false, nullptr},
      {"AppKit.NSColor", "RGB color", false, "RGB color"},
      {"MyNSTextStorage", "rich text", false, nullptr},
      {"Orvix.VXRecord", "record", false, nullptr},
      {"Orvix.VXDatabase", "database", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    QSet<QString> used;
    // Starts as true so that rows expecting false prove the flag is written, even when no name is
    // found.
    bool list = true;
    const QString name = sdefType(suiteClasses, termClasses, QString::fromLatin1(c.type), &used, &list);
    EXPECT_EQ(name, c.name ? QString::fromLatin1(c.name) : QString());
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(used, c.used ? QSet<QString>{QString::fromLatin1(c.used)} : QSet<QString>());
  }
}

TEST(ResourceReadersTest, StringsTablesMergeFirstValueWins) {
  QTemporaryDir dir;
  // The file is flushed and closed when the lambda returns, before any reader opens it. A failed
  // assertion leaves only the lambda, not the test.
  auto write = [&](const char* name, const QByteArray& text) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write("A.strings", "\"one\" = \"1\";\n\"two\" = \"2\";\n");
  write("B.strings", "\"two\" = \"zwei\";\n\"three\" = \"3\";\n");
  write("Bad.scriptSuite", "not a property list");
  LogCapture log;
  // The absent first table is skipped without ending the merge. Only "two" is in both others, and
  // A precedes B, so "2" stays and "zwei" is logged.
  const auto merged = stringsResourcesNamed(dir.path(), {QStringLiteral("Missing"), QStringLiteral("A"),
                                                         QStringLiteral("B")});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->value(QStringLiteral("two")).toString(), u"2");
  EXPECT_EQ(merged->value(QStringLiteral("three")).toString(), u"3");
  EXPECT_TRUE(log.lines.contains(u"Different values for key two: 2!=zwei"));
  EXPECT_FALSE(stringsResourcesNamed(dir.path(), {QStringLiteral("Missing")}));
  EXPECT_FALSE(stringsResourcesNamed(dir.path(), {}));
  // This file exists but holds no dictionary, unlike the null name below, which gives no file to
  // look for.
  EXPECT_FALSE(scriptSuiteNamed(dir.path(), QStringLiteral("Bad")));
  EXPECT_FALSE(scriptSuiteNamed(dir.path(), QString()));
}

}  // namespace
}  // namespace orvix::ui
