/*
 * Checks the data folder's path against a real symbolic link and the stored identifier against its
 * file.
 */
#include "app/support_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "services/defaults.h"

namespace orvix::app {
namespace {

TEST(SupportPaths, TheDataFolderFollowsXdgDataHomeWithLinksResolved) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/real/share");
  QFile::link(dir.path() + "/real/share", dir.path() + "/linked");
  // Put back at the end, because the next test's folder is computed from this variable.
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", (dir.path() + "/linked").toLocal8Bit());
  EXPECT_EQ(applicationSupportPath("ORVIXvesmor Nollet"), dir.path() + "/real/share/ORVIXvesmor Nollet");
  qputenv("XDG_DATA_HOME", "relative/ignored");  // not absolute: the default
  // The home folder is canonicalized here as well, since the function resolves links in the
  // default path too.
  EXPECT_EQ(applicationSupportPath("X"), QDir(QDir::homePath()).canonicalPath() + "/.local/share/X");
  qputenv("XDG_DATA_HOME", saved);
  EXPECT_TRUE(containerApplicationSupportPath("Index").isNull());
  EXPECT_TRUE(applicationSupportPath("Index", "com.example.app").isNull());
}

TEST(SupportPaths, TheDeviceIdentifierIsARandomIdKeptInTheDataFolder) {
  const QString id = uniqueDeviceIdentifier();
  ASSERT_FALSE(id.isEmpty());
  EXPECT_FALSE(QUuid::fromString(id).isNull());
  // The second call returns the value kept by the first; the file read below shows that it was
  // also stored.
  EXPECT_EQ(uniqueDeviceIdentifier(), id);
  QFile stored(applicationSupportFolder() + "/.com.halvenor.vesmor.deviceid");
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  // The file ends with a newline, which the identifier lacks.
  EXPECT_EQ(stored.readAll().trimmed(), id.toLatin1());
}

}  // namespace
}  // namespace orvix::app
