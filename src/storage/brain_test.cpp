/*
 * Drives a Brain through its public calls, both in memory and as a folder of net files, and checks
 * the results by state, by file bytes and by a second process. The disk tests share one path: open
 * a writable brain, fill it with records whose words lie in other nets, flush, then reopen and
 * compare a text dump of the neurons. Because a writer excludes other openers, a writing brain has
 * to be closed or destroyed before the same folder is opened again. Failures in the middle of an
 * operation are produced by a process-wide hook on file operations, which the fixture clears after
 * each test. The remaining tests build small brains with no folder and check locking, dreaming,
 * firing and the calls that loop over the nets.
 */
#include "platform/testing/child_process_for_tests.h"
#include "storage/brain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/signal_neuron.h"
#include "engine/verification.h"
#include "storage/file_faults.h"
#include "testing/wait_until.h"

namespace orvix::storage {
namespace {

using namespace orvix::engine;

// An unreadable or missing file gives an empty array, the same as an empty file, so a comparison
// of two results only means something when at least one side is known to have bytes.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens with the stem and extension that the fixture's file() also uses; the two must stay in
// step. Callers that don't pass `error` get a local to absorb the code, and so have to check the
// returned pointer themselves.
std::unique_ptr<Brain> openBrain(const QString& dir, bool readOnly, int* error = nullptr, uint64_t count = 10,
                                 bool mapping = true) {
  int local = -1;
  return Brain::initWithContentsOfDirectory(dir,
                                            {.readOnly = readOnly,
                                             .fileName = QStringLiteral("Vesmor"),
                                             .fileExtension = QStringLiteral("ovIndex"),
                                             .count = count,
                                             .mapping = mapping},
                                            error ? error : &local);
}

// Turns the brain into text that can be compared across processes and reloads. The map sorts by
// neuron ID, so the order in which a net lists its neurons doesn't matter, while the order of
// children within a pool does. Flags are left out, and parents appear only as a count, so a
// difference there needs its own check.
QString dump(Brain* brain) {
  std::map<uint32_t, QString> lines;
  for (uint64_t i = 0; i < brain->numberOfNeuralNets(); ++i) {
    NeuralNet* net = brain->neuralNetAtIndex(i);
    // Counts down from the highest type to 1: the test is made before the decrement, so the body
    // sees 1 last and type 0 is skipped.
    for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
      for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) {
        // A loaded neuron may still have its pools on disk; without this the children read below
        // would not be there yet.
        n->ensurePoolsInMemory();
        QString children;
        for (uint64_t c = 0; c < n->childrenPool()->count; ++c)
          children += QStringLiteral("%1:%2 ").arg(poolNeuron(*n->childrenPool(), c)->ID()).arg(poolCounter(*n->childrenPool(), c));
        lines[n->ID()] = QStringLiteral("net%1 %2 in%3 [%4] c[%5] p%6")
                             .arg(i)
                             .arg(n->ID())
                             .arg(n->numberOfIncomingDendriforms())
                             .arg(n->atomic() ? n->atomic()->description() : QString())
                             .arg(children)
                             .arg(n->numberOfParents());
      }
  }
  QString out;
  // Walks the map in ascending ID order, which makes the text the same for equal brains.
  for (auto& [id, line] : lines) out += line + QLatin1Char('\n');
  return out;
}

// Records in net 0 under a root record, their words in nets 1 and 2: links
// cross the nets. Answers the root (nothing else holds it in memory).
Ref<Neuron> fill(Brain* brain, int records) {
  Ref<Neuron> root = brain->neuralNetAtIndex(0)->createContainer();
  for (int r = 0; r < records; ++r) {
    Ref<Neuron> record = brain->neuralNetAtIndex(0)->createContainer();
    record->setUserFlags(0x8);
    for (int w = 0; w < 5; ++w) {
      // Even w goes to net 1 and odd w to net 2, while the text depends on r as well, so the same
      // text can land in both nets: "w1" goes to net 2 for r = 0, w = 1 and to net 1 for r = 2, w
      // = 0 (14 mod 13).
      Ref<Neuron> word = brain->neuralNetAtIndex(1 + w % 2)->createNeuronWithString(QStringLiteral("w%1").arg((r * 7 + w) % 13));
      // The counter is 1 for words of net 1 and 2 for words of net 2, so a dump also shows a
      // counter that got lost or swapped.
      record->connectChildToContainer(word.get(), uint64_t(w % 2 + 1));
    }
    root->connectChildToContainer(record.get(), 1);
  }
  return root;
}

// Each test gets a fresh temporary directory, removed with the fixture. The index lives in a
// subfolder that doesn't exist at first, so the opening call has to create it.
class BrainTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves a test early. The hooks capture locals of the test by
  // reference, so one left installed would outlive what it refers to and would also disturb later
  // tests.
  void TearDown() override { setFileFaultHook({}); }
  QTemporaryDir dir;
  QString folder() const { return dir.filePath(QStringLiteral("index")); }
  // File numbers start at 1 and net indexes at 0: file(1) belongs to net 0 and file(10) to net 9.
  QString file(int n) const { return folder() + QStringLiteral("/Vesmor-%1.ovIndex").arg(n); }
};

TEST_F(BrainTest, CreatingAndOpeningErrors) {
  int error = -1;
  auto brain = openBrain(folder(), false, &error);
  ASSERT_NE(brain, nullptr);
  EXPECT_EQ(error, NetOpenOK);
  // A new net file is 22 bytes long, and the swap position checked next equals that length while
  // the net has no neurons.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(readAll(file(i)).size(), 22);
  EXPECT_EQ(brain->netFileAtIndex(9)->swapPosition(), 22u);
  EXPECT_TRUE(brain->isEmpty());
  EXPECT_TRUE(brain->isOpen());
  // The writer has to go before the reopen at the end: a file locked by a writer also gives
  // NetOpenReadFailed, which would hide whether the missing file was noticed.
  brain.reset();

  // A brain of zero nets is valid but not open. Its version queries have no net to ask, so both
  // bounds are 0 and it counts as up to date.
  auto none = openBrain(dir.filePath("none"), false, &error, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->isEmpty());
  EXPECT_FALSE(none->isOpen());
  EXPECT_EQ(none->minVersion(), 0u);
  EXPECT_EQ(none->maxVersion(), 0u);
  EXPECT_TRUE(none->isUpToDate());
  EXPECT_FALSE(none->isUnknownVersion());

  EXPECT_EQ(openBrain(QString(), true, &error), nullptr);
  EXPECT_EQ(error, NetOpenNoPath);
  EXPECT_EQ(openBrain(dir.filePath("missing"), true, &error), nullptr);
  EXPECT_EQ(error, NetOpenNotAFolder);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));  // a read-only open creates nothing
  // The folder exists but one of its ten nets is gone; the open fails as a whole instead of giving
  // a brain of nine nets.
  QFile::remove(file(3));
  EXPECT_EQ(openBrain(folder(), true, &error), nullptr);
  EXPECT_EQ(error, NetOpenReadFailed);
}

// A read-only load keeps the parents of containers with one or two of them
// (a field text and its record, across nets) as a parents-only read would
// give them, so the first walk up reads nothing; longer lists, words and
// writable loads leave them on disk.
TEST_F(BrainTest, ReadOnlyLoadKeepsShortParentsOfContainers) {
  uint32_t oneID = 0, twoID = 0, threeID = 0, wordID = 0;
  std::vector<uint32_t> recordIDs;
  {
    // This brain lives in its own scope so that its locks are released before the folder is opened
    // again below.
    auto brain = openBrain(folder(), false);
    Ref<Neuron> root = brain->neuralNetAtIndex(0)->createContainer();
    std::vector<Ref<Neuron>> records;
    for (int r = 0; r < 3; ++r) {
      records.push_back(brain->neuralNetAtIndex(0)->createContainer());
      records.back()->setUserFlags(0x8);
      root->connectChildToContainer(records.back().get(), 1);
    }
    NeuralNet* texts = brain->neuralNetAtIndex(1);
    Ref<Neuron> one = texts->createContainer(), two = texts->createContainer(), three = texts->createContainer();
    Ref<Neuron> word = texts->createNeuronWithString(QStringLiteral("word"));
    // The word gets three parents, so it is outside the short-parents case both by its kind and by
    // the length of its list.
    for (Neuron* t : {one.get(), two.get(), three.get()}) t->connectChildToContainer(word.get(), 1);
    records[0]->connectChildToContainer(one.get(), 3);
    records[2]->connectChildToContainer(two.get(), 1);  // the file's order, not the IDs', counts
    records[1]->connectChildToContainer(two.get(), 2);
    for (auto& r : records) r->connectChildToContainer(three.get(), 1);
    ASSERT_TRUE(brain->flushContents());
    // The neurons don't outlive this scope, so only their IDs are carried over to find them again
    // in the later loads.
    oneID = one->ID(), twoID = two->ID(), threeID = three->ID(), wordID = word->ID();
    for (auto& r : records) recordIDs.push_back(r->ID());
  }
  // Reads the parents in pool order as pairs of ID and counter, fetching them from the file when
  // they aren't in memory. Keeping the order lets the comparison catch parents that are right but
  // in a different sequence.
  auto parentsOf = [](Neuron* n) {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    n->ensureParentsInMemory();
    for (uint32_t i = 0; i < n->parentsPool()->count; ++i)
      out.emplace_back(poolNeuron(*n->parentsPool(), i)->ID(), poolCounter(*n->parentsPool(), i));
    return out;
  };
  // What a parents-only read from the file gives, on a writable load.
  std::map<uint32_t, std::vector<std::pair<uint32_t, uint16_t>>> fromFile;
  {
    auto brain = openBrain(folder(), false);
    ASSERT_NE(brain, nullptr);
    for (uint32_t id : {oneID, twoID, threeID, wordID}) {
      Neuron* n = brain->neuronWithID(id);
      ASSERT_NE(n, nullptr);
      // Checked before parentsOf runs, because that call brings the parents into memory. It proves
      // that the reference lists really come from the file.
      EXPECT_TRUE(n->swappedOut() && !n->parentsKept()) << id;
      fromFile[id] = parentsOf(n);
    }
  }
  EXPECT_EQ(fromFile[oneID], (std::vector<std::pair<uint32_t, uint16_t>>{{recordIDs[0], 3}}));
  EXPECT_EQ(fromFile[twoID].size(), 2u);
  EXPECT_EQ(fromFile[threeID].size(), 3u);
  auto brain = openBrain(folder(), true);
  ASSERT_NE(brain, nullptr);
  NeuralNet* texts = brain->neuralNetAtIndex(1);
  for (uint32_t id : {oneID, twoID}) {
    Neuron* n = brain->neuronWithID(id);
    EXPECT_TRUE(n->swappedOut() && n->parentsKept()) << id;
    // The count has to be right before the list is walked, so it is compared first.
    EXPECT_EQ(n->numberOfParents(), fromFile[id].size());
    EXPECT_EQ(parentsOf(n), fromFile[id]);
  }
  // No swap-in was counted for the net although two parent lists were just walked, so both came
  // from what the load had kept.
  EXPECT_EQ(texts->swapIns(), 0u);
  for (uint32_t id : {threeID, wordID}) {
    Neuron* n = brain->neuronWithID(id);
    EXPECT_FALSE(n->parentsKept()) << id;
    EXPECT_EQ(parentsOf(n), fromFile[id]);
  }
  // One read for the container with three parents and one for the word; the two short lists still
  // add nothing.
  EXPECT_EQ(texts->swapIns(), 2u);
  EXPECT_EQ(texts->verifyDendriformPools(VerifyInMemory), 0u);
}

TEST_F(BrainTest, IDIndexChoice) {
  // This is the exact border: 4 * 3048576 = 12194304 and 8 * 1000000 + 4194304 = 12194304, and
  // equality still chooses the table. One ID more gives 12194308 and so the hash.
  EXPECT_TRUE(Brain::useIDTable(3048576, 1000000));
  EXPECT_FALSE(Brain::useIDTable(3048577, 1000000));
  {
    auto brain = openBrain(folder(), false);
    Ref<Neuron> root = fill(brain.get(), 2);
    // One neuron far beyond the others: the IDs are sparse.
    Ref<Neuron> far = brain->neuralNetAtIndex(3)->createNeuronWithString(QStringLiteral("far"));
    root->connectChildToContainer(far.get(), 1);
    // With 14 neurons the table limit is 8 * 14 + 4194304 = 4194416, while 4 * 5000000 = 20000000,
    // so the next load has to choose the hash. The link from the root is made first, so the flush
    // also has to write it with the new ID.
    far->setID(5000000);
    ASSERT_TRUE(brain->flushContents());
  }
  auto brain = openBrain(folder(), true);
  ASSERT_NE(brain, nullptr);
  EXPECT_TRUE(brain->shouldOptimizeIDs());  // a hash
  EXPECT_EQ(brain->topID(), 5000000u);
  ASSERT_NE(brain->neuronWithID(5000000), nullptr);
  EXPECT_EQ(brain->neuronWithID(5000000)->atomic()->string(), QStringLiteral("far"));

  auto small = Brain::initWithNumberOfNets(2, nullptr, nullptr, nullptr);
  std::vector<Ref<Neuron>> keep;
  // The ten neurons alternate between two nets but draw from one ID space, so they get the IDs 1
  // to 10. That is why 11 is unknown below and 10 is found.
  for (int i = 0; i < 10; ++i) keep.push_back(small->neuralNetAtIndex(i % 2)->createNeuronWithSigned(i));
  EXPECT_FALSE(small->shouldOptimizeIDs());
  EXPECT_EQ(small->neuronWithID(11), nullptr);
  EXPECT_EQ(small->neuronWithID(16384), nullptr);
  EXPECT_NE(small->neuronWithID(10), nullptr);
}

TEST_F(BrainTest, SecondProcessReadsAnEqualBrainAndNeverWaits) {
  QString expected;
  auto writer = openBrain(folder(), false);
  Ref<Neuron> root = fill(writer.get(), 20);
  ASSERT_TRUE(writer->flushContents());
  expected = dump(writer.get());
  // The child returns a different number for each failed check, so the status seen by the parent
  // tells which one it was. The writer is still open here, so both kinds of open must be refused.
  int status = inChild([&] {
    auto start = std::chrono::steady_clock::now();
    int error = -1;
    if (openBrain(folder(), false, &error) || error != NetOpenWriteFailed) return 1;
    if (openBrain(folder(), true, &error) || error != NetOpenReadFailed) return 2;
    // A blocking lock would hang for as long as the parent holds the files; a refusal within a
    // second shows that the open gave up at once.
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(1) ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(writer->closeFiles());
  root = nullptr;
  writer.reset();
  // Stays open while the child processes open the same folder, which shows that readers share the
  // lock.
  auto reader = openBrain(folder(), true);
  // The same files are loaded mapped and then by plain reading; both ways must give the writer's
  // dump.
  for (bool mapping : {true, false}) {
    status = inChild([&] {
      int error = -1;
      auto brain = openBrain(folder(), true, &error, 10, mapping);
      if (!brain || brain->initDidFail()) return 1;
      if (dump(brain.get()) != expected) return 2;
      if (brain->verifyOnDisk(mapping, nullptr) != 0 || brain->verifyBrainAndDendriformPools(true, true) != 0) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(dump(reader.get()), expected);
}

TEST_F(BrainTest, CompactionRenumbersAndAFailureLeavesTheOldFiles) {
  auto brain = openBrain(folder(), false);
  Ref<Neuron> root = fill(brain.get(), 30);
  std::vector<Ref<Neuron>> gone;
  // These neurons go into net 4 only to be dropped after a first flush. The second flush then
  // leaves their blocks as orphaned space for the compaction to reclaim.
  for (int i = 0; i < 800; ++i) gone.push_back(brain->neuralNetAtIndex(4)->createNeuronWithSigned(i));
  Ref<Neuron> stays = brain->neuralNetAtIndex(4)->createNeuronWithSigned(-1);  // the freed run is not at the end
  // Linking it to the root makes it part of the records' structure, so it also shows up among the
  // root's children in the dumps.
  root->connectChildToContainer(stays.get(), 1);
  ASSERT_TRUE(brain->flushContents());
  gone.clear();
  ASSERT_TRUE(brain->flushContents());
  EXPECT_GT(brain->orphanedSpaceOnDisk(), 16384u);
  const QString before = dump(brain.get());
  std::vector<QByteArray> files;
  // The bytes are kept as well as the dump: the dump shows what the brain holds in memory, the
  // bytes show whether the files on disk were touched.
  for (int i = 1; i <= 10; ++i) files.push_back(readAll(file(i)));

  // The fourth rename (net 7, counting from the last) fails: every old file stays.
  int renames = 0;
  // The operation is tested first, so only renames are counted. Comparing with == makes just the
  // fourth one fail, and the later renames needed to put the old files back can go through.
  setFileFaultHook([&](FileOperation op, const QString&) { return op == FileOperation::Rename && ++renames == 4; });
  EXPECT_FALSE(brain->compressContentsAndUpdate({.optimizeIDs = true}));
  setFileFaultHook({});
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(readAll(file(i)), files[size_t(i - 1)]) << i;
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 10);  // no "-" or ".old" file left
  // After the failed compaction the brain accepts no more writes but still holds its contents, as
  // the dump that follows shows.
  EXPECT_TRUE(brain->readOnly());
  EXPECT_EQ(dump(brain.get()), before);
  root = nullptr;
  brain.reset();

  // The earlier brain had turned read-only, so the second attempt needs a newly opened one.
  brain = openBrain(folder(), false);
  ASSERT_NE(brain, nullptr);
  EXPECT_EQ(dump(brain.get()), before);
  uint64_t neurons = brain->numberOfNeurons();
  QString usedFolder;
  ASSERT_TRUE(brain->compressContentsAndUpdate({.backup = true,
                                                .numberOfBackups = 1,
                                                .backupFolder = QStringLiteral("Backup"),
                                                .usedFolder = &usedFolder,
                                                .optimizeIDs = true}));
  EXPECT_TRUE(usedFolder.startsWith(QStringLiteral("Backup ")));
  // The backup must equal the bytes taken before the failed attempt, since neither that attempt
  // nor the reopening changed the file. `usedFolder` is a name relative to the index folder.
  EXPECT_EQ(readAll(folder() + "/" + usedFolder + "/Vesmor-1.ovIndex"), files[0]);
  EXPECT_EQ(brain->orphanedSpaceOnDisk(), 0u);
  // With N neurons and a highest ID of N there can't be a gap; the loop then confirms that each ID
  // from 1 to N leads to a neuron.
  EXPECT_EQ(brain->topID(), neurons);
  for (uint32_t id = 1; id <= neurons; ++id) ASSERT_NE(brain->neuronWithID(id), nullptr) << id;
  // Renumbering changes the IDs in the text, so a new dump is taken as the reference for the
  // reload instead of using `before`.
  const QString after = dump(brain.get());
  ASSERT_TRUE(brain->closeFiles());
  brain.reset();
  brain = openBrain(folder(), true);
  EXPECT_EQ(dump(brain.get()), after);
  EXPECT_EQ(brain->verifyBrainAndDendriformPools(true, true), 0u);
}

TEST_F(BrainTest, CopiesMovesAndReadOnlyBrains) {
  auto brain = openBrain(folder(), false);
  Ref<Neuron> root = fill(brain.get(), 5);
  ASSERT_TRUE(brain->flushContents());
  const QString expected = dump(brain.get());
  ASSERT_TRUE(QFile::link(folder(), dir.filePath("link")));
  // Starts at 9 so that the 0 below proves the call wrote the value. The refusal comes from the
  // target being the brain's own folder behind a link, and is not counted as a pool error.
  uint64_t errors = 9;
  EXPECT_FALSE(brain->writeContentsToDirectory(dir.filePath("link"), "Vesmor", "ovIndex", &errors, nullptr));
  EXPECT_EQ(errors, 0u);
  ASSERT_TRUE(brain->writeContentsToDirectory(dir.filePath("copy"), "Vesmor", "ovIndex", &errors, nullptr));
  {
    auto copy = openBrain(dir.filePath("copy"), true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dump(copy.get()), expected);
  }
  EXPECT_TRUE(brain->setPath(folder()));  // the same folder: nothing to do
  EXPECT_FALSE(brain->setPath(dir.filePath("copy")));  // something is there
  ASSERT_TRUE(brain->setPath(dir.filePath("moved")));
  // Added after the move, so that the next flush shows where the brain now writes: the new folder
  // gains the word and the old one doesn't.
  Ref<Neuron> later = brain->neuralNetAtIndex(1)->createNeuronWithString(QStringLiteral("later"));
  root->connectChildToContainer(later.get(), 1);
  ASSERT_TRUE(brain->flushContents());
  const QString after = dump(brain.get());
  ASSERT_TRUE(brain->closeFiles());
  root = nullptr;
  later = nullptr;
  brain.reset();
  // The temporary brain lives until the end of the whole expression, so the raw pointer stays
  // valid while dump runs.
  EXPECT_EQ(dump(openBrain(dir.filePath("moved"), true).get()), after);
  auto old = openBrain(folder(), true);
  EXPECT_EQ(dump(old.get()), expected);  // the old folder was left as it was
  // A read-only brain refuses to flush, but closing it still succeeds.
  EXPECT_FALSE(old->flushContents());
  EXPECT_TRUE(old->closeFiles());
}

TEST_F(BrainTest, SwitchDirectoryRestoresEveryNameWhenAMoveFails) {
  QDir().mkpath(folder());
  // An ASSERT can only be used in a function that returns void, and here it leaves just this
  // lambda. The file is closed when `f` goes out of scope, so its bytes are written before the
  // next step.
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  for (int i = 1; i <= 3; ++i) {
    write(file(i), "file" + QByteArray::number(i));
    write(file(i) + "~", "backup" + QByteArray::number(i));
  }
  write(folder() + "/Vesmor.meta", "meta");
  write(folder() + "/Vesmor.meta~", "meta backup");
  // Three nets and the additional file make four names, so moves 1 to 4 belong to the first phase
  // and move 7 is the third of the second. Two backups are already in place at that point and must
  // be undone. Only the seventh rename fails; the ones that restore the names come later and pass.
  int renames = 0;
  // Phase 2 (backups to paths) begins with the fifth move; its third move fails.
  setFileFaultHook([&](FileOperation op, const QString&) { return op == FileOperation::Rename && ++renames == 7; });
  EXPECT_FALSE(Brain::switchDirectory(folder(), "Vesmor", "ovIndex", 3, {"Vesmor.meta"}, {}));
  setFileFaultHook({});
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(readAll(file(i)), "file" + QByteArray::number(i));
    EXPECT_EQ(readAll(file(i) + "~"), "backup" + QByteArray::number(i));
    // A leftover "-" name would mean that a file moved aside was not brought back.
    EXPECT_FALSE(QFile::exists(file(i) + "-"));
  }
  EXPECT_EQ(readAll(folder() + "/Vesmor.meta"), "meta");
  // Without the hook the files and their backups trade places, so the former contents are now
  // found under the "~" names.
  ASSERT_TRUE(Brain::switchDirectory(folder(), "Vesmor", "ovIndex", 3, {"Vesmor.meta"}, {}));
  EXPECT_EQ(readAll(file(2)), "backup2");
  EXPECT_EQ(readAll(folder() + "/Vesmor.meta~"), "meta");
  EXPECT_TRUE(Brain::switchDirectory(folder(), "Vesmor", "ovIndex", 0, {}, {}));
}

TEST_F(BrainTest, LocksAndInterruptions) {
  auto brain = Brain::initWithNumberOfNets(3, nullptr, nullptr, nullptr);
  brain->interruptDreaming();  // never dreaming: returns at once
  EXPECT_FALSE(brain->isInterrupted());
  brain->continueDreaming();

  brain->lock();
  bool got = true;
  // The attempt has to come from another thread, because trying a std::mutex that the calling
  // thread already holds is undefined. Joining before `got` is read also makes the plain bool
  // sufficient.
  std::thread([&] { got = brain->tryLock(); }).join();
  EXPECT_FALSE(got);
  brain->unlock();
  std::thread([&] {
    got = brain->tryLock();
    // The lock belongs to the thread that took it, so it is given back inside this thread and not
    // after the join.
    if (got) brain->unlock();
  }).join();
  EXPECT_TRUE(got);

  // A dreaming pass that keeps asking its handler parks while interrupted.
  static std::atomic<int> steps{0};
  // The step is a plain function pointer, so the lambda can't capture anything and its counter has
  // to be static. It does no work on the net; it only calls the handler until that answers false,
  // which makes the step count a sign of whether the pass is moving.
  Brain::setDreamingStep([](NeuralNet*, DreamingHandler handler, void* context) {
    while (handler(nullptr, context, nullptr)) {
      ++steps;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  brain->neuralNetAtIndex(0)->setCanDream(true);
  brain->enableDreaming(true);
  EXPECT_TRUE(brain->isDreaming());
  brain->interruptDreaming();
  // Interruptions are counted: after two of them the first continueDreaming leaves one holding the
  // pass, and only the second lets it go on.
  brain->interruptDreaming();
  EXPECT_TRUE(brain->isInterrupted());
  // Taken while the pass is parked, so this number must stay the same until the last interruption
  // is lifted.
  int parked = steps.load();
  brain->continueDreaming();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a released pass to take steps
  EXPECT_EQ(steps.load(), parked);  // still held once
  brain->continueDreaming();
  // Released: the pass goes on (give a loaded machine a generous while).
  for (int i = 0; i < 2000 && steps.load() == parked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(steps.load(), parked);
  brain->enableDreaming(false);
  EXPECT_FALSE(brain->isDreaming());
  // The step is shared by all brains of the process. Left in place, this endless one would also
  // run in the next test, which waits for its pass to finish by itself.
  Brain::setDreamingStep(nullptr);
  brain->restartDreaming();  // idle: nothing to restart
  EXPECT_TRUE(brain->reInitDreaming());
}

TEST_F(BrainTest, ADreamingPassSplitsAndMarks) {
  auto brain = Brain::initWithNumberOfNets(2, nullptr, nullptr, nullptr);
  NeuralNet* net = brain->neuralNetAtIndex(1);
  net->setCanDream(true);
  // Allows splits of sequences of two or more. ABCD occurs twice in the ten letters, so both runs
  // can be replaced by one shared container, written S below, and ten children become four.
  net->setMinSplitLen(2);
  std::vector<Ref<Neuron>> letters;
  std::vector<Neuron*> sequence;
  for (QChar c : QStringLiteral("ABCDXABCDY")) {
    letters.push_back(net->createNeuronWithString(QString(c)));
    sequence.push_back(letters.back().get());
  }
  Ref<Neuron> text = net->createContextWithNeurons(sequence, ContextLinkChildren | ContextLinkParents, 0);
  EXPECT_FALSE(brain->didDream());
  brain->enableDreaming(true);
  // The pass must end by itself; stopping it first would leave it open whether the split was
  // completed.
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return !brain->isDreaming(); })) << "the pass never ended";
  brain->enableDreaming(false);
  EXPECT_TRUE(brain->didDream());
  EXPECT_EQ(text->numberOfChildren(), 4u);  // S X S Y
  EXPECT_TRUE(text->checkFlags(NeuronDreamSeen | NeuronDreamDone));
  EXPECT_EQ(brain->verifyBrainAndDendriformPools(true, false), 0u);
  text = nullptr;
  brain.reset();
}

TEST_F(BrainTest, CompactionOnlyWhenNecessaryTouchesNothing) {
  auto brain = openBrain(folder(), false);
  Ref<Neuron> root = fill(brain.get(), 3);
  ASSERT_TRUE(brain->flushContents());
  std::vector<QByteArray> files;
  for (int i = 1; i <= 10; ++i) files.push_back(readAll(file(i)));
  // A freshly flushed index is below the threshold of one half, so nothing is rewritten, and that
  // counts as success and not as failure.
  EXPECT_TRUE(brain->compressContentsOnlyIfNecessary(true, 0.5f, {}));
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(readAll(file(i)), files[size_t(i - 1)]);
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 10);
  root = nullptr;  // (a neuron held elsewhere would survive, and the reset would say so)
  // Resetting empties the brain and its ID lookup together, so an ID that was in use before no
  // longer leads to a neuron.
  EXPECT_TRUE(brain->reInit());
  EXPECT_TRUE(brain->isEmpty());
  EXPECT_EQ(brain->neuronWithID(1), nullptr);
}

// The backup switches of an open: a good load copies the nets into one dated
// folder under the prefix, also when the brain is opened read-only.
TEST_F(BrainTest, OpeningReadOnlyWithABackup) {
  {
    auto writer = openBrain(folder(), false);
    ASSERT_NE(writer, nullptr);
    Ref<Neuron> root = fill(writer.get(), 5);
    ASSERT_TRUE(writer->flushContents());
    ASSERT_TRUE(writer->closeFiles());
  }
  // Read before the brain is opened, so that the backup is compared with the file as it was before
  // the load.
  const QByteArray first = readAll(file(1));
  int error = -1;
  auto brain = Brain::initWithContentsOfDirectory(folder(),
                                                  {.readOnly = true,
                                                   .fileName = QStringLiteral("Vesmor"),
                                                   .fileExtension = QStringLiteral("ovIndex"),
                                                   .count = 10,
                                                   .backup = true,
                                                   .numberOfBackups = 1,
                                                   .backupFolder = QStringLiteral("Backup"),
                                                   .mapping = true},
                                                  &error);
  ASSERT_NE(brain, nullptr);
  EXPECT_EQ(error, NetOpenOK);
  EXPECT_TRUE(brain->readOnly());
  const QStringList backups = QDir(folder()).entryList({QStringLiteral("Backup *")}, QDir::Dirs);
  // Stops the test here when there is no backup folder, since the next check takes the first
  // entry.
  ASSERT_EQ(backups.size(), 1);
  EXPECT_EQ(readAll(folder() + "/" + backups[0] + "/Vesmor-1.ovIndex"), first);
}

TEST_F(BrainTest, FiringCrossesNets) {
  auto brain = Brain::initWithNumberOfNets(2, nullptr, nullptr, nullptr);
  Ref<Neuron> record = brain->neuralNetAtIndex(0)->createContainer();
  Ref<Neuron> word = brain->neuralNetAtIndex(1)->createNeuronWithString(QStringLiteral("w"));
  record->connectChildToContainer(word.get(), 3);
  brain->resetStimulationAndFiredState(true);
  // The word sends its stimulation of 1 to its parents. With counterRelative set the link's
  // counter of 3 multiplies it, and a decrease factor of 1 takes nothing away, so the record ends
  // at 1 * 3 = 3.
  word->setStimulation(1.0f, 1);
  brain->fireTo({.directions = FireToParents,
                 .stimulationMode = StimulationKeep,
                 .decreaseFactor = 1,
                 .signalOperator = SignalAdd,
                 .counterRelative = true});
  EXPECT_FLOAT_EQ(record->stimulation(), 3.0f);
  brain->fireAtomicsOfType(0, {.directions = FireToParents,
                               .stimulationMode = StimulationKeep,
                               .decreaseFactor = 1,
                               .signalOperator = SignalAdd,
                               .counterRelative = true});  // type 0: nothing
  EXPECT_FLOAT_EQ(record->stimulation(), 3.0f);
}

// The analogy search marks the source's children in their `user` words; a
// child in another net of the brain that still holds an old value from an
// earlier pass must not count as a mark.
TEST_F(BrainTest, PoolAnalogyClearsTheScratchWordsOfEveryNet) {
  auto brain = Brain::initWithNumberOfNets(2, nullptr, nullptr, nullptr);
  NeuralNet* records = brain->neuralNetAtIndex(0);
  NeuralNet* words = brain->neuralNetAtIndex(1);
  Ref<Neuron> a = records->createContainer(), b = records->createContainer(), c = records->createContainer();
  Ref<Neuron> x = words->createNeuronWithString(QStringLiteral("x"));
  Ref<Neuron> y = words->createNeuronWithString(QStringLiteral("y"));
  // The source and both candidates carry the flag that is searched for, so the flag alone can't
  // tell them apart; the shared children have to decide.
  for (Neuron* n : {a.get(), b.get(), c.get()}) n->setUserFlags(1);
  a->connectChildToContainer(x.get(), 1);
  b->connectChildToContainer(y.get(), 1);  // shares nothing with a
  c->connectChildToContainer(x.get(), 1);  // the same pool as a
  y->temporary.stimulation.user = 7;       // left over from an earlier search
  const auto result = records->neuronsWithUserFlags(1, 0, false, a.get(), 0.2f);
  // Only c is left: b has no child in common with the source, and the source itself is not
  // reported although it has the flag. The signal of 1 stands for an identical pool.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]->neuron(), c.get());
  EXPECT_FLOAT_EQ(result[0]->signal(), 1.0f);
  EXPECT_EQ(y->temporary.stimulation.user, 0u);
}

// The brain's forms of the net operations reach every net: sums add the
// nets' values, the resets and the per-type swaps change every net's
// neurons of that type and no others.
TEST_F(BrainTest, FormsOverEveryNetSumAndReachEachNet) {
  auto brain = Brain::initWithNumberOfNets(3, nullptr, nullptr, nullptr);
  Ref<Neuron> root = fill(brain.get(), 6);
  NeuralNet* net1 = brain->neuralNetAtIndex(1);
  NeuralNet* net2 = brain->neuralNetAtIndex(2);
  // Matches by prefix, so "w10", "w11" and "w12" count as well as "w1". It captures nothing, which
  // lets it be passed as a handler; the context argument is unused.
  auto startsWithW1 = [](Neuron* n, void*) { return n->string().startsWith(u"w1", Qt::CaseInsensitive); };
  uint64_t expected = net1->numberOfAtomicsOfType(StringType, startsWithW1, nullptr) +
                      net2->numberOfAtomicsOfType(StringType, startsWithW1, nullptr);
  // Without this the comparisons below could pass with 0 on both sides.
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(brain->numberOfAtomicsOfType(StringType, startsWithW1, nullptr), expected);
  EXPECT_EQ(brain->atomicsOfType(StringType, startsWithW1, nullptr).size(), expected);
  // A null handler selects nothing; it doesn't mean that the filter is left out.
  EXPECT_EQ(brain->numberOfAtomicsOfType(StringType, NeuralNet::NeuronHandler(nullptr), nullptr), 0u);
  EXPECT_TRUE(brain->atomicsOfType(StringType, NeuralNet::NeuronHandler(nullptr), nullptr).empty());
  EXPECT_EQ(brain->contentSizeOfAtomicsOfType(StringType),
            net1->contentSizeOfAtomicsOfType(StringType) + net2->contentSizeOfAtomicsOfType(StringType));

  // The starting value of 99 shows that the out-values are set and not just added to. Passing null
  // for the others checks that they may be omitted.
  uint64_t memory = 99, disk = 99, parents = 99, connections = 99;
  brain->neuronsInMemory(&memory, nullptr, &disk);
  EXPECT_EQ(memory, brain->numberOfNeurons());
  EXPECT_EQ(disk, 0u);
  brain->failedInitOfParents(&parents, nullptr, &connections);
  EXPECT_EQ(parents + connections + brain->failedNeurons2Init() + brain->failedAtomics2Init(), 0u);

  // Stimulate a word of each word net and the root; reset only the strings.
  Neuron* w1 = net1->firstNeuronOfType(StringType);
  Neuron* w2 = net2->firstNeuronOfType(StringType);
  for (Neuron* n : {w1, w2, root.get()}) n->setStimulation(1.0f, 5);
  brain->resetStimulationOfAtomicsOfType(StringType);
  EXPECT_EQ(w1->stimulation() + w2->stimulation(), 0.0f);
  // The root is a container, so the reset of strings must leave it at 1; the reset of meta neurons
  // that follows is the one that clears it.
  EXPECT_EQ(root->stimulation(), 1.0f);
  brain->resetStimulationOfMetaNeurons();
  EXPECT_EQ(root->stimulation(), 0.0f);

  // The search keys live in the stimulation count of strings and containers.
  net1->setAtomizeWords2Strings(true);
  net2->setAtomizeWords2Strings(true);
  // The count of 7 plays the part of an old key. Only the two word nets were switched to atomizing
  // words, yet the root in net 0 has to be cleared too.
  for (Neuron* n : {w1, w2, root.get()}) n->setStimulation(0.0f, 7);
  brain->resetSearchKeys();
  EXPECT_EQ(w1->numberOfStimulations() + w2->numberOfStimulations() + root->numberOfStimulations(), 0u);

  brain->setSelfOrganization(2);
  for (NeuralNet* net : brain->neuralNets()) EXPECT_EQ(net->selfOrganization(), 2);

  EXPECT_EQ(brain->swapIns() + brain->swapOuts(), 0u) << "an in-memory brain has swapped nothing";
}

// A write into another folder that is refused creates no folder: not for
// the brain's own folder reached through one that does not exist yet, and
// not when the pools are faulty. An accepted one makes the folders it needs.
TEST_F(BrainTest, ARefusedWriteToAnotherFolderLeavesNoFolderBehind) {
  auto brain = openBrain(folder(), false);
  Ref<Neuron> root = fill(brain.get(), 5);
  ASSERT_TRUE(brain->flushContents());
  ASSERT_TRUE(QFile::link(folder(), dir.filePath("link")));
  // Lists hidden entries, files and folders alike, so a folder made on the way and left behind
  // would show up in the comparison.
  const auto entries = [&] {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
  };
  const std::string before = entries();
  ASSERT_EQ(before, "index link");
  uint64_t errors = 9;
  // These paths lead back to the brain's own folder, but through a "new" that doesn't exist. The
  // target has to be recognised before folders are made, or "new" would remain after the refusal.
  for (const char* own : {"new/../link", "new/deeper/../../link", "new/./../link"}) {
    EXPECT_FALSE(brain->writeContentsToDirectory(dir.filePath(own), "Vesmor", "ovIndex", &errors, nullptr)) << own;
    EXPECT_EQ(errors, 0u) << own;
    EXPECT_EQ(entries(), before) << own;
  }
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files).filter(".ovIndex").size(), 10);

  // A container whose children pool claims one entry more than it holds.
  Ref<Neuron> container = brain->neuralNetAtIndex(0)->createContainer();
  std::vector<Ref<Neuron>> words;
  for (int i = 0; i < 4; ++i) {
    words.push_back(brain->neuralNetAtIndex(1)->createNeuronWithString(QStringLiteral("faulty%1").arg(i)));
    container->connectChildToContainer(words.back().get(), 1);
  }
  // Builds the fault by hand: the unused entries after the fourth are zeroed and the count is
  // raised to 5, so the fifth entry is certain to be empty instead of holding leftover memory.
  DendriformPool& children = *container->mutableChildrenPool();
  std::memset(children.head + 4 * DendriformEntrySize, 0, (children.size - 4) * DendriformEntrySize + 8);
  children.count = 5;
  EXPECT_FALSE(brain->writeContentsToDirectory(dir.filePath("fresh/deeper"), "Vesmor", "ovIndex", &errors, nullptr));
  EXPECT_GT(errors, 0u);
  // Checking for the upper folder also covers the deeper one: the pools were found faulty before
  // either level was created.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("fresh")));
  // Puts the true count back, so the same write to the same path can now succeed; only the fault
  // had stood in its way.
  children.count = 4;
  ASSERT_TRUE(brain->writeContentsToDirectory(dir.filePath("fresh/deeper"), "Vesmor", "ovIndex", &errors, nullptr));
  EXPECT_EQ(errors, 0u);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("fresh/deeper/Vesmor-10.ovIndex")));
}

// Verifying one type of pools finds a fault in a container's children
// (words in another net) only when containers are the type asked for.
TEST_F(BrainTest, VerifyingThePoolsOfOneType) {
  auto brain = Brain::initWithNumberOfNets(2, nullptr, nullptr, nullptr);
  Ref<Neuron> container = brain->neuralNetAtIndex(0)->createContainer();
  std::vector<Ref<Neuron>> words;
  for (int i = 0; i < 4; ++i) {
    words.push_back(brain->neuralNetAtIndex(1)->createNeuronWithString(QStringLiteral("w%1").arg(i)));
    container->connectChildToContainer(words.back().get(), 1);
  }
  // The undamaged pools give 0, so the 1 found later can only come from the change made in
  // between.
  EXPECT_EQ(brain->verifyDendriformPools(VerifyAll, MetaType), 0u);
  DendriformPool& children = *container->mutableChildrenPool();
  std::memset(children.head + 4 * DendriformEntrySize, 0, (children.size - 4) * DendriformEntrySize + 8);
  children.count = 5;  // one entry more than it holds
  EXPECT_EQ(brain->verifyDendriformPools(VerifyAll, MetaType), 1u);
  // The damaged pool belongs to the container, so a check of strings must not report it, although
  // the strings are what the pool points to.
  EXPECT_EQ(brain->verifyDendriformPools(VerifyAll, StringType), 0u);
  EXPECT_EQ(brain->verifyDendriformPools(VerifyAll, 0), 0u) << "type 0 is no type";
  // Types run from 1 to one less than this number, so it is the first value past the end and
  // counts as unknown.
  EXPECT_EQ(brain->verifyDendriformPools(VerifyAll, NeuralNet::numberOfAtomicTypes()), 0u);
  // Restores the pool before the container and the brain are destroyed, so their cleanup doesn't
  // meet an entry that was never there.
  children.count = 4;
}

}  // namespace
}  // namespace orvix::storage
