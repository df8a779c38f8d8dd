// Damaged mbox files and MH folders through the real robot and helper: the
// whole messages are kept, each damage gets its line, and the message cut
// short is read once it is whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "robot/testing/robot_run.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"

namespace orvix::robot {
namespace {

void write(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(mode)) << path.toStdString();
  f.write(data);
}

QMap<QString, QString> titles(const QString& base) {
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
  QMap<QString, QString> out;
  for (const QString& key : pages.existingURLs())
    if (const std::optional<QByteArray> r = pages.dataForURL(key))
      out.insert(key, storage::stringForKey(*r, storage::fourCharCode("TITL")));
  return out;
}

TEST(RobotMailStores, DamagedMboxesKeepTheirWholeMessagesAndTheCutOneComesWhenWhole) {
  QTemporaryDir home;
  const QString mail = home.path() + QStringLiteral("/Mail");  // Claws Mail's MH folders
  write(mail + QStringLiteral("/inbox/1"), "From: a@example.org\nSubject: mh one\n\nfirst\n");
  write(mail + QStringLiteral("/inbox/2"), "From: b@example.org\nSubject: mh two\n\nsecond\n");
  write(mail + QStringLiteral("/inbox/.mh_sequences"), "unseen: 2\n");
  const QString saved = mail + QStringLiteral("/saved/archive");
  const QByteArray whole =
      "From x Mon Jan  1 00:00:00 2024\nMessage-ID: <a@x>\nSubject: quoted\n\n>From the start\n\n"
      "From x Mon Jan  1 00:00:00 2024\nMessage-ID: <b@x>\nSubject: unquoted\n\nWe talked.\n\nFrom what I saw, fine.\n\n"
      "From x Mon Jan  1 00:00:00 2024\r\nMessage-ID: <c@x>\r\nSubject: crlf\r\n\r\nwindows lines\r\n\r\n";
  write(saved, whole + "From x Mon Jan  1 00:00:00 2024\nMessage-ID: <d@x>\nSubject: cut");
  const QString base = home.path() + QStringLiteral("/base");
  QDir().mkpath(base);
  const QString cfg = base + QStringLiteral("/default.plist");
  write(cfg, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>BaseDirectory</key><string>%1/</string>"
                            "<key>Folder</key><array><string>%2</string></array>"
                            "<key>IndexMessages</key><true/></dict></plist>\n")
                 .arg(base, mail)
                 .toUtf8());
  testing::RobotRunOptions options;
  options.home = home.path();
  options.timeoutMs = 120000;
  const testing::RobotRun first = testing::runRobot({QStringLiteral("-cfg=") + cfg, "-query", "-index", "-quiet"}, options);
  ASSERT_EQ(first.status, 0) << first.err.toStdString();
  EXPECT_TRUE(first.err.contains(QStringLiteral("Truncated: %1 (the message at offset %2 ends before it is whole")
                                     .arg(saved)
                                     .arg(whole.size())))
      << first.err.toStdString();
  QMap<QString, QString> records = titles(base);
  EXPECT_EQ(records.value(saved + QStringLiteral("/a@x")), QStringLiteral("quoted"));
  EXPECT_EQ(records.value(saved + QStringLiteral("/b@x")), QStringLiteral("unquoted"));
  EXPECT_EQ(records.value(saved + QStringLiteral("/c@x")), QStringLiteral("crlf"));
  EXPECT_EQ(records.value(mail + QStringLiteral("/inbox/1")), QStringLiteral("mh one"));
  EXPECT_EQ(records.value(mail + QStringLiteral("/inbox/2")), QStringLiteral("mh two"));
  EXPECT_FALSE(records.contains(saved + QStringLiteral("/d@x")));
  EXPECT_FALSE(records.contains(mail + QStringLiteral("/inbox/.mh_sequences")));

  // The cut message is finished: the next run reads it alone, from its
  // offset, and loses nothing.
  write(saved, "\n\nthe rest\n", QIODevice::Append);
  const testing::RobotRun second = testing::runRobot({QStringLiteral("-cfg=") + cfg, "-query", "-index", "-quiet"}, options);
  ASSERT_EQ(second.status, 0) << second.err.toStdString();
  EXPECT_FALSE(second.err.contains(QStringLiteral("Truncated:"))) << second.err.toStdString();
  QFile log(base + QStringLiteral("/Logs/orvixbot.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains(
      QStringLiteral("Messages of %1: 1 read from offset %2 (1 added").arg(saved).arg(whole.size()).toUtf8()));
  records = titles(base);
  EXPECT_EQ(records.value(saved + QStringLiteral("/d@x")), QStringLiteral("cut"));
  for (const char* id : {"/a@x", "/b@x", "/c@x"}) EXPECT_TRUE(records.contains(saved + QLatin1String(id))) << id;

  // The mbox deleted: its messages go with it.
  ASSERT_TRUE(QFile::remove(saved));
  const testing::RobotRun third = testing::runRobot({QStringLiteral("-cfg=") + cfg, "-query", "-index", "-quiet"}, options);
  ASSERT_EQ(third.status, 0) << third.err.toStdString();
  records = titles(base);
  for (const QString& key : records.keys()) EXPECT_FALSE(key.startsWith(saved)) << key.toStdString();
  EXPECT_TRUE(records.contains(mail + QStringLiteral("/inbox/1")));
}

}  // namespace
}  // namespace orvix::robot
