/*
 * Exercises neurons on small in-memory nets: pool capacities and growth, connecting and
 * disconnecting, lookups, refused destruction, flags, record bytes, flushing and comparison by
 * leaves. A connection is stored on both sides, so the pool tests look at the container's children
 * and at the child's parents, and several also ask poolFaults for a list of mismatches that must
 * be empty. Connected neurons hold references to themselves, so dropping a Ref does not end them;
 * tests therefore disconnect their containers before returning. Record tests compare exact bytes,
 * and flush tests put a recording storage behind the net.
 */
#include "engine/neuron.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/testing/engine_test_support.h"
#include "engine/neural_net.h"
#include "platform/log.h"

namespace orvix::engine {
namespace {

// Spaced upper-case hex, so that expected records can be written byte by byte and a mismatch shows
// its place.
QByteArray hex(const QByteArray& bytes) { return bytes.toHex(' ').toUpper(); }

// The fixture gives each test its own net. The net is a member, so Refs local to a test body are
// released before it is destroyed.
class NeuronTest : public ::testing::Test {
 protected:
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  Ref<Neuron> container() { return net->createContainer(); }
  Ref<Neuron> word(const char* text) { return net->createNeuronWithString(QString::fromUtf8(text)); }
};

// Entries take 10 bytes and blocks come in steps of 16, so a capacity goes up by one where the
// spare bytes hold another entry. For 6, 60 % 16 = 12 gives 7: 78 bytes with the terminator still
// fit in 80. For 5, 50 % 16 = 2 and nothing changes.
TEST(PoolCapacityTest, RoundingFillsTheBlock) {
  struct Row {
    uint64_t wanted, capacity;
  } rows[] = {{1, 2}, {3, 4}, {4, 4}, {5, 5}, {6, 7}, {16, 16}, {11, 12}, {13, 13}};
  for (auto row : rows) EXPECT_EQ(roundedPoolCapacity(row.wanted), row.capacity) << row.wanted;
  auto net = NeuralNet::neuralNet();
  // The wanted parents capacity of 1 is rounded like any other, while a capacity of 0 allocates
  // nothing and stays on the shared block.
  Ref<Neuron> n = net->createContainer(1, 0);
  EXPECT_EQ(n->parentsPool()->size, 2u);
  EXPECT_EQ(n->childrenPool()->head, sharedEmptyPool());
}

TEST_F(NeuronTest, ConnectingMergesAndSplitsCounters) {
  Ref<Neuron> c = container(), x = word("x"), y = word("y");
  c->connectChildToContainer(x.get(), 3);
  // A repeated connection to the last child raises that entry's counter, 3 + 4 = 7, on both sides.
  // Incoming links count entries and not counters, so they stay at 1.
  c->connectChildToContainer(x.get(), 4);
  EXPECT_EQ(c->numberOfChildren(), 1u);
  EXPECT_EQ(poolCounter(*c->childrenPool(), 0), 7);
  EXPECT_EQ(x->numberOfParents(), 1u);
  EXPECT_EQ(poolCounter(*x->parentsPool(), 0), 7);
  EXPECT_EQ(x->numberOfIncomingDendriforms(), 1u);
  EXPECT_EQ(c->numberOfIncomingDendriforms(), 1u);

  Ref<Neuron> big = container();
  // Counters are 16 bits wide, so 70000 is split into 65535 + 4465. Both sides need two entries,
  // and each entry adds one incoming link.
  big->connectChildToContainer(y.get(), 70000);
  ASSERT_EQ(big->numberOfChildren(), 2u);
  EXPECT_EQ(poolCounter(*big->childrenPool(), 0), 65535);
  EXPECT_EQ(poolCounter(*big->childrenPool(), 1), 4465);
  ASSERT_EQ(y->numberOfParents(), 2u);
  EXPECT_EQ(poolCounter(*y->parentsPool(), 0), 65535);
  EXPECT_EQ(poolCounter(*y->parentsPool(), 1), 4465);
  EXPECT_EQ(y->numberOfIncomingDendriforms(), 2u);
  EXPECT_EQ(big->numberOfIncomingDendriforms(), 2u);

  Ref<Neuron> seq = container();
  seq->connectChildToContainer(x.get(), 1);
  seq->connectChildToContainer(y.get(), 2);
  // The order of children spells the sequence, so x after y must not merge into the first x entry;
  // that would turn x y y x into x x y y.
  seq->connectChildToContainer(x.get(), 1);
  EXPECT_EQ(seq->numberOfChildren(), 3u);
  EXPECT_EQ(seq->indexOfChild(x.get()), 0u);
  EXPECT_EQ(seq->counterChildren(), (std::vector<Neuron*>{x.get(), y.get(), y.get(), x.get()}));
  EXPECT_EQ(seq->counterOfChildren(), 4u);
  // Summed over containers: 7 from c and 1 + 1 from seq.
  EXPECT_EQ(x->counterOfParents(), 9u);
  EXPECT_TRUE(testing::poolFaults({net.get()}).empty());
}

TEST_F(NeuronTest, PoolGrowth) {
  Ref<Neuron> c = container();
  std::vector<Ref<Neuron>> children;
  for (int i = 0; i < 17; ++i) {
    children.push_back(net->createNeuronWithSigned(i));
    c->connectChildToContainer(children.back().get(), 1);
    if (i == 0) {
      EXPECT_EQ(c->childrenPool()->size, 16u);
    }
  }
  // The first child allocated room for 16 entries; the seventeenth no longer fits and doubles it.
  EXPECT_EQ(c->childrenPool()->size, 32u);

  // A full parents pool of n entries grows to the given capacity.
  // (A pool of 3 cannot arise: 3 rounds to 4; its growth 3 + 8 -> 12 is the rounding row 11 -> 12.)
  for (auto [full, grown] : std::vector<std::pair<int, uint32_t>>{{16, 24}, {20, 40}, {5, 13}}) {
    Ref<Neuron> child = net->createNeuronWithSigned(1000 + full);
    child->allocParentsCapacity(uint64_t(full), 0);
    ASSERT_EQ(child->parentsPool()->size, uint32_t(full)) << full;
    std::vector<Ref<Neuron>> parents;
    // One round more than the capacity: each new container needs an entry of its own, and the last
    // one forces the growth.
    for (int i = 0; i <= full; ++i) {
      parents.push_back(container());
      parents.back()->connectChildToContainer(child.get(), 1);
    }
    EXPECT_EQ(child->parentsPool()->size, grown) << full;
    // Without this the containers would outlive their Refs, kept by the links to the child.
    for (auto& p : parents) p->disconnectContainer(false);
  }
  for (auto& child : children) c->removeChildOfContainer(child.get(), false);
}

TEST_F(NeuronTest, Disconnecting) {
  Ref<Neuron> c = container(), a = word("a"), b = word("b");
  c->connectChildToContainer(a.get(), 2);
  c->connectChildToContainer(b.get(), 1);
  // Positions count repetitions: a fills 0 and 1, b is at 2, so 3 is past the end. The AtIndex
  // variant below counts entries instead, whatever their counters.
  EXPECT_FALSE(c->disconnectChildOfContainerAtPos(3, 1, false));
  EXPECT_TRUE(c->disconnectChildOfContainerAtPos(2, 1, false));  // b's entry
  EXPECT_FALSE(c->hasChild(b.get()));
  EXPECT_EQ(b->numberOfIncomingDendriforms(), 0u);
  EXPECT_EQ(b->numberOfParents(), 0u);
  EXPECT_FALSE(c->disconnectChildOfContainerAtIndex(5, 1, false));
  // A count above the counter removes the entry instead of wrapping it.
  EXPECT_TRUE(c->disconnectChildOfContainer(a.get(), 100, false));
  // An emptied pool gives up its block, so no capacity is left over from the earlier entries.
  EXPECT_EQ(c->childrenPool()->head, sharedEmptyPool());
  EXPECT_EQ(c->childrenPool()->size, 0u);
  EXPECT_FALSE(c->children());
  EXPECT_EQ(a->numberOfParents(), 0u);
  EXPECT_EQ(a->disconnectChildOfContainer(b.get(), 1, false), false);  // not a container

  // insert: index = count appends, a larger index changes nothing.
  EXPECT_TRUE(c->insertChildInContainer(a.get(), 0, 1));
  EXPECT_TRUE(c->insertChildInContainer(b.get(), 0, 1));
  EXPECT_EQ(c->children(), (std::vector<Neuron*>{b.get(), a.get()}));
  // Two entries exist, so index 2 is the end and the order becomes b, a, b.
  EXPECT_TRUE(c->insertChildInContainer(b.get(), 2, 1));
  EXPECT_FALSE(c->insertChildInContainer(a.get(), 9, 1));
  // The flag is tested on the child and stops only new insertions; the entry that a already has
  // stays and can still be removed.
  a->setFlags(NeuronNotInsertable);
  EXPECT_FALSE(c->insertChildInContainer(a.get(), 0, 1));
  EXPECT_TRUE(testing::poolFaults({net.get()}).empty());
  // The answer is the index the child was found at, here 1 between the two b entries, and NotFound
  // once it is gone.
  EXPECT_EQ(c->removeChildOfContainer(a.get(), false), 1u);
  EXPECT_EQ(c->removeChildOfContainer(a.get(), false), NotFound);
  c->disconnectContainer(false);
}

// Removing sub from top leaves sub without parents. A continuous removal then empties sub too,
// which frees letter from it; a plain one stops at the first link and leaves sub holding letter.
TEST_F(NeuronTest, ContinuousDisconnectCascadesThroughObsoleteContainers) {
  for (bool continuous : {true, false}) {
    SCOPED_TRACE(continuous);
    Ref<Neuron> top = container(), letter = word("z"), sub = container();
    sub->connectChildToContainer(letter.get(), 1);
    top->connectChildToContainer(sub.get(), 1);
    EXPECT_EQ(top->removeChildOfContainer(sub.get(), continuous), 0u);
    EXPECT_EQ(sub->numberOfChildren(), continuous ? 0u : 1u);
    EXPECT_EQ(letter->numberOfParents(), continuous ? 0u : 1u);
    // Only the plain pass leaves this link; while it exists, sub stays in the net and the count of
    // meta neurons below could not reach 0.
    if (!continuous) sub->disconnectContainer(false);
  }
  EXPECT_EQ(net->numberOfMetaNeurons(), 0u);  // the containers above are gone
}

TEST_F(NeuronTest, RandomOperationsKeepPoolsConsistent) {
  // A fixed seed, so a failure can be repeated with the same build.
  std::mt19937 random(11);
  std::vector<Ref<Neuron>> containers, leaves;
  for (int i = 0; i < 20; ++i) containers.push_back(container());
  for (int i = 0; i < 30; ++i) leaves.push_back(net->createNeuronWithSigned(i));
  for (int step = 0; step < 4000; ++step) {
    Neuron* c = containers[random() % containers.size()].get();
    bool leafChild = random() % 3 != 0;
    Neuron* child = leafChild ? leaves[random() % leaves.size()].get() : containers[random() % containers.size()].get();
    // A container is never made its own child here, though containers may still hold each other.
    if (child == c) continue;
    switch (random() % 6) {
      case 0:
      // Counts from 0 to 4 mix with 70000, so zero counters and split entries both turn up among
      // ordinary ones.
      case 1: c->connectChildToContainer(child, random() % 4 == 0 ? 70000 : random() % 5); break;
      // The index runs from 0 to one past the append position, so inserting, appending and refusal
      // are all reached.
      case 2: c->insertChildInContainer(child, random() % (c->numberOfChildren() + 2), random() % 3 + 1); break;
      case 3: c->disconnectChildOfContainer(child, random() % 4, random() % 2); break;
      case 4: c->disconnectChildOfContainerAtPos(random() % 10, random() % 3 + 1, false); break;
      case 5:
        if (random() % 10 == 0) child->isContainer() ? child->destroyContainer() : child->disconnectFromParents();
        break;
    }
    if (step % 500 == 0) {
      ASSERT_EQ(testing::poolFaults({net.get()}), std::vector<std::string>{}) << step;
    }
  }
  EXPECT_EQ(testing::poolFaults({net.get()}), std::vector<std::string>{});
  // Every connection has a container on one side, so destroying all containers must leave the net
  // without a single entry.
  for (auto& c : containers) c->destroyContainer();
  EXPECT_EQ(net->numberOfDendriforms(), 0u);
}

TEST_F(NeuronTest, QueriesOverPools) {
  Ref<Neuron> c1 = container(), c2 = container(), c3 = container(), a = word("a"), b = word("b");
  c1->connectChildToContainer(a.get(), 1);
  c2->connectChildToContainer(a.get(), 1);
  c2->connectChildToContainer(b.get(), 1);
  c3->connectChildToContainer(b.get(), 3);
  Ref<Neuron> probe = container();
  probe->connectChildToContainer(a.get(), 1);
  probe->connectChildToContainer(b.get(), 1);
  // Containers holding the probe's children at least twice: c2 (a and b), c3
  // (b three times) and the probe itself.
  FastArray<Neuron> joined = probe->joinedParentsOfChildren(2);
  EXPECT_EQ(joined.objects(), (std::vector<Neuron*>{c2.get(), probe.get(), c3.get()}));
  FastArray<Neuron> frequent;
  frequent.addObject(c1.get());
  frequent.addObject(a.get());
  frequent.addObject(b.get());
  // c1 is in no container, while a and b have three parents entries each, so the tie goes to the
  // earlier one. b's counters add up to 5, which shows that entries decide and not counters.
  EXPECT_EQ(mostFrequentNeuron(frequent), a.get());  // 3, 4, 4 parents: the first with 4
  // A neuron without parents does not qualify, even as the only candidate.
  EXPECT_EQ(mostFrequentNeuron(FastArray<Neuron>::arrayWithObject(c1.get())), nullptr);
  std::vector<Neuron*> list = {a.get(), b.get()};
  EXPECT_EQ(neuronWithID(list, b->ID()), b.get());
  // One above MaxNeuronID, so the lookup refuses it whatever the array holds.
  EXPECT_EQ(neuronWithID(list, 0x7FFFFFFE), nullptr);
  for (auto* c : {c1.get(), c2.get(), c3.get(), probe.get()}) c->disconnectContainer(false);
}

TEST_F(NeuronTest, RefusedDestructionIsLoggedOnce) {
  std::vector<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines.push_back(line); });
  uint64_t failed = Neuron::failedDealloc();
  uint64_t alive = Neuron::numberOfNeurons();
  [[maybe_unused]] static Neuron* leaked[2];  // refused neurons stay reachable (never destroyed)
  for (int i = 0; i < 2; ++i) {
    // A child entry with counter 0 has no parents entry, so nothing links
    // back to the container and its last reference can go.
    Ref<Neuron> c = container();
    Ref<Neuron> child = net->createNeuronWithSigned(500 + i);
    c->connectChildToContainer(child.get(), 0);
    EXPECT_EQ(c->numberOfIncomingDendriforms(), 0u);
    leaked[i] = c.get();
    c.reset();  // the container still has a child: not freed
  }
  // The sink refers to the local lines, so it has to be replaced before they go out of scope.
  setLogSink(old);
  EXPECT_EQ(Neuron::failedDealloc() - failed, 2u);
  EXPECT_EQ(Neuron::numberOfNeurons(), alive + 2 + 2);  // the two children and the two refused containers
  int warnings = 0;
  for (auto& line : lines) warnings += line.contains("Warning: Disabled deallocation.");
  // Not exactly one: an earlier test in the same process may already have used up the single
  // warning.
  EXPECT_LE(warnings, 1);  // once per process
  EXPECT_EQ(net->numberOfMetaNeurons(), 0u);  // taken out of the net all the same
}

TEST_F(NeuronTest, FlagsAndDescription) {
  Ref<Neuron> n = word("abc");
  n->clearFlags(NeuronDendriformsChanged);
  EXPECT_TRUE(n->checkFlags(NeuronChanged));  // a real change marks the neuron
  // Stored flags bypass the change marking, which makes this the way to get an unmarked neuron.
  // Setting user flags to the value they already have must then leave it unmarked.
  n->setStoredFlags(0, 0);
  n->setUserFlags(0);
  EXPECT_FALSE(n->checkFlags(NeuronChanged));
  n->setUserFlags(0x10001);  // cut to 16 bits
  EXPECT_EQ(n->userFlags(), 1);
  EXPECT_TRUE(n->checkFlags(NeuronChanged));
  n->setStoredFlags(0, 1);
  n->setUserFlags(1);
  EXPECT_FALSE(n->checkFlags(NeuronChanged));
  net->setNetID(3);
  EXPECT_EQ(n->description(), QStringLiteral("Neuron (ID %1, Net 3), String \"abc\"").arg(n->ID()));
  EXPECT_EQ(container()->description().left(9), QStringLiteral("Container"));
  EXPECT_EQ(net->createMetaNeuron()->description().left(10), QStringLiteral("MetaNeuron"));
  EXPECT_EQ(n->type(), uint64_t(NeuronValueType));
  EXPECT_EQ(container()->type(), uint64_t(MetaType));
}

// A subclass that adds 12 bytes to its record.
class ExtendedNeuron : public Neuron {
 public:
  // Must equal what serializeTo writes, since the record's length is worked out from it
  // beforehand.
  uint64_t serializationSize() const override { return 12; }
  uint64_t serializeTo(uint8_t* dst) const override {
    std::memcpy(dst, "twelve bytes", 12);
    return 12;
  }
};

const NeuronClass extendedClass{"ExtendedNeuron", [] { return static_cast<Neuron*>(new ExtendedNeuron()); }, nullptr,
                                nullptr};

// Storage that records the blocks it is asked to write.
class RecordingStorage : public NetStorage {
 public:
  MemoryRecordFile memory;
  std::vector<std::pair<Neuron*, uint64_t>> writes;
  RecordInput* file() override { return &memory; }
  // Refusing every swap-in lets a test see how a neuron behaves when its pools cannot be read
  // back.
  bool swapInNeuron(Neuron*) override { return false; }
  // Reports success without storing anything or giving the neuron a file position, so tests set
  // the position themselves.
  bool writeNeuronBlock(Neuron* neuron, AtomicPool*, uint64_t flags) override {
    writes.emplace_back(neuron, flags);
    return true;
  }
  void recycleNeuronBlock(Neuron*) override {}
};

TEST_F(NeuronTest, NeuronRecords) {
  // The next ID is one above topID, which gives the container an ID whose bytes are easy to find
  // in the record.
  net->mutableHeader().topID = 0x00012344;
  Ref<Neuron> c = container();
  ASSERT_EQ(c->ID(), 0x00012345u);
  std::vector<Ref<Neuron>> parents;
  for (int i = 0; i < 3; ++i) {
    parents.push_back(container());
    parents.back()->connectChildToContainer(c.get(), 1);
  }
  // Only flags in NeuronStoredFlagsMask reach the record: 0x3102 & 0x9CFD = 0x1000, the container
  // bit, while the user flags 0x0102 are written whole. Numbers are big-endian, the second byte is
  // the length after the two-byte head (0x10 = 18 - 2), and the last byte matches the three
  // connected containers.
  c->setStoredFlags(0x3102, 0x0102);
  EXPECT_EQ(hex(c->persistentData(0)), QByteArray("18 10 01 02 10 00 00 01 23 45 00 00 00 00 00 00 00 03"));
  EXPECT_EQ(hex(c->persistentData(RecordTemporaryFlag)).left(2), QByteArray("58"));
  // The older layout ends after the ID, so its length byte is 8 and the record takes 10 bytes.
  net->setVersion(0x0101);
  EXPECT_EQ(hex(c->persistentData(0)), QByteArray("02 08 01 02 10 00 00 01 23 45"));
  EXPECT_EQ(c->persistentSize(), 10u);
  net->setVersion(0x0105);

  // A value neuron's record is followed by its value's record.
  Ref<Neuron> e = net->createNeuronWithCharacter(0xE9);
  QByteArray record = e->persistentData(0);
  EXPECT_EQ(hex(record.mid(18)), QByteArray("06 04 00 E9 00 00"));
  MemoryRecordFile out;
  uint8_t buffer[32];
  EXPECT_EQ(e->copyPersistentDataToFile(&out, 0, buffer, sizeof buffer), uint64_t(record.size()));
  EXPECT_EQ(out.bytes(), record);
  MemoryRecordFile failing;
  // A failed write shows as a returned length shorter than the record; callers have to compare the
  // two.
  failing.failWritesAfter(4);
  EXPECT_LT(e->copyPersistentDataToFile(&failing, 0, buffer, sizeof buffer), uint64_t(record.size()));

  // A subclass's bytes go into an extension record from version 0x105 on.
  net->setContainerClass(&extendedClass);
  Ref<Neuron> x = container();
  // The extension is an 8-byte head, ending in the big-endian byte count 0x0C, plus the 12 bytes
  // of the subclass.
  EXPECT_EQ(x->persistentSize(), 18u + 20u);
  EXPECT_EQ(hex(x->persistentData(0).mid(18)), hex(QByteArray("\x1A\x06\x00\x00\x00\x00\x00\x0Ctwelve bytes", 20)));
  net->setVersion(0x0104);
  EXPECT_EQ(x->persistentSize(), 18u);
  net->setVersion(0x0105);
  for (auto& p : parents) p->disconnectContainer(false);
}

TEST_F(NeuronTest, FlushAndSwap) {
  RecordingStorage storage;
  Ref<Neuron> w = word("word");
  Ref<Neuron> b = net->createNeuronWithBytes("xy", 2);
  // Without a storage there is nowhere to write, so the flush reports failure.
  EXPECT_FALSE(w->flushOnlyNotRepresented(false, false));  // no open file
  net->setStorage(&storage);
  EXPECT_TRUE(w->flushOnlyNotRepresented(false, true));
  ASSERT_EQ(storage.writes.size(), 1u);
  EXPECT_EQ(storage.writes[0].second, RecordTemporaryFlag);
  EXPECT_TRUE(b->writeTemporaryString());  // not a string: nothing to do
  EXPECT_TRUE(b->writeTemporaryBlob());
  EXPECT_EQ(storage.writes.size(), 2u);
  // A position marks the neuron as already in the file, so a flush of only new neurons succeeds
  // without a write.
  w->setPositionInFile(100);
  EXPECT_TRUE(w->flushOnlyNotRepresented(true, false));  // already in the file
  EXPECT_EQ(storage.writes.size(), 2u);
  net->setReadOnly(true);
  EXPECT_FALSE(w->flushOnlyNotRepresented(false, false));
  net->setReadOnly(false);

  // Only a written, unchanged neuron swaps out; counts stay valid.
  Ref<Neuron> c = container();
  c->connectChildToContainer(w.get(), 2);
  // Connecting left unwritten changes, and swapping out would lose them, so the call does nothing.
  // Storing just the container flag below clears those marks and lets the second call through.
  c->swapOut();
  EXPECT_FALSE(c->swappedOut());
  c->setStoredFlags(NeuronContainer, 0);
  c->swapOut();
  EXPECT_TRUE(c->swappedOut());
  // This comes from the count saved at swap-out, because the pool itself now points at the shared
  // empty block.
  EXPECT_EQ(c->numberOfChildren(), 1u);
  EXPECT_EQ(c->childrenPool()->head, sharedEmptyPool());
  EXPECT_EQ(net->swapOuts(), 1u);
  EXPECT_FALSE(c->swapIn());  // this storage cannot read pools back
  EXPECT_EQ(c->indexOfChild(w.get()), NotFound);  // nothing read past the empty pool
  w->setStoredFlags(0, 0);
  w->disconnectFromParents();  // the container does not list it any more: dropped one-sidedly
  EXPECT_EQ(w->numberOfParents(), 0u);
  // Without its pools the container would be refused when it goes; give it
  // empty ones as a swap-in would.
  c->restoreSwappedPools(DendriformPool{}, DendriformPool{});
  // The storage is a local and is destroyed before the fixture's net, which must not keep pointing
  // at it.
  net->setStorage(nullptr);
}

TEST_F(NeuronTest, ContainersCompareByLeaves) {
  auto chars = [&](const char* text) {
    Ref<Neuron> c = container();
    // The character's Ref ends with the statement; the new connection is what keeps the neuron.
    for (const char* p = text; *p; ++p) c->connectChildToContainer(net->createNeuronWithCharacter(char16_t(*p)).get(), 1);
    return c;
  };
  Ref<Neuron> abc = chars("abc"), ab = chars("ab");
  Ref<Neuron> nested = container();
  nested->connectChildToContainer(ab.get(), 1);
  nested->connectChildToContainer(net->createNeuronWithCharacter(u'c').get(), 1);
  // Nesting does not matter to equality: (ab)c and abc both flatten to the leaves a, b, c.
  EXPECT_TRUE(abc->isEqualToAtomic(nested.get()));
  EXPECT_EQ(nested->numberOfLeafValues(), 3u);
  EXPECT_EQ(nested->string(), QStringLiteral("abc"));

  Ref<Neuron> aa1 = container(), aa2 = chars("aa");
  // A counter of 2 has to compare like the same character connected twice.
  aa1->connectChildToContainer(net->createNeuronWithCharacter(u'a').get(), 2);
  EXPECT_TRUE(aa1->isEqualToAtomic(aa2.get()));
  EXPECT_FLOAT_EQ(ab->analogyToAtomic(abc.get(), AnalogyPrefix), 2.0f / 3);
  Ref<Neuron> six = chars("abcdef");
  // Three leaves against six can reach at most 3 / 6 = 0.5, below the wanted 0.6, so the answer is
  // 0.
  EXPECT_EQ(abc->isAnalogyToAtomic(six.get(), 0, 0.6f), 0.0f);  // bound 0.5
  Ref<Neuron> value = word("abc");
  // A container and a value neuron do not match even when both read as abc.
  EXPECT_FALSE(abc->isEqualToAtomic(value.get()));
  EXPECT_EQ(abc->analogyToAtomic(value.get(), AnalogyFolded), 0.0f);
  EXPECT_TRUE(value->isEqualToAtomic(word("abc").get()));

  Ref<Neuron> mixed = container();
  mixed->connectChildToContainer(net->createNeuronWithCharacter(u'a').get(), 1);
  mixed->connectChildToContainer(net->createNeuronWithCharacter(u'b').get(), 2);
  mixed->connectChildToContainer(word("cd").get(), 1);
  // Counters are spelled out and a child may hold several characters: a, b twice, then cd.
  EXPECT_EQ(mixed->string(), QStringLiteral("abbcd"));
  EXPECT_EQ(mixed->upperCaseString(), QStringLiteral("ABBCD"));
  EXPECT_EQ(container()->string(), QStringLiteral(""));
  for (auto* c : {abc.get(), ab.get(), nested.get(), aa1.get(), aa2.get(), six.get(), mixed.get()})
    c->disconnectContainer(false);
}

}  // namespace
}  // namespace orvix::engine
