/*
 * Points HOME at a temporary folder, dumps a string, raw bytes and a dictionary through the
 * desktop function and reads the files back to compare them. Refused values and names are then
 * tried, and the final file count shows that they left nothing behind. The environment is put back
 * at the end.
 */
#include "services/system/desktop_dump.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/plist_value.h"
#include "text/paths.h"

namespace orvix::services {
namespace {

QByteArray contents(const QString& path) {
  // The marker text keeps an unreadable file apart from an empty one, so a failed dump shows
  // plainly in a comparison.
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(DesktopDump, WritesStringsDataAndPropertyListsOnly) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  qunsetenv("XDG_CONFIG_HOME");
  text::resetStandardFolders();
  const QString desktop = home.filePath("Desktop");
  QDir().mkpath(desktop);

  EXPECT_TRUE(dumpToDesktopWithFilename(PlistValue(QStringLiteral("Grüße")), "text.txt"));
  // The literal is split before "e" because a hex escape takes in each hex digit that follows it;
  // "\x9Fe" would be read as a single escape.
  EXPECT_EQ(contents(desktop + "/text.txt"), QByteArray("Gr\xC3\xBC\xC3\x9F" "e"));
  // The explicit length keeps both bytes; without it the text would end at the leading zero.
  EXPECT_TRUE(dumpToDesktopWithFilename(PlistValue(QByteArray("\x00\x01", 2)), "bytes.bin"));
  EXPECT_EQ(contents(desktop + "/bytes.bin"), QByteArray("\x00\x01", 2));
  PlistValue d = PlistValue::dictionary();
  d.insert("k", 1);
  EXPECT_TRUE(dumpToDesktopWithFilename(d, "d.plist"));
  EXPECT_EQ(plistValueFromData(contents(desktop + "/d.plist")), d);
  // Numbers and nothing have no file form; names are plain names.
  EXPECT_FALSE(dumpToDesktopWithFilename(PlistValue(3), "n.txt"));
  EXPECT_FALSE(dumpToDesktopWithFilename(PlistValue(), "null.txt"));
  for (const char* name : {"", ".", "..", "../outside.txt", "sub/x.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dumpToDesktopWithFilename(PlistValue("x"), QString::fromLatin1(name)));
  }
  EXPECT_FALSE(QFile::exists(home.filePath("outside.txt")));
  EXPECT_EQ(QDir(desktop).entryList(QDir::Files).size(), 3);

  qputenv("HOME", oldHome);
  // A variable that was unset before stays unset instead of coming back as an empty one.
  if (!oldConfig.isNull()) qputenv("XDG_CONFIG_HOME", oldConfig);
  text::resetStandardFolders();
}

}  // namespace
}  // namespace orvix::services
