/*
 * Pins the extension tests, the path tests and the lists against fixed values, and the user-added
 * XML extensions in a separate process. The split is needed because the custom list is cached on
 * first use: the main run fills it from an empty configuration, so a child run of the same binary,
 * with its own configuration directory and a marker variable, checks the user setting.
 */
#include "formats/markup_file_types.h"

#include "services/defaults.h"

#include <QTemporaryDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

TEST(MarkupFileTypes, ExtensionTests) {
  QTemporaryDir home;  // no user settings
  // Has to come before the first XML test below, which fills the cached custom list; a user's own
  // setting could otherwise change the results.
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  struct Case {
    const char16_t* extension;
    bool html, mime, xml, plist;
  } cases[] = {
      {u"HTML", true, false, false, false},   {u"Html", true, false, false, false},
      {u"html", true, false, false, false},   {u"htmlx", false, false, false, false},
      {u"php?x=1", true, false, false, false}, {u"xml?x=1", false, false, false, false},
      {u"mht", false, true, false, false},    {u"mhtml", true, true, false, false},
      {u"MHT?a", false, true, false, false},  {u"shtm", true, false, true, false},
      {u"rss", false, false, true, false},    {u"RSS", false, false, true, false},
      {u"xmloutline", false, false, true, false}, {u"Plist", false, false, false, true},
      {u"strivaneset", false, false, false, true}, {u"txt", false, false, false, false},
      {u"", false, false, false, false},
  };
  for (const Case& c : cases) {
    const QStringView e(c.extension);
    EXPECT_EQ(isHTMLExtension(e), c.html) << e.toString().toStdString();
    EXPECT_EQ(isMimeHTMLExtension(e), c.mime) << e.toString().toStdString();
    EXPECT_EQ(isXMLExtension(e), c.xml) << e.toString().toStdString();
    EXPECT_EQ(isPropertyListExtension(e), c.plist) << e.toString().toStdString();
    // MIME HTML does not enter the expected value: mht is expected to be no markup, while mhtml is
    // markup through its HTML flag.
    EXPECT_EQ(isMarkupExtension(e), c.html || c.xml || c.plist) << e.toString().toStdString();
  }
  EXPECT_FALSE(isHTMLExtension(QStringView()));
  EXPECT_FALSE(isXMLExtension(QStringView()));
  EXPECT_TRUE(isMarkupFile(u"/a/b/Settings.plist"_qs));
  EXPECT_TRUE(isHTMLFile(u"/srv/www/index.PHP"_qs));
  EXPECT_TRUE(isMimeHTMLFile(u"page.mht"_qs));
  // The last component is named xml but has no dot, hence no extension.
  EXPECT_FALSE(isXMLFile(u"/a/xml"_qs));
  EXPECT_FALSE(isMarkupFile(QString()));

  EXPECT_EQ(HTMLFileTypes().size(), 36);
  EXPECT_EQ(HTMLFileTypes().indexOf(u"JSP"_qs) + 1, HTMLFileTypes().indexOf(u"jsp"_qs));
  EXPECT_TRUE(XMLFileTypes().contains(u"rss"_qs));
  // The list holds rss in lower case alone, although isXMLExtension accepts RSS, so the two are
  // checked separately.
  EXPECT_FALSE(XMLFileTypes().contains(u"RSS"_qs));
  EXPECT_EQ(MarkupFileTypes().size(), XMLFileTypes().size() + 36 + PropertyListFileTypes().size());
  EXPECT_EQ(MimeHTMLFileTypes(), (QStringList{"mhtml", "MHTML", "mht", "MHT"}));
}

// The user's list is read once per process: the checks run in a fresh run
// of this test program, started by UserAddedXMLExtensions.
TEST(MarkupFileTypesInFreshProcess, ReadsUserAddedXMLExtensions) {
  if (qEnvironmentVariableIsEmpty("ORVIX_FRESH_PROCESS")) GTEST_SKIP() << "runs inside UserAddedXMLExtensions";
  ASSERT_TRUE(services::Defaults::standard().setValue(QVariantList{u"foo"_qs, u"a.b"_qs}, u"AdditionalXMLExtensions"_qs));
  EXPECT_TRUE(isXMLExtension(u"FOO"));
  EXPECT_TRUE(isXMLFile(u"/x/data.Foo"_qs));
  // Of the two stored entries a.b does not come through; foo alone remains.
  EXPECT_EQ(CustomXMLFileTypes(), QStringList{u"foo"_qs});
  const QStringList xml = XMLFileTypes();
  EXPECT_EQ(xml.mid(xml.size() - 2), (QStringList{"foo", "FOO"}));
  // Later changes wait for the next start.
  services::Defaults::standard().setValue(QVariantList{u"bar"_qs}, u"AdditionalXMLExtensions"_qs);
  EXPECT_FALSE(isXMLExtension(u"bar"));
}

TEST(MarkupFileTypes, UserAddedXMLExtensions) {
  QTemporaryDir home;
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"XDG_CONFIG_HOME"_qs, home.path());
  environment.insert(u"ORVIX_FRESH_PROCESS"_qs, u"1"_qs);
  child.setProcessEnvironment(environment);
  child.start(u"/proc/self/exe"_qs, {u"--gtest_filter=MarkupFileTypesInFreshProcess.*"_qs});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray output = child.readAllStandardOutput();
  EXPECT_EQ(child.exitCode(), 0) << output.constData();
  // A skipped test also ends with exit code 0, so the summary line is what shows that the body ran
  // in the child.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

}  // namespace
}  // namespace orvix::formats
