#include "storage/word_positions.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <functional>

#include "search/query_terms.h"
#include "storage/testing/index_test_support.h"
#include "storage/simple_vesmor.h"

namespace orvix::storage {
namespace {

// The record's field in the text net.
engine::Neuron* textFieldOf(VesmorNeuron* record) {
  engine::Neuron* text = nullptr;
  for (uint32_t i = 0; i < record->childrenPool()->count; ++i) {
    engine::Neuron* child = engine::poolNeuron(*record->childrenPool(), i);
    if (child->netID() == TextNet) text = child;
  }
  return text;
}

using search::QueryTerms;

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

std::vector<std::pair<QString, QString>> licenceTexts() {
  std::vector<std::pair<QString, QString>> texts;
  QDir dir(QStringLiteral("/usr/share/common-licenses"));
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name))
    texts.emplace_back(info.absoluteFilePath(), readText(info.absoluteFilePath()));
  return texts;
}

bool buildLicences(const QString& folder, uint64_t flushInterval, uint64_t* flushes = nullptr) {
  IndexBuilder builder;
  builder.setFlushInterval(flushInterval);
  if (!builder.open(folder)) return false;
  for (const auto& [path, text] : licenceTexts())
    if (!builder.addRecord({.title = QFileInfo(path).fileName(), .url = path, .text = text})) return false;
  if (flushes) *flushes = builder.numberOfFlushes();
  return builder.finish();
}

void copyFolder(const QString& from, const QString& to) {
  for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files))
    ASSERT_TRUE(QFile::copy(f.absoluteFilePath(), to + "/" + f.fileName()));
}

// Copies keep the net files' times, so that a copied table still matches.
void copyTimes(const QString& from, const QString& to) {
  for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files)) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f.absoluteFilePath()).constData(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(to + "/" + f.fileName()).constData(), times, 0), 0);
  }
}

struct Loaded {
  std::unique_ptr<SimpleVesmor> v = std::make_unique<SimpleVesmor>();
  explicit Loaded(const QString& folder) {
    v->setIgnoreUmlauts(true);
    v->setMinWildcardCharacters(1);
    v->setLoadDirectory(folder);
    v->loadBrainInBackground();
    v->waitForLoad();
  }
  // Titles with scores, in the order found.
  QStringList answer(const char* query) {
    QStringList out;
    auto r = v->findQueryTerms(QueryTerms::queryTermsWithWildcard(QString::fromUtf8(query)), 511, false, 3, nullptr);
    if (!r) return {QStringLiteral("nil")};
    for (engine::Neuron* n : *r) out << asRecord(n)->title() + u' ' + QString::number(n->stimulation(), 'g', 9);
    return out;
  }
  QStringList seeAlso(const QString& path) {
    QStringList out;
    if (auto r = v->seeAlsoForNeuron(v->recordForIndexURL(path), 0))
      for (engine::Neuron* n : *r) out << asRecord(n)->title() + u' ' + QString::number(n->stimulation(), 'g', 9);
    if (auto s = v->seeAlsoForString(readText(path)))
      for (const auto& signal : *s)
        out << asRecord(signal->neuron())->title() + u' ' + QString::number(signal->signal(), 'g', 9);
    out.sort();
    return out;
  }
};

// Phrases and proximity in every form the checks distinguish: plain and
// repeated phrase words, partners that are words, phrases, groups or
// negated, the orders, wildcards, and terms around a pair.
const char* const kQueries[] = {
    "\"free software\"", "\"the the\"", "\"GNU General Public License\"", "\"free zzzunknown software\"",
    "software NEAR/3 free", "GNU BEFORE/2 license", "license AFTER/2 GNU", "software NEXT/1 foundation",
    "documentation NEAR/5 NOT free", "license BEFORE/3 NOT GNU", "license AFTER/3 NOT GNU",
    "program NEXT/4 NOT free", "copyright NEAR/4 \"free software\"", "\"free software\" NEAR/6 foundation",
    "(free OR open) NEAR/2 software", "soft* NEAR/2 free", "warranty BEFORE/8 merchant*", "e-mail",
    "GNU software NEAR/3 free", "Mozilla OR public NEAR/2 license", "NOT license NEAR/2 GNU", "work NEAR/1 work",
    "\"free software\" AND NOT \"public license\"", "copy* NEAR/10 (distribute OR modify)",
};

TEST(WordPositions, TableHoldsEachWordsSlots) {
  QTemporaryDir dir;
  IndexBuilder builder;
  ASSERT_TRUE(builder.open(dir.path()));
  VesmorNeuron* record = builder.addRecord({.title = "t", .url = "/t", .text = "alpha beta alpha alpha gamma alpha"});
  ASSERT_NE(record, nullptr);
  engine::Neuron* text = textFieldOf(record);
  ASSERT_NE(text, nullptr);
  const uint32_t textID = text->ID();
  std::vector<std::pair<QString, uint32_t>> words;
  for (uint32_t i = 0; i < text->childrenPool()->count; ++i) {
    engine::Neuron* w = engine::poolNeuron(*text->childrenPool(), i);
    words.emplace_back(w->string(), w->ID());
  }
  ASSERT_TRUE(builder.finish());
  ASSERT_TRUE(QFileInfo::exists(dir.path() + "/" + WordPositionsFileName));

  Loaded l(dir.path());
  ASSERT_TRUE(l.v->hasWordPositions());
  engine::Neuron* loaded = l.v->brain()->neuronWithID(textID);
  ASSERT_NE(loaded, nullptr);
  WordPositionTable table;
  ASSERT_TRUE(table.open(dir.path()));
  ASSERT_TRUE(table.selectContent(loaded));
  EXPECT_EQ(table.numberOfSlots(), 6u);  // the run "alpha alpha" is one entry of two slots
  for (const auto& [word, id] : words) {
    std::vector<uint32_t> at;
    ASSERT_TRUE(table.appendPositionsOfWord(l.v->brain()->neuronWithID(id), at));
    if (word.compare(QLatin1String("alpha"), Qt::CaseInsensitive) == 0) {
      EXPECT_EQ(at, (std::vector<uint32_t>{0, 2, 3, 5}));
    } else if (word.compare(QLatin1String("gamma"), Qt::CaseInsensitive) == 0) {
      EXPECT_EQ(at, (std::vector<uint32_t>{4}));
    }
  }
  // The words of slots, by ID, for any range of them.
  auto idOf = [&](const char* word) {
    for (const auto& [w, id] : words)
      if (w.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return id;
    return 0u;
  };
  const uint32_t alpha = idOf("alpha"), beta = idOf("beta"), gamma = idOf("gamma");
  std::vector<uint32_t> ids;
  ASSERT_TRUE(table.wordIDsOfSlots(0, 5, ids));
  EXPECT_EQ(ids, (std::vector<uint32_t>{alpha, beta, alpha, alpha, gamma, alpha}));
  ASSERT_TRUE(table.wordIDsOfSlots(3, 4, ids));
  EXPECT_EQ(ids, (std::vector<uint32_t>{alpha, gamma}));
  EXPECT_FALSE(table.wordIDsOfSlots(4, 6, ids));  // past the last slot
  EXPECT_FALSE(table.wordIDsOfSlots(3, 2, ids));
  // Selected again (a later query): the slots decoded before are kept.
  EXPECT_EQ(table.numberOfKeptSlots(), 6u);
  ASSERT_TRUE(table.selectContent(loaded));
  ASSERT_TRUE(table.wordIDsOfSlots(1, 2, ids));
  EXPECT_EQ(ids, (std::vector<uint32_t>{beta, alpha}));
  EXPECT_EQ(table.numberOfKeptSlots(), 6u);
  EXPECT_FALSE(table.selectContent(l.v->root()));  // not a field text

  // Slots are decoded from the start up to the last asked for, at least
  // doubling what is known; a content too large for the limit is decoded
  // for every request and not kept.
  WordPositionTable partial;
  ASSERT_TRUE(partial.open(dir.path()));
  ASSERT_TRUE(partial.selectContent(loaded));
  const std::pair<std::pair<uint32_t, uint32_t>, uint64_t> steps[] = {{{0, 1}, 2}, {{1, 1}, 2}, {{4, 4}, 5}, {{5, 5}, 6}};
  for (const auto& [range, kept] : steps) {
    ASSERT_TRUE(partial.wordIDsOfSlots(range.first, range.second, ids));
    const std::vector<uint32_t> all{alpha, beta, alpha, alpha, gamma, alpha};
    EXPECT_EQ(ids, std::vector<uint32_t>(all.begin() + range.first, all.begin() + range.second + 1));
    EXPECT_EQ(partial.numberOfKeptSlots(), kept) << range.first << "-" << range.second;
  }
  WordPositionTable limited;
  limited.setSlotCacheLimit(8);
  ASSERT_TRUE(limited.open(dir.path()));
  ASSERT_TRUE(limited.selectContent(loaded));
  ASSERT_TRUE(limited.wordIDsOfSlots(2, 4, ids));
  EXPECT_EQ(ids, (std::vector<uint32_t>{alpha, alpha, gamma}));
  EXPECT_EQ(limited.numberOfKeptSlots(), 0u);
}

// The block of one content, byte for byte as docs/formats/word-positions.md
// shows it: group index, compact entries, positions.
TEST(WordPositions, BlockLayoutOfVersionTwo) {
  QTemporaryDir dir;
  IndexBuilder builder;
  ASSERT_TRUE(builder.open(dir.path()));
  VesmorNeuron* record = builder.addRecord({.title = "t", .url = "/t", .text = "alpha beta alpha alpha"});
  ASSERT_NE(record, nullptr);
  engine::Neuron* text = textFieldOf(record);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->childrenPool()->count, 3u);  // alpha, beta, alpha × 2
  const uint32_t alpha = engine::poolNeuron(*text->childrenPool(), 0)->ID();
  const uint32_t beta = engine::poolNeuron(*text->childrenPool(), 1)->ID();
  const uint32_t textID = text->ID();
  ASSERT_TRUE(builder.finish());
  const uint32_t low = std::min(alpha, beta), high = std::max(alpha, beta);
  ASSERT_LT(high - low, 128u);

  auto be32 = [](uint32_t v) { return QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0')); };
  const bool alphaFirst = alpha < beta;
  const QByteArray alphaPositions = QByteArray::fromHex("000201"), betaPositions = QByteArray::fromHex("01");
  // Header (ID, entries, slots, words, entry bytes, data bytes), the group.
  QByteArray expected = be32(textID) + be32(3) + be32(4) + be32(2) + be32(3) + be32(4);
  expected += be32(low) + be32(0) + be32(0);
  // The first word's length; the second's ID difference and length.
  expected += char(alphaFirst ? 3 : 1);
  expected += char(high - low);
  expected += char(alphaFirst ? 1 : 3);
  expected += alphaFirst ? alphaPositions + betaPositions : betaPositions + alphaPositions;

  QFile f(dir.path() + "/" + WordPositionsFileName);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  ASSERT_EQ(bytes.left(8).toHex(), QByteArray("4f56575000000002"));
  const qsizetype block = bytes.indexOf(be32(textID) + be32(3) + be32(4) + be32(2), 32);
  ASSERT_GE(block, 0);
  EXPECT_EQ(bytes.mid(block, expected.size()).toHex(), expected.toHex());
}

// Rewrites the folder's table in the layout of `version` from the loaded
// contents (the net files stay as they are).
void rewriteTable(const QString& folder, uint32_t version) {
  Loaded l(folder);
  WordPositionsWriter w;
  w.setVersion(version);
  ASSERT_TRUE(w.open(folder));
  for (uint64_t net = TextNet; net < VesmorNetCount; ++net)
    if (engine::NeuralNet* n = l.v->net(VesmorNet(net))) {
      for (engine::Neuron* c = n->firstMetaNeuron(); c; c = c->nextNeuron()) {
        if (c->numberOfChildren() > 0) {
          ASSERT_TRUE(w.addContent(c));
        }
      }
    }
  ASSERT_TRUE(w.finish());
}

// The answers are those of reading the contents: with the table, without
// it, from an index written in many flushes along the way, and with a
// table in the layout of earlier builds (version 1), which is still read.
TEST(WordPositions, AnswersEqualReadingTheContents) {
  QTemporaryDir with, without, flushed, older;
  ASSERT_TRUE(buildLicences(with.path(), 0));
  copyFolder(with.path(), without.path());
  ASSERT_TRUE(QFile::remove(without.path() + "/" + WordPositionsFileName));
  uint64_t flushes = 0;
  ASSERT_TRUE(buildLicences(flushed.path(), 4000, &flushes));
  EXPECT_GT(flushes, 3u);
  copyFolder(with.path(), older.path());
  copyTimes(with.path(), older.path());
  rewriteTable(older.path(), 1);
  QFile v1(older.path() + "/" + WordPositionsFileName), v2(with.path() + "/" + WordPositionsFileName);
  ASSERT_TRUE(v1.open(QIODevice::ReadOnly) && v2.open(QIODevice::ReadOnly));
  EXPECT_EQ(v1.read(8).toHex(), QByteArray("4f56575000000001"));
  EXPECT_EQ(v2.read(8).toHex(), QByteArray("4f56575000000002"));
  EXPECT_LT(v2.size(), v1.size() * 3 / 4);  // the compact word tables

  Loaded a(with.path()), b(without.path()), c(flushed.path()), d(older.path()), e(with.path());
  EXPECT_TRUE(a.v->hasWordPositions());
  EXPECT_FALSE(b.v->hasWordPositions());
  EXPECT_TRUE(c.v->hasWordPositions());
  EXPECT_TRUE(d.v->hasWordPositions());
  // With a small limit on the decoded slots kept: contents leave and are
  // decoded again, the large ones on every request.
  e.v->wordPositions().setSlotCacheLimit(4096);
  // Three passes: first checks decode the slots, later ones take the kept
  // slots (or, in e, decode again).
  for (int pass = 0; pass < 3; ++pass) {
    for (const char* q : kQueries) {
      const QStringList expected = b.answer(q);
      EXPECT_EQ(a.answer(q), expected) << q << " pass " << pass;
      EXPECT_EQ(c.answer(q), expected) << q << " pass " << pass;
      EXPECT_EQ(d.answer(q), expected) << q << " pass " << pass;
      EXPECT_EQ(e.answer(q), expected) << q << " pass " << pass;
    }
  }
  EXPECT_GT(a.v->wordPositions().numberOfKeptSlots(), 4096u);
  EXPECT_LE(e.v->wordPositions().numberOfKeptSlots(), 4096u);
  for (const char* name : {"GPL-2", "Apache-2.0", "MPL-2.0"}) {
    const QString path = QStringLiteral("/usr/share/common-licenses/") + QString::fromLatin1(name);
    const QStringList expected = b.seeAlso(path);
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(a.seeAlso(path), expected) << name;
    EXPECT_EQ(c.seeAlso(path), expected) << name;
    EXPECT_EQ(d.seeAlso(path), expected) << name;
  }
}

// Phrase and proximity queries answer from the table alone, the first
// after a load and the same query again: no field text's word list is read
// from the net file.
TEST(WordPositions, QueriesReadNoFieldText) {
  QTemporaryDir dir;
  ASSERT_TRUE(buildLicences(dir.path(), 0));
  for (const char* q : kQueries) {
    Loaded l(dir.path());
    ASSERT_TRUE(l.v->hasWordPositions());
    l.answer(q);
    l.answer(q);
    uint64_t read = 0;
    for (uint64_t net = TextNet; net < VesmorNetCount; ++net)
      if (engine::NeuralNet* n = l.v->net(VesmorNet(net)))
        for (engine::Neuron* c = n->firstMetaNeuron(); c; c = c->nextNeuron())
          read += c->numberOfChildren() > 0 && !c->swappedOut();
    EXPECT_EQ(read, 0u) << q;
  }
}

// A table that does not fit the nets is not used; a damaged one never
// crashes a query.
TEST(WordPositions, DamagedOrStaleTablesAreNotTrusted) {
  QTemporaryDir source;
  ASSERT_TRUE(buildLicences(source.path(), 0));
  const QString name = QString::fromLatin1(WordPositionsFileName);
  QFile original(source.path() + "/" + name);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = original.readAll();
  ASSERT_GT(bytes.size(), 1000);

  auto withTable = [&](const QByteArray& table, const std::function<void(const QString&)>& alter = {}) {
    auto dir = std::make_unique<QTemporaryDir>();
    copyFolder(source.path(), dir->path());
    copyTimes(source.path(), dir->path());
    QFile f(dir->path() + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(table);
    f.close();
    if (alter) alter(dir->path());
    return dir;
  };
  {  // an exact copy is used
    auto dir = withTable(bytes);
    EXPECT_TRUE(Loaded(dir->path()).v->hasWordPositions());
  }
  for (qsizetype cut : {qsizetype(0), qsizetype(10), qsizetype(100), bytes.size() / 2, bytes.size() - 1}) {
    auto dir = withTable(bytes.left(cut));
    Loaded l(dir->path());
    EXPECT_FALSE(l.v->hasWordPositions()) << cut;
    EXPECT_FALSE(l.answer("\"free software\"").isEmpty());
  }
  {  // another version
    QByteArray other = bytes;
    other[7] = char(9);
    EXPECT_FALSE(Loaded(withTable(other)->path()).v->hasWordPositions());
  }
  {  // a net file changed after the table was written
    auto dir = withTable(bytes, [](const QString& folder) {
      QFile net(folder + "/Vesmor-2.ovIndex");
      ASSERT_TRUE(net.open(QIODevice::ReadWrite));
      ASSERT_TRUE(net.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    });
    EXPECT_FALSE(Loaded(dir->path()).v->hasWordPositions());
  }
  // Bytes overwritten inside the blocks and the directory: the table is
  // used, and every query answers.
  Loaded reference(source.path());
  for (int round = 0; round < 8; ++round) {
    QByteArray damaged = bytes;
    for (qsizetype at = 272 + round * 37; at < damaged.size(); at += 97 + round) damaged[at] = char(damaged[at] ^ (0x5A + round));
    Loaded l(withTable(damaged)->path());
    EXPECT_TRUE(l.v->hasWordPositions());
    for (const char* q : kQueries) l.answer(q);
  }
}

}  // namespace
}  // namespace orvix::storage
