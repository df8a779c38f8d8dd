/*
 * Exercises a neural net from the outside: its serialized header, locking, neuron IDs, per-type
 * lookup structures, analogy searches and teardown. Each test builds its own net, puts neurons in
 * through the create calls and checks that lookups give back those same objects. The structure
 * behind a lookup depends on what was set up before it: a hash or direct table if one was
 * initialized for the type, otherwise a scan of the type's pool. The count of living neurons, the
 * log sink and the registry of atomic classes are shared by all nets, so tests compare counts with
 * a value taken beforehand and put the old sink back.
 */
#include "engine/neural_net.h"

#include <QFile>
#include <gtest/gtest.h>

#include <thread>

#include "engine/testing/engine_test_support.h"
#include "platform/log.h"
#include "engine/signal_neuron.h"

namespace orvix::engine {
namespace {

// Gives uppercase pairs separated by blanks, so a failed comparison shows which byte of a record
// differs.
QByteArray hex(const uint8_t* bytes, uint64_t n) { return QByteArray(reinterpret_cast<const char*>(bytes), n).toHex(' ').toUpper(); }

TEST(NeuralNetTest, HeaderRecordAndFlags) {
  auto net = NeuralNet::neuralNet();
  uint8_t record[22];
  // The second byte counts what follows the first two: 0x14 is 20, so the record has 22 bytes.
  // Without the top ID it is 0x10, 16 plus 2, which gives the 18 bytes of the old form below.
  ASSERT_EQ(writeNetHeaderRecord(net->header(), true, record), 22u);
  EXPECT_EQ(hex(record, 22), QByteArray("01 14 01 05 00 00 00 00 00 00 3F 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(netHeaderRecordSize(net->header().version), 22u);

  // An old 16-byte header with version 0x0100 reads as 0x0101 and keeps its form.
  const uint8_t old[] = {0x01, 0x10, 0x01, 0x00, 0, 0, 0, 0, 0, 9, 0x3F, 0, 0, 0, 0xFF, 0x80, 0x00, 0x01};
  NetHeader header;
  // Set beforehand to show that reading a record without a top ID leaves this field as it was
  // instead of zeroing it.
  header.topID = 77;
  bool withTopID = true;
  ASSERT_TRUE(readNetHeaderRecord(old, sizeof old, &header, &withTopID, nullptr));
  EXPECT_EQ(header.version, 0x0101);
  EXPECT_FALSE(withTopID);
  EXPECT_EQ(header.topID, 77u);
  EXPECT_EQ(header.cacheSize, 9u);
  // The stored flags are FF 80 00 01; masking off the top nine bits leaves only bit 0.
  EXPECT_EQ(header.flags, 0x00000001u);  // bits 23 to 31 cleared
  EXPECT_EQ(writeNetHeaderRecord(header, withTopID, record), 18u);
  Error error;
  EXPECT_FALSE(readNetHeaderRecord(old, 10, &header, nullptr, &error));  // truncated
  EXPECT_EQ(error.code, DamagedRecordError);
  const uint8_t wrongLength[] = {0x01, 0x11, 0, 0};
  EXPECT_FALSE(readNetHeaderRecord(wrongLength, sizeof wrongLength, &header, nullptr, nullptr));

  net->setCanDream(true);
  net->setNetID(9);
  EXPECT_TRUE(net->canDream());
  EXPECT_EQ(net->netID(), 9);
  // The net ID sits above the low six flag bits: 9 << 6 is 576, and the dream flag in bit 0 makes
  // it 577.
  EXPECT_EQ(net->header().flags, (9u << 6) | 1u);
  EXPECT_EQ(net->description(), QStringLiteral("NeuralNet 9"));
  // Being mutable excludes dreaming: it takes away a permission already given, and a later
  // setCanDream(true) has no effect while it lasts.
  net->setMutable(true);
  EXPECT_FALSE(net->canDream());
  net->setCanDream(true);
  EXPECT_FALSE(net->canDream());
  net->setSplitMode(13);
  EXPECT_EQ(net->splitMode(), 5u);
  // A version above 0x0105 is not taken over, so a net cannot claim a format newer than the one
  // this code writes.
  net->setVersion(0x0106);
  EXPECT_EQ(net->version(), 0x0105u);
  EXPECT_TRUE(net->isUpToDate());
  // Two is the lower limit: 0 and 1 are raised to it and 2 passes unchanged.
  for (uint64_t v : {0, 1, 2}) {
    net->setMinSplitLen(v);
    EXPECT_EQ(net->minSplitLen(), 2u);
  }
  // Values outside 0 to 1 are clamped to the nearer end rather than refused.
  net->setDynamicSplitLen(1.5f);
  EXPECT_EQ(net->dynamicSplitLen(), 1.0f);
  net->setDynamicSplitLen(-0.1f);
  EXPECT_EQ(net->dynamicSplitLen(), 0.0f);
  EXPECT_EQ(net->atomicTypeOfStrings(), uint64_t(MetaType));
  net->setAtomizeWords2Strings(true);
  EXPECT_EQ(net->atomicTypeOfStrings(), uint64_t(StringType));
}

TEST(NeuralNetTest, LockAndIOBuffer) {
  auto net = NeuralNet::neuralNet();
  net->lock();
  bool taken = true;
  // The attempt comes from a second thread because only that shows exclusion between threads.
  // Joining at once makes it safe to read the result here.
  std::thread([&] { taken = net->tryLock(); }).join();
  EXPECT_FALSE(taken);
  net->unlock();
  EXPECT_TRUE(net->tryLock());
  net->unlock();

  IOBuffer buffer;
  // A small request still gets the minimum of 65536 bytes. Above that the size grows in 4096-byte
  // pages: 70000 needs 18 of them, as 17 hold only 69632, hence 73728.
  ASSERT_TRUE(growIOBuffer(&buffer, 100));
  EXPECT_EQ(getIOBufferSize(&buffer), 65536u);
  ASSERT_TRUE(growIOBuffer(&buffer, 70000));
  EXPECT_EQ(getIOBufferSize(&buffer), 73728u);  // page-rounded
  lockIOBuffer(&buffer);
  // The death test runs its statement in a child process, so here the buffer is still locked just
  // once and a single unlock is enough.
  EXPECT_DEATH(lockIOBuffer(&buffer), "locked");
  unlockIOBuffer(&buffer);
  freeIOBuffer(&buffer);
  EXPECT_EQ(getIOBufferSize(&buffer), 0u);
  // A request of exactly the minimum size must not be rounded up by a further page.
  ASSERT_TRUE(growIOBuffer(&buffer, 0x10000));
  EXPECT_EQ(getIOBufferSize(&buffer), 0x10000u);
  freeIOBuffer(&buffer);
}

TEST(NeuralNetTest, IDsAndTheirTable) {
  auto net = NeuralNet::neuralNet();
  Ref<Neuron> first = net->createNeuronWithSigned(1);
  EXPECT_EQ(first->ID(), 1u);
  EXPECT_EQ(net->neuronWithID(1), first.get());
  EXPECT_EQ(net->idIndex()->tableSize(), 16384u);
  // The next ID is the top ID plus one, so raising it reaches high IDs without creating thousands
  // of neurons. ID 20000 does not fit 16384 slots and doubles the table to 32768; 50000 doubles it
  // again to 65536.
  net->mutableHeader().topID = 19999;
  Ref<Neuron> n20000 = net->createNeuronWithSigned(2);
  EXPECT_EQ(net->idIndex()->tableSize(), 32768u);
  net->mutableHeader().topID = 49999;
  Ref<Neuron> n50000 = net->createNeuronWithSigned(3);
  EXPECT_EQ(net->idIndex()->tableSize(), 65536u);
  EXPECT_EQ(net->neuronWithID(50000), n50000.get());
  // 70000 lies beyond the 65536 slots and must give null instead of reading past the table.
  EXPECT_EQ(net->neuronWithID(70000), nullptr);

  // No ID is handed out beyond the highest valid one.
  net->mutableHeader().topID = MaxNeuronID;
  std::vector<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines.push_back(line); });
  EXPECT_FALSE(net->createNeuronWithSigned(4));
  // The sink captures a local vector by reference, so the old one has to be back before this test
  // returns.
  setLogSink(old);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(net->numberOfAtomicsOfType(SignedType), 3u);
}

TEST(NeuralNetTest, DuplicateIDsStayOutOfAnIDHash) {
  auto net = NeuralNet::neuralNet();
  Ref<Neuron> a = net->createNeuronWithSigned(1), b = net->createNeuronWithSigned(2);
  uint32_t idOfB = b->ID();
  // Forces a clash that normal creation does not produce. The table keeps the neuron entered
  // first, and the second is logged and counted as failed instead of replacing it.
  b->setID(a->ID());
  UniqueHashTable<Neuron> table;
  std::vector<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines.push_back(line); });
  addNeuronsOfTypeToIDHash(net.get(), SignedType, table);
  setLogSink(old);
  // Gives b its own ID again before the assertions, since a failing ASSERT returns at once and
  // would leave two neurons with one ID for the teardown.
  b->setID(idOfB);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], QByteArray("Internal inconsistency: Duplicate ID 00000001\n"));
  EXPECT_EQ(table.count(), 1u);
  EXPECT_EQ(neuronForIDInHashTable(table, 1), a.get());
  EXPECT_EQ(net->failedNeurons2Init(), 1u);
}

TEST(NeuralNetTest, InitHashChoosesTableOrHash) {
  // Ten neurons in both cases, so only the top ID decides: at 300000 the net uses a hash, at
  // 200000 a plain table.
  for (auto [top, hash] : std::vector<std::pair<uint32_t, bool>>{{300000, true}, {200000, false}}) {
    auto net = NeuralNet::neuralNet();
    std::vector<Ref<Neuron>> neurons;
    for (int i = 0; i < 10; ++i) neurons.push_back(net->createNeuronWithSigned(i));
    net->mutableHeader().topID = top;
    net->_initHash();
    EXPECT_EQ(net->shouldOptimizeIDs(), hash) << top;
    if (!hash) {
      // IDs 0 to 200000 need 200001 slots of 8 bytes, 1600008 bytes. Rounded up to 391 pages that
      // is 1601536 bytes, or 200192 slots.
      EXPECT_EQ(net->idIndex()->tableSize(), (200001u * 8 + 4095) / 4096 * 4096 / 8);
    }
    // Callers must not notice which structure was chosen: every neuron is found under its ID
    // either way.
    for (auto& n : neurons) EXPECT_EQ(net->neuronWithID(n->ID()), n.get());
  }
}

TEST(NeuralNetTest, LookupStructures) {
  auto net = NeuralNet::neuralNet();
  // Neither the meta type nor a code above 63 can have a hash, and the call reports this by
  // returning false.
  EXPECT_FALSE(net->initHashForType(MetaType, 0));
  EXPECT_FALSE(net->initHashForType(64, 0));
  Ref<Neuron> a = net->createNeuronWithString(QStringLiteral("a"));
  // The hash is filled from the neurons already in the pool. A second call succeeds too, but must
  // not enter them again, so the count stays 1.
  EXPECT_TRUE(net->initHashForType(StringType, 0));
  EXPECT_TRUE(net->initHashForType(StringType, 0));
  EXPECT_EQ(net->nonUniqueHashForType(StringType)->count(), 1u);
  EXPECT_EQ(net->lookupNonUniqueAtomics(a->atomic()->hash(), StringType), std::vector<Neuron*>{a.get()});
  EXPECT_TRUE(net->initHashForType(CharacterType, AtomicCharacter::maxHash()));
  // A character's key is its 16-bit code, so a direct table needs 65536 slots.
  EXPECT_EQ(net->hashHableForType(CharacterType)->size(), 65536u);
  Ref<Neuron> x = net->createNeuronWithCharacter(u'x');
  EXPECT_EQ(net->lookupUniqueAtomic(u'x', CharacterType), x.get());
  EXPECT_TRUE(net->initHashForType(FloatType, AtomicFloat::maxHash()));
  Ref<Neuron> f = net->createNeuronWithFloat(2.5f);
  EXPECT_EQ(net->lookupUniqueAtomic(f->atomic()->hash(), FloatType), f.get());
  // A key beyond a direct table is neither entered nor looked up out of bounds.
  EXPECT_TRUE(net->initHashForType(SignedType, 100));
  Ref<Neuron> big = net->createNeuronWithSigned(500);
  ASSERT_TRUE(big);
  // With a table in place the lookup does not fall back to the pool: 500 is beyond the limit of
  // 100 and gives null, although the neuron exists and is counted.
  EXPECT_EQ(net->lookupNeuronEqualToAtomic(AtomicSigned::make(500).get()), nullptr);
  EXPECT_EQ(net->lookupUniqueAtomic(500, SignedType), nullptr);
  EXPECT_EQ(net->numberOfAtomicsOfType(SignedType), 1u);
  // Empties the signed pool, so the counts below concern only the retained neuron.
  big.reset();

  // The retain switch keeps neurons alive without any other holder.
  uint64_t before = Neuron::numberOfNeurons();
  net->setRetain(true, SignedType);
  // The returned reference is dropped at once, so only the retain switch keeps this neuron alive.
  // Turning the switch off releases it.
  net->createNeuronWithSigned(42);
  EXPECT_EQ(net->numberOfAtomicsOfType(SignedType), 1u);
  net->setRetain(false, SignedType);
  EXPECT_EQ(net->numberOfAtomicsOfType(SignedType), 0u);
  EXPECT_EQ(Neuron::numberOfNeurons(), before);
}

TEST(NeuralNetTest, RegistryStopsAtTheLastStorableCode) {
  // Static because the registry outlives the test and goes on referring to these objects.
  static AtomicClass classes[40];
  uint64_t first = NeuralNet::registerAtomicClass(&classes[0]);
  // Holds only if nothing else in the process has registered a class before. After this test the
  // registry is full, so later registrations of new classes fail.
  EXPECT_EQ(first, 27u);
  EXPECT_EQ(NeuralNet::registerAtomicClass(&classes[0]), 27u);
  EXPECT_EQ(NeuralNet::atomicTypeForRegisteredClass(&classes[0]), 13u);
  EXPECT_EQ(NeuralNet::registeredAtomicClass(26), nullptr);
  uint64_t last = 0;
  // Codes 27 to 63 make 37 places. The first 37 classes take them, and the last three get
  // NotFound.
  for (int i = 1; i < 40; ++i) {
    uint64_t code = NeuralNet::registerAtomicClass(&classes[i]);
    if (code != NotFound) last = code;
  }
  EXPECT_EQ(last, 63u);  // codes above 63 would collide with the record flags
  EXPECT_EQ(NeuralNet::registerAtomicClass(&classes[39]), NotFound);
  EXPECT_EQ(NeuralNet::numberOfAtomicTypes(), 13u + 37u);
}

TEST(NeuralNetTest, LookupOrCreate) {
  auto net = NeuralNet::neuralNet();
  net->setConversionTable(text::initUpperCharsTable());
  // Keys go through the conversion table, which is therefore set before the hash is built. All
  // spellings of a word then meet in one neuron, which holds the uppercase form.
  net->initHashForType(StringType, 0);
  Ref<Neuron> apple = net->createNeuronWithString(QStringLiteral("apple"));
  EXPECT_EQ(net->createNeuronWithString(QStringLiteral("APPLE")), apple);
  EXPECT_EQ(net->createNeuronWithCharacters(u"Apple", 5), apple);
  EXPECT_EQ(apple->string(), QStringLiteral("APPLE"));
  // Null or empty input creates no neuron, and a null pointer is refused even with a length above
  // zero.
  EXPECT_FALSE(net->createNeuronWithString(QString()));
  EXPECT_FALSE(net->createNeuronWithString(QStringLiteral("")));
  EXPECT_FALSE(net->createNeuronWithBytes(nullptr, 3));
  EXPECT_FALSE(net->createNeuronWithData(QByteArray()));

  struct Row {
    const char* what;
    std::function<Ref<Neuron>()> make;
  } rows[] = {
      {"signed", [&] { return net->createNeuronWithSigned(-7); }},
      {"unsigned", [&] { return net->createNeuronWithUnsigned(7); }},
      {"bool", [&] { return net->createNeuronWithBool(true); }},
      {"character", [&] { return net->createNeuronWithCharacter(u'q'); }},
      {"float", [&] { return net->createNeuronWithFloat(1.5f); }},
      {"double", [&] { return net->createNeuronWithDouble(2.25); }},
      {"colour", [&] { return net->createNeuronWithRed(1, 2, 3); }},
      {"colour+alpha", [&] { return net->createNeuronWithRed(1, 2, 3, 4); }},
      {"point", [&] { return net->createNeuronWithPoint(1, 2); }},
      {"size", [&] { return net->createNeuronWithSize(3, 4); }},
      {"bytes", [&] { return net->createNeuronWithBytes("abc", 3); }},
      {"data", [&] { return net->createNeuronWithData(QByteArray("abc")); }},
  };
  std::vector<Ref<Neuron>> keep;
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    uint64_t before = net->numberOfNeurons();
    Ref<Neuron> once = row.make();
    ASSERT_TRUE(once);
    Ref<Neuron> twice = row.make();
    EXPECT_EQ(once, twice);
    // Not more than one new neuron per row; none is fine too, if an earlier row kept alive in
    // `keep` already holds an equal value.
    EXPECT_LE(net->numberOfNeurons(), before + 1);
    keep.push_back(once);
  }
  // The second argument is the number of steps per unit, and ties go to the even step: 0.125 * 4
  // is 0.5 and becomes 0, while 0.375 * 4 is 1.5 and becomes 2, which is 0.5.
  EXPECT_EQ(net->createNeuronWithFloat(0.125f, 4)->atomic()->string(), QStringLiteral("0.000000"));
  EXPECT_EQ(net->createNeuronWithFloat(0.375f, 4)->atomic()->string(), QStringLiteral("0.500000"));

  // One dummy neuron per net, found again by its flag.
  Neuron* dummy = net->dummyNeuron();
  ASSERT_TRUE(dummy);
  EXPECT_TRUE(dummy->isDummy());
  EXPECT_TRUE(dummy->checkFlags(NeuronChanged));
  EXPECT_EQ(net->dummyNeuron(), dummy);
}

TEST(NeuralNetTest, EveryDictionaryWordIsFoundAgain) {
  QFile file(QStringLiteral("/usr/share/dict/american-english"));
  if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "wamerican is not installed";
  QStringList words = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_GT(words.size(), 90000);
  auto net = NeuralNet::neuralNet();
  net->setConversionTable(text::initUpperCharsTable());
  net->initHashForType(StringType, 0);
  // The loop drops each returned reference, so without retaining, the words would be gone before
  // they are looked up.
  net->setRetain(true, StringType);
  for (const QString& w : words) ASSERT_TRUE(net->createNeuronWithString(w)) << w.toStdString();
  uint64_t distinct = net->numberOfAtomicsOfType(StringType);
  EXPECT_LT(distinct, uint64_t(words.size()));  // "Apple" and "apple" are one neuron
  for (const QString& w : words) {
    QString lower = w.toLower();
    Neuron* n = net->lookupNeuronWithCharacters(reinterpret_cast<const char16_t*>(lower.utf16()), lower.size());
    ASSERT_TRUE(n) << w.toStdString();
    QString upper = w;
    // The expected text is built with the net's own table, one character for one. QString::toUpper
    // could change the length, for example turning a sharp s into SS.
    for (QChar& c : upper) c = QChar(text::initUpperCharsTable()[c.unicode()]);
    ASSERT_EQ(n->string(), upper);
  }
  EXPECT_EQ(net->numberOfAtomicsOfType(StringType), distinct);  // lookups create nothing
}

TEST(NeuralNetTest, PoolScanMovesHitsToTheFrontWhenNotWriting) {
  auto net = NeuralNet::neuralNet();
  Ref<Neuron> a = net->createNeuronWithDouble(1), b = net->createNeuronWithDouble(2), c = net->createNeuronWithDouble(3);
  auto order = [&] { return net->atomicsOfType(DoubleType); };
  // Doubles have no hash here, so the pool is scanned. The hit moves to the front and the others
  // keep their order: a, b, c becomes c, a, b, and a repeated hit changes nothing.
  EXPECT_EQ(net->lookupNeuronEqualToAtomic(AtomicDouble::make(3).get()), c.get());
  EXPECT_EQ(order(), (std::vector<Neuron*>{c.get(), a.get(), b.get()}));
  EXPECT_EQ(net->lookupNeuronEqualToAtomic(AtomicDouble::make(3).get()), c.get());
  EXPECT_EQ(order(), (std::vector<Neuron*>{c.get(), a.get(), b.get()}));
  EXPECT_EQ(net->lastNeuronOfType(DoubleType), b.get());
  // NaN equals nothing, not even itself, so the scan ends without a hit.
  EXPECT_EQ(net->lookupNeuronEqualToAtomic(AtomicDouble::make(NAN).get()), nullptr);
  // A neuron of this net as a value is answered as itself.
  EXPECT_EQ(net->lookupNeuronEqualToAtomic(a.get()), a.get());
  // Strings without a hash: the pool scan compares through the table.
  net->setConversionTable(text::initUpperCharsTable());
  Ref<Neuron> w = net->createNeuronWithString(QStringLiteral("word"));
  EXPECT_EQ(net->lookupNeuronWithString(QStringLiteral("WoRd")), w.get());
  EXPECT_EQ(net->lookupNeuronWithString(QStringLiteral("words")), nullptr);
}

TEST(NeuralNetTest, AnalogyLookups) {
  auto net = NeuralNet::neuralNet();
  auto target = AtomicDouble::make(10);
  // Scores 0.4, 0.7, 0.7 in pool order: the last of the equal best wins.
  double other = 10.0 / 0.7;
  // The score is the smaller value divided by the larger, 10 / 14.2857 here. It must equal 0.7f
  // exactly, or there would be no tie with 7 / 10 to decide.
  ASSERT_EQ(AtomicDouble::make(other)->analogyToAtomic(target.get(), 0), 0.7f);
  Ref<Neuron> n4 = net->createNeuronWithDouble(4), n7 = net->createNeuronWithDouble(7),
              n7b = net->createNeuronWithDouble(other);
  auto best = net->lookupNeuronWithBestAnalogyToAtomic(target.get(), 0);
  EXPECT_EQ(best->neuron(), n7b.get());
  EXPECT_FLOAT_EQ(best->signal(), 0.7f);
  // Scores 0.4, 1.0, 1.0: the first perfect one wins.
  auto net2 = NeuralNet::neuralNet();
  Ref<Neuron> m4 = net2->createNeuronWithDouble(4), zero = net2->createNeuronWithDouble(0.0);
  Ref<Neuron> minusZero = Ref<Neuron>::adopt(new Neuron());
  // Initialized directly, because createNeuronWithDouble looks for an equal value first and -0.0
  // equals 0.0. This way two perfect matches stand in the pool.
  minusZero->initNeuronWithAtomic(AtomicDouble::make(-0.0).get(), net2.get());
  auto perfect = net2->lookupNeuronWithBestAnalogyToAtomic(AtomicDouble::make(0.0).get(), 0);
  EXPECT_EQ(perfect->neuron(), zero.get());
  EXPECT_EQ(perfect->signal(), 1.0f);

  n7->setUserFlags(0x4);
  // Zero as the flags argument selects no neuron at all, not the neurons without flags.
  EXPECT_EQ(net->lookupNeuronWithBestAnalogyToAtomic(target.get(), 0, 0)->neuron(), nullptr);
  EXPECT_EQ(net->lookupNeuronWithBestAnalogyToAtomic(target.get(), 0, 0x4)->neuron(), n7.get());
  EXPECT_EQ(net->lookupNeuronWithBestAnalogyToAtomic(target.get(), 0, 0x4, 0x6)->neuron(), n7.get());
  // Bit 16 of the wanted flags lies outside the mask 0xFFFF, so nothing can match, not even n7
  // with its 0x4.
  EXPECT_EQ(net->lookupNeuronWithBestAnalogyToAtomic(target.get(), 0, 0x10004, 0xFFFF)->neuron(), nullptr);

  auto above = net->lookupNeuronsWithAnalogyToAtomic(target.get(), 0, 0.5f);
  ASSERT_EQ(above.size(), 2u);
  EXPECT_EQ(above[0]->neuron(), n7.get());  // pool order
  EXPECT_EQ(net->lookupNeuronsWithAnalogyToAtomic(target.get(), 0, 0.0f).size(), 3u);
  // With no neuron of the value's type the search still returns a result object, with a null
  // neuron and signal 0, so the callers here can read it without a null check.
  auto none = net->lookupNeuronWithBestAnalogyToAtomic(AtomicVector::makeWithX(1, 1).get(), 0);
  EXPECT_EQ(none->neuron(), nullptr);
  EXPECT_EQ(none->signal(), 0.0f);
  EXPECT_TRUE(net->lookupNeuronsWithAnalogyToAtomic(AtomicVector::makeWithX(1, 1).get(), 0, 0).empty());
}

TEST(NeuralNetTest, TeardownLeavesNoNeuron) {
  uint64_t before = Neuron::numberOfNeurons();
  Ref<Neuron> survivor;
  {
    auto net = NeuralNet::neuralNet();
    net->initHashForType(StringType, 0);
    Ref<Neuron> text = net->createContainer();
    for (const char* w : {"one", "two", "three", "two"}) {
      // The temporary reference ends with this statement; from then on the connection to the
      // container keeps the word alive.
      text->connectChildToContainer(net->createNeuronWithString(QString::fromUtf8(w)).get(), 1);
    }
    Ref<Neuron> outer = net->createContainer();
    outer->connectChildToContainer(text.get(), 1);
    net->dummyNeuron();
    survivor = net->createNeuronWithSigned(5);
    EXPECT_EQ(testing::poolFaults({net.get()}), std::vector<std::string>{});
    // Two containers, three words, the dummy and the signed neuron make seven.
    EXPECT_EQ(Neuron::numberOfNeurons() - before, 7u);  // "two" is one neuron
  }
  // Only the neuron still held outside remains, detached from its net.
  EXPECT_EQ(Neuron::numberOfNeurons() - before, 1u);
  EXPECT_EQ(survivor->neuralNet(), nullptr);
  survivor.reset();
  EXPECT_EQ(Neuron::numberOfNeurons(), before);

  auto net = NeuralNet::neuralNet();
  Ref<Neuron> c = net->createContainer();
  c->connectChildToContainer(net->createNeuronWithSigned(1).get(), 1);
  // Gives up the last outside reference, so reInit can bring the neuron count back to its starting
  // value.
  c.reset();
  net->reInit();
  EXPECT_TRUE(net->isEmpty());
  EXPECT_EQ(Neuron::numberOfNeurons(), before);
}

TEST(NeuralNetTest, StaticPoolsHoldEveryNonEmptyList) {
  auto net = NeuralNet::neuralNet();
  net->allocStaticPools();
  EXPECT_EQ(net->staticParentPool(), nullptr) << "no lists, no block";
  EXPECT_EQ(net->staticChildPool(), nullptr);
  Ref<Neuron> a = net->createContainer();
  Ref<Neuron> x = net->createNeuronWithString(QStringLiteral("x"));
  Ref<Neuron> y = net->createNeuronWithString(QStringLiteral("y"));
  a->connectChildToContainer(x.get(), 1);
  a->connectChildToContainer(y.get(), 2);
  net->allocStaticPools();
  // A list takes 10 bytes per connection plus 8 of its own: two lists of one parent make 36, and
  // one list of two children makes 28. Empty lists, such as the parents of a, add nothing.
  EXPECT_EQ(net->staticParentPoolSize(), 2u * (10 + 8)) << "x and y: one parent each";
  EXPECT_EQ(net->staticChildPoolSize(), 10u * 2 + 8) << "a: two children";
  ASSERT_NE(net->staticParentPool(), nullptr);
  EXPECT_EQ(net->staticParentPtr(), net->staticParentPool()) << "carving starts at the block";
  EXPECT_EQ(net->staticChildPtr(), net->staticChildPool());
  // Freeing also clears the carving pointers and the sizes, so nothing keeps pointing into the
  // released blocks.
  net->freeStaticPools();
  EXPECT_EQ(net->staticParentPool(), nullptr);
  EXPECT_EQ(net->staticChildPtr(), nullptr);
  EXPECT_EQ(net->staticParentPoolSize() + net->staticChildPoolSize(), 0u);
}

}  // namespace
}  // namespace orvix::engine
