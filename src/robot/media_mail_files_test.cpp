// Photos, songs and mail messages through the real robot and its real
// extraction helper: a folder of such files made by independent tools
// (ImageMagick and exiftool, lame and flac) is indexed by `orvixvesmorbot`
// with `orvixbotd64` beside it, the index is loaded as the application loads
// it, and each file's title, attributes and words are checked. The same
// folder indexed by a copy of the robot with no helper beside it (the
// in-process path) gives the same records.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "extraction/mime_type_helper.h"
#include "robot/page_records.h"
#include "robot/robot_test_support.h"
#include "search/query_terms.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"

namespace orvix::robot {
namespace {

using namespace storage;

const QString Robot = QStringLiteral(ORVIX_ROBOT_PATH);

struct ToolRun {
  int status = -1;
  QString out, err;
};

ToolRun run(const QString& program, const QStringList& args, const QString& runtimeFolder = QString(),
        int timeoutMs = 120000) {
  QProcess p;
  if (!runtimeFolder.isNull()) {
    // A runtime folder of its own: the helper's name is this robot's alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    p.setProcessEnvironment(environment);
  }
  p.start(program, args);
  ToolRun r;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    r.err = QStringLiteral("timed out: ") + program;
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// One second of 8 kHz mono silence as a WAV file, the encoders' input.
QByteArray silenceWav() {
  const quint32 samples = 8000;
  QByteArray b;
  QDataStream s(&b, QIODevice::WriteOnly);
  s.setByteOrder(QDataStream::LittleEndian);
  s.writeRawData("RIFF", 4);
  s << quint32(36 + samples * 2);
  s.writeRawData("WAVEfmt ", 8);
  s << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
  s.writeRawData("data", 4);
  s << quint32(samples * 2);
  b.append(QByteArray(int(samples * 2), '\0'));
  return b;
}

// The fixture folder; a failed tool is a failed test, with its output.
struct Fixture {
  QTemporaryDir dir;
  QString folder;
  QString failure;

  void tool(const QString& program, const QStringList& args) {
    const ToolRun r = run(program, args);
    if (r.status != 0 && failure.isEmpty()) failure = program + u' ' + args.join(u' ') + u'\n' + r.err;
  }

  Fixture() {
    folder = dir.path() + QStringLiteral("/files");
    QDir().mkpath(folder + QStringLiteral("/Maildir/cur"));
    // A photo described in XMP (which wins) and EXIF.
    const QString photo = folder + QStringLiteral("/IMG_0042.jpg");
    tool(QStringLiteral("convert"), {"-size", "16x16", "xc:gray", photo});
    tool(QStringLiteral("exiftool"),
         {"-q", "-overwrite_original", "-XMP-dc:Title=Lighthouse at Dawn",
          "-XMP-dc:Description=foghorn over the harbour", "-XMP-dc:Subject=kelpforest",
          "-XMP-dc:Subject=tidepool", "-XMP-dc:Creator=Ottilie Quarry", "-XMP-dc:Rights=CC BY Quarry",
          "-EXIF:ImageDescription=exif description", "-EXIF:Artist=Exif Artist",
          "-EXIF:DateTimeOriginal=2021:05:06 07:08:09", photo});
    // A photo with EXIF and IPTC only.
    const QString scan = folder + QStringLiteral("/scan.jpg");
    tool(QStringLiteral("convert"), {"-size", "16x16", "xc:white", scan});
    tool(QStringLiteral("exiftool"),
         {"-q", "-overwrite_original", "-EXIF:ImageDescription=marigold herbarium sheet",
          "-EXIF:Artist=Bartholomew Sedge", "-IPTC:Keywords=pressedflora", "-IPTC:Keywords=botany", scan});
    // Songs: ID3v2 from lame, Vorbis comments from flac.
    const QString wav = dir.path() + QStringLiteral("/silence.wav");
    testing::writeFile(wav, silenceWav());
    tool(QStringLiteral("lame"), {"--quiet", "--add-id3v2", "--tt", "Nocturne of the Quays", "--ta",
                                  "Wenceslas Brook", "--tl", "Harbour Songs", "--tv", "TCOM=Isolde Fenwick", wav,
                                  folder + QStringLiteral("/track01.mp3")});
    tool(QStringLiteral("flac"), {"--silent", "-T", "TITLE=Estuary Waltz", "-T", "ARTIST=Perpetua Lund", "-T",
                                  "ALBUM=Tidal Suites", "-T", "COMPOSER=Anselm Greave", "-o",
                                  folder + QStringLiteral("/track02.flac"), wav});
    // A Maildir message (no extension) and an .eml file, both with encoded
    // words in the subject and the names.
    testing::writeFile(folder + QStringLiteral("/Maildir/cur/1717400000.M1P1.host:2,S"),
                       "Delivered-To: bo@example.org\n"
                       "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\n"
                       "\tb=c2lnbmF0dXJl\n"
                       "From: =?UTF-8?Q?Ann_M=C3=BCller?= <ann@example.org>\n"
                       "To: Bo Quill <bo@example.org>, carla@example.org\n"
                       "Subject: =?UTF-8?B?UsOpc3Vtw6kgb2YgdGhlIHJlZ2F0dGE=?=\n"
                       "Date: Mon, 03 Jun 2024 07:33:20 +0000\n"
                       "MIME-Version: 1.0\n"
                       "Content-Type: text/plain; charset=utf-8\n"
                       "\n"
                       "The spinnaker tore at the third mark.\n");
    testing::writeFile(folder + QStringLiteral("/invitation.eml"),
                       "From: \"Quist, Dora\" <dora@example.org>\r\n"
                       "To: =?ISO-8859-1?Q?Ren=E9e?= <renee@example.org>\r\n"
                       "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?Q?_zum_Sommerfest?=\r\n"
                       "Date: Tue, 01 Jul 2025 10:15:00 +0200 (CEST)\r\n"
                       "\r\n"
                       "Bring a lantern and the gooseberry tart.\r\n");
  }
  QString path(const QString& name) const { return folder + u'/' + name; }
};

// The index folder loaded read-only, as the application loads it.
struct LoadedIndex {
  SimpleVesmor v;
  explicit LoadedIndex(const QString& folder) {
    v.setLoadDirectory(folder);
    v.loadBrainInBackground();
    v.waitForLoad();
    v.setMetaStorage(Vesmor::openSharedStream(folder + QStringLiteral("/Vesmor.meta")));
  }
  QStringList find(const QString& query) {
    v.lock();
    const auto r = v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(query), 511, false, 3, nullptr);
    QStringList urls;
    for (Neuron* n : r.value_or(search::RecordSet{}))
      if (VesmorNeuron* rec = asRecord(n)) urls.append(rec->stringURL());
    v.unlock();
    urls.sort();
    return urls;
  }
  VesmorNeuron* record(const QString& url) {
    for (Neuron* n : v.records())
      if (VesmorNeuron* r = asRecord(n); r && r->stringURL() == url) return r;
    return nullptr;
  }
};

struct Row {
  const char* file;
  const char* title;
  std::vector<std::pair<uint32_t, const char*>> attributes;  // record key, value
  const char* date;                                           // 'CREA' in UTC, ISO; "" for none
  const char* word;                                           // found by a search, from an attribute or the body
};

const Row kRows[] = {
    {"IMG_0042.jpg", "Lighthouse at Dawn",
     {{PageKey::DESC, "foghorn over the harbour"}, {PageKey::KEYS, "kelpforest tidepool"},
      {PageKey::AUTH, "Ottilie Quarry"}, {PageKey::COPY, "CC BY Quarry"}},
     "", "kelpforest"},
    {"scan.jpg", "scan.jpg",
     {{PageKey::DESC, "marigold herbarium sheet"}, {PageKey::KEYS, "pressedflora botany"},
      {PageKey::AUTH, "Bartholomew Sedge"}},
     "", "herbarium"},
    {"track01.mp3", "Nocturne of the Quays",
     {{PageKey::AUTH, "Wenceslas Brook"}, {PageKey::ALBM, "Harbour Songs"}, {PageKey::CMPS, "Isolde Fenwick"}},
     "", "fenwick"},
    {"track02.flac", "Estuary Waltz",
     {{PageKey::AUTH, "Perpetua Lund"}, {PageKey::ALBM, "Tidal Suites"}, {PageKey::CMPS, "Anselm Greave"}},
     "", "greave"},
    {"Maildir/cur/1717400000.M1P1.host:2,S", "R\u00e9sum\u00e9 of the regatta",
     {{PageKey::AUTH, "Ann M\u00fcller"}, {PageKey::AADR, "ann@example.org"},
      {PageKey::RECI, "Bo Quill\ncarla@example.org"}, {PageKey::RADR, "bo@example.org\ncarla@example.org"},
      {PageKey::TEXT, "The spinnaker tore at the third mark."}},
     "2024-06-03T07:33:20Z", "spinnaker"},
    {"invitation.eml", "Gr\u00fc\u00dfe zum Sommerfest",
     {{PageKey::AUTH, "Quist, Dora"}, {PageKey::RECI, "Ren\u00e9e"}, {PageKey::RADR, "renee@example.org"}},
     "2025-07-01T08:15:00Z", "gooseberry"},
};

void checkIndex(const Fixture& f, const QString& base) {
  LoadedIndex index(base + QStringLiteral("/Index"));
  ASSERT_TRUE(index.v.root());
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    const QString path = f.path(QString::fromUtf8(row.file));
    VesmorNeuron* r = index.record(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title().toStdString(), row.title);
    const QByteArray meta = index.v.copyOfMetaForRecord(r);
    for (const auto& [key, value] : row.attributes)
      EXPECT_EQ(stringForKey(meta, key).toStdString(), value) << std::string(reinterpret_cast<const char*>(&key), 4);
    if (*row.date) {
      const double since2001 = timeIntervalSinceReferenceDateForKey(meta, PageKey::CREA);
      EXPECT_EQ(since2001, timeIntervalSinceReferenceDate(QDateTime::fromString(QLatin1String(row.date), Qt::ISODate)));
    }
    EXPECT_TRUE(index.find(QString::fromUtf8(row.word)).contains(path)) << row.word;
    // The robot hands these files to the helper: none is read in process
    // when a helper sits beside the robot.
    EXPECT_FALSE(extraction::MIMETypeHelper().isPlainFile(path));
  }
  // A photo's creation date is the camera's local time.
  VesmorNeuron* photo = index.record(f.path(QStringLiteral("IMG_0042.jpg")));
  ASSERT_TRUE(photo);
  EXPECT_EQ(timeIntervalSinceReferenceDateForKey(index.v.copyOfMetaForRecord(photo), PageKey::CREA),
            timeIntervalSinceReferenceDate(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9))));
}

QString configuration(const QString& base, const QString& folder) {
  return QStringLiteral("BaseDirectory %1\nFolder %2\nIndexMessages YES\nIndexImages YES\nIndexAudio YES\n")
      .arg(base, folder);
}

TEST(MediaAndMailFiles, TitlesAttributesAndWordsThroughTheRealHelper) {
  Fixture f;
  ASSERT_TRUE(f.failure.isEmpty()) << f.failure.toStdString();
  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, configuration(base.path(), f.folder).toUtf8());
  QTemporaryDir runtime;
  const ToolRun r = run(Robot, {QStringLiteral("-cfg=") + cfg, QStringLiteral("-query+index"), QStringLiteral("-quiet")},
                    runtime.path());
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_FALSE(r.err.contains(QStringLiteral("Not supported"))) << r.err.toStdString();
  EXPECT_FALSE(r.err.contains(QStringLiteral("Failed"))) << r.err.toStdString();
  checkIndex(f, base.path());
}

TEST(MediaAndMailFiles, TheRobotWithoutAHelperReadsThemTheSameWay) {
  Fixture f;
  ASSERT_TRUE(f.failure.isEmpty()) << f.failure.toStdString();
  QTemporaryDir base;
  // A copy of the robot in a folder of its own: no helper beside it.
  const QString lone = base.path() + QStringLiteral("/bin/orvixvesmorbot");
  ASSERT_TRUE(QDir().mkpath(base.path() + QStringLiteral("/bin")));
  ASSERT_TRUE(QFile::copy(Robot, lone));
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, configuration(base.path(), f.folder).toUtf8());
  QTemporaryDir runtime;
  const ToolRun r = run(lone, {QStringLiteral("-cfg=") + cfg, QStringLiteral("-query+index"), QStringLiteral("-quiet")},
                    runtime.path());
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  checkIndex(f, base.path());
}

}  // namespace
}  // namespace orvix::robot
