/*
 * Checks the defaults store against real property-list files, from typed readings and fallbacks to
 * damaged files and concurrent writers. The fixture gives each test its own temporary folder and
 * store, so keys do not carry over between tests, and its two file helpers go around the store to
 * read or replace the bytes on disk. The test of the standard store and the hook is different: it
 * changes the environment and the process-wide reader. The last test covers number formatting and
 * needs no store.
 */
#include "services/defaults.h"

#include "services/defaults_hook.h"
#include "services/number_formatting.h"

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

namespace orvix::services {
namespace {

class DefaultsTest : public ::testing::Test {
 protected:
  // Members initialise in this order and the store's initialiser uses folder and domain, so both
  // must stay above it. Destruction runs backwards: the store goes before its folder is deleted.
  QTemporaryDir folder;
  QString domain = QStringLiteral("org.example.test");
  Defaults defaults{domain, folder.path()};

  // A missing file and an empty one both give an empty array.
  QByteArray fileBytes() const {
    QFile f(defaults.path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The ASSERT needs a void function, and its failure leaves only this helper, not the calling
  // test. The bytes are flushed when f closes on return.
  void writeFile(const QByteArray& bytes) const {
    QFile f(defaults.path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
};

TEST_F(DefaultsTest, FallbackOnlyWhenAbsent) {
  EXPECT_FALSE(defaults.hasValue(u"Flag"_qs));
  EXPECT_TRUE(defaults.boolForKey(u"Flag"_qs, true));
  ASSERT_TRUE(defaults.setBool(false, u"Flag"_qs));
  EXPECT_TRUE(defaults.hasValue(u"Flag"_qs));
  EXPECT_FALSE(defaults.boolForKey(u"Flag"_qs, true));  // a stored NO is NO

  EXPECT_EQ(defaults.integerForKey(u"Count"_qs, -2), -2);
  // Zero is also what an absent key reads as without a fallback; asking with -2 tells the two
  // apart.
  defaults.setInteger(0, u"Count"_qs);
  EXPECT_EQ(defaults.integerForKey(u"Count"_qs, -2), 0);

  defaults.setDouble(std::nan(""), u"Ratio"_qs);
  EXPECT_TRUE(defaults.hasValue(u"Ratio"_qs));
  EXPECT_EQ(defaults.floatForKey(u"Ratio"_qs, 0.75f), 0.75f);  // NaN gives the fallback
  EXPECT_EQ(defaults.doubleForKey(u"Ratio"_qs, 0.5), 0.5);
  // 0.25 and 0.75 are exact in binary, so plain equality holds even after narrowing from double to
  // float.
  defaults.setDouble(0.25, u"Ratio"_qs);
  EXPECT_EQ(defaults.floatForKey(u"Ratio"_qs, 0.75f), 0.25f);

  // A date has no number reading: doubleForKey falls back, floatForKey reads 0.
  defaults.setValue(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), u"When"_qs);
  EXPECT_EQ(defaults.doubleForKey(u"When"_qs, 9.0), 9.0);
  EXPECT_EQ(defaults.floatForKey(u"When"_qs, 9.0f), 0.0f);
  EXPECT_EQ(defaults.dateForKey(u"When"_qs), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  // The leading blank is skipped and reading stops at the k, giving 12.5; the integer reading
  // drops the fraction. A 9 would mean the fallback was taken.
  defaults.setString(u" 12.5kg"_qs, u"Weight"_qs);
  EXPECT_EQ(defaults.doubleForKey(u"Weight"_qs, 9.0), 12.5);
  EXPECT_EQ(defaults.integerForKey(u"Weight"_qs, 9), 12);

  EXPECT_EQ(defaults.stringForKey(u"Name"_qs, u"fallback"_qs), u"fallback"_qs);
  EXPECT_EQ(defaults.objectForKey(u"Name"_qs, QVariant(7)), QVariant(7));
  defaults.setString(QString(), u"Weight"_qs);  // nil removes
  EXPECT_FALSE(defaults.hasValue(u"Weight"_qs));
}

TEST_F(DefaultsTest, TypedReadingsOfStoredValues) {
  // The boolean and number readings of a string are independent: "YES" is true yet has no leading
  // number, so it reads as 0. In "-0042" the sign and zeros are passed over to reach the 4, which
  // makes it true, and the text comes back as stored.
  struct Case {
    QVariant value;
    bool asBool;
    int64_t asInteger;
    QString asString;  // null for nil
  } cases[] = {
      {QVariant(true), true, 1, u"1"_qs},
      {QVariant(qint64(-3)), true, -3, u"-3"_qs},
      {QVariant(2.75), true, 2, u"2.75"_qs},
      {QVariant(u"YES"_qs), true, 0, u"YES"_qs},
      {QVariant(u"  true"_qs), true, 0, u"  true"_qs},
      {QVariant(u"no"_qs), false, 0, u"no"_qs},
      {QVariant(u"-0042"_qs), true, -42, u"-0042"_qs},
      {QVariant(u"0"_qs), false, 0, u"0"_qs},
      {QVariant(QVariantList{1, 2}), false, 0, QString()},
      {QVariant(QByteArray("x")), false, 0, QString()},
  };
  for (const Case& c : cases) {
    // All rows share one key, so each write also replaces a value of another type.
    ASSERT_TRUE(defaults.setValue(c.value, u"K"_qs));
    EXPECT_EQ(defaults.boolForKey(u"K"_qs), c.asBool) << qPrintable(c.value.toString());
    EXPECT_EQ(defaults.integerForKey(u"K"_qs), c.asInteger) << qPrintable(c.value.toString());
    EXPECT_EQ(defaults.stringForKey(u"K"_qs), c.asString) << qPrintable(c.value.toString());
    // QString compares a null string equal to an empty one, so the line above cannot tell nil from
    // "".
    EXPECT_EQ(defaults.stringForKey(u"K"_qs).isNull(), c.asString.isNull());
  }
  EXPECT_FALSE(defaults.boolForKey(u"Absent"_qs));
  EXPECT_TRUE(defaults.stringForKey(u"Absent"_qs).isNull());
}

TEST_F(DefaultsTest, NestedValuesSurviveAndPlistutilReadsTheFile) {
  // The explicit length 2 keeps the blob whole; as a plain C string it would end at its first
  // byte, which is zero.
  const QVariantMap nested{{u"Folder"_qs, QVariantList{u"/a"_qs, u"/b"_qs}},
                           {u"Options"_qs, QVariantMap{{u"Depth"_qs, qint64(3)}, {u"On"_qs, true}}},
                           {u"Blob"_qs, QByteArray("\x00\x01", 2)}};
  ASSERT_TRUE(defaults.setValue(nested, u"cfg"_qs));
  // A second store starts with nothing cached, so what it returns must have come from the file.
  Defaults again(domain, folder.path());
  EXPECT_EQ(again.dictionaryForKey(u"cfg"_qs), nested);
  EXPECT_EQ(again.arrayForKey(u"cfg"_qs), QVariantList());
  EXPECT_EQ(again.dictionaryRepresentation().keys(), QStringList{u"cfg"_qs});

  QProcess plistutil;
  plistutil.start(u"plistutil"_qs, {u"-i"_qs, defaults.path(), u"-f"_qs, u"xml"_qs});
  // False also when plistutil cannot be started, so the test needs that tool installed.
  ASSERT_TRUE(plistutil.waitForFinished(60000));
  EXPECT_EQ(plistutil.exitCode(), 0);
  const QByteArray xml = plistutil.readAllStandardOutput();
  EXPECT_TRUE(xml.contains("<key>Depth</key>")) << xml.constData();
  EXPECT_TRUE(xml.contains("<string>/b</string>"));
  // The mask keeps just the group and other read bits; an empty result means neither may read the
  // settings.
  EXPECT_EQ(QFile(defaults.path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

TEST_F(DefaultsTest, OneShotFlags) {
  EXPECT_TRUE(defaults.shouldInstallItemForKey(u"InstallHelper"_qs));
  // The first call stored NO; the third shows that answering false does not arm the flag again.
  EXPECT_FALSE(defaults.shouldInstallItemForKey(u"InstallHelper"_qs));
  EXPECT_FALSE(defaults.shouldInstallItemForKey(u"InstallHelper"_qs));
  defaults.setShouldInstallItem(true, u"InstallHelper"_qs);
  EXPECT_TRUE(defaults.shouldInstallItemForKey(u"InstallHelper"_qs));
  EXPECT_FALSE(defaults.shouldInstallItemForKey(u"InstallHelper"_qs));
}

// Child processes write through their own store objects; the parent's store
// sees every key, and no process loses another's keys.
TEST_F(DefaultsTest, ProcessesShareTheDomainWithoutLosingKeys) {
  defaults.setInteger(1, u"Before"_qs);
  // This read fills the parent's cache before the forks, so the later reads must notice that the
  // file was replaced.
  EXPECT_EQ(defaults.integerForKey(u"Before"_qs), 1);
  // 3 children with 20 distinct keys each, plus Before, make the 61 keys expected at the end.
  constexpr int kChildren = 3, kKeys = 20;
  pid_t children[kChildren];
  for (int c = 0; c < kChildren; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      Defaults mine(domain, folder.path());
      bool ok = true;
      // With &= the loop goes on after a failed write, and the failure still reaches the exit
      // status.
      for (int k = 0; k < kKeys; ++k) ok &= mine.setInteger(k, QStringLiteral("Child%1Key%2").arg(c).arg(k));
      // Returning from the test instead would run the fixture's teardown in the child, deleting
      // the folder the parent still uses, and then carry on with the test program.
      _exit(ok ? 0 : 1);
    }
  }
  // Waiting starts after the last fork, so that the children can write at the same time.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // No synchronize needed: the replaced file is noticed on the next read.
  EXPECT_EQ(defaults.dictionaryRepresentation().size(), 1 + kChildren * kKeys);
  EXPECT_EQ(defaults.integerForKey(u"Child2Key19"_qs, -1), 19);
  EXPECT_EQ(defaults.integerForKey(u"Before"_qs), 1);
}

TEST_F(DefaultsTest, DamagedFileReadsAsAbsentAndIsKeptAside) {
  // Cut off inside a tag. The key Lost is still legible, but nothing may be salvaged from a file
  // that does not parse.
  const QByteArray damaged = "<?xml version=\"1.0\"?><plist><dict><key>Lost</key><integ";
  writeFile(damaged);
  EXPECT_FALSE(defaults.hasValue(u"Lost"_qs));
  EXPECT_TRUE(defaults.boolForKey(u"Lost"_qs, true));
  EXPECT_EQ(fileBytes(), damaged);  // reading never changes it

  ASSERT_TRUE(defaults.setBool(true, u"New"_qs));
  QFile aside(defaults.path() + u".damaged"_qs);
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), damaged);
  EXPECT_TRUE(defaults.boolForKey(u"New"_qs));

  // A second damage goes beside the first one.
  writeFile("not a property list");
  EXPECT_FALSE(defaults.hasValue(u"New"_qs));
  // The write, not the read before it, moves the file aside; ".damaged" is already taken, so the
  // name gets "-2".
  ASSERT_TRUE(defaults.setBool(true, u"Newer"_qs));
  EXPECT_TRUE(QFile::exists(defaults.path() + u".damaged-2"_qs));
  // A property list whose root is no dictionary counts as damaged too.
  writeFile("<plist><array><string>x</string></array></plist>");
  EXPECT_TRUE(defaults.dictionaryRepresentation().isEmpty());
}

TEST_F(DefaultsTest, UnwritableValuesAndFoldersFailLoudly) {
  // QPoint has no property-list form; the refused write must not leave the key behind either.
  EXPECT_FALSE(defaults.setValue(QVariant::fromValue(QPoint(1, 2)), u"Point"_qs));
  EXPECT_FALSE(defaults.hasValue(u"Point"_qs));
  // Folders cannot be created under /proc, even by root, whom permission bits would not stop.
  Defaults nowhere(domain, u"/proc/orvix-no-such/folder"_qs);
  EXPECT_FALSE(nowhere.setBool(true, u"x"_qs));
  EXPECT_FALSE(nowhere.hasValue(u"x"_qs));
}

TEST_F(DefaultsTest, StandardStoreAndHook) {
  // Must come before the first use of standard() in this process, because the shared store takes
  // its folder from the environment once.
  qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
  EXPECT_EQ(Defaults::defaultsFolder(), folder.path() + u"/orvixvesmor"_qs);
  EXPECT_EQ(Defaults::standard().path(), folder.path() + u"/orvixvesmor/com.halvenor.vesmor.plist"_qs);
  Defaults::standard().setBool(true, u"DisableStrictFilenames"_qs);
  EXPECT_FALSE(boolDefault(u"DisableStrictFilenames"_qs));  // nothing installed yet
  installStandardDefaultsReader();
  EXPECT_TRUE(boolDefault(u"DisableStrictFilenames"_qs));
  // The reader is installed but finds no value, so the caller's fallback must still get through.
  EXPECT_TRUE(boolDefault(u"Absent"_qs, true));
  // The reader is process-wide; removing it keeps this store's settings out of later tests.
  setBoolDefaultReader({});
}

TEST(NumberFormatting, SizesTimesAndNumbers) {
  // Units step by 1000 and the unit is picked before rounding: 999999 is 999.999 KB, shown as
  // 1,000 KB and not 1 MB. TB is the largest unit shown here, so larger sizes get grouped digits.
  struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 bytes"},        {999, "999 bytes"},     {1000, "1 KB"},         {1500, "1.5 KB"},
               {999999, "1,000 KB"},  {1000000, "1 MB"},      {2345678901, "2.3 GB"}, {1000000000000, "1 TB"},
               {1234567000000000, "1,234.6 TB"}};
  for (const auto& s : sizes) EXPECT_EQ(stringForSize(s.bytes), QString::fromUtf8(s.text)) << s.bytes;
  // Rounding comes before the split: 3599.6 becomes 3600 and gains an hours field, while 3599.4
  // stays at 59:59.
  EXPECT_EQ(stringForTime(3599.6), u"01:00:00"_qs);
  EXPECT_EQ(stringForTime(3599.4), u"59:59"_qs);
  EXPECT_EQ(stringForTime(65), u"01:05"_qs);
  // 90061 is 25 * 3600 + 61: hours run past 24 and do not turn into days.
  EXPECT_EQ(stringForTime(90061), u"25:01:01"_qs);
  EXPECT_EQ(stringForTime(std::nan("")), u"00:00"_qs);
  EXPECT_EQ(stringForInteger(1234567), u"1,234,567"_qs);
  EXPECT_EQ(stringForInteger(-42), u"-42"_qs);
  // At most two decimals are kept, and a whole number shows none.
  EXPECT_EQ(stringForFloat(1234.567f), u"1,234.57"_qs);
  EXPECT_EQ(stringForFloat(2.0f), u"2"_qs);
  EXPECT_EQ(NumberFormatter(0, false).stringForInteger(1234567), u"1234567"_qs);
}

}  // namespace
}  // namespace orvix::services
