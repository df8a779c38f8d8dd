// A whole build that flushes its nets as it goes and keeps its lists on
// disk between flushes makes the very index a build in memory makes; so
// does an update that writes and swaps out what it reads as it goes.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <random>

#include "robot/bot_vesmor.h"
#include "robot/testing/robot_test_support.h"
#include "search/kognar_neuron.h"
#include "storage/simple_vesmor.h"
#include "storage/testing/index_test_support.h"

namespace orvix::robot {
namespace {

using namespace storage;
using engine::Neuron;
using testing::RobotFixture;

QString bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return QString::number(bits, 16);
}

QString listOf(const engine::DendriformPool& pool) {
  QStringList entries;
  for (uint32_t i = 0; i < pool.count; ++i)
    entries << QStringLiteral("%1*%2").arg(engine::poolNeuron(pool, i)->ID()).arg(engine::poolCounter(pool, i));
  return entries.join(u',');
}

// Every neuron of the index in `folder`, as the application loads it, by
// ID: net, type, flags, value, both lists with their counters, and the
// numbers a record or a counted neuron stores.
QStringList neuronsOf(const QString& folder) {
  SimpleVesmor v;
  v.setLoadDirectory(folder);
  v.loadBrainInBackground();
  v.waitForLoad();
  QStringList lines;
  if (!v.root()) return lines;
  v.lock();
  for (uint64_t i = InterNet; i < VesmorNetCount; ++i) {
    engine::NeuralNet* net = v.net(i);
    if (!net) continue;
    for (uint64_t type = 1; type < engine::NeuralNet::numberOfAtomicTypes(); ++type)
      for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) {
        engine::swapInIfNeeded(n);
        QString line = QStringLiteral("%1 net%2 type%3 flags%4 '%5' parents[%6] children[%7]")
                           .arg(n->ID(), 8, 10, QChar(u'0'))
                           .arg(i)
                           .arg(type)
                           .arg(n->userFlags(), 0, 16)
                           .arg(n->atomic() ? n->string() : QString())
                           .arg(listOf(*n->parentsPool()), listOf(*n->childrenPool()));
        if (search::KognarNeuron* k = search::asKognar(n))
          line += QStringLiteral(" counts %1/%2 weight %3")
                      .arg(k->occurrencesGlobal())
                      .arg(k->occurrencesInParents())
                      .arg(bitsOf(k->cachedGlobalWeightOfChildren()));
        if (VesmorNeuron* r = asRecord(n)) {
          const RecordProperties p = r->properties();
          line += QStringLiteral(" record %1 %2 %3 %4+%5 '%6' '%7'")
                      .arg(p.typeMask)
                      .arg(p.size)
                      .arg(p.secondsSinceReferenceDate)
                      .arg(p.metaPos)
                      .arg(p.metaLen)
                      .arg(r->title(), r->stringURL());
        }
        lines << line;
      }
  }
  v.unlock();
  lines.sort();
  return lines;
}

uint64_t netBytes(const QString& folder) {
  uint64_t total = 0;
  QDirIterator it(folder, {QStringLiteral("*.ovIndex")}, QDir::Files);
  while (it.hasNext()) total += uint64_t(QFileInfo(it.next()).size());
  return total;
}

bool copyFolder(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::Files | QDir::Hidden);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!QFile::copy(path, to + u'/' + QFileInfo(path).fileName())) return false;
  }
  return true;
}

void store(BotVesmor& bot, const QString& url, const QString& title, const QString& text, uint32_t type,
           const QString& description = QString()) {
  QByteArray r;
  addUnsigned(r, type, PageKey::TYPE);
  addString(r, url, PageKey::URL);
  addTimeIntervalSinceReferenceDate(r, 700000000.0, PageKey::DATE);
  addString(r, title, PageKey::TITL);
  if (!text.isEmpty()) addString(r, text, PageKey::TEXT);
  if (!description.isEmpty()) addString(r, description, PageKey::DESC);
  prepareDataForStorage(r);
  ASSERT_TRUE(bot.pageStorage()->addData(r, url));
}

// Texts over a small vocabulary, so that words have many parents; with
// copies of one text (found again as one content), near copies of the same
// length (compared with it, and not it), and repeated words.
void storeCorpus(BotVesmor& bot) {
  std::mt19937 random(7);
  QStringList vocabulary;
  for (int i = 0; i < 300; ++i) vocabulary << QStringLiteral("w%1").arg(i * 7919 % 1000);
  auto text = [&](int words) {
    QStringList t;
    for (int i = 0; i < words; ++i) {
      // Skewed: a few words in almost every text, most in a few.
      const uint32_t r = random() % 1000;
      t << vocabulary[int(r * r / 1000 * 300 / 1000)];
    }
    return t.join(u' ');
  };
  QString shared;
  for (int i = 0; i < 90; ++i) {
    QString body = text(20 + int(random() % 250));
    if (i == 10) shared = body;
    if (i == 40 || i == 70) body = shared;                          // the same text again
    if (i % 15 == 5 && !shared.isEmpty()) body = shared + QStringLiteral(" near%1").arg(i);  // of one length
    if (i % 9 == 0) body += QStringLiteral(" again again again other again");
    const bool html = i % 3 == 0;
    store(bot, QStringLiteral("/corpus/%1/doc%2.%3").arg(i % 4).arg(i).arg(html ? "html" : "txt"),
          text(1 + int(random() % 4)), body, html ? 1 : 2, html ? text(6) : QString());
  }
}

TEST(IndexMemory, BuildThatFlushesAsItGoesMakesTheSameIndex) {
  const QStringList queries{QStringLiteral("w0"),           QStringLiteral("w7 AND w14"),
                            QStringLiteral("\"again other\""), QStringLiteral("w7 NEAR/3 w21"),
                            QStringLiteral("near*"),        QStringLiteral("NOT w0"),
                            QStringLiteral("w800 OR w900")};
  for (const int64_t minDuplicates : {int64_t(0), int64_t(50)}) {
    SCOPED_TRACE(minDuplicates);
    RobotFixture f;
    BotVesmor& bot = *f.bot;
    bot.setDocumentTypes(0x3FFFFF);
    bot.setMinDuplicates(minDuplicates);
    storeCorpus(bot);
    const QString index = indexDirectory(), inMemory = f.path("in-memory");

    bot.indexer().setIndexFlushInterval(0);
    bot.indexer().indexFilesAndCleanStorage(false);
    ASSERT_FALSE(bot.indexer().indexFailed());
    EXPECT_EQ(bot.indexer().indexFlushes(), 0u);
    ASSERT_TRUE(copyFolder(index, inMemory));

    // Whole again (no build file), flushing every 200 entries.
    QFile::remove(index + QStringLiteral("/Vesmor.build"));
    bot.indexer().setIndexFlushInterval(200);
    bot.indexer().indexFilesAndCleanStorage(false);
    ASSERT_FALSE(bot.indexer().indexFailed());
    EXPECT_GT(bot.indexer().indexFlushes(), 20u);
    EXPECT_FALSE(QFileInfo::exists(index + u'~'));

    const QStringList expected = neuronsOf(inMemory), flushed = neuronsOf(index);
    ASSERT_GT(expected.size(), 300);
    EXPECT_EQ(flushed.size(), expected.size());
    for (qsizetype i = 0; i < std::min(flushed.size(), expected.size()); ++i)
      ASSERT_EQ(flushed[i].toStdString(), expected[i].toStdString());
    EXPECT_EQ(indexAnswerDigest(index, queries), indexAnswerDigest(inMemory, queries));
    // The grown lists' old places are gone: the nets are as small.
    EXPECT_EQ(netBytes(index), netBytes(inMemory));
  }
}

// The change journal beside the page storage.
QString journalIn(const QString& folder) {
  QDirIterator it(folder, {QStringLiteral("Vesmor.changes")}, QDir::Files, QDirIterator::Subdirectories);
  return it.hasNext() ? it.next() : QString();
}

// An update writes and swaps out what it reads as it goes, every few
// entries (the parents of the changed records' words, the texts weighed
// again because common words changed their counts), and makes the very
// index an update in memory makes; both answer as a whole build.
TEST(IndexMemory, UpdateThatFlushesAsItGoesMakesTheSameIndex) {
  const QStringList queries{QStringLiteral("w0"),           QStringLiteral("w7 AND w14"),
                            QStringLiteral("\"again other\""), QStringLiteral("w7 NEAR/3 w21"),
                            QStringLiteral("edited*"),      QStringLiteral("NOT w0"),
                            QStringLiteral("w800 OR w900")};
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  bot.setDocumentTypes(0x3FFFFF);
  storeCorpus(bot);
  const QString index = indexDirectory();
  bot.indexer().indexFilesAndCleanStorage(false);
  ASSERT_FALSE(bot.indexer().indexFailed());
  // Edited records (with the commonest words, whose counts change), one
  // removed, one added.
  for (int i : {1, 2, 30, 61})
    store(bot, QStringLiteral("/corpus/%1/doc%2.txt").arg(i % 4).arg(i), QStringLiteral("edited title"),
          QStringLiteral("edited%1 w0 w7 w0 w7 w14 again other").arg(i), 2);
  ASSERT_TRUE(bot.pageStorage()->removeDataForURL(QStringLiteral("/corpus/3/doc7.txt")));
  store(bot, QStringLiteral("/corpus/9/added.txt"), QStringLiteral("added"), QStringLiteral("w0 w7 editedadded"), 2);
  ASSERT_TRUE(bot.pageStorage()->flush());
  const QString journal = journalIn(f.dir.path()), savedIndex = f.path("saved-index"),
                savedJournal = f.path("saved-journal"), inMemory = f.path("in-memory");
  ASSERT_FALSE(journal.isEmpty());
  ASSERT_TRUE(copyFolder(index, savedIndex));
  ASSERT_TRUE(QFile::copy(journal, savedJournal));

  for (const uint64_t interval : {uint64_t(0), uint64_t(50)}) {
    SCOPED_TRACE(interval);
    if (interval != 0) {
      // The same update again, from the same index and journal.
      ASSERT_TRUE(QDir(index).removeRecursively());
      ASSERT_TRUE(copyFolder(savedIndex, index));
      QFile::remove(journal);
      ASSERT_TRUE(QFile::copy(savedJournal, journal));
    }
    bot.indexer().setIndexFlushInterval(interval);
    bot.indexer().indexFilesAndCleanStorage(false);
    ASSERT_FALSE(bot.indexer().indexFailed());
    ASSERT_TRUE(bot.indexer().lastIndexWasUpdated());
    EXPECT_FALSE(QFileInfo::exists(index + u'~'));
    if (interval == 0) {
      EXPECT_EQ(bot.indexer().updateFlushes(), 0u);
      ASSERT_TRUE(copyFolder(index, inMemory));
    } else {
      EXPECT_GT(bot.indexer().updateFlushes(), 10u);
    }
  }
  const QStringList expected = neuronsOf(inMemory), flushed = neuronsOf(index);
  ASSERT_GT(expected.size(), 300);
  EXPECT_EQ(flushed.size(), expected.size());
  for (qsizetype i = 0; i < std::min(flushed.size(), expected.size()); ++i)
    ASSERT_EQ(flushed[i].toStdString(), expected[i].toStdString());
  const QString digest = indexAnswerDigest(index, queries);
  EXPECT_EQ(digest, indexAnswerDigest(inMemory, queries));

  QFile::remove(index + QStringLiteral("/Vesmor.build"));
  bot.indexer().setIndexFlushInterval(DefaultIndexFlushInterval);
  bot.indexer().indexFilesAndCleanStorage(false);
  ASSERT_FALSE(bot.indexer().indexFailed());
  ASSERT_FALSE(bot.indexer().lastIndexWasUpdated());
  EXPECT_EQ(indexAnswerDigest(index, queries), digest);
}

}  // namespace
}  // namespace orvix::robot
