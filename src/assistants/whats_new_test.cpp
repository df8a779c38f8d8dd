#include "assistants/whats_new.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "services/defaults.h"

namespace orvix::assistants {
namespace {

class WhatsNewTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& data) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
  }
  QTemporaryDir dir_;
};

constexpr char kXmlPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><array><dict><key>title</key><string>Faster</string><key>extra</key><integer>3</integer></dict></array></plist>)";

TEST_F(WhatsNewTest, ReadsJsonAndPropertyListsByExtension) {
  auto json = whatsNewFeaturesWithContentsOfFile(
      write("WhatsNew.json", R"([{"title":"A","symbolName":"star","other":1},{"description":"B"}])"));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, (QList<WelcomeFeature>{{{"title", "A"}, {"symbolName", "star"}}, {{"description", "B"}}}));

  // A binary property list made by the command-line converter, named .PLIST.
  const QString xml = write("source.plist", kXmlPlist);
  const QString binary = dir_.filePath("WhatsNew.PLIST");
  ASSERT_EQ(QProcess::execute("plistutil", {"-i", xml, "-o", binary, "-f", "bin"}), 0);
  auto fromBinary = whatsNewFeaturesWithContentsOfFile(binary);
  ASSERT_TRUE(fromBinary);
  EXPECT_EQ(*fromBinary, (QList<WelcomeFeature>{{{"title", "Faster"}}}));

  // A property list under a .json name is read as JSON, and fails.
  QFile::copy(binary, dir_.filePath("Binary.json"));
  EXPECT_FALSE(whatsNewFeaturesWithContentsOfFile(dir_.filePath("Binary.json")));
  EXPECT_FALSE(whatsNewFeaturesWithContentsOfFile(write("Xml.json", kXmlPlist)));
}

TEST_F(WhatsNewTest, BrokenFilesGiveNothing) {
  for (const char* json : {"", "[", R"({"title":"A"})", R"([{"title":"A"},"string"])"})
    EXPECT_FALSE(whatsNewFeaturesWithContentsOfFile(write("WhatsNew.json", json))) << json;
  EXPECT_FALSE(whatsNewFeaturesWithContentsOfFile(dir_.filePath("missing.json")));
  EXPECT_FALSE(bundledWhatsNewFeatures(dir_.path()));
}

TEST_F(WhatsNewTest, OfferedOncePerVersionAndNeverOnTheFirstRun) {
  services::Defaults defaults(QStringLiteral("test.whatsnew"), dir_.path());
  int shown = 0;
  auto show = [&shown] { return ++shown > 0; };
  EXPECT_FALSE(whatsNewShowIfNeeded(QString(), defaults, show));
  EXPECT_FALSE(defaults.hasValue(WhatsNewShownVersionKey));
  EXPECT_FALSE(whatsNewShowIfNeeded("1.0", defaults, show));  // first run: recorded, nothing shown
  EXPECT_EQ(defaults.stringForKey(WhatsNewShownVersionKey), u"1.0");
  EXPECT_FALSE(whatsNewShowIfNeeded("1.0", defaults, show));
  EXPECT_TRUE(whatsNewShowIfNeeded("1.1", defaults, show));
  EXPECT_FALSE(whatsNewShowIfNeeded("1.1", defaults, show));
  EXPECT_EQ(shown, 1);
  // No features: nothing shown, but the version is recorded all the same.
  EXPECT_FALSE(whatsNewShowIfNeeded("1.2", defaults, [] { return false; }));
  EXPECT_EQ(defaults.stringForKey(WhatsNewShownVersionKey), u"1.2");
}

// The recorded version is read and forgotten through its own operations;
// after forgetting, the next start is a first run again (recorded, not
// shown), and a stored value that is no string counts as none.
TEST_F(WhatsNewTest, LastShownVersionAndItsReset) {
  services::Defaults defaults(QStringLiteral("test.whatsnew"), dir_.path());
  int shown = 0;
  auto show = [&shown] { return ++shown > 0; };
  EXPECT_TRUE(whatsNewLastShownVersion(defaults).isNull());
  EXPECT_FALSE(whatsNewShowIfNeeded("2.0", defaults, show));
  EXPECT_EQ(whatsNewLastShownVersion(defaults), u"2.0");
  whatsNewResetShownState(defaults);
  EXPECT_FALSE(defaults.hasValue(WhatsNewShownVersionKey));
  EXPECT_TRUE(whatsNewLastShownVersion(defaults).isNull());
  EXPECT_FALSE(whatsNewShowIfNeeded("2.1", defaults, show));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(whatsNewLastShownVersion(defaults), u"2.1");
  defaults.setInteger(3, WhatsNewShownVersionKey);
  EXPECT_TRUE(whatsNewLastShownVersion(defaults).isNull());
  whatsNewResetShownState(defaults);  // nothing there: nothing happens
  whatsNewResetShownState(defaults);
  EXPECT_FALSE(defaults.hasValue(WhatsNewShownVersionKey));
}

TEST(WhatsNewHeightTest, CutsToWholeRows) {
  const double fixed = 300;
  // Few rows: exactly the content.
  EXPECT_EQ(whatsNewWindowHeight({40, 40}, fixed, 720, 900).height, 300 + 40 + 22 + 40);
  // Twenty long rows on a 900-high screen: at most 720, ending with a whole row.
  const QList<int> twenty(20, 60);
  auto cut = whatsNewWindowHeight(twenty, fixed, 720, 900);
  EXPECT_EQ(cut.visibleRows, 5);  // 300 + 5*60 + 4*22 = 688; a sixth row would reach 770
  EXPECT_EQ(cut.height, 688);
  // A low screen: 80 % of 600 = 480.
  cut = whatsNewWindowHeight(twenty, fixed, 720, 600);
  EXPECT_EQ(cut.visibleRows, 2);
  EXPECT_EQ(cut.height, 300 + 60 + 22 + 60);
  // One row taller than the limit: the window takes the limit.
  cut = whatsNewWindowHeight({1000}, fixed, 720, 0);
  EXPECT_EQ(cut.visibleRows, 0);
  EXPECT_EQ(cut.height, 720);
}

}  // namespace
}  // namespace orvix::assistants
