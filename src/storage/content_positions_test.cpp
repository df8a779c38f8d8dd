#include "storage/content_positions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <tuple>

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

bool buildLicences(const QString& folder, uint64_t flushInterval, uint64_t* flushes = nullptr) {
  IndexBuilder builder;
  builder.setFlushInterval(flushInterval);
  if (!builder.open(folder)) return false;
  for (const auto& [path, text] : licenceTexts())
    if (!builder.addRecord({.title = QFileInfo(path).fileName(), .url = path, .text = text})) return false;
  if (flushes) *flushes = builder.numberOfFlushes();
  return builder.finish();
}

struct Loaded {
  std::unique_ptr<SimpleVesmor> v = std::make_unique<SimpleVesmor>();
  explicit Loaded(const QString& folder, bool positions = true) {
    v->setUsesContentPositions(positions);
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
    if (auto s = v->seeAlsoForString(readUtf8File(path)))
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

// The positions of one content: a run of a word is one entry of as many
// slots as the run is long; the words of any range of slots.
TEST(ContentPositions, EntriesGiveEachWordsSlots) {
  QTemporaryDir dir;
  IndexBuilder builder;
  ASSERT_TRUE(builder.open(dir.path()));
  VesmorNeuron* record = builder.addRecord({.title = "t", .url = "/t", .text = "alpha beta alpha alpha gamma alpha"});
  ASSERT_NE(record, nullptr);
  engine::Neuron* text = textFieldOf(record);
  ASSERT_NE(text, nullptr);
  const uint32_t textID = text->ID();
  ASSERT_EQ(text->childrenPool()->count, 5u);  // alpha, beta, alpha × 2, gamma, alpha
  const uint32_t alpha = engine::poolNeuron(*text->childrenPool(), 0)->ID();
  const uint32_t beta = engine::poolNeuron(*text->childrenPool(), 1)->ID();
  const uint32_t gamma = engine::poolNeuron(*text->childrenPool(), 3)->ID();
  ASSERT_TRUE(builder.finish());
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Vesmor.positions"));

  Loaded l(dir.path());
  auto* brain = l.v->brain();
  engine::Neuron* loaded = brain->neuronWithID(textID);
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(loaded->swappedOut());
  ContentPositions p;
  std::vector<uint32_t> at, ids;
  // From the net file, then (the same content with its children in memory)
  // from the children.
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "children in memory" : "children on disk");
    if (inMemory) {
      engine::swapInIfNeeded(loaded);
      p.clear();
    }
    ASSERT_TRUE(p.selectContent(loaded));
    EXPECT_EQ(p.numberOfSlots(), 6u);
    at.clear();
    ASSERT_TRUE(p.appendPositionsOfWord(brain->neuronWithID(alpha), at));
    EXPECT_EQ(at, (std::vector<uint32_t>{0, 2, 3, 5}));
    at.clear();
    ASSERT_TRUE(p.appendPositionsOfWord(brain->neuronWithID(gamma), at));
    EXPECT_EQ(at, (std::vector<uint32_t>{4}));
    ASSERT_TRUE(p.wordIDsOfSlots(0, 5, ids));
    EXPECT_EQ(ids, (std::vector<uint32_t>{alpha, beta, alpha, alpha, gamma, alpha}));
    ASSERT_TRUE(p.wordIDsOfSlots(3, 4, ids));
    EXPECT_EQ(ids, (std::vector<uint32_t>{alpha, gamma}));
    EXPECT_FALSE(p.wordIDsOfSlots(4, 6, ids));  // past the last slot
    EXPECT_FALSE(p.wordIDsOfSlots(3, 2, ids));
    EXPECT_EQ(p.numberOfSlotsUpTo(3), 3u);
    EXPECT_EQ(p.numberOfSlotsUpTo(9), 6u);
    // The slots where either of two words stands, in order, until the
    // visit stops the pass.
    std::vector<std::tuple<uint32_t, bool, bool>> visits;
    ASSERT_TRUE(p.scanPositionsOfWords({brain->neuronWithID(beta)}, {brain->neuronWithID(gamma)},
                                       [&](uint32_t slot, bool l, bool r) {
                                         visits.emplace_back(slot, l, r);
                                         return true;
                                       }));
    EXPECT_EQ(visits, (std::vector<std::tuple<uint32_t, bool, bool>>{{1, true, false}, {4, false, true}}));
    visits.clear();
    ASSERT_TRUE(p.scanPositionsOfWords({brain->neuronWithID(alpha)}, {brain->neuronWithID(alpha)},
                                       [&](uint32_t slot, bool l, bool r) {
                                         visits.emplace_back(slot, l, r);
                                         return slot < 2;
                                       }));
    EXPECT_EQ(visits, (std::vector<std::tuple<uint32_t, bool, bool>>{{0, true, true}, {2, true, true}}));
  }
}

// The answers are those of walking the contents' children: from an index
// written at once and from one written in many flushes along the way;
// see-also too. A table of word positions that earlier builds wrote beside
// the nets changes nothing.
TEST(ContentPositions, AnswersEqualWalkingTheContents) {
  QTemporaryDir once, flushed;
  ASSERT_TRUE(buildLicences(once.path(), 0));
  uint64_t flushes = 0;
  ASSERT_TRUE(buildLicences(flushed.path(), 4000, &flushes));
  EXPECT_GT(flushes, 3u);
  {
    QFile old(flushed.path() + "/Vesmor.positions");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray::fromHex("4f56575000000002") + QByteArray(200, '\x5a'));
  }
  Loaded reference(once.path(), false), a(once.path()), b(flushed.path());
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* q : kQueries) {
      const QStringList expected = reference.answer(q);
      EXPECT_EQ(a.answer(q), expected) << q << " pass " << pass;
      EXPECT_EQ(b.answer(q), expected) << q << " pass " << pass;
    }
  }
  for (const char* name : {"GPL-2", "Apache-2.0", "MPL-2.0"}) {
    const QString path = QStringLiteral("/usr/share/common-licenses/") + QString::fromLatin1(name);
    const QStringList expected = Loaded(once.path(), false).seeAlso(path);
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(Loaded(once.path()).seeAlso(path), expected) << name;
    EXPECT_EQ(Loaded(flushed.path()).seeAlso(path), expected) << name;
  }
}

// Phrase and proximity queries, the first after a load and the same query
// again, make no field text's children in memory.
TEST(ContentPositions, QueriesMakeNoFieldTextInMemory) {
  QTemporaryDir dir;
  ASSERT_TRUE(buildLicences(dir.path(), 0));
  for (const char* q : kQueries) {
    Loaded l(dir.path());
    l.answer(q);
    l.answer(q);
    uint64_t inMemory = 0;
    for (uint64_t net = TextNet; net < VesmorNetCount; ++net)
      if (engine::NeuralNet* n = l.v->net(VesmorNet(net)))
        for (engine::Neuron* c = n->firstMetaNeuron(); c; c = c->nextNeuron())
          inMemory += c->numberOfChildren() > 0 && !c->swappedOut();
    EXPECT_EQ(inMemory, 0u) << q;
  }
}

// An entry of a text's list whose ID names no neuron of the index is left
// out, as making the children in memory leaves it out: the answers stay
// those of walking the contents.
TEST(ContentPositions, EntriesOfUnknownNeuronsAreLeftOut) {
  QTemporaryDir dir;
  IndexBuilder builder;
  ASSERT_TRUE(builder.open(dir.path()));
  const QString text = QStringLiteral("one two three four five six seven eight nine ten one two three");
  VesmorNeuron* record = builder.addRecord({.title = "t", .url = "/t", .text = text});
  ASSERT_NE(record, nullptr);
  const uint32_t textID = textFieldOf(record)->ID();
  ASSERT_TRUE(builder.finish());
  uint64_t listAt = 0;
  {
    Loaded l(dir.path());
    engine::Neuron* c = l.v->brain()->neuronWithID(textID);
    ASSERT_NE(c, nullptr);
    listAt = c->positionInFile() + c->dendriformOffset;
  }
  // The text's lists: its parents (the record), then its children; the
  // fourth child ("four") gets an ID that no neuron has.
  ASSERT_TRUE(rewriteFile(dir.path() + "/Vesmor-2.ovIndex", [&](QByteArray& bytes) {
    qsizetype at = qsizetype(listAt);
    ASSERT_LT(at + 2, bytes.size());
    at += 2 + uchar(bytes[at + 1]) + 0;  // past the parents record's head …
    const uint32_t parents = (uchar(bytes[qsizetype(listAt) + 2]) << 24) | (uchar(bytes[qsizetype(listAt) + 3]) << 16) |
                             (uchar(bytes[qsizetype(listAt) + 4]) << 8) | uchar(bytes[qsizetype(listAt) + 5]);
    const uint8_t code = uchar(bytes[qsizetype(listAt)]);
    at += code == 0x14 ? 4 * qsizetype(parents) : 6 * qsizetype(parents);  // … and its entries
    ASSERT_EQ(uchar(bytes[at]), 0x15);  // every counter 1: the shared form, entries from 9
    const qsizetype entry = at + 9 + 3 * 4;
    for (int i = 0; i < 4; ++i) bytes[entry + i] = char(0x7f);
  }));
  Loaded with(dir.path()), without(dir.path(), false);
  for (const char* q : {"three NEAR/1 five", "three NEAR/2 six", "\"three five\"", "\"two three four\"", "one NEAR/3 five",
                        "nine BEFORE/3 two", "four NEAR/2 two"}) {
    EXPECT_EQ(with.answer(q), without.answer(q)) << q;
  }
  EXPECT_EQ(without.answer("three NEAR/1 five").size(), 1);
}

}  // namespace
}  // namespace orvix::storage
