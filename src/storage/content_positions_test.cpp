#include "storage/content_positions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

#include "search/neuron_text.h"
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

// Where the lists of neuron `id` start in the index at `folder` (0 when no
// such neuron is loaded).
uint64_t listsPositionOf(const QString& folder, uint32_t id) {
  Loaded l(folder);
  const engine::Neuron* c = l.v->brain()->neuronWithID(id);
  return c ? c->positionInFile() + c->dendriformOffset : 0;
}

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

// The passes read a text's entries chunk by chunk and skip groups of 8
// counted entries at once: with chunks of every size, from one entry to all
// of them, each answer equals the plain walk over the text's children —
// words at the start and at the end, runs, absent words, more words than
// the vector pass compares with, and entries whose IDs name no neuron.
TEST(ContentPositions, ChunkedPassesEqualThePlainWalk) {
  const QStringList vocabulary = {"alpha", "beta",  "gamma",   "delta", "epsilon", "zeta",  "theta",
                                  "iota",  "kappa", "lambda",  "sigma", "omega",   "rhombus"};
  QStringList words{"firstword"};
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  while (words.size() < 400) {
    const QString w = vocabulary[int(next(uint32_t(vocabulary.size())))];
    const uint32_t run = next(7) == 0 ? 2 + next(4) : 1;  // a run of 2 to 5 now and then
    for (uint32_t r = 0; r < run; ++r) words << w;
  }
  words << "lastword";
  QTemporaryDir dir;
  IndexBuilder builder;
  ASSERT_TRUE(builder.open(dir.path()));
  VesmorNeuron* record = builder.addRecord({.title = "t", .url = "/t", .text = words.join(' ')});
  VesmorNeuron* other = builder.addRecord({.title = "o", .url = "/o", .text = "absentword elsewhere"});
  ASSERT_NE(record, nullptr);
  ASSERT_NE(other, nullptr);
  const uint32_t textID = textFieldOf(record)->ID();
  const uint32_t absentID = engine::poolNeuron(*textFieldOf(other)->childrenPool(), 0)->ID();
  const uint32_t entries = textFieldOf(record)->childrenPool()->count;
  ASSERT_GT(entries, 200u);
  ASSERT_TRUE(builder.finish());

  // Entries 0, 9 and 17 and the last but one get IDs that no neuron has.
  const uint64_t listAt = listsPositionOf(dir.path(), textID);
  ASSERT_NE(listAt, 0u);
  ASSERT_TRUE(rewriteFile(dir.path() + "/Vesmor-2.ovIndex", [&](QByteArray& bytes) {
    qsizetype at = qsizetype(listAt);
    const uint8_t code = uchar(bytes[at]);
    const uint32_t parents = (uchar(bytes[at + 2]) << 24) | (uchar(bytes[at + 3]) << 16) |
                             (uchar(bytes[at + 4]) << 8) | uchar(bytes[at + 5]);
    at += 2 + uchar(bytes[at + 1]) + (code == 0x14 ? 4 : 6) * qsizetype(parents);
    ASSERT_EQ(uchar(bytes[at]), 0x0f);  // runs: the counted form, entries of 6 bytes from 7
    for (uint32_t e : {0u, 9u, 17u, entries - 2}) {
      const qsizetype id = at + 7 + 6 * qsizetype(e) + 2;
      for (int i = 0; i < 4; ++i) bytes[id + i] = char(0x7f);
    }
  }));

  Loaded onDisk(dir.path()), inMemory(dir.path());
  engine::Neuron* content = onDisk.v->brain()->neuronWithID(textID);
  engine::Neuron* reference = inMemory.v->brain()->neuronWithID(textID);
  ASSERT_TRUE(content->swappedOut());
  engine::swapInIfNeeded(reference);
  // The plain walk: the children, each repeated by its counter.
  std::vector<const engine::Neuron*> walked;
  for (uint32_t i = 0; i < reference->childrenPool()->count; ++i)
    for (uint16_t k = 0; k < engine::poolCounter(*reference->childrenPool(), i); ++k)
      walked.push_back(engine::poolNeuron(*reference->childrenPool(), i));
  // Four entries left out (one word or a run each).
  ASSERT_LE(walked.size(), size_t(words.size() - 4));
  ASSERT_GT(walked.size(), size_t(words.size() - 20));
  auto byName = [&](const QString& name) -> const engine::Neuron* {
    for (const engine::Neuron* n : walked)
      if (search::text(const_cast<engine::Neuron*>(n)).compare(name, Qt::CaseInsensitive) == 0) return n;
    return nullptr;
  };
  const engine::Neuron* absent = inMemory.v->brain()->neuronWithID(absentID);
  ASSERT_NE(absent, nullptr);
  const engine::Neuron* last = byName("lastword");
  ASSERT_NE(last, nullptr);
  std::vector<std::vector<const engine::Neuron*>> sets = {{walked[0]}, {last}, {absent}, {walked[0], last, absent}};
  for (const QString& w : vocabulary)
    if (const engine::Neuron* n = byName(w)) sets.push_back({n});
  std::vector<const engine::Neuron*> many;  // more than the vector pass compares with
  for (const QString& w : vocabulary)
    if (const engine::Neuron* n = byName(w)) many.push_back(n);
  sets.push_back(many);
  auto expectedPositions = [&](const std::vector<const engine::Neuron*>& set) {
    std::vector<uint32_t> out;
    for (size_t s = 0; s < walked.size(); ++s)
      if (std::find(set.begin(), set.end(), walked[s]) != set.end()) out.push_back(uint32_t(s));
    return out;
  };
  // Phrases: from the text (at the start, at the end, in runs and across
  // them), a run longer than any, and words in an order the text lacks.
  std::vector<std::vector<std::vector<const engine::Neuron*>>> phrases;
  for (size_t at : {size_t(0), size_t(5), size_t(40), walked.size() - 3})
    for (size_t n : {1, 2, 3})
      if (at + n <= walked.size()) {
        phrases.emplace_back();
        for (size_t i = 0; i < n; ++i) phrases.back().push_back({walked[at + i]});
      }
  for (const QString& w : vocabulary)
    if (const engine::Neuron* n = byName(w)) {
      phrases.push_back({{n}, {n}});
      phrases.push_back({{n}, {n}, {n}, {n}, {n}, {n}});
      phrases.push_back({{n}, {last}});
      phrases.push_back({{n, absent}, {walked[1]}});
    }
  phrases.push_back({{absent}, {last}});
  // Every ordered pair of words, so that some pair stands only where its
  // two entries lie in different groups of 8 or different chunks.
  for (const QString& a : vocabulary)
    for (const QString& b : vocabulary)
      if (const engine::Neuron *x = byName(a), *y = byName(b); x && y) phrases.push_back({{x}, {y}});
  auto expectedPhrase = [&](const std::vector<std::vector<const engine::Neuron*>>& phrase) {
    for (size_t s = 0; s + phrase.size() <= walked.size(); ++s) {
      bool all = true;
      for (size_t i = 0; i < phrase.size() && all; ++i)
        all = std::find(phrase[i].begin(), phrase[i].end(), walked[s + i]) != phrase[i].end();
      if (all) return 1;
    }
    return 0;
  };
  int present = 0;
  for (const auto& phrase : phrases) present += expectedPhrase(phrase);
  EXPECT_GT(present, 10);
  EXPECT_LT(present, int(phrases.size()));

  std::vector<uint32_t> allIDs;
  for (const engine::Neuron* n : walked) allIDs.push_back(n->ID());
  enum From { Mapped, Read, Memory };
  for (uint32_t chunk : {8u, 13u, 48u, 50u, 6u * 9u, 6u * 64u + 3u, ContentPositions::DefaultChunkBytes}) {
    for (From from : {Mapped, Read, Memory}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk
                                      << (from == Mapped ? ", mapped" : from == Read ? ", read" : ", in memory"));
      ContentPositions p(chunk, from == Mapped);
      ASSERT_TRUE(p.selectContent(from == Memory ? reference : content));
      std::vector<uint32_t> got;
      for (const auto& set : sets) {
        ASSERT_TRUE(p.positionsOfWords(set, got));
        EXPECT_EQ(got, expectedPositions(set));
      }
      for (const auto& phrase : phrases) EXPECT_EQ(p.containsPhrase(phrase), expectedPhrase(phrase));
      // Every place of either set, then a pass stopped at the third.
      const std::vector<const engine::Neuron*> left{walked[0], absent}, right{last, byName("beta")};
      std::vector<uint32_t> visited, expected = expectedPositions({walked[0], absent, last, byName("beta")});
      ASSERT_TRUE(p.scanPositionsOfWords(left, right, [&](uint32_t slot, bool l, bool r) {
        EXPECT_EQ(l, walked[slot] == left[0]);
        EXPECT_EQ(r, walked[slot] == right[0] || walked[slot] == right[1]);
        visited.push_back(slot);
        return true;
      }));
      EXPECT_EQ(visited, expected);
      visited.clear();
      ASSERT_TRUE(p.scanPositionsOfWords(left, right, [&](uint32_t slot, bool, bool) {
        visited.push_back(slot);
        return visited.size() < 3;
      }));
      EXPECT_EQ(visited, std::vector<uint32_t>(expected.begin(), expected.begin() + 3));
      EXPECT_EQ(p.numberOfSlots(), walked.size());
      EXPECT_EQ(p.numberOfSlotsUpTo(100), 100u);
      ASSERT_TRUE(p.wordIDsOfSlots(0, uint32_t(walked.size() - 1), got));
      EXPECT_EQ(got, allIDs);
      ASSERT_TRUE(p.wordIDsOfSlots(97, 130, got));
      EXPECT_EQ(got, std::vector<uint32_t>(allIDs.begin() + 97, allIDs.begin() + 131));
    }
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
  const uint64_t listAt = listsPositionOf(dir.path(), textID);
  ASSERT_NE(listAt, 0u);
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
