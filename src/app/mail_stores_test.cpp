// Mail where the desktop's mail programs keep it, through the application's
// launcher, the real robot with its real helper and the index the
// application loads: Thunderbird-, Evolution- and KMail-shaped stores made
// here, one record per message of an mbox, the automatic update after new
// mail and after a compaction.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QMimeData>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/base/scheduler.h"
#include "app/bot_launcher.h"
#include "app/folder_change_watcher.h"
#include "app/power_state.h"
#include "app/results/find_data_source.h"
#include "app/results/find_result.h"
#include "app/results/message_copies.h"
#include "app/resultlist/find_preview.h"
#include "app/resultlist/find_view.h"
#include "app/resultlist/snapshot_images.h"
#include "app/settings/settings.h"
#include "search/query_terms.h"
#include "services/defaults.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/url_storage.h"
#include "storage/vesmor.h"
#include "storage/vesmor_neuron.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

const QString Robot = QStringLiteral(ORVIX_ROBOT_PATH);

bool waitUntil(const std::function<bool()>& done, int ms = 120000) {
  return orvix::testing::waitUntilProcessingEvents(done, std::chrono::milliseconds(ms));
}

void write(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(mode)) << path.toStdString();
  f.write(data);
}

// A message with its own subject, sender and body word (all from `tag`).
QByteArray message(const QString& tag, bool mbox = true, const char* status = "0001") {
  const QByteArray t = tag.toUtf8();
  QByteArray m;
  if (mbox) m += "From - Mon Jan  1 10:00:00 2024\nX-Mozilla-Status: " + QByteArray(status) + "\n";
  m += "Message-ID: <" + t + "@example.org>\nFrom: Snd" + t + " Sender <snd" + t + "@example.org>\n"
       "To: Reader <reader@example.org>\nSubject: Subj" + t + " report\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\n"
       "Hello,\nthe word body" + t + " is in this one.\n";
  if (mbox) m += "\n";
  return m;
}

QByteArray mbox(const QStringList& tags) {
  QByteArray out;
  for (const QString& t : tags) out += message(t);
  return out;
}

QStringList tags(const char* prefix, int from, int to) {
  QStringList out;
  for (int i = from; i < to; ++i) out << QLatin1String(prefix) + QString::number(i);
  return out;
}

class FixedFactor : public LoadFactorSource {
 public:
  double loadFactor() override { return 1; }
};

// The application side: settings, launcher and folder watching over its
// own data folder; messages on, one user folder.
struct Side {
  QTemporaryDir data, config;
  services::Defaults defaults{QStringLiteral("com.halvenor.test.mail"), config.path()};
  Settings settings{defaults};
  ManualScheduler scheduler;
  FixedFactor factor;
  BotLauncher launcher{defaults, settings, scheduler, data.path()};
  int reloads = 0;

  explicit Side(const QStringList& folders) {
    launcher.setRobotPath(Robot);
    launcher.setIndexNotAvailable([this] { return reloads == 0; });
    launcher.setReloadIndex([this] { ++reloads; });
    launcher.setLoadFactorSource(&factor);
    QVariantMap cfg = settings.configuration();
    for (const QString& key : Settings::defaultKeys()) cfg.insert(key, false);
    for (const char* key : {"IndexDocuments", "IndexMessages"}) cfg.insert(QLatin1String(key), true);
    cfg.insert(QStringLiteral("IndexDatabases"), false);
    cfg.insert(QStringLiteral("Folder"), folders);
    cfg.insert(QStringLiteral("ExcludeFolder"), QStringList{});
    settings.setConfiguration(cfg);
  }
  bool runToEnd(bool byUser) {
    scheduler.advance(1000);
    launcher.updateIndex(byUser);
    if (!launcher.isUpdatingIndex()) return false;
    return waitUntil([&] { return !launcher.isUpdatingIndex(); });
  }
  QString log() const {
    QFile f(data.path() + QStringLiteral("/Logs/orvixbot.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QStringList configuredFolders() const {
    return launcher.lastFolders();
  }
  QStringList recordKeys() const {
    storage::URLStorage pages(data.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true,
                              storage::KeyedKey::URL, 1);
    QStringList keys = pages.existingURLs();
    keys.sort();
    return keys;
  }
  QString indexFolder() const {
    QString folder;
    QDirIterator it(data.path(), {QStringLiteral("Vesmor.meta")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString meta = it.next();
      if (!meta.contains(u'~')) folder = QFileInfo(meta).absolutePath();
    }
    return folder;
  }
};

// What the loaded index answers: per query the URLs of the records found,
// and for the first record of each query its result row (title — sender).
struct Answers {
  QMap<QString, QStringList> urls;
  QMap<QString, QString> rows;
  int records = 0;
};

Answers ask(const QString& indexFolder, const QStringList& queries) {
  Answers out;
  storage::SimpleVesmor v;
  v.setLoadDirectory(indexFolder);
  v.loadBrainInBackground();
  v.waitForLoad();
  v.setMetaStorage(storage::Vesmor::openSharedStream(indexFolder + QStringLiteral("/Vesmor.meta")));
  v.lock();
  out.records = int(v.records().size());
  for (const QString& q : queries) {
    const std::optional<search::RecordSet> found =
        v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(q), 511, false, 3, nullptr);
    QStringList urls;
    if (found)
      for (storage::Neuron* n : *found) {
        urls << storage::asRecord(n)->stringURL();
        if (!out.rows.contains(q)) {
          FindResultRef r = FindResult::withRecord(n, 1);
          r->createMetaDataIfNecessary(&v);
          out.rows.insert(q, r->displayName());
        }
      }
    urls.sort();
    out.urls.insert(q, urls);
  }
  v.unlock();
  return out;
}

// The preview pane of the first record `query` finds: its title and detail
// lines.
QStringList previewOf(const QString& indexFolder, Settings& settings, const QString& query) {
  storage::SimpleVesmor v;
  v.setLoadDirectory(indexFolder);
  v.loadBrainInBackground();
  v.waitForLoad();
  v.setMetaStorage(storage::Vesmor::openSharedStream(indexFolder + QStringLiteral("/Vesmor.meta")));
  FindDataSource source(settings, false);
  source.setVesmor(&v);
  NullSnapshotImages snapshots;
  FindPreview preview(source, snapshots);
  v.lock();
  const std::optional<search::RecordSet> found =
      v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(query), 511, false, 3, nullptr);
  FindResultRef r;
  if (found)
    for (storage::Neuron* n : *found) {
      r = FindResult::withRecord(n, 1);
      break;
    }
  v.unlock();
  if (!r) return {};
  preview.setResult(r);
  waitUntil([&] { return !preview.title().isEmpty(); }, 60000);
  preview.waitForThumbnails();
  return QStringList{preview.title()} + preview.detailLines();
}

TEST(MailStores, EveryMessageOfEveryStoreIsFoundAloneAndUpdatesReadOnlyTheChange) {
  const QString home = QDir::homePath();
  const QString profile = home + QStringLiteral("/.thunderbird/x1y2.default-release");
  const QString local = profile + QStringLiteral("/Mail/Local Folders");
  const QString inbox = local + QStringLiteral("/Inbox");
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // Thunderbird: profiles.ini, two mbox folders of local mail (one in a
  // subfolder), an IMAP account's offline copy, summaries beside each, and
  // one account kept as Maildir.
  write(home + QStringLiteral("/.thunderbird/profiles.ini"),
        "[Install4F96D1932A9F858E]\nDefault=x1y2.default-release\n\n"
        "[Profile0]\nName=default-release\nIsRelative=1\nPath=x1y2.default-release\nDefault=1\n");
  write(inbox, mbox(tags("tb", 0, 8)));
  write(inbox + QStringLiteral(".msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n< <(a=c)> (80=ns:msg:db:row:scope:msgs:all)>\n");
  write(local + QStringLiteral("/Archives.sbd/2024"), mbox(tags("ar", 0, 2)));
  write(local + QStringLiteral("/Archives.sbd/2024.msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  write(local + QStringLiteral("/Trash"), message("gone", true, "0009"));  // expunged, awaiting compaction
  write(local + QStringLiteral("/Trash.msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  const QString imap = profile + QStringLiteral("/ImapMail/imap.example.org/INBOX");
  write(imap, mbox(tags("im", 0, 2)));
  write(imap + QStringLiteral(".msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  write(profile + QStringLiteral("/Mail/maildir.example.org/Inbox/cur/1704103200.M1P1.host:2,S"), message("md0", false));
  // Evolution: local Maildir folders and an IMAP cache with its summary.
  write(dataHome + QStringLiteral("/evolution/mail/local/cur/1704103200.M2P2.host:2,S"), message("ev0", false));
  write(dataHome + QStringLiteral("/evolution/mail/local/folders.db"), "SQLite format 3\0");
  write(home + QStringLiteral("/.cache/evolution/mail/1a2b3c/folders/INBOX/cur/1704103200.M3P3.host:2,"),
        message("ec0", false));
  write(home + QStringLiteral("/.cache/evolution/mail/1a2b3c/folders.db"), "SQLite format 3\0");
  // KMail: its local Maildir resource with an index file.
  write(dataHome + QStringLiteral("/local-mail/inbox/cur/1704103200.R4.host:2,S"), message("km0", false));
  write(dataHome + QStringLiteral("/local-mail/.inbox.index"), QByteArray(64, '\1'));
  const QString documents = home + QStringLiteral("/Documents");
  write(documents + QStringLiteral("/note.txt"), "a plain note\n");
  struct Cleanup {
    QString home, dataHome;
    ~Cleanup() {
      for (const char* f : {"/.thunderbird", "/.cache/evolution", "/Documents"}) QDir(home + QLatin1String(f)).removeRecursively();
      for (const char* f : {"/evolution", "/local-mail"}) QDir(dataHome + QLatin1String(f)).removeRecursively();
    }
  } cleanup{home, dataHome};

  // The user listed a store among the folders: it is taken out and comes
  // back as a store.
  Side side({documents, profile + QStringLiteral("/Mail")});
  FolderChangeWatcher watcher(side.settings);
  watcher.setLatency(0.2);
  side.launcher.setWatcher(&watcher);
  side.settings.setUpdateIndex(-1);
  ASSERT_TRUE(side.runToEnd(true)) << side.log().toStdString();
  QStringList configured = side.configuredFolders(), expected = {
      documents, profile + QStringLiteral("/Mail"), profile + QStringLiteral("/ImapMail"),
      dataHome + QStringLiteral("/evolution/mail/local"), home + QStringLiteral("/.cache/evolution/mail"),
      dataHome + QStringLiteral("/local-mail")};
  configured.sort();
  expected.sort();
  EXPECT_EQ(configured, expected);

  const QStringList all = tags("tb", 0, 8) + tags("ar", 0, 2) + tags("im", 0, 2) +
                          QStringList{"md0", "ev0", "ec0", "km0"};
  QStringList queries;
  for (const QString& t : all)
    queries << QStringLiteral("Subj") + t << QStringLiteral("snd") + t << QStringLiteral("body") + t;
  queries << QStringLiteral("Subjgone") << QStringLiteral("mork") << QStringLiteral("Inbox");
  Answers a = ask(side.indexFolder(), queries);
  // One record per message, plus the note.
  EXPECT_EQ(a.records, all.size() + 1) << side.recordKeys().join(u'\n').toStdString();
  for (const QString& t : all)
    for (const QString& q : {QStringLiteral("Subj") + t, QStringLiteral("snd") + t, QStringLiteral("body") + t}) {
      ASSERT_EQ(a.urls.value(q).size(), 1) << q.toStdString() << ": " << a.urls.value(q).join(u' ').toStdString();
      EXPECT_TRUE(a.rows.value(q).contains(QStringLiteral("Subj%1 report").arg(t)) &&
                  a.rows.value(q).contains(QStringLiteral("Snd%1 Sender").arg(t)))
          << a.rows.value(q).toStdString();
    }
  EXPECT_EQ(a.urls.value(QStringLiteral("Subjtb3")), QStringList{inbox + QStringLiteral("/tb3@example.org")});
  EXPECT_TRUE(a.urls.value(QStringLiteral("Subjgone")).isEmpty());
  EXPECT_TRUE(a.urls.value(QStringLiteral("mork")).isEmpty()) << "summary files are no messages";
  EXPECT_TRUE(a.urls.value(QStringLiteral("Inbox")).isEmpty()) << "an mbox is no record of its own";
  // The preview of a message of an mbox: its subject and its sender.
  const QStringList preview = previewOf(side.indexFolder(), side.settings, QStringLiteral("bodytb3"));
  ASSERT_FALSE(preview.isEmpty());
  EXPECT_EQ(preview.first(), QStringLiteral("Subjtb3 report"));
  EXPECT_TRUE(preview.join(u'\n').contains(QStringLiteral("Sndtb3 Sender"))) << preview.join(u'\n').toStdString();

  // The first automatic run is full; from then on runs cover the changes.
  ASSERT_TRUE(watcher.isWatching());
  ASSERT_TRUE(watcher.stream()->waitUntilReady(10));
  ASSERT_TRUE(side.runToEnd(false));

  // New mail: 10 messages appended to the Inbox.
  const qint64 oldEnd = QFileInfo(inbox).size();
  write(inbox, mbox(tags("new", 0, 10)), QIODevice::Append);
  ASSERT_TRUE(waitUntil([&] { return watcher.lastFSEventPaths().contains(local); }, 60000))
      << watcher.lastFSEventPaths().join(u' ').toStdString();
  const int reloads = side.reloads;
  ASSERT_TRUE(side.runToEnd(false));
  EXPECT_EQ(side.reloads, reloads + 1);
  const QString log = side.log();
  EXPECT_TRUE(log.contains(QStringLiteral("Messages of %1: 10 read from offset %2 (10 added, 0 updated, 0 removed")
                               .arg(inbox)
                               .arg(oldEnd)))
      << log.right(3000).toStdString();
  QStringList newQueries;
  for (const QString& t : tags("new", 0, 10)) newQueries << QStringLiteral("body") + t;
  a = ask(side.indexFolder(), newQueries + QStringList{QStringLiteral("Subjtb0")});
  for (const QString& q : newQueries) EXPECT_EQ(a.urls.value(q).size(), 1) << q.toStdString();
  EXPECT_EQ(a.urls.value(QStringLiteral("Subjtb0")).size(), 1);

  // A compaction: the folder rewritten (a new file renamed over it)
  // without three of its messages.
  QStringList kept = tags("tb", 0, 8) + tags("new", 0, 10);
  for (const char* gone : {"tb1", "tb5", "new4"}) kept.removeAll(QLatin1String(gone));
  write(inbox + QStringLiteral(".compact"), mbox(kept));
  ASSERT_TRUE(QFile::remove(inbox));
  ASSERT_TRUE(QFile::rename(inbox + QStringLiteral(".compact"), inbox));
  ASSERT_TRUE(waitUntil([&] { return watcher.lastFSEventPaths().contains(local); }, 60000));
  ASSERT_TRUE(side.runToEnd(false));
  EXPECT_TRUE(side.log().contains(
      QStringLiteral("Messages of %1: 15 read from offset 0 (0 added, 0 updated, 3 removed").arg(inbox)))
      << side.log().right(3000).toStdString();
  a = ask(side.indexFolder(), {QStringLiteral("Subjtb1"), QStringLiteral("sndtb5"), QStringLiteral("bodynew4"),
                               QStringLiteral("Subjtb2"), QStringLiteral("bodynew9")});
  EXPECT_TRUE(a.urls.value(QStringLiteral("Subjtb1")).isEmpty());
  EXPECT_TRUE(a.urls.value(QStringLiteral("sndtb5")).isEmpty());
  EXPECT_TRUE(a.urls.value(QStringLiteral("bodynew4")).isEmpty());
  EXPECT_EQ(a.urls.value(QStringLiteral("Subjtb2")).size(), 1);
  EXPECT_EQ(a.urls.value(QStringLiteral("bodynew9")).size(), 1);

  // Thunderbird deletes a message by rewriting its status line in place:
  // the next automatic update takes it out.
  {
    QFile f(inbox);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray bytes = f.readAll();
    const qsizetype status = bytes.lastIndexOf("X-Mozilla-Status: 0001", bytes.indexOf("<tb2@example.org>"));
    ASSERT_GE(status, 0);
    ASSERT_TRUE(f.seek(status + 18));
    f.write("0009");
  }
  ASSERT_TRUE(waitUntil([&] { return watcher.lastFSEventPaths().contains(local); }, 60000));
  ASSERT_TRUE(side.runToEnd(false));
  EXPECT_TRUE(side.log().contains(
      QStringLiteral("Messages of %1: 0 read from offset %2 (0 added, 0 updated, 1 removed, 1 marked deleted)")
          .arg(inbox)
          .arg(QFileInfo(inbox).size())))
      << side.log().right(3000).toStdString();
  a = ask(side.indexFolder(), {QStringLiteral("Subjtb2"), QStringLiteral("Subjtb3")});
  EXPECT_TRUE(a.urls.value(QStringLiteral("Subjtb2")).isEmpty());
  EXPECT_EQ(a.urls.value(QStringLiteral("Subjtb3")).size(), 1);
  side.launcher.setWatcher(nullptr);
}

// A message deleted and compacted away with no update in between, while
// another now stands where it stood or carries its Message-ID: without an
// ID (an offset key) the next message begins at its offset with the same
// length and date, or with the same subject and length on another day (a
// daily report); with an ID that a later message shares, the later one has
// another subject, the same subject and length on another day, or the
// same subject, date and length with another body (at the stored offset or
// elsewhere). Open,
// the preview, a drag and the previewer's URLs never hand that other
// message over; they say that the mailbox changed, or, for a record an
// older robot made without its body's digest (its twin stands in its
// place), that the next update reads the mailbox again. A message with an ID is
// found wherever the compaction moved it, still opens once marked replied
// in place, and once marked deleted in place is gone.
TEST(MailStores, AMessageGoneFromItsPlaceIsNeverHandedOverInItsStead) {
  const QString home = QDir::homePath();
  const QString profile = home + QStringLiteral("/.thunderbird/h1o2.default-release");
  const QString inbox = profile + QStringLiteral("/Mail/Local Folders/Inbox");
  write(home + QStringLiteral("/.thunderbird/profiles.ini"),
        "[Profile0]\nName=default-release\nIsRelative=1\nPath=h1o2.default-release\nDefault=1\n");
  struct Cleanup {
    QString home;
    ~Cleanup() {
      QDir(home + QStringLiteral("/.thunderbird")).removeRecursively();
      QDir(home + QStringLiteral("/Documents")).removeRecursively();
      removeMessageCopies();
    }
  } cleanup{home};
  // Three messages of one length and date without an ID, and one with.
  const auto noID = [](const char* tag) {
    return message(QLatin1String(tag)).replace("Message-ID: <" + QByteArray(tag) + "@example.org>\n", "");
  };
  const QByteArray n0 = noID("nx0"), n1 = noID("nx1"), n2 = noID("nx2"), withID = message(QStringLiteral("idx0"));
  ASSERT_EQ(n0.size(), n1.size());
  write(inbox, n0 + n1 + n2 + withID);
  // Pairs of one subject and length, the first of each gone: a daily report
  // without an ID, two messages sharing an ID with other subjects, and a
  // weekly digest whose issues share an ID.
  const auto dated = [](const char* tag, const QByteArray& id, const QByteArray& subject, const char* day) {
    QByteArray m = "From - Mon Jan  1 10:00:00 2024\nX-Mozilla-Status: 0001\n";
    if (!id.isEmpty()) m += "Message-ID: <" + id + ">\n";
    return m + "From: Reports <reports@example.org>\nTo: Reader <reader@example.org>\nSubject: " + subject +
           "\nDate: " + day + " Jan 2024 10:00:00 +0000\n\nThe word body" + tag + " is in this one.\n\n";
  };
  const QString local = QFileInfo(inbox).path();
  // Twins: one ID, subject, date and length, only the bodies differ; the
  // survivor stands where the gone one stood, or (after a message before
  // both, also gone) elsewhere.
  struct Pair {
    QString mbox;
    QByteArray gone, kept, before = {};
  };
  const std::vector<Pair> pairs = {
      {local + QStringLiteral("/Daily"), dated("da0", {}, "Daily report", "Mon, 1"),
       dated("da1", {}, "Daily report", "Tue, 2")},
      {local + QStringLiteral("/Shared"), dated("sh0", "same@example.org", "Subjsh0 report", "Mon, 1"),
       dated("sh1", "same@example.org", "Subjsh1 report", "Mon, 1")},
      {local + QStringLiteral("/Digest"), dated("dg0", "digest@example.org", "Weekly digest", "Mon, 1"),
       dated("dg1", "digest@example.org", "Weekly digest", "Tue, 2")},
      {local + QStringLiteral("/Twins"), dated("tw0", "twin@example.org", "Twin report", "Mon, 1"),
       dated("tw1", "twin@example.org", "Twin report", "Mon, 1")},
      {local + QStringLiteral("/Moved twins"), dated("tv0", "twin@example.org", "Twin report", "Mon, 1"),
       dated("tv1", "twin@example.org", "Twin report", "Mon, 1"),
       dated("lead", "lead@example.org", "Lead report", "Mon, 1")},
      {local + QStringLiteral("/Upgraded"), dated("up0", "twin@example.org", "Twin report", "Mon, 1"),
       dated("up1", "twin@example.org", "Twin report", "Mon, 1")},
  };
  const QString upgraded = pairs.back().mbox;
  for (const Pair& p : pairs) {
    ASSERT_EQ(p.gone.size(), p.kept.size());
    write(p.mbox, p.before + p.gone + p.kept);
  }
  // A yearly archive, named by digits as an MH message is, that stays as it
  // is: upgraded as well.
  const QString archive = local + QStringLiteral("/Archives.sbd/2024");
  const QByteArray archived = message(QStringLiteral("ar0"));
  write(archive, archived);
  QDir().mkpath(home + QStringLiteral("/Documents"));
  Side side({home + QStringLiteral("/Documents")});
  // The pages first, the index after the change below.
  const auto runToEnd = [&](const QStringList& arguments) {
    side.scheduler.advance(1000);
    return side.launcher.launchBotWithArguments(arguments, true) &&
           waitUntil([&] { return !side.launcher.isUpdatingIndex(); });
  };
  ASSERT_TRUE(runToEnd({"-query", "-quiet", "-compressed"})) << side.log().toStdString();
  const QStringList keys = side.recordKeys();
  ASSERT_TRUE(keys.contains(inbox + QStringLiteral("/@0"))) << keys.join(u'\n').toStdString();
  ASSERT_TRUE(keys.contains(inbox + QStringLiteral("/@%1").arg(n0.size())));
  for (const QString& key : {local + QStringLiteral("/Daily/@0"), local + QStringLiteral("/Shared/same@example.org"),
                             local + QStringLiteral("/Shared/@%1").arg(pairs[1].gone.size()),
                             local + QStringLiteral("/Digest/digest@example.org"),
                             local + QStringLiteral("/Twins/twin@example.org"),
                             local + QStringLiteral("/Twins/@%1").arg(pairs[3].gone.size()),
                             local + QStringLiteral("/Moved twins/twin@example.org"),
                             upgraded + QStringLiteral("/twin@example.org"), archive + QStringLiteral("/ar0@example.org")})
    ASSERT_TRUE(keys.contains(key)) << key.toStdString() << "\n" << keys.join(u'\n').toStdString();
  // One mbox as an older robot stored it, without the digests of its
  // messages' bodies, and the index made from the records.
  {
    storage::URLStorage pages(side.data.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true,
                              storage::KeyedKey::URL, 1);
    for (const QString& key : pages.existingURLs()) {
      if (key != upgraded && !key.startsWith(upgraded + u'/') && key != archive && !key.startsWith(archive + u'/'))
        continue;
      std::optional<QByteArray> r = pages.dataForURL(key);
      ASSERT_TRUE(r);
      storage::removeDataForKey(*r, storage::fourCharCode("MBDG"));
      storage::removeBoolForKey(*r, storage::fourCharCode("MBDS"));
      ASSERT_TRUE(pages.updateData(*r, key));
    }
  }
  ASSERT_TRUE(runToEnd({"-index", "-quiet", "-compressed"})) << side.log().toStdString();
  ASSERT_FALSE(side.indexFolder().isEmpty()) << side.log().toStdString();

  storage::SimpleVesmor v;
  v.setLoadDirectory(side.indexFolder());
  v.loadBrainInBackground();
  v.waitForLoad();
  v.setMetaStorage(storage::Vesmor::openSharedStream(side.indexFolder() + QStringLiteral("/Vesmor.meta")));
  FindDataSource source(side.settings, false);
  source.setVesmor(&v);
  source.setEnabledTypeMask(0xFFFFFFFF);
  NullSnapshotImages snapshots;
  FindView view(source, side.settings, snapshots);
  FindPreview preview(source, snapshots);
  view.setPreview(&preview);
  QList<QUrl> opened;
  view.setOpener([&opened](const QUrl& url, const QString&, bool, const QString&) {
    opened << url;
    return true;
  });
  const auto resultFor = [&](const QString& query) {
    v.lock();
    const std::optional<search::RecordSet> found =
        v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(query), 511, false, 3, nullptr);
    std::vector<engine::Neuron*> records;
    if (found)
      for (storage::Neuron* n : *found) records.push_back(n);
    v.unlock();
    source.setResults(records);
    source.loadResultsAndScroll(false, {}, {});
    const FindResultRef r = source.resultsForCategory(QStringLiteral("Messages")).value(0);
    if (r) view.selectItem({QString(), r});
    return r;
  };

  // Compacted: the first message is gone and the second begins where it did.
  write(inbox + QStringLiteral(".compact"), n1 + n2 + withID);
  ASSERT_TRUE(QFile::remove(inbox));
  ASSERT_TRUE(QFile::rename(inbox + QStringLiteral(".compact"), inbox));
  for (const Pair& p : pairs) {
    write(p.mbox + QStringLiteral(".compact"), p.kept);
    ASSERT_TRUE(QFile::remove(p.mbox));
    ASSERT_TRUE(QFile::rename(p.mbox + QStringLiteral(".compact"), p.mbox));
  }

  const std::pair<const char*, QString> goneRows[] = {
      {"bodynx0", mailboxChangedText()}, {"bodynx1", mailboxChangedText()}, {"bodyda0", mailboxChangedText()},
      {"bodysh0", mailboxChangedText()}, {"bodydg0", mailboxChangedText()}, {"bodytw0", mailboxChangedText()},
      {"bodytv0", mailboxChangedText()}, {"bodyup0", outdatedMessageText()}, {"bodyar0", outdatedMessageText()}};
  for (const auto& [gone, said] : goneRows) {
    SCOPED_TRACE(gone);
    const FindResultRef r = resultFor(QLatin1String(gone));
    ASSERT_TRUE(r);
    ASSERT_TRUE(isMboxMessageResult(*r)) << r->stringURL().toStdString();
    opened.clear();
    view.openResult();
    EXPECT_TRUE(opened.isEmpty()) << opened.value(0).toString().toStdString();
    EXPECT_EQ(preview.error().toStdString(), said.toStdString());
    preview.setResult(nullptr);
    preview.setResult(r);
    preview.waitForThumbnails();
    EXPECT_EQ(preview.error().toStdString(), said.toStdString());
    EXPECT_TRUE(preview.title().isEmpty());
    QMimeData data;
    EXPECT_FALSE(source.writeResults({r}, &data));
    EXPECT_TRUE(data.urls().isEmpty());
    std::unique_ptr<QMimeData> dragged(source.mimeData({source.indexForResult(r)}));
    EXPECT_FALSE(dragged && !dragged->urls().isEmpty());
    EXPECT_TRUE(view.documentURLs().isEmpty());  // what the previewer shows
  }

  // The message with an ID moved, and is found.
  const FindResultRef moved = resultFor(QStringLiteral("bodyidx0"));
  ASSERT_TRUE(moved);
  opened.clear();
  view.openResult();
  ASSERT_EQ(opened.size(), 1);
  QFile copy(opened.first().toLocalFile());
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), withID.mid(withID.indexOf('\n') + 1));
  EXPECT_TRUE(opened.first().toLocalFile().startsWith(messageCopiesFolder()));
  QMimeData data;
  ASSERT_TRUE(source.writeResults({moved}, &data));
  EXPECT_EQ(data.urls(), QList<QUrl>{opened.first()});
  preview.setResult(nullptr);
  preview.setResult(moved);
  ASSERT_TRUE(waitUntil([&] { return !preview.title().isEmpty(); }, 60000));
  EXPECT_TRUE(preview.error().isEmpty());

  // Thunderbird marks it replied in place (status 0x0003, same size): it is
  // still the same message.
  QFile box(inbox);
  ASSERT_TRUE(box.open(QIODevice::ReadWrite));
  QByteArray bytes = box.readAll();
  const qsizetype status = bytes.lastIndexOf("X-Mozilla-Status: 0001");
  ASSERT_GT(status, 0);
  bytes.replace(status, 22, "X-Mozilla-Status: 0003");
  ASSERT_TRUE(box.seek(0));
  ASSERT_EQ(box.write(bytes), bytes.size());
  ASSERT_TRUE(box.flush());
  opened.clear();
  view.openResult();
  EXPECT_EQ(opened.size(), 1);

  // Thunderbird deletes it in place (status 0x0009, same size).
  bytes.replace(status, 22, "X-Mozilla-Status: 0009");
  ASSERT_TRUE(box.seek(0));
  ASSERT_EQ(box.write(bytes), bytes.size());
  box.close();
  opened.clear();
  view.openResult();
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(preview.error(), mailboxChangedText());

  // The next update reads the upgraded mboxes again, the archive too,
  // unchanged since: their messages open with their own bytes.
  ASSERT_TRUE(runToEnd({"-query", "-quiet", "-compressed"})) << side.log().toStdString();
  ASSERT_TRUE(runToEnd({"-index", "-quiet", "-compressed"})) << side.log().toStdString();
  storage::SimpleVesmor updated;
  updated.setLoadDirectory(side.indexFolder());
  updated.loadBrainInBackground();
  updated.waitForLoad();
  updated.setMetaStorage(storage::Vesmor::openSharedStream(side.indexFolder() + QStringLiteral("/Vesmor.meta")));
  FindDataSource updatedSource(side.settings, false);
  updatedSource.setVesmor(&updated);
  updatedSource.setEnabledTypeMask(0xFFFFFFFF);
  FindView updatedView(updatedSource, side.settings, snapshots);
  updatedView.setOpener([&opened](const QUrl& url, const QString&, bool, const QString&) {
    opened << url;
    return true;
  });
  const QByteArray upgradedKept = pairs.back().kept;
  for (const auto& [query, bytes] : {std::pair{"bodyup1", upgradedKept}, std::pair{"bodyar0", archived}}) {
    SCOPED_TRACE(query);
    updated.lock();
    const std::optional<search::RecordSet> found = updated.findQueryTerms(
        search::QueryTerms::queryTermsWithWildcard(QLatin1String(query)), 511, false, 3, nullptr);
    std::vector<engine::Neuron*> records;
    if (found)
      for (storage::Neuron* n : *found) records.push_back(n);
    updated.unlock();
    updatedSource.setResults(records);
    updatedSource.loadResultsAndScroll(false, {}, {});
    const FindResultRef r = updatedSource.resultsForCategory(QStringLiteral("Messages")).value(0);
    ASSERT_TRUE(r);
    updatedView.selectItem({QString(), r});
    opened.clear();
    updatedView.openResult();
    ASSERT_EQ(opened.size(), 1);
    QFile handed(opened.first().toLocalFile());
    ASSERT_TRUE(handed.open(QIODevice::ReadOnly));
    EXPECT_EQ(handed.readAll(), bytes.mid(bytes.indexOf('\n') + 1));
  }
}

// A user who lists the home folder: every store inside it is read (hidden
// ones, two Thunderbird profiles with nested folders, the Flatpak build,
// Evolution, KMail, a Maildir++ subfolder), each message once; a link to an
// mbox answers once and one out of the stores not at all; ~/Mail that no
// Claws Mail configuration names is a folder of documents.
TEST(MailStores, WithTheHomeFolderListedEveryStoreInsideItIsReadOnce) {
  const QString home = QDir::homePath();
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  const QString one = home + QStringLiteral("/.thunderbird/p1.default-release");
  const QString two = home + QStringLiteral("/.thunderbird/p2.work");
  const QString flatpak = home + QStringLiteral("/.var/app/org.mozilla.Thunderbird/.thunderbird/f1.default");
  write(home + QStringLiteral("/.thunderbird/profiles.ini"),
        "[Profile1]\nName=work\nIsRelative=1\nPath=p2.work\n\n"
        "[Profile0]\nName=default-release\nIsRelative=1\nPath=p1.default-release\nDefault=1\n");
  write(home + QStringLiteral("/.var/app/org.mozilla.Thunderbird/.thunderbird/profiles.ini"),
        "[Profile0]\nName=default\nIsRelative=0\nPath=" + flatpak.toUtf8() + "\n");
  const QString local = one + QStringLiteral("/Mail/Local Folders");
  write(local + QStringLiteral("/Inbox"), mbox(tags("ia", 0, 3)));
  write(local + QStringLiteral("/Inbox.msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  write(local + QStringLiteral("/Sent"), mbox(tags("se", 0, 2)));
  write(local + QStringLiteral("/Archives.sbd/2024.sbd/Q1"), mbox(tags("nq", 0, 2)));
  write(one + QStringLiteral("/ImapMail/imap.example.org/INBOX"), mbox(tags("ip", 0, 2)));
  write(two + QStringLiteral("/Mail/Local Folders/Inbox"), mbox(tags("wk", 0, 2)));
  write(flatpak + QStringLiteral("/Mail/Local Folders/Inbox"), mbox(tags("fp", 0, 2)));
  write(dataHome + QStringLiteral("/evolution/mail/local/cur/1704103200.M2P2.host:2,S"), message("ev0", false));
  write(home + QStringLiteral("/.cache/evolution/mail/1a2b/folders/INBOX/cur/1704103200.M3P3.host:2,"),
        message("ec0", false));
  write(dataHome + QStringLiteral("/local-mail/inbox/cur/1704103200.R4.host:2,S"), message("km0", false));
  write(home + QStringLiteral("/Maildir/cur/1704103200.M5P5.host:2,S"), message("md0", false));
  write(home + QStringLiteral("/Maildir/.Lists/cur/1704103200.M6P6.host:2,S"), message("ls0", false));
  // Links: to an mbox of the same store, and to one outside every store.
  QTemporaryDir outside;
  write(outside.path() + QStringLiteral("/Elsewhere"), mbox(tags("ou", 0, 1)));
  ASSERT_TRUE(QFile::link(QStringLiteral("Sent"), local + QStringLiteral("/SentLink")));
  ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/Elsewhere"), local + QStringLiteral("/Outside")));
  // A folder the user named Mail, with no Claws Mail configuration.
  write(home + QStringLiteral("/Mail/Receipts/invoice-2024.txt"), "the receiptword of a document\n");
  struct Cleanup {
    QString home, dataHome;
    ~Cleanup() {
      for (const char* f : {"/.thunderbird", "/.var", "/.cache/evolution", "/Maildir", "/Mail"})
        QDir(home + QLatin1String(f)).removeRecursively();
      for (const char* f : {"/evolution", "/local-mail"}) QDir(dataHome + QLatin1String(f)).removeRecursively();
    }
  } cleanup{home, dataHome};

  // The home folder as the folder pane writes it (the stores inside it
  // fold into it) and as "~".
  for (const QString& listed : {home, QStringLiteral("~")}) {
    SCOPED_TRACE(listed.toStdString());
    Side side({listed});
    ASSERT_TRUE(side.runToEnd(true)) << side.log().toStdString();
    const QStringList all = tags("ia", 0, 3) + tags("se", 0, 2) + tags("nq", 0, 2) + tags("ip", 0, 2) +
                            tags("wk", 0, 2) + tags("fp", 0, 2) + QStringList{"ev0", "ec0", "km0", "md0", "ls0"};
    QStringList queries;
    for (const QString& t : all) queries << QStringLiteral("body") + t;
    queries << QStringLiteral("receiptword") << QStringLiteral("bodyou0");
    const Answers a = ask(side.indexFolder(), queries);
    for (const QString& t : all)
      EXPECT_EQ(a.urls.value(QStringLiteral("body") + t).size(), 1)
          << t.toStdString() << ": " << a.urls.value(QStringLiteral("body") + t).join(u' ').toStdString();
    EXPECT_EQ(a.urls.value(QStringLiteral("bodyse0")), QStringList{local + QStringLiteral("/Sent/se0@example.org")});
    EXPECT_TRUE(a.urls.value(QStringLiteral("bodyou0")).isEmpty()) << "a link out of the stores is not followed";
    EXPECT_EQ(a.urls.value(QStringLiteral("receiptword")),
              QStringList{home + QStringLiteral("/Mail/Receipts/invoice-2024.txt")});
  }
  // With messages off, the user's own ~/Mail stays in the folder list.
  Side off({home + QStringLiteral("/Mail")});
  QVariantMap cfg = off.settings.configuration();
  cfg.insert(QStringLiteral("IndexMessages"), false);
  off.settings.setConfiguration(cfg);
  ASSERT_TRUE(off.runToEnd(true)) << off.log().toStdString();
  EXPECT_EQ(off.configuredFolders(), QStringList{home + QStringLiteral("/Mail")});
  EXPECT_EQ(ask(off.indexFolder(), {QStringLiteral("receiptword")}).urls.value(QStringLiteral("receiptword")).size(), 1);
}

// A store is read as mail or not at all. With the home folder listed by its
// full path or as "~" the index holds the same records: no store is walked
// again as a folder of the user's, and no folder of a store gets a folder
// record. An MH message saved with an mbox "From " line first is one
// message keyed by its file. With messages off nothing of a store is read,
// not even an MH message that begins like plain text.
TEST(MailStores, AStoreIsReadAsMailOrNotAtAllHoweverTheHomeFolderIsListed) {
  const QString home = QDir::homePath();
  const QString claws = home + QStringLiteral("/Mail"), maildir = home + QStringLiteral("/Maildir");
  write(home + QStringLiteral("/.claws-mail/folderlist.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<folderlist>\n"
        "<folder type=\"mh\" name=\"Mail\" path=\"Mail\">\n"
        "<folderitem type=\"inbox\" name=\"inbox\" path=\"inbox\"/>\n</folder>\n</folderlist>\n");
  write(claws + QStringLiteral("/inbox/1"), "From: a@example.org\nSubject: Subjmh1 report\n\nthe word bodymh1\n");
  write(claws + QStringLiteral("/inbox/2"),
        "Date: Mon, 1 Jan 2024 10:00:00 +0000\nMessage-ID: <mh2@example.org>\n\nthe word bodymh2\n");
  write(claws + QStringLiteral("/inbox/21"),
        "From a@example.org Mon Jan  1 10:00:00 2024\nMessage-ID: <mh21@example.org>\nFrom: a@example.org\n"
        "Subject: Subjmh21 report\n\nthe word bodymh21\n");
  write(claws + QStringLiteral("/inbox/.mh_sequences"), "unseen: 2\n");
  write(claws + QStringLiteral("/queue/3"), "From: c@example.org\nSubject: Subjmh3 report\n\nthe word bodymh3\n");
  write(maildir + QStringLiteral("/cur/1704103200.M5P5.host:2,S"), message("md0", false));
  write(maildir + QStringLiteral("/new/1704103201.M6P6.host"), message("md1", false));
  write(home + QStringLiteral("/Documents/note.txt"), "a plain noteword\n");
  struct Cleanup {
    QString home;
    ~Cleanup() {
      for (const char* f : {"/.claws-mail", "/Mail", "/Maildir", "/Documents"})
        QDir(home + QLatin1String(f)).removeRecursively();
    }
  } cleanup{home};
  const auto inStore = [&](const QString& key) {
    return key == claws || key.startsWith(claws + u'/') || key == maildir || key.startsWith(maildir + u'/');
  };
  const auto withFolders = [](Side& side, bool messages) {
    QVariantMap cfg = side.settings.configuration();
    cfg.insert(QStringLiteral("IndexDirectories"), true);
    cfg.insert(QStringLiteral("IndexMessages"), messages);
    side.settings.setConfiguration(cfg);
  };

  QMap<QString, QStringList> keys;
  for (const QString& listed : {home, QStringLiteral("~")}) {
    SCOPED_TRACE(listed.toStdString());
    Side side({listed});
    withFolders(side, true);
    ASSERT_TRUE(side.runToEnd(true)) << side.log().toStdString();
    keys.insert(listed, side.recordKeys());
    QStringList store;
    for (const QString& key : keys.value(listed))
      if (inStore(key)) store << key;
    store.sort();
    EXPECT_EQ(store, (QStringList{claws + QStringLiteral("/inbox/1"), claws + QStringLiteral("/inbox/2"),
                                  claws + QStringLiteral("/inbox/21"), claws + QStringLiteral("/queue/3"),
                                  maildir + QStringLiteral("/cur/1704103200.M5P5.host:2,S"),
                                  maildir + QStringLiteral("/new/1704103201.M6P6.host")}))
        << store.join(u'\n').toStdString();
    EXPECT_TRUE(keys.value(listed).contains(home + QStringLiteral("/Documents")));
    const Answers a = ask(side.indexFolder(), {QStringLiteral("bodymh21"), QStringLiteral("Subjmh21")});
    for (const QString& q : {QStringLiteral("bodymh21"), QStringLiteral("Subjmh21")})
      EXPECT_EQ(a.urls.value(q).join(u' ').toStdString(), (claws + QStringLiteral("/inbox/21")).toStdString())
          << q.toStdString();
  }
  EXPECT_EQ(keys.value(home), keys.value(QStringLiteral("~")));

  Side off({home});
  withFolders(off, false);
  ASSERT_TRUE(off.runToEnd(true)) << off.log().toStdString();
  const QStringList offKeys = off.recordKeys();
  for (const QString& key : offKeys) EXPECT_FALSE(inStore(key)) << key.toStdString();
  EXPECT_TRUE(offKeys.contains(home + QStringLiteral("/Documents/note.txt")));
  EXPECT_EQ(ask(off.indexFolder(), {QStringLiteral("bodymh2")}).urls.value(QStringLiteral("bodymh2")), QStringList{});
}

}  // namespace
}  // namespace orvix::app
