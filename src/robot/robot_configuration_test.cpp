/*
 * Checks how configuration lines become settings and which warnings they print, then how the
 * robot's own setters limit such values. A table of cases sends its lines through the parser,
 * compares the captured standard error and runs a check on the result. The parsed configuration
 * keeps numbers as written; limits apply only once a value reaches the robot, so the two are
 * tested apart. The last test covers the integer and boolean rules on their own.
 */
#include "robot/robot_configuration.h"

#include <gtest/gtest.h>

#include "robot/testing/robot_test_support.h"
#include "text/paths.h"

namespace orvix::robot {
namespace {

using testing::StderrCapture;

struct ConfigCase {
  // Shown by the trace when an expectation fails, so it should tell the case apart from the
  // others.
  const char* name;
  QStringList lines;
  std::function<void(const RobotConfiguration&)> check;
  QString warning;  // standard error, exactly
};

TEST(RobotConfiguration, EdgeCases) {
  const ConfigCase cases[] = {
      {"defaults",
       {},
       [](const RobotConfiguration& c) {
         // The mask cases below start from this value: 3 without the bits of 0x41 is 0x2.
         EXPECT_EQ(c.documentTypes, 3u);
         EXPECT_EQ(c.indexTypes, 0x1FFu);
         EXPECT_TRUE(c.ignoreUmlauts);  // one default with the application's index
         EXPECT_FALSE(c.folderMode());
         EXPECT_TRUE(c.cachedPages);
         EXPECT_TRUE(c.verbose);
       },
       ""},
      {"only folder lines: folder mode",
       {"Folder /tmp/a", "folder   ~/b"},
       [](const RobotConfiguration& c) {
         // The second line has a lower-case key and three spaces before its value, yet counts as a
         // folder line, and its "~" becomes the home directory.
         EXPECT_TRUE(c.folderMode());
         EXPECT_EQ(c.folders, QStringList({"/tmp/a", text::homeDirectory() + "/b"}));
       },
       ""},
      {"IndexWebPages false clears 0x41",
       {"IndexWebPages no"},
       [](const RobotConfiguration& c) { EXPECT_EQ(c.documentTypes, 0x2u); },
       ""},
      {"IndexDocuments false then IndexPDF true",
       {"IndexDocuments 0", "IndexPDF yes"},
       [](const RobotConfiguration& c) { EXPECT_EQ(c.documentTypes, 0x11u); },
       ""},
      {"index fields",
       {"IndexTitle false", "IndexMeta 0"},
       [](const RobotConfiguration& c) { EXPECT_EQ(c.indexTypes, 0x1FFu & ~0x101u); },
       ""},
      {"bad ArchiveData keeps 0",
       {"ArchiveData Sometimes"},
       [](const RobotConfiguration& c) { EXPECT_EQ(c.archiveMode, 0); },
       "Warning: Invalid option: ArchiveData Sometimes\n"},
      {"ArchiveData and CrossLink choices",
       {"ArchiveData never", "CrossLink TOOTHERHOSTS"},
       [](const RobotConfiguration& c) {
         // Choice words match in any letter case, like the keys.
         EXPECT_EQ(c.archiveMode, 2);
         EXPECT_EQ(c.crossLinkMode, 2);
       },
       ""},
      {"shared keys are silent",
       {"Password secret", "EllipsizeTitle 40", "name", "NAME"},
       [](const RobotConfiguration&) {},
       ""},
      {"a key without value",
       {"Folder"},
       [](const RobotConfiguration& c) { EXPECT_FALSE(c.folderMode()); },
       "Warning: Invalid option: Folder\n"},
      {"unknown line", {"Colour blue"}, [](const RobotConfiguration&) {}, "Warning: Invalid option: Colour blue\n"},
      {"FollowLinks does not take FollowLinksOnHost",
       {"FollowLinksOnHost http://a.example/x", "FollowLinks http://b.example/"},
       [](const RobotConfiguration& c) {
         // "FollowLinks" is a prefix of "FollowLinksOnHost", but the white space required after a
         // key keeps the longer one out of mode 0.
         EXPECT_EQ(c.followLinks[0], QStringList({"http://b.example/"}));
         EXPECT_EQ(c.followLinks[1], QStringList({"http://a.example/x"}));
         EXPECT_EQ(c.startHosts, QStringList({"a.example", "b.example"}));
       },
       ""},
      {"FollowLinksAndIgnoreHost",
       {"FollowLinksAndIgnoreHost http://c.example/"},
       [](const RobotConfiguration& c) {
         EXPECT_EQ(c.followLinks[0].size(), 1);
         // This key sends the host to the ignored hosts instead of the start hosts, while the URL
         // still joins mode 0.
         EXPECT_TRUE(c.startHosts.isEmpty());
         EXPECT_EQ(c.ignoreHosts, QStringList({"c.example"}));
       },
       ""},
      {"invalid URL dropped",
       {"Query ht tp://x"},
       [](const RobotConfiguration& c) { EXPECT_TRUE(c.queryLinks.isEmpty()); },
       "Warning: Invalid URL: ht tp://x\n"},
      {"repeatable keys append, single keys keep the last",
       {"IgnoreLink a", "IgnoreLink b", "Match x", "Match y"},
       [](const RobotConfiguration& c) {
         EXPECT_EQ(c.ignoreLinks, QStringList({"a", "b"}));
         EXPECT_EQ(c.matchTerm, "y");
       },
       ""},
      {"integers and booleans",
       {"MaxThreads 100", "MinDuplicates -3", "Levels 2x", "Quiet T", "Verbose 0", "Crawl-Delay 1.5",
        "IgnoreUmlauts no"},
       [](const RobotConfiguration& c) {
         // Not limited here: the robot's setter is what brings 100 down to 64.
         EXPECT_EQ(c.maxThreads, 100);
         EXPECT_EQ(c.minDuplicates, -3);
         // Reading stops at the first character that is no digit, so "2x" gives 2.
         EXPECT_EQ(c.levels, 2);
         EXPECT_TRUE(c.quiet);
         EXPECT_FALSE(c.verbose);
         EXPECT_FLOAT_EQ(c.crawlDelay, 1.5f);
         EXPECT_FALSE(c.ignoreUmlauts);
       },
       ""},
  };
  for (const ConfigCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Must exist before the lines are parsed, since the warnings are written during parsing.
    StderrCapture err;
    const RobotConfiguration c = RobotConfiguration::fromLines(k.lines, QStringLiteral("/tmp"));
    EXPECT_EQ(err.text(), k.warning);
    k.check(c);
  }
}

TEST(RobotConfiguration, SizeLimitsAndThreadsOnTheRobot) {
  testing::RobotFixture f;
  BotVesmor& bot = *f.bot;
  EXPECT_EQ(bot.maxThreads(), 16);
  bot.setMaxThreads(100);
  EXPECT_EQ(bot.maxThreads(), 64);
  bot.setMaxThreads(0);
  EXPECT_EQ(bot.maxThreads(), 1);
  // MaxDownloadSize 10 and MaxIndexSize 20 (KB), applied in that order.
  bot.setMaxDownloadSize(10 * 1024);
  // The index size may not exceed the download size: min(20480, 10240) gives 10240.
  bot.setMaxIndexSize(20 * 1024);
  EXPECT_EQ(bot.maxDownloadSize(), 10240u);
  EXPECT_EQ(bot.maxIndexSize(), 10240u);
  // Lowering the download size below the index size pulls the index size down with it.
  bot.setMaxDownloadSize(5000);
  EXPECT_EQ(bot.maxIndexSize(), 5000u);
  bot.setDocumentTypes(0xFFFFFFFF);
  EXPECT_EQ(bot.documentTypes(), 0x3FFFFFu);
  // A blank term clears the match term rather than storing one that is empty.
  bot.setMatchTerm(QStringLiteral("   "));
  EXPECT_FALSE(bot.matchTerm().has_value());
}

TEST(RobotConfiguration, ValueForms) {
  // Leading spaces and a plus sign are passed over before the deciding character.
  EXPECT_TRUE(configurationBool(" +Yes"));
  EXPECT_TRUE(configurationBool("t"));
  // A leading zero does not decide the value; the 7 after it does.
  EXPECT_TRUE(configurationBool("07"));
  EXPECT_FALSE(configurationBool("on"));
  EXPECT_FALSE(configurationBool("0"));
  EXPECT_FALSE(configurationBool("no"));
  EXPECT_EQ(configurationInteger("  42kb"), 42);
  EXPECT_EQ(configurationInteger("x1"), 0);
  EXPECT_EQ(configurationInteger("-7"), -7);
}

}  // namespace
}  // namespace orvix::robot
