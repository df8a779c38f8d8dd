// Every common file format through the real programs: the format table's
// folder (robot/testing/format_table.h: one file per format, each with a
// made-up word planted in its body) indexed by the real robot with the real
// extraction helper beside it into a fresh base folder, then the index
// opened as the application opens it (read-only). One row per format: its
// body word finds the file, its record has the right title and attributes,
// and which process read it (the robot in process, or the helper). The same
// folder indexed by a copy of the robot with no helper beside it
// (everything read in process) gives the same rows.
#include <gtest/gtest.h>

#include <QHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>

#include "extraction/mime_type_helper.h"
#include "extraction/installation/reader_installation.h"
#include "robot/page_records.h"
#include "robot/testing/format_table.h"
#include "robot/testing/robot_test_support.h"
#include "search/query_terms.h"
#include "services/contracts/robot_contract.h"
#include "services/defaults.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/url_storage.h"
#include "storage/vesmor_neuron.h"

namespace orvix::robot {
namespace {

using namespace format_table;
using storage::SimpleVesmor;

const QString Robot = QStringLiteral(ORVIX_ROBOT_PATH);

const char* readerName(Reader r) { return r == Reader::Robot ? "robot" : "helper"; }

// A base folder and a folder-mode configuration over `folders`, as the
// application writes it; answers the configuration's path.
QString writeConfiguration(const QString& base, const QStringList& folders) {
  QDir().mkpath(base);
  const QString cfg = base + QStringLiteral("/default.plist");
  QString list;
  for (const QString& folder : folders) list += QStringLiteral("<string>%1</string>").arg(folder.toHtmlEscaped());
  testing::writeFile(cfg, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                         "<key>BaseDirectory</key><string>%1</string>"
                                         "<key>Folder</key><array>%2</array>"
                                         "<key>IndexDocuments</key><true/><key>IndexPDF</key><true/>"
                                         "<key>IndexWebPages</key><true/><key>IndexMessages</key><true/>"
                                         "<key>IndexContacts</key><true/><key>IndexSourceCodes</key><true/>"
                                         "<key>IndexImages</key><true/><key>IndexAudio</key><true/>"
                                         "<key>IndexArchives</key><true/>"
                                         "</dict></plist>\n")
                              .arg(base.toHtmlEscaped(), list)
                              .toUtf8());
  return cfg;
}

// Indexes `docs` with the robot at `robot` into a fresh base folder inside
// `dir` and checks every row against the index, loaded as the application
// loads it. `inProcess`: the robot has no helper beside it.
// One "-query -index" run of `robot` over `docs` into `base`: its exit code
// and standard error.
std::pair<int, QString> runFormatRobot(const QString& robot, const QString& base, const QString& docs) {
  const QString cfg = writeConfiguration(base, {docs});
  QProcess process;
  // A runtime folder of its own: the helper's name is this robot's alone.
  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  process.setProcessEnvironment(environment);
  process.start(robot, {QStringLiteral("-cfg=") + cfg, QStringLiteral("-query"), QStringLiteral("-index")});
  EXPECT_TRUE(process.waitForFinished(-1));
  const QString err = QString::fromUtf8(process.readAllStandardError());
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, err};
}

// The lines of a run that leave a file for the next run: the helper could
// not be started (the run gave up, status 2), ended, or was not at work for
// its time limit.
constexpr char kReadAgain[] = "; read again at the next run)";

// `busy`: runs until one makes every file good. A helper that has not
// registered 15 s after its start is a failed start, and two of them give
// up (status 2, no new index); a helper starved past its wait leaves its
// file to the next run. Each such run must say so for every file it left,
// and the next run must read them.
void indexAndCheck(const QString& robot, const QTemporaryDir& dir, const QString& docs,
                   const std::vector<FormatRow>& rows, bool inProcess, std::unique_ptr<testing::BusyMachine> busy = {}) {
  const QString base = dir.filePath(inProcess ? QStringLiteral("base-in-process") : QStringLiteral("base"));
  auto [status, err] = runFormatRobot(robot, base, docs);
  for (int run = 1; busy && run < 4; ++run) {
    const bool gaveUp = status == contract::ExitExtractionFailed;
    if (!gaveUp && !(status == 0 && err.contains(QLatin1String(kReadAgain)))) break;
    if (gaveUp) {
      EXPECT_TRUE(err.contains(QStringLiteral("Giving up."))) << err.toStdString();
    }
    std::cout << "run " << run << " left files to the next run (status " << status << ")\n";
    // Every file it left says why, and no other file failed.
    QString kept;
    for (const QString& line : err.split(u'\n')) {
      if (line.startsWith(QStringLiteral("Failed: ")) && line.endsWith(QLatin1String(kReadAgain))) continue;
      kept += line + u'\n';
    }
    EXPECT_FALSE(kept.contains(QStringLiteral("Failed: "))) << err.toStdString();
    busy.reset();  // the next runs on the machine as the suite leaves it
    auto [nextStatus, nextErr] = runFormatRobot(robot, base, docs);
    status = nextStatus;
    // Unchanged files that were read say nothing at the next run: their
    // lines ("Not supported:" and the like) come from the earlier ones.
    err = kept + nextErr;
  }
  ASSERT_EQ(status, 0) << err.toStdString();
  // Every line that tells of a file it could not read names the file.
  for (const QString& line : err.split(u'\n')) {
    if (line.contains(QLatin1String("nreadable"), Qt::CaseInsensitive) || line.startsWith(QLatin1String("Failed: "))) {
      EXPECT_TRUE(line.contains(docs + u'/')) << "a line that names no file: " << line.toStdString();
    }
  }
  if (inProcess) {
    EXPECT_TRUE(err.contains(QStringLiteral("No extraction helper at"))) << err.toStdString();
  }

  SimpleVesmor index;
  index.setLoadDirectory(base + QStringLiteral("/Index"));
  index.loadBrainInBackground();
  index.waitForLoad();
  ASSERT_TRUE(index.root());
  index.setMetaStorage(storage::Vesmor::openSharedStream(base + QStringLiteral("/Index/Vesmor.meta")));
  struct Found {
    bool found = false;
    QString title;
  };
  auto find = [&](const QString& word, const QString& path) {
    Found f;
    index.lock();
    const auto records =
        index.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(word), 511, false, 3, nullptr);
    for (engine::Neuron* n : records.value_or(search::RecordSet{})) {
      if (storage::VesmorNeuron* r = storage::asRecord(n); r && r->stringURL() == path) {
        f.found = true;
        f.title = r->title();
      }
    }
    index.unlock();
    return f;
  };
  auto recordOf = [&](const QString& path) -> storage::VesmorNeuron* {
    for (engine::Neuron* n : index.records()) {
      if (storage::VesmorNeuron* r = storage::asRecord(n); r && r->stringURL() == path) return r;
    }
    return nullptr;
  };

  // Which process reads a file: the robot reads in process what the service
  // calls a plain file and hands every other one to the helper.
  extraction::installExtractionReaders();
  const extraction::MIMETypeHelper service;
  std::cout << "format table" << (inProcess ? " without a helper" : "") << " (kind, reader, text, title):\n";
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.kind);
    const QString path = QDir::cleanPath(docs + u'/' + row.file);
    const Reader reader = service.isPlainFile(path) ? Reader::Robot : Reader::Helper;
    EXPECT_EQ(readerName(reader), std::string(readerName(row.reader)));
    const bool notSupported = err.contains(QStringLiteral("Not supported: ") + path + u'\n');
    const bool failed = err.contains(QStringLiteral("Failed: ") + path + u'\n') ||
                        err.contains(QStringLiteral("Failed: ") + path + QStringLiteral(" ("));
    EXPECT_EQ(failed, row.outcome == Outcome::Failed) << err.toStdString();
    const Found found = row.bodyWord.isEmpty() ? Found{} : find(row.bodyWord, path);
    storage::VesmorNeuron* record = recordOf(path);
    const QString title = record ? record->title() : QString();
    std::cout << "  " << row.kind << ": " << (inProcess ? "robot" : readerName(reader)) << ", "
              << (notSupported ? "not supported" : found.found ? "text" : "no text") << ", \""
              << title.toStdString() << "\"\n";
    if (row.outcome == Outcome::NotSupported) {
      EXPECT_TRUE(notSupported) << err.toStdString();
    } else if (row.outcome == Outcome::Failed) {
      EXPECT_FALSE(notSupported) << err.toStdString();
      EXPECT_TRUE(record) << "no record of the name";
    } else if (row.outcome == Outcome::Truncated) {
      EXPECT_TRUE(err.contains(QStringLiteral("Truncated: ") + path + QStringLiteral(" ("))) << err.toStdString();
      EXPECT_TRUE(found.found) << "body word " << row.bodyWord.toStdString();
    } else {
      EXPECT_FALSE(notSupported) << err.toStdString();
      EXPECT_TRUE(found.found) << "body word " << row.bodyWord.toStdString();
    }
    for (const QString& word : row.moreWords) EXPECT_TRUE(find(word, path).found) << "word " << word.toStdString();
    for (const QString& word : row.absentWords) EXPECT_FALSE(find(word, path).found) << "word " << word.toStdString();
    if (row.title) {
      EXPECT_EQ(title.toStdString(), row.title->toStdString());
    }
    if (!row.attributes.empty() || row.creation) {
      ASSERT_TRUE(record);
      const QByteArray meta = index.copyOfMetaForRecord(record);
      for (const auto& [key, value] : row.attributes) {
        EXPECT_EQ(storage::stringForKey(meta, key).toStdString(), value.toStdString())
            << std::string(reinterpret_cast<const char*>(&key), 4);
      }
      if (row.creation) {
        EXPECT_EQ(storage::timeIntervalSinceReferenceDateForKey(meta, PageKey::CREA),
                  storage::timeIntervalSinceReferenceDate(*row.creation));
      }
    }
  }
}

// The user's settings, read by this process, the robot and the helper.
void useUserSettings(const QTemporaryDir& dir) {
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
  ASSERT_TRUE(services::Defaults::standard().setValue(QVariantList{QStringLiteral("fmtxml")},
                                                      QStringLiteral("AdditionalXMLExtensions")));
  ASSERT_TRUE(services::Defaults::standard().setValue(QVariantList{QStringLiteral("fmtnote")},
                                                      QStringLiteral("AdditionalPlainTextExtensions")));
}

std::vector<FormatRow> madeRows(const QString& docs) {
  std::vector<FormatRow> rows = formatRows();
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.kind);
    row.make(docs + u'/' + row.file);
    if (::testing::Test::HasFatalFailure()) return {};
  }
  return rows;
}

TEST(FormatTable, EveryFormatReachesTheIndexThroughTheRobotAndItsHelper) {
  ASSERT_TRUE(QFileInfo::exists(QFileInfo(Robot).dir().filePath(QStringLiteral("orvixbotd64"))))
      << "the helper must sit beside the robot";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  useUserSettings(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const QString docs = dir.filePath(QStringLiteral("docs"));
  const std::vector<FormatRow> rows = madeRows(docs);
  if (::testing::Test::HasFatalFailure()) return;
  indexAndCheck(Robot, dir, docs, rows, false);
  if (::testing::Test::HasFatalFailure()) return;
  // The application's command-line search over that index (its data folder
  // is the robot's base folder) finds every planted word in its file.
  const QString appData = dir.filePath(QStringLiteral("app-data"));
  ASSERT_TRUE(QDir().mkpath(appData));
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("base")), appData + QStringLiteral("/ORVIXvesmor Nollet")));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), appData);
  environment.insert(QStringLiteral("HOME"), dir.path());
  const auto searchAnswers = [&](const QString& word) {
    QProcess search;
    search.setProcessEnvironment(environment);
    search.start(QStringLiteral(ORVIX_APP_PATH), {QStringLiteral("--search"), word});
    EXPECT_TRUE(search.waitForFinished(60000));
    EXPECT_EQ(search.exitCode(), 0) << search.readAllStandardError().toStdString();
    return QString::fromUtf8(search.readAllStandardOutput());
  };
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.kind);
    const QString listed = u'<' + QDir::cleanPath(docs + u'/' + row.file) + u'>';
    if ((row.outcome == Outcome::Text || row.outcome == Outcome::Truncated) && !row.bodyWord.isEmpty()) {
      const QString out = searchAnswers(row.bodyWord);
      EXPECT_TRUE(out.contains(listed)) << row.bodyWord.toStdString() << ":\n" << out.toStdString();
    }
    // Words the file must not answer: a request or escape of a manual
    // page, a tool's banner, the markup of an XML kind.
    for (const QString& word : row.absentWords) {
      const QString out = searchAnswers(word);
      EXPECT_FALSE(out.contains(listed)) << word.toStdString() << ":\n" << out.toStdString();
    }
  }
}

// The same on a machine whose processors are all busy (three busy loops per
// processor): the helpers start late, and every file still gets its text.
TEST(FormatTable, EveryFormatReachesTheIndexOnABusyMachine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  useUserSettings(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const QString docs = dir.filePath(QStringLiteral("docs"));
  const std::vector<FormatRow> rows = madeRows(docs);
  if (::testing::Test::HasFatalFailure()) return;
  indexAndCheck(Robot, dir, docs, rows, false, std::make_unique<testing::BusyMachine>(3));
}

// The robot's in-process path installs the same readers: a copy of the robot
// alone in a folder reads every format the same way.
TEST(FormatTable, TheRobotWithoutAHelperReadsEveryFormatTheSameWay) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  useUserSettings(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const QString lone = dir.filePath(QStringLiteral("bin/orvixvesmorbot"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
  ASSERT_TRUE(QFile::copy(Robot, lone));
  const QString docs = dir.filePath(QStringLiteral("docs"));
  const std::vector<FormatRow> rows = madeRows(docs);
  if (::testing::Test::HasFatalFailure()) return;
  indexAndCheck(lone, dir, docs, rows, true);
}

// --- The extraction pool ----------------------------------------------------------

bool processGone(qint64 pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
    QThread::msleep(20);
  }
  return false;
}

struct PoolRun {
  QString base;
  QString err;
  QSet<qint64> helpers;  // every helper seen
  qsizetype mostAtOnce = 0;
};

// The real robot with `workers` extraction workers: "-query -index" over
// `folders` into `base`, its helpers watched while it runs.
PoolRun runWithWorkers(const QString& base, const QStringList& folders, int workers) {
  PoolRun run;
  run.base = base;
  const QString cfg = writeConfiguration(base, folders);
  QTemporaryDir runtime;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  environment.insert(QStringLiteral("ORVIX_EXTRACTION_WORKERS"), QString::number(workers));
  process.setProcessEnvironment(environment);
  process.start(Robot, {QStringLiteral("-cfg=") + cfg, QStringLiteral("-query"), QStringLiteral("-index")});
  EXPECT_TRUE(process.waitForStarted(60000));
  // Watched every 20 ms (its helpers live as long as its crawl), so that
  // the watch takes little of a busy machine's processors from the robot;
  // the deadline is only for a robot that hangs: on a busy machine two
  // hundred files take as long as the processors let them.
  constexpr qint64 kHangMs = 20 * 60 * 1000;
  QElapsedTimer timer;
  timer.start();
  while (!process.waitForFinished(20) && timer.elapsed() < kHangMs) {
    const QList<qint64> children = testing::helpersOf(process.processId());
    const QSet<qint64> now(children.begin(), children.end());
    run.helpers.unite(now);
    run.mostAtOnce = std::max(run.mostAtOnce, now.size());
  }
  run.err = QString::fromUtf8(process.readAllStandardError());
  if (process.state() != QProcess::NotRunning) {
    ADD_FAILURE() << "the robot still ran after " << kHangMs / 1000 << " s";
    process.kill();
    process.waitForFinished(60000);
  }
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << run.err.toStdString();
  // No helper outlives the robot, and its helpers' names (each of them the
  // robot's own) went with it.
  for (qint64 pid : run.helpers) EXPECT_TRUE(processGone(pid)) << "helper " << pid << " outlived the robot";
  EXPECT_EQ(QDir(runtime.path() + QStringLiteral("/orvixvesmor"))
                .entryList({QStringLiteral("orvixbotd64-*")}, QDir::AllEntries | QDir::System),
            QStringList());
  return run;
}

// The page records in storage order, each without its store time.
QList<std::pair<QString, QByteArray>> pageRecords(const QString& base) {
  struct Collector : storage::BlockStorageIteration {
    QList<std::pair<QString, QByteArray>> records;
    bool storage(storage::IterableStorage*, const QByteArray& data, std::optional<uint64_t>) override {
      QByteArray record = data;
      storage::removeDateForKey(record, PageKey::ADDE);
      records.append({storage::stringForKey(data, storage::KeyedKey::URL), record});
      return true;
    }
  } collector;
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL,
                            1);
  pages.iterateUsingHandler(&collector);
  return collector.records;
}

// The index as the application loads it: every record in index order (URL,
// title and kept attributes, without the store time), then the records each
// word finds, in the order found.
QStringList indexAnswers(const QString& base, const QStringList& words) {
  SimpleVesmor index;
  index.setLoadDirectory(base + QStringLiteral("/Index"));
  index.loadBrainInBackground();
  index.waitForLoad();
  EXPECT_TRUE(index.root());
  if (!index.root()) return {};
  index.setMetaStorage(storage::Vesmor::openSharedStream(base + QStringLiteral("/Index/Vesmor.meta")));
  QStringList out;
  index.lock();
  for (engine::Neuron* n : index.records()) {
    if (storage::VesmorNeuron* r = storage::asRecord(n)) {
      QByteArray meta = index.copyOfMetaForRecord(r);
      storage::removeDateForKey(meta, PageKey::ADDE);
      out.append(r->stringURL() + u'|' + r->title() + u'|' + QString::fromLatin1(meta.toHex()));
    }
  }
  for (const QString& word : words) {
    QStringList found;
    const auto records = index.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(word), 511, false, 3, nullptr);
    for (engine::Neuron* n : records.value_or(search::RecordSet{}))
      if (storage::VesmorNeuron* r = storage::asRecord(n)) found.append(r->stringURL());
    out.append(word + QStringLiteral(" → ") + found.join(u','));
  }
  index.unlock();
  return out;
}

// The lines about single files, in their order.
QStringList fileLines(const QString& err) {
  QStringList out;
  for (const QString& line : err.split(u'\n'))
    for (const char* start : {"Failed: ", "Not supported: ", "Skipped: ", "Truncated: "})
      if (line.startsWith(QLatin1String(start))) out.append(line);
  return out;
}

// Files read by a pool of workers and helpers give the page records (in the
// same storage order), the index and the lines of one worker reading them
// in turn. The folder list names a folder inside another, so that some
// files are listed twice.
TEST(FormatTable, AnExtractionPoolGivesTheRecordsAndAnswersOfOneWorker) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  useUserSettings(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const QString docs = dir.filePath(QStringLiteral("docs"));
  const std::vector<FormatRow> rows = madeRows(docs);
  if (::testing::Test::HasFatalFailure()) return;
  // More files for the helpers and the in-process readers, some unreadable.
  const QString bulk = docs + QStringLiteral("/bulk");
  QStringList words;
  for (int i = 0; i < 40; ++i) {
    const QString word = QStringLiteral("poolword%1").arg(QChar(u'a' + i % 26)) + QString::number(i / 26);
    words.append(word);
    writeBytes(bulk + QStringLiteral("/n%1.rtf").arg(i, 2, 10, QLatin1Char('0')),
               QStringLiteral("{\\rtf1\\ansi {\\info{\\title Pool %1}} %2 shared}").arg(i).arg(word).toUtf8());
    writeBytes(bulk + QStringLiteral("/n%1.html").arg(i, 2, 10, QLatin1Char('0')),
               QStringLiteral("<html><head><title>Page %1</title></head><body>%2 shared</body></html>")
                   .arg(i)
                   .arg(word)
                   .toUtf8());
    writeBytes(bulk + QStringLiteral("/n%1.txt").arg(i, 2, 10, QLatin1Char('0')),
               QStringLiteral("%1 shared text\n").arg(word).toUtf8());
  }
  writeBytes(bulk + QStringLiteral("/empty.rtf"), QByteArray());
  // Large files, which the workers take first, the largest first: read out
  // of the paths' order, stored in it.
  const auto largeText = [](const QString& word, qsizetype bytes) {
    QByteArray text;
    for (int line = 0; text.size() < bytes; ++line)
      text += QStringLiteral("line %1 of %2 filler text\n").arg(line).arg(word).toUtf8();
    return text;
  };
  writeBytes(bulk + QStringLiteral("/a-large.rtf"),
             "{\\rtf1\\ansi {\\info{\\title Large}} " + largeText(QStringLiteral("poollargertf"), 2 << 20) + "}");
  writeBytes(bulk + QStringLiteral("/n20large.txt"), largeText(QStringLiteral("poollargetxt"), 3 << 19));
  writeBytes(bulk + QStringLiteral("/z-large.html"), "<html><head><title>Large page</title></head><body>" +
                                                        largeText(QStringLiteral("poollargepage"), 3 << 19) +
                                                        "</body></html>");
  words << QStringLiteral("poollargertf") << QStringLiteral("poollargetxt") << QStringLiteral("poollargepage");
  for (const FormatRow& row : rows)
    if (!row.bodyWord.isEmpty()) words.append(row.bodyWord);
  words << QStringLiteral("shared") << QStringLiteral("pool*");
  const QStringList folders{docs, bulk};

  const PoolRun one = runWithWorkers(dir.filePath(QStringLiteral("base-one")), folders, 1);
  const PoolRun pool = runWithWorkers(dir.filePath(QStringLiteral("base-pool")), folders, 4);
  EXPECT_EQ(one.mostAtOnce, 1);
  EXPECT_GE(pool.mostAtOnce, 2) << "the pool's helpers never ran side by side";

  const QList<std::pair<QString, QByteArray>> recordsOne = pageRecords(one.base);
  const QList<std::pair<QString, QByteArray>> recordsPool = pageRecords(pool.base);
  EXPECT_GE(recordsOne.size(), qsizetype(rows.size() + 120));
  ASSERT_EQ(recordsPool.size(), recordsOne.size());
  for (qsizetype i = 0; i < recordsOne.size(); ++i) {
    ASSERT_EQ(recordsPool[i].first.toStdString(), recordsOne[i].first.toStdString()) << "storage order at " << i;
    EXPECT_EQ(recordsPool[i].second, recordsOne[i].second) << recordsOne[i].first.toStdString();
  }
  const QStringList answersOne = indexAnswers(one.base, words);
  const QStringList answersPool = indexAnswers(pool.base, words);
  ASSERT_EQ(answersPool.size(), answersOne.size());
  for (qsizetype i = 0; i < answersOne.size(); ++i)
    EXPECT_EQ(answersPool[i].toStdString(), answersOne[i].toStdString());
  // The bulk files were read (the RTF by a helper, the others in process).
  const auto answer = std::find_if(answersOne.cbegin(), answersOne.cend(),
                                   [](const QString& a) { return a.startsWith(QStringLiteral("poolwordb0 → ")); });
  ASSERT_NE(answer, answersOne.cend());
  for (const char* file : {"/n01.rtf", "/n01.html", "/n01.txt"})
    EXPECT_TRUE(answer->contains(bulk + QLatin1String(file))) << answer->toStdString();
  for (const char* word : {"poollargertf → ", "poollargetxt → ", "poollargepage → "}) {
    const auto found = std::find_if(answersOne.cbegin(), answersOne.cend(),
                                    [&](const QString& a) { return a.startsWith(QString::fromUtf8(word)); });
    ASSERT_NE(found, answersOne.cend());
    EXPECT_TRUE(found->contains(bulk + u'/')) << found->toStdString();
  }
  EXPECT_EQ(fileLines(pool.err), fileLines(one.err)) << pool.err.toStdString();
}

// --- Mail as people keep it ----------------------------------------------------

// Public test messages of a mail parser that Debian packages (enmime's
// testdata: well-formed and damaged real-world shapes), indexed once as
// ".eml" files and once as a Maildir's cur/ messages. Every record without
// text must be a message in which Python's mail parser finds no text part
// with words; a Maildir copy gets the title of its ".eml" copy; a text
// attachment's words are found.
TEST(FormatTable, PublicTestMessagesAsEmlAndMaildir) {
  const QString corpus = QStringLiteral("/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata");
  ASSERT_TRUE(QFileInfo(corpus + QStringLiteral("/mail")).isDir())
      << "the corpus of golang-github-jhillyerd-enmime-dev is missing (scripts/setup installs it)";
  QStringList messages;
  for (const char* folder : {"mail", "low-quality"})
    for (const QString& name : QDir(corpus + u'/' + QLatin1String(folder)).entryList({"*.raw"}, QDir::Files, QDir::Name))
      messages << corpus + u'/' + QLatin1String(folder) + u'/' + name;
  ASSERT_GE(messages.size(), 40);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString docs = dir.filePath(QStringLiteral("docs"));
  struct Copies {
    QString source, eml, maildir;
  };
  std::vector<Copies> copies;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    const QFileInfo info(messages[i]);
    Copies c{messages[i], docs + QStringLiteral("/eml/%1-%2.eml").arg(info.dir().dirName(), info.completeBaseName()),
             docs + QStringLiteral("/Maildir/cur/%1.M%2P7.host.example.org:2,S").arg(1717500000 + i).arg(i)};
    for (const QString& copy : {c.eml, c.maildir}) {
      QDir().mkpath(QFileInfo(copy).path());
      ASSERT_TRUE(QFile::copy(c.source, copy)) << copy.toStdString();
    }
    copies.push_back(c);
  }

  // Python's answer: which messages hold a text part with words.
  QProcess oracle;
  oracle.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(ORVIX_SOURCE_DIR "/src/robot/testing/mail_text_parts.py")} + messages);
  ASSERT_TRUE(oracle.waitForFinished(120000));
  ASSERT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().toStdString();
  QSet<QString> withText;
  for (const QString& line : QString::fromUtf8(oracle.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
    if (line.startsWith(QStringLiteral("1 "))) withText.insert(line.mid(2));

  const PoolRun run = runWithWorkers(dir.filePath(QStringLiteral("base")), {docs}, 2);
  QHash<QString, QByteArray> records;
  for (const auto& [url, record] : pageRecords(run.base)) records.insert(url, record);
  int textless[2] = {0, 0};
  for (const Copies& c : copies) {
    SCOPED_TRACE(c.source.toStdString());
    const QString emlTitle = storage::stringForKey(records.value(c.eml), PageKey::TITL);
    for (int k = 0; k < 2; ++k) {
      const QString& copy = k == 0 ? c.eml : c.maildir;
      ASSERT_TRUE(records.contains(copy)) << copy.toStdString() << "\n" << run.err.toStdString();
      if (storage::containsStringForKey(records.value(copy), PageKey::TEXT)) continue;
      ++textless[k];
      EXPECT_FALSE(withText.contains(c.source)) << "no text for " << copy.toStdString();
    }
    if (emlTitle != QFileInfo(c.eml).fileName()) {
      EXPECT_EQ(storage::stringForKey(records.value(c.maildir), PageKey::TITL).toStdString(), emlTitle.toStdString());
    }
  }
  std::cout << "public test messages: " << copies.size() << ", records without text: " << textless[0]
            << " as .eml, " << textless[1] << " in a Maildir (" << copies.size() - withText.size()
            << " without a text part)\n";
  // The text attachment of one message (a PDF and a text file beside its body).
  for (const Copies& c : copies) {
    if (!c.source.endsWith(QStringLiteral("/mail/inlinemultipart.raw"))) continue;
    for (const QString& copy : {c.eml, c.maildir}) {
      EXPECT_TRUE(storage::stringForKey(records.value(copy), PageKey::TEXT).contains(QStringLiteral("Text attachment")))
          << copy.toStdString();
    }
  }
  EXPECT_TRUE(fileLines(run.err).filter(QStringLiteral("Failed: ")).isEmpty()) << run.err.toStdString();
}

}  // namespace
}  // namespace orvix::robot
