// Mail stores through the real robot and helper. Damaged mbox files and MH
// folders: the whole messages are kept, each damage gets its line, and the
// message cut short is read once it is whole. A Thunderbird profile inside a
// home folder, changed as Thunderbird changes it (new mail appended, a
// message deleted or moved by its status line rewritten in place, a
// compaction), runs stopped while they read, and an mbox rewritten while it
// is read: after each, the index answers as a whole build of the store does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "robot/testing/robot_run.h"
#include "services/contracts/robot_contract.h"
#include "storage/keyed_data.h"
#include "storage/testing/index_test_support.h"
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

// A message of a Thunderbird mbox with its own subject, sender and body
// word (from `tag`); no Message-ID when `id` is empty.
QByteArray tbMessage(const QString& tag, const QByteArray& id, const char* status = "0001", int bodyLines = 3) {
  const QByteArray t = tag.toUtf8();
  QByteArray m = "From - Mon Jan  1 10:00:00 2024\nX-Mozilla-Status: " + QByteArray(status) +
                 "\nX-Mozilla-Status2: 00000000\n";
  if (!id.isEmpty()) m += "Message-ID: <" + id + ">\n";
  m += "From: Snd" + t + " <snd" + t + "@example.org>\nTo: reader@example.org\nSubject: Subj" + t +
       " report\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nThe word body" + t + " is in this one.\n";
  for (int i = 0; i < bodyLines; ++i) m += "Line " + QByteArray::number(i) + " of filler text for the message.\n";
  return m + "\n";
}

// Messages tagged prefix+from … prefix+(to−1); every 7th without an ID.
QByteArray tbMessages(const char* prefix, int from, int to, int bodyLines = 3) {
  QByteArray out;
  for (int i = from; i < to; ++i) {
    const QString tag = QLatin1String(prefix) + QString::number(i);
    out += tbMessage(tag, i % 7 == 3 ? QByteArray() : tag.toUtf8() + "@example.org", "0001", bodyLines);
  }
  return out;
}

// A home folder with a Thunderbird profile; the robot's configuration lists
// `listed` (below the home folder), with messages on.
struct MailHome {
  QTemporaryDir home;
  QString profile, local, inbox, archive;
  MailHome() {
    profile = home.path() + QStringLiteral("/.thunderbird/ab12.default-release");
    local = profile + QStringLiteral("/Mail/Local Folders");
    inbox = local + QStringLiteral("/Inbox");
    archive = local + QStringLiteral("/Archives.sbd/2024");
    write(home.path() + QStringLiteral("/.thunderbird/profiles.ini"),
          "[Profile0]\nName=default-release\nIsRelative=1\nPath=ab12.default-release\nDefault=1\n");
  }
};

// One robot base folder over a MailHome.
struct MailBase {
  QTemporaryDir dir;
  QTemporaryDir runtime;
  const MailHome& home;
  QString cfg;
  MailBase(const MailHome& h, const QString& listed) : home(h) { configure(listed); }
  // `listed` and `more` are the folders; a run over `changed` alone when
  // it is not empty (as the application asks after changes there).
  void configure(const QString& listed, const QStringList& more = {}, const QStringList& changed = {}) {
    const auto array = [](const QStringList& paths) {
      QString out;
      for (const QString& p : paths) out += QStringLiteral("<string>%1</string>").arg(p.toHtmlEscaped());
      return QStringLiteral("<array>%1</array>").arg(out);
    };
    const QString changedKey =
        changed.isEmpty() ? QString() : QStringLiteral("<key>ChangedFolder</key>") + array(changed);
    cfg = dir.path() + QStringLiteral("/default.plist");
    write(cfg, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>BaseDirectory</key><string>%1/</string>"
                              "<key>Folder</key>%2%3"
                              "<key>IndexMessages</key><true/><key>IndexDocuments</key><true/></dict></plist>\n")
                   .arg(dir.path(), array(QStringList{listed} + more), changedKey)
                   .toUtf8());
  }
  QString path(const QString& name) const { return dir.path() + u'/' + name; }
  testing::RobotRun run(const QStringList& strace = {}, const std::function<void(qint64)>& started = {}) const {
    testing::RobotRunOptions o;
    o.home = home.home.path();
    o.runtimeDir = runtime.path();
    o.withoutSessionBus = true;
    o.startTimeoutMs = 60000;
    o.timeoutMs = 600000;
    o.strace = strace;
    o.started = started;
    return testing::runRobot({QStringLiteral("-cfg=") + cfg, QStringLiteral("-query+index"), QStringLiteral("-quiet")},
                             o);
  }
  QString log() const {
    QFile f(path(QStringLiteral("Logs/orvixbot.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QStringList keys() const {
    storage::URLStorage pages(path(QStringLiteral("Sites")), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
    QStringList out = pages.existingURLs();
    out.sort();
    return out;
  }
  QString digest(const QStringList& queries) const {
    return storage::indexAnswerDigest(path(QStringLiteral("Index")), queries);
  }
};

QStringList bodyQueries(const char* prefix, int from, int to) {
  QStringList out;
  for (int i = from; i < to; ++i) out << QStringLiteral("body%1%2").arg(QLatin1String(prefix)).arg(i);
  return out;
}

// The page keys and answers of `base` against a whole build over the same
// home folder as it is now.
void expectWholeBuildAnswers(const MailBase& base, const QString& listed, const QStringList& queries) {
  MailBase whole(base.home, listed);
  const testing::RobotRun r = whole.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(base.keys(), whole.keys());
  const QString digest = base.digest(queries);
  ASSERT_FALSE(digest.isEmpty());
  EXPECT_EQ(digest.toStdString(), whole.digest(queries).toStdString()) << base.log().right(3000).toStdString();
}

// Thunderbird marks a message deleted (or moved away) by rewriting its
// status line in place: the file keeps its size.
void markDeletedInPlace(const QString& mbox, const QByteArray& id) {
  QFile f(mbox);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  const QByteArray bytes = f.readAll();
  const qsizetype at = bytes.indexOf("Message-ID: <" + id + ">");
  ASSERT_GE(at, 0) << id.toStdString();
  const qsizetype status = bytes.lastIndexOf("X-Mozilla-Status: 0001", at);
  ASSERT_GE(status, 0);
  ASSERT_TRUE(f.seek(status + 18));
  f.write("0009");
  f.close();
  ASSERT_EQ(QFileInfo(mbox).size(), bytes.size());
}

int countMatching(const QStringList& keys, const QString& part) {
  return int(std::count_if(keys.cbegin(), keys.cend(), [&](const QString& k) { return k.contains(part); }));
}

TEST(RobotMailStores, ThunderbirdsAppendsInPlaceDeletesMovesAndCompactionsAnswerAsAWholeBuild) {
  MailHome home;
  const QString listed = home.profile + QStringLiteral("/Mail");
  write(home.inbox, tbMessages("tb", 0, 30) + tbMessage(QStringLiteral("dup"), "tb1@example.org"));
  write(home.inbox + QStringLiteral(".msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  write(home.archive, tbMessages("ar", 0, 5));
  const QStringList queries = bodyQueries("tb", 0, 36) + bodyQueries("ar", 0, 5) + QStringList{"bodydup", "report"};
  MailBase base(home, listed);
  testing::RobotRun r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();

  // New mail appended.
  write(home.inbox, tbMessages("tb", 30, 36), QIODevice::Append);
  r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(base.log().contains(QStringLiteral("Messages of %1: 6 read from offset").arg(home.inbox)));
  expectWholeBuildAnswers(base, listed, queries);

  // A message deleted in place: it no longer answers.
  markDeletedInPlace(home.inbox, "tb5@example.org");
  r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(base.log().contains(QStringLiteral("Messages of %1: 0 read from offset %2 (0 added, 0 updated, 1 removed, "
                                                 "1 marked deleted)")
                                      .arg(home.inbox)
                                      .arg(QFileInfo(home.inbox).size())))
      << base.log().right(2000).toStdString();
  EXPECT_FALSE(base.keys().contains(home.inbox + QStringLiteral("/tb5@example.org")));
  expectWholeBuildAnswers(base, listed, queries);

  // A message moved to the archive: copied there, marked deleted here.
  {
    QFile f(home.inbox);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf("Message-ID: <tb8@example.org>");
    const qsizetype begin = bytes.lastIndexOf("From - ", at), end = bytes.indexOf("\nFrom - ", at);
    write(home.archive, bytes.mid(begin, end + 1 - begin), QIODevice::Append);
  }
  markDeletedInPlace(home.inbox, "tb8@example.org");
  r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  QStringList keys = base.keys();
  EXPECT_FALSE(keys.contains(home.inbox + QStringLiteral("/tb8@example.org")));
  EXPECT_TRUE(keys.contains(home.archive + QStringLiteral("/tb8@example.org")));
  expectWholeBuildAnswers(base, listed, queries);

  // A compaction: the deleted messages left out, a new file renamed over.
  {
    QFile f(home.inbox);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    for (const QByteArray& id : {QByteArray("tb5@example.org"), QByteArray("tb8@example.org")}) {
      const qsizetype at = bytes.indexOf("Message-ID: <" + id + ">");
      const qsizetype begin = bytes.lastIndexOf("From - ", at), end = bytes.indexOf("\nFrom - ", at);
      bytes.remove(begin, end + 1 - begin);
    }
    write(home.inbox + QStringLiteral(".compact"), bytes);
    ASSERT_TRUE(::rename(QFile::encodeName(home.inbox + QStringLiteral(".compact")).constData(),
                         QFile::encodeName(home.inbox).constData()) == 0);
  }
  r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  expectWholeBuildAnswers(base, listed, queries);
}

// The file check compares the mbox's last 4 KiB from their first line on:
// a message deleted in place whose status line is that first line is
// looked at through its offset like any other, without a whole reading.
TEST(RobotMailStores, AStatusLineFirstInTheComparedTailChangesWithoutAWholeRead) {
  MailHome home;
  const QString listed = home.profile + QStringLiteral("/Mail");
  QByteArray last = tbMessage(QStringLiteral("tl0"), "tl0@example.org");
  // The body padded so that the message is 4095 bytes after its "From "
  // line: the last 4 KiB begin at that line's end.
  const qsizetype statusAt = last.indexOf('\n') + 1;
  QByteArray pad;
  while (pad.size() < 4095 - (last.size() - statusAt)) pad += "filler ";
  pad.truncate(4095 - (last.size() - statusAt) - 1);
  last.insert(last.size() - 1, pad + '\n');
  ASSERT_EQ(last.size() - statusAt, 4095);
  const QByteArray bytes = tbMessages("tb", 0, 10) + last;
  ASSERT_EQ(bytes.mid(bytes.size() - 4096, 19), "\nX-Mozilla-Status: ");
  write(home.inbox, bytes);
  MailBase base(home, listed);
  testing::RobotRun r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  ASSERT_TRUE(base.keys().contains(home.inbox + QStringLiteral("/tl0@example.org")));

  markDeletedInPlace(home.inbox, "tl0@example.org");
  r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(base.log().contains(QStringLiteral("Messages of %1: 0 read from offset %2 (0 added, 0 updated, 1 removed, "
                                                 "1 marked deleted)")
                                      .arg(home.inbox)
                                      .arg(bytes.size())))
      << base.log().right(2000).toStdString();
  EXPECT_FALSE(base.keys().contains(home.inbox + QStringLiteral("/tl0@example.org")));
}

// mutt and the other mbox programs rewrite a message's "Status:",
// "X-Status:" and "X-Keywords:" lines in place (read, replied, flagged,
// labelled): in the first message and in the last, with LF and CRLF lines,
// the update reads no message again and the messages keep their records.
TEST(RobotMailStores, StatusLinesOfOtherMailProgramsRewrittenInPlaceReadNoMessageAgain) {
  MailHome home;
  const QString listed = home.profile + QStringLiteral("/Mail");
  const auto withStatus = [](const QByteArray& messages, const QByteArray& eol) {
    QByteArray out = messages;
    out.replace("\nX-Mozilla-Status2: 00000000\n", "\nStatus: O \nX-Status:   \nX-Keywords:         \n");
    return eol == "\n" ? out : out.replace("\n", eol);
  };
  const QByteArray lf = withStatus(tbMessages("lf", 0, 40), "\n"), crlf = withStatus(tbMessages("cr", 0, 40), "\r\n");
  ASSERT_GT(lf.size(), 3 * 4096);
  write(home.inbox, lf);
  write(home.archive, crlf);
  MailBase base(home, listed);
  testing::RobotRun r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QStringList keys = base.keys();
  const auto rewrite = [](const QString& mbox, QByteArray bytes) {
    const qsizetype first = bytes.indexOf("\nStatus: O "), last = bytes.lastIndexOf("\nStatus: O ");
    for (const qsizetype at : {first, last}) {
      bytes.replace(at, 11, "\nStatus: RO");
      const qsizetype x = bytes.indexOf("X-Status:   ", at);
      bytes.replace(x, 12, "X-Status: AF");
      const qsizetype k = bytes.indexOf("X-Keywords:         ", at);
      bytes.replace(k, 20, "X-Keywords: work, me");
    }
    QFile f(mbox);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(bytes), bytes.size());
  };
  rewrite(home.inbox, lf);
  rewrite(home.archive, crlf);
  const qsizetype logged = base.log().size();
  base.run();  // nothing new: no status 0
  const QString log = base.log().mid(logged);
  for (const auto& [mbox, size] : {std::pair{home.inbox, lf.size()}, std::pair{home.archive, crlf.size()}})
    EXPECT_TRUE(log.contains(QStringLiteral("Messages of %1: 0 read from offset %2 (0 added, 0 updated, 0 removed, 0 "
                                            "marked deleted)")
                                 .arg(mbox)
                                 .arg(size)))
        << log.toStdString();
  EXPECT_EQ(base.keys(), keys);
}

// The records of a robot that kept no digest of each message's body: the
// next run reads the unchanged mbox whole once and stores its messages
// again with their digests, a whole run as well as one over a changed
// folder elsewhere; the run after reads nothing of it. So also a yearly
// archive, named by digits as an MH message is ("Archives.sbd/2024"), with
// messages enough that a changed-folder run reads only its record's head.
TEST(RobotMailStores, AnMboxStoredWithoutBodyDigestsIsReadWholeOnce) {
  MailHome home;
  const QString listed = home.profile + QStringLiteral("/Mail");
  const QString docs = home.home.path() + QStringLiteral("/Documents");
  write(docs + QStringLiteral("/note.txt"), "a note\n");
  write(home.inbox, tbMessages("tb", 0, 8));
  const QString sent = home.local + QStringLiteral("/Sent");
  write(sent, tbMessages("se", 0, 3));
  write(home.archive, tbMessages("ar", 0, 200, 0));
  MailBase base(home, listed);
  base.configure(listed, {docs});
  ASSERT_EQ(base.run().status, 0);
  const uint32_t digest = storage::fourCharCode("MBDG"), marker = storage::fourCharCode("MBDS");
  const auto messagesWithDigests = [&] {
    storage::URLStorage pages(base.path(QStringLiteral("Sites")), QStringLiteral("Vesmor"), true,
                              storage::KeyedKey::URL, 1);
    int n = 0;
    for (const QString& key : pages.existingURLs())
      if (const std::optional<QByteArray> r = pages.dataForURL(key); r && storage::containsDataForKey(*r, digest)) ++n;
    return n;
  };
  ASSERT_EQ(messagesWithDigests(), 211);
  for (const bool elsewhere : {true, false}) {
    SCOPED_TRACE(elsewhere ? "a folder elsewhere changed" : "a whole run");
    {
      storage::URLStorage pages(base.path(QStringLiteral("Sites")), QStringLiteral("Vesmor"), true,
                                storage::KeyedKey::URL, 1);
      for (const QString& key : pages.existingURLs()) {
        std::optional<QByteArray> r = pages.dataForURL(key);
        ASSERT_TRUE(r);
        storage::removeDataForKey(*r, digest);
        storage::removeBoolForKey(*r, marker);
        ASSERT_TRUE(pages.updateData(*r, key));
      }
    }
    ASSERT_EQ(messagesWithDigests(), 0);
    base.configure(listed, {docs}, elsewhere ? QStringList{docs} : QStringList{});
    const qsizetype logged = base.log().size();
    const testing::RobotRun again = base.run();
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    const QString log = base.log().mid(logged);
    for (const auto& [mbox, n] : {std::pair{home.inbox, 8}, std::pair{sent, 3}, std::pair{home.archive, 200}}) {
      const QString line = QStringLiteral("Messages of %1: ").arg(mbox);
      EXPECT_EQ(log.count(line), 1) << log.toStdString();
      EXPECT_TRUE(log.contains(line + QStringLiteral("%1 read from offset 0 (0 added, %1 updated, 0 removed").arg(n)))
          << log.toStdString();
    }
    EXPECT_EQ(messagesWithDigests(), 211);
    base.run();  // nothing to do: no status 0
    EXPECT_FALSE(base.log().mid(logged + log.size()).contains(QStringLiteral("Messages of ")))
        << base.log().mid(logged).toStdString();
  }
}

// A message of an mbox that a helper that cannot start leaves unread fails
// the run as a file does, also the one message of the run; it is read
// again at the next run.
TEST(RobotMailStores, AMessageLeftUnreadForWantOfAHelperFailsTheRun) {
  MailHome home;
  write(home.inbox, tbMessages("tb", 0, 1));
  MailBase base(home, home.profile + QStringLiteral("/Mail"));
  QTemporaryDir program;
  ASSERT_TRUE(QFile::copy(QStringLiteral(ORVIX_ROBOT_PATH), program.path() + QStringLiteral("/orvixvesmorbot")));
  QFile::setPermissions(program.path() + QStringLiteral("/orvixvesmorbot"), QFile::ReadOwner | QFile::ExeOwner);
  write(program.path() + QStringLiteral("/orvixbotd64"), "#!/bin/sh\nexit 1\n");
  QFile::setPermissions(program.path() + QStringLiteral("/orvixbotd64"), QFile::ReadOwner | QFile::ExeOwner);
  testing::RobotRunOptions o;
  o.program = program.path() + QStringLiteral("/orvixvesmorbot");
  o.home = home.home.path();
  o.runtimeDir = base.runtime.path();
  o.withoutSessionBus = true;
  o.timeoutMs = 300000;
  const testing::RobotRun r = testing::runRobot({QStringLiteral("-cfg=") + base.cfg, "-query", "-quiet"}, o);
  EXPECT_EQ(r.status, contract::ExitExtractionFailed) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Failed: %1/tb0@example.org (the extraction helper could not be started")
                                 .arg(home.inbox)))
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(
      "Error: The extraction helper could not be started: 1 file was left unread; the index is not rebuilt\n"))
      << r.err.toStdString();
  // With a helper, the next run reads it.
  const testing::RobotRun again = base.run();
  EXPECT_EQ(again.status, contract::ExitSuccess) << again.err.toStdString();
  EXPECT_TRUE(base.keys().contains(home.inbox + QStringLiteral("/tb0@example.org"))) << base.keys().join(u' ').toStdString();
}

// With messages off a store is not read, even when the configuration lists
// it: no record of its MH messages (one begins like plain text) or folders.
TEST(RobotMailStores, WithMessagesOffAListedStoreIsNotRead) {
  QTemporaryDir home;
  const QString mail = home.path() + QStringLiteral("/Mail");
  write(mail + QStringLiteral("/inbox/1"), "From: a@example.org\nSubject: mh one\n\nfirst\n");
  write(mail + QStringLiteral("/inbox/2"), "Date: Mon, 1 Jan 2024 10:00:00 +0000\n\nthe word plainmh\n");
  write(mail + QStringLiteral("/inbox/.mh_sequences"), "unseen: 2\n");
  write(home.path() + QStringLiteral("/Documents/note.txt"), "a plain noteword\n");
  const QString base = home.path() + QStringLiteral("/base");
  QDir().mkpath(base);
  const QString cfg = base + QStringLiteral("/default.plist");
  write(cfg, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>BaseDirectory</key><string>%1/</string>"
                            "<key>Folder</key><array><string>%2</string><string>%3/Documents</string></array>"
                            "<key>IndexDocuments</key><true/><key>IndexDirectories</key><true/>"
                            "<key>IndexMessages</key><false/></dict></plist>\n")
                 .arg(base, mail, home.path())
                 .toUtf8());
  testing::RobotRunOptions options;
  options.home = home.path();
  options.timeoutMs = 120000;
  const testing::RobotRun r = testing::runRobot({QStringLiteral("-cfg=") + cfg, "-query", "-index", "-quiet"}, options);
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QStringList keys = titles(base).keys();
  EXPECT_EQ(countMatching(keys, mail), 0) << keys.join(u'\n').toStdString();
  EXPECT_TRUE(keys.contains(home.path() + QStringLiteral("/Documents/note.txt"))) << keys.join(u'\n').toStdString();
}

// Messages that share a Message-ID: the first that is not marked deleted is
// keyed by the ID, the others by their offsets. A delete in place of the
// first, and its undelete, hand the ID on as a whole build does.
TEST(RobotMailStores, AnIDSharedByMessagesGoesToTheFirstNotDeletedAfterInPlaceChanges) {
  MailHome home;
  const QString listed = home.profile + QStringLiteral("/Mail");
  const QByteArray shared = "shared@example.org";
  const QByteArray first = tbMessage(QStringLiteral("sa0"), shared);
  write(home.inbox, first + tbMessages("tb", 0, 4) + tbMessage(QStringLiteral("sa1"), shared) +
                        tbMessage(QStringLiteral("sa2"), shared));
  const QStringList queries = bodyQueries("sa", 0, 3) + bodyQueries("tb", 0, 4) + QStringList{"report"};
  MailBase base(home, listed);
  testing::RobotRun r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QString idKey = home.inbox + u'/' + QString::fromLatin1(shared);
  ASSERT_EQ(titles(base.dir.path()).value(idKey), QStringLiteral("Subjsa0 report"));

  // The first deleted in place: the next one with the ID takes it.
  markDeletedInPlace(home.inbox, shared);
  r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(titles(base.dir.path()).value(idKey), QStringLiteral("Subjsa1 report"))
      << base.keys().join(u'\n').toStdString();
  expectWholeBuildAnswers(base, listed, queries);

  // Undeleted: the ID comes back to it.
  {
    QFile f(home.inbox);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(first.indexOf("X-Mozilla-Status: 0001") + 18));
    f.write("0001");
  }
  r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(titles(base.dir.path()).value(idKey), QStringLiteral("Subjsa0 report"));
  expectWholeBuildAnswers(base, listed, queries);
}

// An mbox the robot cannot read gets its line, as a folder it cannot list
// does, and the store's other messages are read. (Tests run as root: the
// robot runs as another user here.)
TEST(RobotMailStores, AnUnreadableMboxGetsAFailedLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the robot as another user";
  constexpr uid_t kUser = 54323;
  MailHome home;
  write(home.inbox, tbMessages("tb", 0, 3));
  const QString locked = home.local + QStringLiteral("/Locked");
  write(locked, tbMessages("lk", 0, 2));
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
  QDirIterator folders(home.home.path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  ::chmod(QFile::encodeName(home.home.path()).constData(), 0755);
  while (folders.hasNext()) ::chmod(QFile::encodeName(folders.next()).constData(), 0755);
  for (const QString& f : {home.inbox, home.home.path() + QStringLiteral("/.thunderbird/profiles.ini")})
    ::chmod(QFile::encodeName(f).constData(), 0644);
  MailBase base(home, home.profile + QStringLiteral("/Mail"));
  ASSERT_EQ(::chown(QFile::encodeName(base.dir.path()).constData(), kUser, kUser), 0);
  ASSERT_EQ(::chown(QFile::encodeName(base.cfg).constData(), kUser, kUser), 0);
  QTemporaryDir runtime;
  ::chmod(QFile::encodeName(runtime.path()).constData(), 0777);
  testing::RobotRunOptions o;
  o.uid = kUser;
  o.home = home.home.path();
  o.runtimeFolder = false;
  o.withoutSessionBus = true;
  o.timeoutMs = 300000;
  const testing::RobotRun r =
      testing::runRobot({QStringLiteral("-cfg=") + base.cfg, QStringLiteral("-query"), QStringLiteral("-index"),
                         QStringLiteral("-quiet")},
                        o);
  EXPECT_TRUE(r.err.contains(QStringLiteral("Failed: %1 (Permission denied)\n").arg(locked))) << r.err.toStdString();
  const QStringList keys = base.keys();
  EXPECT_EQ(countMatching(keys, locked), 0);
  EXPECT_EQ(countMatching(keys, home.inbox + u'/'), 3) << keys.join(u'\n').toStdString();
}

// FIFOs (named as an mbox and as an MH message), binary junk and a message
// over the 64 MB bound inside a store: the run ends, the whole messages
// answer, and the huge one keeps a record with its line.
TEST(RobotMailStores, FifosJunkAndAHugeMessageLoseNothing) {
  MailHome home;
  const QString listed = home.profile + QStringLiteral("/Mail");
  {
    QByteArray big = tbMessage(QStringLiteral("before"), "before@example.org");
    big += "From - Mon Jan  1 10:00:00 2024\nMessage-ID: <huge@example.org>\nSubject: Subjhuge report\n\n";
    write(home.inbox, big);
    QFile f(home.inbox);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() + (200 << 20)));  // 200 MB of a body (sparse)
    ASSERT_TRUE(f.seek(f.size()));
    f.write("\n\n" + tbMessage(QStringLiteral("after"), "after@example.org"));
  }
  QByteArray junk = "From - Mon Jan  1 10:00:00 2024\nMessage-ID: <junk@example.org>\nSubject: Subjjunk report\n\n";
  for (int i = 0; i < 4096; ++i) junk += char((i * 37 + 11) % 256);
  write(home.local + QStringLiteral("/Junk"), junk + "\n\n" + tbMessage(QStringLiteral("fine"), "fine@example.org"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(home.local + QStringLiteral("/Pipe")).constData(), 0644), 0);
  QDir().mkpath(home.local + QStringLiteral("/mh"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(home.local + QStringLiteral("/mh/7")).constData(), 0644), 0);
  MailBase base(home, listed);
  const testing::RobotRun r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Skipped: %1/huge@example.org (").arg(home.inbox))) << r.err.toStdString();
  const QStringList keys = base.keys();
  for (const QString& key : {home.inbox + QStringLiteral("/before@example.org"),
                             home.inbox + QStringLiteral("/huge@example.org"),
                             home.inbox + QStringLiteral("/after@example.org"),
                             home.local + QStringLiteral("/Junk/junk@example.org"),
                             home.local + QStringLiteral("/Junk/fine@example.org")})
    EXPECT_TRUE(keys.contains(key)) << key.toStdString();
  EXPECT_EQ(countMatching(keys, QStringLiteral("Pipe")), 0);
  EXPECT_EQ(countMatching(keys, QStringLiteral("/mh/")), 0);
}

// A base folder copied whole (its storage, index and log), for one more
// try of the same run.
void copyFolder(const QString& from, const QString& to) {
  QProcess cp;
  cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from + QStringLiteral("/."), to});
  ASSERT_TRUE(cp.waitForFinished(60000));
  ASSERT_EQ(cp.exitCode(), 0);
}

TEST(RobotMailStores, AnUpdateStoppedWhileItReadsAppendedMessagesLeavesNoMessageTwice) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  MailHome home;
  const QString listed = home.profile + QStringLiteral("/Mail");
  write(home.inbox, tbMessages("tb", 0, 200));
  MailBase before(home, listed);
  ASSERT_EQ(before.run().status, 0);
  write(home.inbox, tbMessages("nw", 0, 100), QIODevice::Append);
  const QStringList queries = bodyQueries("tb", 0, 200) + bodyQueries("nw", 0, 100);
  MailBase reference(home, listed);
  ASSERT_EQ(reference.run().status, 0);
  const QString digest = reference.digest(queries);
  const QStringList keys = reference.keys();
  int withoutID = 0;
  for (int i = 0; i < 200; ++i) withoutID += i % 7 == 3 ? 1 : 0;
  for (int i = 0; i < 100; ++i) withoutID += i % 7 == 3 ? 1 : 0;
  ASSERT_EQ(countMatching(keys, QStringLiteral("/@")), withoutID);

  // SIGKILL at a block write of the page storage (as a power cut stops
  // it), SIGTERM (as Stop and Quit end it) at another.
  struct Stop {
    const char* signal;
    int when;
  };
  for (const Stop& stop : {Stop{"SIGKILL", 1}, Stop{"SIGKILL", 2}, Stop{"SIGKILL", 3}, Stop{"SIGKILL", 17},
                           Stop{"SIGKILL", 60}, Stop{"SIGKILL", 99}, Stop{"SIGKILL", 101}, Stop{"SIGTERM", 3},
                           Stop{"SIGTERM", 50}}) {
    SCOPED_TRACE(QStringLiteral("%1 at write %2").arg(QLatin1String(stop.signal)).arg(stop.when).toStdString());
    MailBase base(home, listed);
    copyFolder(before.dir.path(), base.dir.path());
    base.configure(listed);
    const testing::RobotRun stopped =
        base.run({QStringLiteral("-e"), QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                  QStringLiteral("inject=pwrite64:signal=%1:when=%2").arg(QLatin1String(stop.signal)).arg(stop.when),
                  QStringLiteral("-P"), base.path(QStringLiteral("Sites/Vesmor.storage"))});
    EXPECT_NE(stopped.status, 0) << "the run was not stopped: " << stopped.err.toStdString();
    const testing::RobotRun next = base.run();
    ASSERT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_EQ(base.keys(), keys);
    EXPECT_EQ(base.digest(queries).toStdString(), digest.toStdString()) << base.log().right(3000).toStdString();
  }
}

// The robot's process under strace (its child).
qint64 robotUnder(qint64 tracer) {
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(tracer));
  if (!children.open(QIODevice::ReadOnly)) return 0;
  return children.readAll().trimmed().split(' ').value(0).toLongLong();
}

// How far `process` has read `path` through a descriptor of its own, or −1.
qint64 readPosition(qint64 process, const QString& path) {
  QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(process), QDir::Files | QDir::System);
  while (fds.hasNext()) {
    const QString fd = fds.next();
    if (QFileInfo(fd).symLinkTarget() != path) continue;
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(process).arg(QFileInfo(fd).fileName()));
    if (!info.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : info.readAll().split('\n'))
      if (line.startsWith("pos:")) return line.mid(4).trimmed().toLongLong();
  }
  return -1;
}

TEST(RobotMailStores, AnMboxRewrittenInPlaceWhileItIsReadIsReadWholeByTheNextRun) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  MailHome home;
  const QString listed = home.profile + QStringLiteral("/Mail");
  // About 4 MiB, read 1 MiB at a time.
  write(home.inbox, tbMessages("tb", 0, 600, 100));
  MailBase base(home, listed);
  ASSERT_EQ(base.run().status, 0);
  // A compaction (a new file) that the robot reads whole, and while it
  // reads, the file is written again in place: messages gone, others new.
  write(home.inbox + QStringLiteral(".compact"), tbMessages("tb", 0, 560, 100));
  ASSERT_EQ(::rename(QFile::encodeName(home.inbox + QStringLiteral(".compact")).constData(),
                     QFile::encodeName(home.inbox).constData()),
            0);
  const QByteArray rewritten = tbMessages("tb", 30, 560, 100) + tbMessages("rw", 0, 40, 100);
  std::atomic<bool> done{false}, rewrote{false};
  std::thread watcher;
  // Each read of the mbox waits 0.3 s, so that the rewrite falls between
  // two of them, once the first megabyte is read.
  const testing::RobotRun changed = base.run(
      {QStringLiteral("-e"), QStringLiteral("trace=read"), QStringLiteral("-e"),
       QStringLiteral("inject=read:delay_enter=300000"), QStringLiteral("-P"), home.inbox},
      [&](qint64 tracer) {
        watcher = std::thread([&, tracer] {
          const qint64 size = QFileInfo(home.inbox).size();
          while (!done) {
            const qint64 robot = robotUnder(tracer);
            const qint64 at = robot > 0 ? readPosition(robot, home.inbox) : -1;
            if (at >= (1 << 20) && at < size) {
              QFile f(home.inbox);
              if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(rewritten);
              rewrote = true;
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        });
      });
  done = true;
  watcher.join();
  ASSERT_TRUE(rewrote) << "the mbox was not rewritten while it was read";
  ASSERT_EQ(changed.status, 0) << changed.err.toStdString();
  EXPECT_TRUE(changed.err.contains(QStringLiteral("Changed: %1").arg(home.inbox))) << changed.err.toStdString();
  EXPECT_TRUE(base.log().contains(QStringLiteral(" 0 removed, "))) << base.log().right(2000).toStdString();
  // The next run reads the file whole; one after it has nothing to do.
  const testing::RobotRun next = base.run();
  ASSERT_EQ(next.status, 0) << next.err.toStdString();
  EXPECT_TRUE(base.log().contains(QStringLiteral("Messages of %1: 570 read from offset 0").arg(home.inbox)))
      << base.log().right(2000).toStdString();
  expectWholeBuildAnswers(base, listed, bodyQueries("tb", 0, 600) + bodyQueries("rw", 0, 40));
  ::utime(QFile::encodeName(home.inbox).constData(), nullptr);
  ASSERT_EQ(base.run().status, 0);
  EXPECT_TRUE(base.log().contains(QStringLiteral("Messages of %1: 0 read from offset %2")
                                      .arg(home.inbox)
                                      .arg(rewritten.size())))
      << base.log().right(2000).toStdString();
  expectWholeBuildAnswers(base, listed, bodyQueries("tb", 0, 600) + bodyQueries("rw", 0, 40));
}

// A profiles.ini that lists a profile by its absolute path before one by a
// path relative to the file (its IsRelative line left out, as in a file
// written by hand): the mail of both profiles is found.
TEST(RobotMailStores, EveryProfileOfProfilesIniIsFoundWhateverTheOrderOfItsKinds) {
  MailHome home;
  QTemporaryDir elsewhere;
  const QString absolute = elsewhere.path() + QStringLiteral("/work.profile");
  const QString absoluteInbox = absolute + QStringLiteral("/Mail/Local Folders/Inbox");
  write(home.home.path() + QStringLiteral("/.thunderbird/profiles.ini"),
        QStringLiteral("[General]\nStartWithLastProfile=1\n\n"
                       "[Profile1]\nName=work\nIsRelative=0\nPath=%1\n\n"
                       "[Profile0]\nName=default-release\nPath=ab12.default-release\nDefault=1\n")
            .arg(absolute)
            .toUtf8());
  write(home.inbox, tbMessages("rel", 0, 3));
  write(absoluteInbox, tbMessages("abs", 0, 2));
  write(home.home.path() + QStringLiteral("/Documents/note.txt"), "a note\n");
  const MailBase base(home, home.home.path() + QStringLiteral("/Documents"));
  const testing::RobotRun r = base.run();
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QStringList keys = base.keys();
  EXPECT_EQ(countMatching(keys, home.inbox + u'/'), 3) << keys.join(u'\n').toStdString();
  EXPECT_EQ(countMatching(keys, absoluteInbox + u'/'), 2) << keys.join(u'\n').toStdString();
}

}  // namespace
}  // namespace orvix::robot
