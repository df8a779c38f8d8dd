// The robot object's output and plug-ins: statistics and console lines,
// the log, scanner plug-ins from the installation folder only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/install_layout.h"
#include "robot/bot_vesmor.h"
#include "robot/testing/robot_test_support.h"

namespace orvix::robot {
namespace {

using namespace storage;
using testing::RobotFixture;
using testing::StdoutCapture;

TEST(RobotObject, StatisticsLinesOnConsoleAndLog) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  bot.enableLogNamed(QStringLiteral("x.log"));
  QByteArray good, bad;
  // Only this record gets a type and a date. The other holds just its URL, so the check has one
  // record to keep and one to remove, which gives the "1 files checked, 1 removed" expected below.
  addUnsigned(good, 2, PageKey::TYPE);
  addString(good, QStringLiteral("/d/good"), PageKey::URL);
  addTimeIntervalSinceReferenceDate(good, 1.0, PageKey::DATE);
  addString(bad, QStringLiteral("/d/bad"), PageKey::URL);
  bot.pageStorage()->addData(good, QStringLiteral("/d/good"));
  bot.pageStorage()->addData(bad, QStringLiteral("/d/bad"));
  // The capture starts before the console is enabled, so the progress line is caught too. That
  // line ends in a carriage return and belongs to the console alone: the exact comparison with the
  // log at the end would fail if it were written there.
  StdoutCapture out;
  bot.enableConsole();
  bot.checkStorage();
  bot.disableConsole();
  const QString console = out.text();
  // The elapsed time is part of the expected text, so the check has to finish quickly enough to be
  // printed as 0.0.
  EXPECT_TRUE(console.endsWith("\n1 files checked, 1 removed in 0.0 seconds...\n")) << console.toStdString();
  EXPECT_TRUE(console.contains("Checking: 0 done...\r")) << console.toStdString();
  // The log is read as orvixbot.log, although the name passed in was x.log.
  QFile log(bot.baseDirectory() + "/Logs/orvixbot.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll(), "Checking...\n\n1 files checked, 1 removed in 0.0 seconds...\n");
}

TEST(RobotObject, LogReplacesOnlyAFileOrEmptyFolderNamedLikeIt) {
  RobotFixture f;
  const QString logs = f.bot->baseDirectory() + "/Logs";
  // The subfolder makes the folder orvixbot non-empty, which is what protects it. The plain file
  // of the same name in the second half has to go.
  QDir().mkpath(logs + "/orvixbot/keep");
  f.bot->enableLogNamed(QStringLiteral("x.log"));
  EXPECT_TRUE(QFile::exists(logs + "/orvixbot/keep"));  // a folder with content stays
  EXPECT_TRUE(QFile::exists(logs + "/orvixbot.log"));
  RobotFixture g;
  const QString logs2 = g.bot->baseDirectory() + "/Logs";
  QDir().mkpath(logs2);
  testing::writeFile(logs2 + "/orvixbot", "old");
  g.bot->enableLogNamed(QStringLiteral("x.log"));
  EXPECT_FALSE(QFile::exists(logs2 + "/orvixbot"));
}

TEST(RobotObject, ScannersOnlyFromTheInstallationFolder) {
  QTemporaryDir dir;
  const QString program = dir.path() + "/bin";
  const QString scanners = dir.path() + "/lib/orvixvesmor/Scanners";
  QDir().mkpath(program);
  QDir().mkpath(scanners);
  ASSERT_TRUE(QFile::copy(ORVIX_TEST_SCANNER_PATH, scanners + "/Docs.so"));
  ASSERT_TRUE(QFile::copy(ORVIX_TEST_SCANNER_PATH, scanners + "/Open.so"));
  // Both files are copies of one plug-in and differ only in name and mode. chmod sets the modes
  // exactly, whatever the umask or the mode of the source file.
  chmod(QFile::encodeName(scanners + "/Docs.so").constData(), 0755);
  chmod(QFile::encodeName(scanners + "/Open.so").constData(), 0777);  // writable by anyone: refused
  setVesmorDirectory(dir.path() + "/base", dir.path());
  BotVesmor bot(program);
  EXPECT_EQ(bot.scannersDirectory(), scanners);
  {
    testing::StderrCapture err;
    // "docs.bundle" has to find Docs.so, so neither case nor extension counts in the match. Only
    // the name without a file is warned about.
    bot.loadScannersNamed(QStringList{"docs.bundle", "Missing"});
    EXPECT_EQ(err.text(), "Warning: Scanners not found: Missing\n");
  }
  EXPECT_EQ(bot.loadedScannersMask(), 1u << 7);
  // Unloading clears bit 7, so the zero expected next shows that Open.so added nothing.
  bot.unloadScanners();
  {
    testing::StderrCapture err;
    bot.loadScannersNamed(QStringList{"open"});
    EXPECT_EQ(err.text(), "");  // found, but not loaded
  }
  EXPECT_EQ(bot.loadedScannersMask(), 0u);
  bot.loadScannersNamed(std::nullopt);
  EXPECT_EQ(bot.loadedScannersMask(), 1u << 7);
}

// The scanner folder of a program: lib/orvixvesmor/Scanners of the prefix,
// from the private helper folder (installed) and from bin (the build tree).
TEST(RobotObject, ScannerFolderOfTheInstalledAndTheBuiltRobot) {
  // Two levels are dropped only for orvixvesmor directly under libexec, with or without a trailing
  // slash. Otherwise one is: /opt/orvixvesmor gives /opt/lib/orvixvesmor/Scanners. An empty
  // program folder gives an empty result.
  const struct {
    const char* program;
    const char* scanners;
  } cases[] = {
      {"/usr/libexec/orvixvesmor", "/usr/lib/orvixvesmor/Scanners"},
      {"/opt/o/libexec/orvixvesmor/", "/opt/o/lib/orvixvesmor/Scanners"},
      {"/work/build/bin", "/work/build/lib/orvixvesmor/Scanners"},
      {"/opt/o/libexec/other", "/opt/o/libexec/lib/orvixvesmor/Scanners"},
      {"/opt/orvixvesmor", "/opt/lib/orvixvesmor/Scanners"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(platform::scannerFolderOfProgram(QString::fromUtf8(c.program)), QString::fromUtf8(c.scanners));
  }
}

}  // namespace
}  // namespace orvix::robot
