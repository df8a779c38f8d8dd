#include "app/support_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "platform/testing/child_process_for_tests.h"
#include "services/defaults.h"

namespace orvix::app {
namespace {

TEST(SupportPaths, TheDataFolderFollowsXdgDataHomeWithLinksResolved) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/real/share");
  QFile::link(dir.path() + "/real/share", dir.path() + "/linked");
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", (dir.path() + "/linked").toLocal8Bit());
  EXPECT_EQ(applicationSupportPath("ORVIXvesmor Nollet"), dir.path() + "/real/share/ORVIXvesmor Nollet");
  qputenv("XDG_DATA_HOME", "relative/ignored");  // not absolute: the default
  EXPECT_EQ(applicationSupportPath("X"), QDir(QDir::homePath()).canonicalPath() + "/.local/share/X");
  qputenv("XDG_DATA_HOME", saved);
  EXPECT_TRUE(containerApplicationSupportPath("Index").isNull());
  EXPECT_TRUE(applicationSupportPath("Index", "com.example.app").isNull());
}

// Standard error is replaced for the whole process: each case runs in a
// child process.
TEST(SupportPaths, TheConsoleLogIsCutWhenTooLargeOrWrittenByAnotherVersion) {
  QTemporaryDir dir;
  const QString log = dir.path() + "/Logs/Console.log";
  // A fresh log gets the header and the line.
  EXPECT_EQ(inChild([&] {
              if (!redirectStandardErrorToFile(log)) return 1;
              fputs("first line\n", stderr);
              return 0;
            }),
            0);
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray first = f.readAll();
  f.close();
  EXPECT_TRUE(first.startsWith("ORVIXvesmor Nollet 0.1.0 on ")) << first.constData();
  EXPECT_TRUE(first.endsWith("first line\n"));

  // The same version appends without a header.
  EXPECT_EQ(inChild([&] { return redirectStandardErrorToFile(log) && fputs("second line\n", stderr) >= 0 ? 0 : 1; }),
            0);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), first + "second line\n");
  f.close();

  // Above 64 MiB the log starts again.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.resize(64ll * 1024 * 1024 + 1);
  f.close();
  EXPECT_EQ(inChild([&] { return redirectStandardErrorToFile(log) && fputs("after\n", stderr) >= 0 ? 0 : 1; }), 0);
  EXPECT_LT(QFileInfo(log).size(), 4096);
  // So does a log of another version.
  services::Defaults::standard().setString("0.0.9", "StandardErrorVersion");
  EXPECT_EQ(inChild([&] { return redirectStandardErrorToFile(log) && fputs("new version\n", stderr) >= 0 ? 0 : 1; }),
            0);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray again = f.readAll();
  EXPECT_TRUE(again.startsWith("ORVIXvesmor Nollet 0.1.0 on "));
  EXPECT_TRUE(again.endsWith("new version\n"));
  EXPECT_FALSE(again.contains("after"));
  EXPECT_FALSE(redirectStandardErrorToFile(QString()));
}

TEST(SupportPaths, TheDeviceIdentifierIsARandomIdKeptInTheDataFolder) {
  const QString id = uniqueDeviceIdentifier();
  ASSERT_FALSE(id.isEmpty());
  EXPECT_FALSE(QUuid::fromString(id).isNull());
  EXPECT_EQ(uniqueDeviceIdentifier(), id);
  QFile stored(applicationSupportFolder() + "/.com.halvenor.vesmor.deviceid");
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll().trimmed(), id.toLatin1());
}

}  // namespace
}  // namespace orvix::app
