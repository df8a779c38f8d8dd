#include "platform/testing/child_process_for_tests.h"
#include "storage/net_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/verification.h"
#include "platform/byte_order.h"
#include "storage/file_faults.h"
#include "storage/layered_file.h"

namespace orvix::storage {
namespace {

using namespace orvix::engine;

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QByteArray idHex(uint32_t id) {
  uint8_t bytes[4];
  putBigEndian32(bytes, id);
  return QByteArray(reinterpret_cast<const char*>(bytes), 4).toHex(' ');
}

// How the tests load a net file: mapped, pools on demand, unless a case says otherwise.
struct TestLoad {
  bool mapping = true;  // map the file instead of reading it
  bool swapIn = false;  // load every pool now
};

std::unique_ptr<NetFile> open(const QString& path, bool readOnly, const TestLoad& load = {}, int* error = nullptr) {
  int local = -1;
  auto file =
      NetFile::initWithContentsOfFile(path, {.readOnly = readOnly, .mapping = load.mapping, .swapIn = load.swapIn},
                                      error ? error : &local);
  return file;
}

// Everything a reload must give back, one line per neuron in ID order.
QString dump(NeuralNet* net) {
  std::map<uint32_t, QString> lines;
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) {
      auto list = [](std::optional<FastArray<Neuron>>, const DendriformPool* pool) {
        QString s;
        for (uint64_t i = 0; i < pool->count; ++i)
          s += QStringLiteral("%1:%2 ").arg(poolNeuron(*pool, i)->ID()).arg(poolCounter(*pool, i));
        return s;
      };
      n->ensurePoolsInMemory();
      lines[n->ID()] = QStringLiteral("%1 t%2 f%3 u%4 in%5 [%6] c[%7] p[%8]")
                           .arg(n->ID())
                           .arg(n->typeOfAtomic())
                           .arg(n->flags() & NeuronStoredFlagsMask & ~NeuronSwappedOut, 0, 16)
                           .arg(n->userFlags(), 0, 16)
                           .arg(n->numberOfIncomingDendriforms())
                           .arg(n->atomic() ? n->atomic()->description() : QString())
                           .arg(list({}, n->childrenPool()))
                           .arg(list({}, n->parentsPool()));
    }
  QString out;
  for (auto& [id, line] : lines) out += line + QLatin1Char('\n');
  return out;
}

// A net with every value kind, containers and lists with mixed counters.
void fill(NeuralNet* net, std::vector<Ref<Neuron>>& keep) {
  keep.push_back(net->createNeuronWithCharacter(u'ß'));
  keep.push_back(net->createNeuronWithBool(true));
  keep.push_back(net->createNeuronWithSigned(-42));
  keep.push_back(net->createNeuronWithUnsigned(4200000000u));
  keep.push_back(net->createNeuronWithDouble(3.25));
  keep.push_back(net->createNeuronWithRed(1, 2, 3, 4));
  keep.push_back(net->createNeuronWithPoint(1.5, -2.5));
  keep.push_back(net->createNeuronWithData(QByteArray("blob bytes \0 here", 17)));
  keep.push_back(net->createNeuronWithFloat(0.75f));
  keep.push_back(net->createNeuronWithString(QStringLiteral("Grüße")));
  keep.push_back(net->createNeuronWithString(QStringLiteral("word")));
  Ref<Neuron> sentence = net->createContainer();
  for (size_t i = 0; i < keep.size(); ++i) sentence->connectChildToContainer(keep[i].get(), i % 3 + 1);
  Ref<Neuron> shared = net->createContainer();
  shared->connectChildToContainer(keep[10].get(), 2);
  shared->connectChildToContainer(keep[9].get(), 2);
  Ref<Neuron> top = net->createContainer();
  top->connectChildToContainer(sentence.get(), 1);
  top->connectChildToContainer(shared.get(), 5);
  top->setUserFlags(0x0102);
  keep.push_back(sentence);
  keep.push_back(shared);
  keep.push_back(top);
}

class NetFileTest : public ::testing::Test {
 protected:
  void TearDown() override { setFileFaultHook({}); }
  QString path(const QString& name = QStringLiteral("Vesmor-1.ovIndex")) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

TEST_F(NetFileTest, NewFileAndOpenErrors) {
  int error = -1;
  EXPECT_EQ(open(path(), true, {}, &error), nullptr);
  EXPECT_EQ(error, NetOpenReadFailed);
  EXPECT_EQ(open(QString(), false, {}, &error), nullptr);
  EXPECT_EQ(error, NetOpenNoPath);

  auto file = open(path(), false, {}, &error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(error, NetOpenOK);
  EXPECT_EQ(file->swapPosition(), 22u);
  EXPECT_EQ(readAll(path()).toHex(' '), QByteArray("01 14 01 05 00 00 00 00 00 00 3f 00 00 00 00 00 00 00 00 00 00 00"));
  file.reset();
  file = open(path(), true);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->net()->isEmpty());
  EXPECT_EQ(file->swapPosition(), 22u);
}

TEST_F(NetFileTest, BlockAndListRecordBytes) {
  auto file = open(path(), false);
  NeuralNet* net = file->net();
  Ref<Neuron> bare = net->createContainer();
  Ref<Neuron> one = net->createContainer(), same = net->createContainer(), mixed = net->createContainer();
  Ref<Neuron> a = net->createContainer(), b = net->createContainer();
  one->connectChildToContainer(a.get(), 3);
  same->connectChildToContainer(a.get(), 3);
  same->connectChildToContainer(b.get(), 3);
  mixed->connectChildToContainer(a.get(), 3);
  mixed->connectChildToContainer(b.get(), 4);
  ASSERT_TRUE(file->flushContents());
  QByteArray bytes = readAll(path());
  auto block = [&](Neuron* n) { return bytes.mid(qsizetype(n->positionInFile()), n->length).toHex(' '); };
  EXPECT_EQ(bare->length, 18u);
  EXPECT_EQ(bare->dendriformOffset, 18u);
  // Neuron record: code 0x18, L 16, user flags, internal flags (container), ID, 0, incoming.
  EXPECT_EQ(block(bare.get()), "18 10 00 00 10 00 " + idHex(bare->ID()) + " 00 00 00 00 00 00 00 00");
  EXPECT_EQ(one->length - one->dendriformOffset, 13u);                   // one entry: shared counter form
  EXPECT_EQ(bytes.at(qsizetype(one->positionInFile() + 18)), char(0x15));
  EXPECT_EQ(same->length - same->dendriformOffset, 17u);                 // equal counters: 0x15
  EXPECT_EQ(mixed->length - mixed->dendriformOffset, 19u);               // 3 and 4: one counter per entry
  EXPECT_EQ(bytes.mid(qsizetype(mixed->positionInFile() + 18), 19).toHex(' '),
            "0f 05 00 00 00 02 00 00 03 " + idHex(a->ID()) + " 00 04 " + idHex(b->ID()));
  // The children's parents lists: `a` is listed by three containers with counters 3, 3, 3.
  EXPECT_EQ(bytes.at(qsizetype(a->positionInFile() + 18)), char(0x14));
  EXPECT_EQ(a->length - a->dendriformOffset, 9u + 3 * 4);
  EXPECT_EQ(file->verifyOnDisk(true), 0u);
  EXPECT_EQ(file->verifyOnDisk(false), 0u);
}

// A container of `children` words with one parent, so that blocks can
// shrink by 4 bytes a child and 13 bytes for the parent.
struct Shrinkable {
  Ref<Neuron> container, parent;
  std::vector<Ref<Neuron>> words;
  Shrinkable(NeuralNet* net, int children) {
    container = net->createContainer();
    parent = net->createContainer();
    for (int i = 0; i < children; ++i) {
      words.push_back(net->createNeuronWithSigned(i));
      container->connectChildToContainer(words.back().get(), 1);
    }
    parent->connectChildToContainer(container.get(), 1);
  }
};

TEST_F(NetFileTest, SlackOf1024IsZeroFilledAnd1025BecomesAnErasedSpan) {
  for (bool withParent : {false, true}) {
    SCOPED_TRACE(withParent);
    QString p = path(QStringLiteral("slack-%1").arg(withParent));
    auto file = open(p, false);
    Shrinkable s(file->net(), 300);
    ASSERT_TRUE(file->flushContents());
    ASSERT_LT(s.container->positionInFile(), s.parent->positionInFile());  // not the last block
    uint64_t before = s.container->blockLength;
    for (int i = 0; i < 256 - (withParent ? 3 : 0); ++i) s.container->disconnectChildOfContainer(s.words[size_t(i)].get(), 1, false);
    if (withParent) s.parent->disconnectChildOfContainer(s.container.get(), 1, false);
    ASSERT_TRUE(file->flushContents());
    EXPECT_EQ(s.container->blockLength, before);
    EXPECT_EQ(before - s.container->length, withParent ? 1025u : 1024u);
    QByteArray bytes = readAll(p);
    QByteArray slack = bytes.mid(qsizetype(s.container->positionInFile() + s.container->length), qsizetype(before - s.container->length));
    if (withParent) {
      EXPECT_EQ(slack.left(8).toHex(' '), QByteArray("80 06 00 00 00 00 03 f9"));  // 1017
    } else {
      EXPECT_EQ(slack, QByteArray(1024, '\0'));
    }
    file.reset();
    auto back = open(p, true);
    EXPECT_FALSE(back->net()->initDidFail());
    EXPECT_EQ(back->net()->neuronWithID(s.container->ID())->numberOfChildren(), withParent ? 47u : 44u);
  }
}

TEST_F(NetFileTest, LastBlockShrinksTheFileAndGrowthReservesRoom) {
  auto file = open(path(), false);
  NeuralNet* net = file->net();
  Shrinkable s(net, 40);
  ASSERT_TRUE(file->flushContents());
  // The parent is the last block: losing its child shrinks the file at once.
  uint64_t end = file->swapPosition();
  s.parent->disconnectChildOfContainer(s.container.get(), 1, false);
  ASSERT_TRUE(file->flushContents());
  EXPECT_LT(file->swapPosition(), end);
  EXPECT_EQ(uint64_t(QFileInfo(path()).size()), file->swapPosition());

  for (bool recycle : {true, false}) {
    net->setRecycleDeletedBlocks(recycle);
    Ref<Neuron> tail = net->createContainer();  // keeps the container from being last
    ASSERT_TRUE(file->flushContents());
    uint64_t oldBlock = s.container->blockLength, oldPosition = s.container->positionInFile();
    // (the second round outgrows the room the first one reserved)
    for (int i = 0; i < (recycle ? 10 : 30); ++i) {
      s.words.push_back(net->createNeuronWithSigned(1000 + i + (recycle ? 0 : 100)));
      s.container->connectChildToContainer(s.words.back().get(), 1);
    }
    ASSERT_TRUE(file->flushContents());
    uint64_t need = s.container->length;
    EXPECT_NE(s.container->positionInFile(), oldPosition);
    EXPECT_EQ(s.container->blockLength, recycle ? need + 2 * (need - oldBlock) : need);
    // The old block was erased (zero-filled: shorter than 1025 bytes).
    EXPECT_EQ(readAll(path()).mid(qsizetype(oldPosition), qsizetype(oldBlock)), QByteArray(qsizetype(oldBlock), '\0'));
  }
  file.reset();
  EXPECT_FALSE(open(path(), true)->net()->initDidFail());
}

TEST_F(NetFileTest, FreedBlockChoice) {
  struct Case {
    std::vector<uint32_t> queue;
    size_t taken;
  };
  for (const Case& c : {Case{{5000, 3000, 4000}, 1}, Case{{3000, 1900, 1100}, 1}}) {
    auto file = open(path(QStringLiteral("queue%1").arg(c.queue[0])), false);
    NeuralNet* net = file->net();
    net->setRecycleDeletedBlocks(true);
    Ref<Neuron> reserve = net->createNeuronWithData(QByteArray(16000, 'x'));
    Ref<Neuron> grows = net->createContainer();
    std::vector<Ref<Neuron>> words{net->createNeuronWithSigned(-1)};
    grows->connectChildToContainer(words[0].get(), 1);
    Ref<Neuron> tail = net->createContainer();
    ASSERT_TRUE(file->flushContents());
    ASSERT_LT(grows->positionInFile(), tail->positionInFile());
    // Queue three regions of the reserve (which nothing reads any more here).
    std::vector<uint64_t> positions;
    uint64_t at = reserve->positionInFile() + 100;
    for (uint32_t length : c.queue) {
      positions.push_back(at);
      file->recycleBlock(at, length);
      at += length + 100;
    }
    for (int i = 0; i < 225; ++i) {
      words.push_back(net->createNeuronWithSigned(i));
      grows->connectChildToContainer(words.back().get(), 1);
    }
    // (a flush would erase the queue before writing; blocks freed during a
    // flush are reused with delayed deletion)
    ASSERT_TRUE(file->writeNeuronBlock(grows.get(), net->atomicPoolOfType(MetaType), 0));
    EXPECT_EQ(grows->length, 18u + 9 + 4 * 226);  // 931: between 875 and 1100
    EXPECT_EQ(grows->positionInFile(), positions[c.taken]);
    EXPECT_EQ(grows->blockLength, c.queue[c.taken]);
  }
}

TEST_F(NetFileTest, DeleteBlocksMergesAndCutsOffTheEnd) {
  auto file = open(path(), false);
  NeuralNet* net = file->net();
  Ref<Neuron> probe = net->createNeuronWithData(QByteArray(1, 'x'));
  uint64_t overhead = 18 + probe->atomic()->persistentSize() - 1;
  Ref<Neuron> blob = net->createNeuronWithData(QByteArray(qsizetype(420 - 22 - overhead), 'y'));
  probe = nullptr;
  ASSERT_TRUE(file->flushContents());
  ASSERT_EQ(file->swapPosition(), 420u);
  file->recycleBlock(100, 50);
  file->recycleBlock(150, 30);
  file->recycleBlock(400, 20);
  ASSERT_TRUE(file->deleteBlocks());
  EXPECT_EQ(file->swapPosition(), 400u);
  EXPECT_EQ(net->deletedSpace(), 80u);
  EXPECT_TRUE(file->blocksToDelete()->empty());
  EXPECT_EQ(readAll(path()).mid(100, 80), QByteArray(80, '\0'));
}

// A full disk while an old block is erased: the write that moved the
// neuron, and a deletion of freed blocks, fail instead of answering true
// over a file that still holds the old block as a second copy.
TEST_F(NetFileTest, AnOldBlockThatCannotBeErasedFailsTheWrite) {
  auto file = open(path(), false);
  NeuralNet* net = file->net();
  Ref<Neuron> grows = net->createContainer();
  std::vector<Ref<Neuron>> words{net->createNeuronWithSigned(-1)};
  grows->connectChildToContainer(words[0].get(), 1);
  Ref<Neuron> tail = net->createContainer();
  ASSERT_TRUE(file->flushContents());
  ASSERT_LT(grows->positionInFile(), tail->positionInFile());
  for (int i = 0; i < 50; ++i) {
    words.push_back(net->createNeuronWithSigned(i));
    grows->connectChildToContainer(words.back().get(), 1);
  }
  // The second write is the erasure of the old block.
  int writes = 0;
  setFileFaultHook([&](FileOperation op, const QString&) { return op == FileOperation::Write && ++writes == 2; });
  EXPECT_FALSE(file->writeNeuronBlock(grows.get(), net->atomicPoolOfType(MetaType), 0));
  EXPECT_EQ(writes, 2);
  EXPECT_TRUE(grows->checkFlags(NeuronNeedsWritingMask));  // still waiting to be written

  // Freed blocks that cannot be erased stay queued, and the deletion fails.
  setFileFaultHook([](FileOperation op, const QString&) { return op == FileOperation::Write; });
  file->recycleBlock(30, 20);
  EXPECT_FALSE(file->deleteBlocks());
  EXPECT_EQ(file->blocksToDelete()->size(), 1u);
  setFileFaultHook({});
  EXPECT_TRUE(file->deleteBlocks());
  EXPECT_TRUE(file->blocksToDelete()->empty());
}

TEST_F(NetFileTest, TemporaryBlocksBecomePermanent) {
  auto file = open(path(), false);
  NeuralNet* net = file->net();
  Ref<Neuron> word = net->createNeuronWithString(QStringLiteral("temporary"));
  ASSERT_TRUE(word->writeTemporaryString());
  EXPECT_TRUE(word->checkFlags(NeuronWrittenTemporary));
  EXPECT_EQ(readAll(path()).at(qsizetype(word->positionInFile())), char(0x58));
  {
    auto reader = open(path(), true);  // (the writer holds the lock: a read-only open fails)
    EXPECT_EQ(reader, nullptr);
  }
  uint64_t position = word->positionInFile();
  ASSERT_TRUE(file->flushContents());
  EXPECT_EQ(word->positionInFile(), position);
  EXPECT_FALSE(word->checkFlags(NeuronWrittenTemporary));
  EXPECT_EQ(readAll(path()).at(qsizetype(position)), char(0x18));
  EXPECT_EQ(readAll(path()).at(qsizetype(position + 18)), char(0x19));
}

TEST_F(NetFileTest, RoundTripInASecondProcess) {
  // Small, and over 16 MiB: a mapped load lets go of the pages behind it
  // every 8 MiB, and a swap-in load walks the mapping twice.
  for (const bool large : {false, true}) {
    QString expected;
    uint64_t topID = 0;
    {
      QFile::remove(path());
      auto file = open(path(), false);
      std::vector<Ref<Neuron>> keep;
      fill(file->net(), keep);
      if (large) {
        Ref<Neuron> group;
        for (int i = 0; i < 4500; ++i) {
          if (i % 100 == 0) {
            group = file->net()->createContainer();
            keep.push_back(group);
          }
          keep.push_back(file->net()->createNeuronWithString(QString(4000, QChar(u'a' + i % 26)) + QString::number(i)));
          group->connectChildToContainer(keep.back().get(), 1);
        }
      }
      ASSERT_TRUE(file->flushContents());
      expected = dump(file->net());
      topID = file->net()->header().topID;
      ASSERT_TRUE(file->closeFiles());
      if (large) {
        ASSERT_GT(QFileInfo(path()).size(), 16 << 20);
      }
    }
    for (bool mapping : {true, false})
      for (bool swapIn : {false, true}) {
        SCOPED_TRACE(testing::Message() << "large " << large << " mapping " << mapping << " swapIn " << swapIn);
        int status = inChild([&] {
          int error = -1;
          auto file = open(path(), true, {.mapping = mapping, .swapIn = swapIn}, &error);
          if (!file || file->net()->initDidFail()) return 1;
          if (file->net()->header().topID != topID) return 2;
          if (file->verifyOnDisk(mapping) != 0) return 3;
          if (dump(file->net()) != expected) {
            if (!large) fprintf(stderr, "%s\n---\n%s\n", qPrintable(dump(file->net())), qPrintable(expected));
            return 4;
          }
          if (file->net()->verifyNeuralNetAndDendriformPools(true, true) != 0) return 5;
          return 0;
        });
        EXPECT_EQ(status, 0);
      }
  }
}

// A neuron class that keeps a label of its own in the extension record.
class LabelledNeuron final : public Neuron {
 public:
  QByteArray label;
  uint64_t serializationSize() const override { return uint64_t(label.size()); }
  uint64_t serializeTo(uint8_t* dst) const override {
    std::memcpy(dst, label.constData(), size_t(label.size()));
    return uint64_t(label.size());
  }
  uint64_t deserializeBytes(const uint8_t* bytes, uint64_t count, RecordInput*, uint64_t) override {
    label = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(count));
    return count;
  }
};
const NeuronClass* labelledClass() {
  static const NeuronClass cls{"LabelledNeuron", [] { return static_cast<Neuron*>(new LabelledNeuron()); }, nullptr,
                               nullptr};
  return &cls;
}

TEST_F(NetFileTest, ExtensionRecordsAndOldVersions) {
  int error = -1;
  uint32_t id = 0;
  {
    auto file = NetFile::initWithContentsOfFile(path(), {.mapping = true, .containerClass = labelledClass()}, &error);
    Ref<Neuron> top = file->net()->createContainer();
    static_cast<LabelledNeuron*>(top.get())->label = "record data";
    top->connectChildToContainer(file->net()->createNeuronWithString(QStringLiteral("x")).get(), 1);
    ASSERT_TRUE(file->flushContents());
    id = top->ID();
    EXPECT_EQ(readAll(path()).at(qsizetype(top->positionInFile() + 18)), char(0x1A));
  }
  auto file = NetFile::initWithContentsOfFile(path(), {.readOnly = true, .containerClass = labelledClass()}, &error);
  ASSERT_NE(file, nullptr);
  auto* top = static_cast<LabelledNeuron*>(file->net()->neuronWithID(id));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->label, QByteArray("record data"));

  // A net written as version 0x0101: 18-byte header, 0x02 neuron records and
  // no incoming counts; the counting second pass restores lists and counts.
  NetFile old(std::make_unique<NeuralNet>(true));
  std::vector<Ref<Neuron>> keep;
  fill(old.net(), keep);
  old.net()->mutableHeader().version = NetVersion101;
  const QString oldPath = path(QStringLiteral("old"));
  ASSERT_TRUE(old.writeToFile(oldPath, {.update = true}));
  EXPECT_EQ(readAll(oldPath).at(18), char(0x02));
  for (bool mapping : {true, false}) {
    auto back = open(oldPath, true, {.mapping = mapping});
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->net()->initDidFail());
    EXPECT_EQ(back->net()->version(), NetVersion101);
    EXPECT_EQ(dump(back->net()), dump(old.net()));
  }
}

TEST_F(NetFileTest, LocksNeverWait) {
  auto writer = open(path(), false);
  ASSERT_NE(writer, nullptr);
  int status = inChild([&] {
    auto start = std::chrono::steady_clock::now();
    int error = -1;
    if (open(path(), false, {}, &error) || error != NetOpenWriteFailed) return 1;
    if (open(path(), true, {}, &error) || error != NetOpenReadFailed) return 2;
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(1) ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  writer.reset();
  auto reader = open(path(), true);
  ASSERT_NE(reader, nullptr);
  status = inChild([&] {
    int error = -1;
    if (open(path(), false, {}, &error) || error != NetOpenWriteFailed) return 1;
    return open(path(), true) ? 0 : 2;  // readers share
  });
  EXPECT_EQ(status, 0);
}

TEST_F(NetFileTest, DamageIsFoundAndNeverCrashesTheLoader) {
  {
    auto file = open(path(), false);
    std::vector<Ref<Neuron>> keep;
    fill(file->net(), keep);
    ASSERT_TRUE(file->flushContents());
  }
  const QByteArray good = readAll(path());
  // A flipped byte inside a string's text: the CRC check finds it.
  qsizetype at = good.indexOf("word");
  ASSERT_GT(at, 0);
  QByteArray flipped = good;
  flipped[at + 1] = 'X';
  writeAll(path(), flipped);
  {
    auto file = open(path(), true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->net()->verifyCRCs(), 1u);
  }
  // Every truncation and some garbage: a load either fails cleanly or comes
  // back read-only with initDidFail; never a crash or a read past the end.
  std::mt19937 random(7);
  for (qsizetype length = 0; length < good.size(); ++length) {
    writeAll(path(), good.left(length));
    for (bool mapping : {true, false}) {
      int error = -1;
      auto file = open(path(), false, {.mapping = mapping}, &error);
      if (length < 22) {
        ASSERT_TRUE(!file || file->net()->initDidFail()) << length;
      } else if (file && !file->net()->initDidFail()) {
        EXPECT_TRUE(file->net()->readOnly() == false);
      }
    }
  }
  for (int round = 0; round < 200; ++round) {
    QByteArray bad = good;
    for (int i = 0; i < 4; ++i) bad[qsizetype(random() % uint32_t(bad.size()))] = char(random());
    writeAll(path(), bad);
    int error = -1;
    auto file = open(path(), true, {.mapping = round % 2 == 0}, &error);
    if (file) {
      file->net()->swapIn();
      file->verifyOnDisk(true);
    }
  }
  // A damaged header: the net opens read-only with initDidFail.
  QByteArray header = good;
  header[1] = 0x11;
  writeAll(path(), header);
  auto file = open(path(), false);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->net()->initDidFail());
  EXPECT_TRUE(file->net()->readOnly());
  EXPECT_FALSE(file->flushContents());
}

TEST_F(NetFileTest, LoadEdgeCases) {
  // Header-only files of both forms, an old version raised, trailing filler.
  const QByteArray old = QByteArray::fromHex("01 10 01 00 00 00 00 00 00 00 3f 00 00 00 00 00 00 00");
  writeAll(path(), old + QByteArray(3, '\0'));
  {
    auto file = open(path(), true);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->net()->initDidFail());
    EXPECT_EQ(file->net()->version(), 0x0101u);
    EXPECT_EQ(file->swapPosition(), 18u);
  }
  // A neuron whose value record has the unused code 0x05 loads as a
  // container and counts as a failed value; a temporary neuron is skipped.
  QByteArray bytes = QByteArray::fromHex("0114010500000000000000000000000000000000000000");
  bytes.chop(1);
  bytes += QByteArray::fromHex("181000001000000000070000000080000001");  // incoming count with the top bit: 0
  bytes += QByteArray::fromHex("0501ff");
  bytes += QByteArray::fromHex("581000000000000000080000000000000000");
  writeAll(path(), bytes);
  auto file = open(path(), true);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->net()->failedAtomics2Init(), 1u);
  EXPECT_TRUE(file->net()->initDidFail());
  Neuron* n = file->net()->neuronWithID(7);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->numberOfIncomingDendriforms(), 0u);
  EXPECT_TRUE(n->isContainer());
  EXPECT_EQ(file->net()->neuronWithID(8), nullptr);
  EXPECT_EQ(file->neuronAtFilePosition(22), n);
  EXPECT_EQ(file->neuronAtFilePosition(23), n);
  EXPECT_EQ(file->neuronAtFilePosition(0), nullptr);
}

// The lines of this process's memory map that name `path`.
QStringList mappingsOf(const QString& path) {
  QStringList lines;
  for (const QString& line : QString::fromUtf8(readAll(QStringLiteral("/proc/self/maps"))).split(u'\n'))
    if (line.contains(path)) lines << line;
  return lines;
}

// A mapped net file whose index was replaced on disk lets go of the old
// file when it is closed (or destroyed): its space comes back at once, not
// when the program ends.
TEST_F(NetFileTest, ClosingLetsGoOfTheMappedFile) {
  const QString canonical = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/Vesmor-1.ovIndex");
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    QFile::remove(path());
    {
      auto file = open(path(), false);
      std::vector<Ref<Neuron>> keep;
      fill(file->net(), keep);
      ASSERT_TRUE(file->flushContents());
      ASSERT_TRUE(file->closeFiles());
    }
    auto file = open(path(), true);
    ASSERT_NE(file, nullptr);
    uint64_t size = 0;
    ASSERT_NE(file->mappedBytes(&size), nullptr);
    ASSERT_FALSE(mappingsOf(canonical).isEmpty()) << "the file is not mapped";
    // A new index takes the old one's name.
    ASSERT_TRUE(QFile::copy(path(), path(QStringLiteral("new.ovIndex"))));
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("new.ovIndex")), path()));
    ASSERT_TRUE(mappingsOf(canonical).join(u'\n').contains(QLatin1String("(deleted)")));
    if (destroy)
      file.reset();
    else
      EXPECT_TRUE(file->closeFiles());
    EXPECT_EQ(mappingsOf(canonical), QStringList()) << "the replaced file stays mapped";
  }
}

TEST_F(NetFileTest, SwapInGivesParentsHeadroomAndDropsUnknownIDs) {
  {
    auto file = open(path(), false);
    NeuralNet* net = file->net();
    std::vector<Ref<Neuron>> keep;
    Ref<Neuron> word = net->createNeuronWithString(QStringLiteral("w"));
    Ref<Neuron> big = net->createContainer();
    for (int i = 0; i < 20; ++i) {
      keep.push_back(net->createContainer());
      keep.back()->connectChildToContainer(word.get(), 1);
      big->connectChildToContainer(net->createNeuronWithSigned(i).get(), 1);
    }
    ASSERT_TRUE(file->flushContents());
  }
  auto file = open(path(), true);
  Neuron* word = file->net()->lookupNeuronWithString(QStringLiteral("w"));
  ASSERT_NE(word, nullptr);
  EXPECT_TRUE(word->swappedOut());
  EXPECT_EQ(word->numberOfParents(), 20u);
  word->ensurePoolsInMemory();
  EXPECT_EQ(word->parentsPool()->size, 40u);
  EXPECT_EQ(file->net()->swapIns(), 1u);
  EXPECT_EQ(file->net()->verifyDendriformPools(VerifyInMemory), 0u);
  // Pools still on disk are not checked in this mode, and their counts stay.
  Neuron* big = nullptr;
  for (Neuron* n = file->net()->firstMetaNeuron(); n; n = n->nextNeuron())
    if (n->numberOfChildren() == 20) big = n;
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->swappedOut());
}

// Only the children of a written container go to disk; its parents stay.
// Reading back keeps the parents in memory, and a net loaded from the file
// reads a container's parents alone when only they are asked for.
TEST_F(NetFileTest, ChildrenSwapOutAndParentsOnlySwapIn) {
  {
    auto file = open(path(), false);
    NeuralNet* net = file->net();
    Ref<Neuron> record = net->createContainer();
    Ref<Neuron> text = net->createContainer();
    record->connectChildToContainer(text.get(), 1);
    for (int i = 0; i < 50; ++i) text->connectChildToContainer(net->createNeuronWithSigned(i % 7).get(), 1);
    const uint64_t children = text->numberOfChildren();
    text->swapOutChildren();
    EXPECT_FALSE(text->swappedOut());  // not written yet
    ASSERT_TRUE(file->flushContents());
    text->swapOutChildren();
    ASSERT_TRUE(text->swappedOut());
    EXPECT_TRUE(text->parentsKept());
    EXPECT_EQ(text->numberOfChildren(), children);
    EXPECT_EQ(text->childrenPool()->count, 0u);
    const uint64_t reads = net->swapIns();
    EXPECT_TRUE(text->ensureParentsInMemory());
    EXPECT_EQ(net->swapIns(), reads);
    EXPECT_EQ(engine::poolNeuron(*text->parentsPool(), 0), record.get());
    text->ensurePoolsInMemory();
    EXPECT_FALSE(text->swappedOut());
    EXPECT_FALSE(text->parentsKept());
    EXPECT_EQ(text->childrenPool()->count, children);
    EXPECT_EQ(text->numberOfParents(), 1u);
    // Swapped out again and changed: the change reads the children first.
    text->swapOutChildren();
    text->connectChildToContainer(net->createNeuronWithSigned(99).get(), 1);
    EXPECT_EQ(text->numberOfChildren(), children + 1);
    EXPECT_EQ(text->numberOfParents(), 1u);
    ASSERT_TRUE(file->flushContents());
  }
  auto file = open(path(), true);
  Neuron* text = nullptr;
  for (Neuron* n = file->net()->firstMetaNeuron(); n; n = n->nextNeuron())
    if (n->numberOfChildren() > 40) text = n;
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(text->swappedOut());
  EXPECT_TRUE(text->ensureParentsInMemory());
  EXPECT_TRUE(text->swappedOut());
  EXPECT_TRUE(text->parentsKept());
  EXPECT_EQ(text->parentsPool()->count, 1u);
  EXPECT_EQ(text->childrenPool()->count, 0u);
  EXPECT_GT(text->numberOfChildren(), 40u);
  text->swapOut();  // the parents go as well
  EXPECT_FALSE(text->parentsKept());
  EXPECT_TRUE(text->swappedOut());
  text->ensurePoolsInMemory();
  EXPECT_EQ(text->parentsPool()->count, 1u);
  EXPECT_GT(text->childrenPool()->count, 40u);
  EXPECT_EQ(file->net()->verifyDendriformPools(VerifyInMemory), 0u);
}

// A parents list longer than the first read (a word in a thousand texts)
// and a short one before a long children list both come back whole.
TEST_F(NetFileTest, ParentsOnlySwapInOfLongAndShortLists) {
  {
    auto file = open(path(), false);
    NeuralNet* net = file->net();
    Ref<Neuron> word = net->createNeuronWithSigned(123456);
    Ref<Neuron> text = net->createContainer();
    Ref<Neuron> record = net->createContainer();
    record->connectChildToContainer(text.get(), 1);
    std::vector<Ref<Neuron>> others;
    for (int i = 0; i < 1500; ++i) {
      others.push_back(net->createContainer());
      others.back()->connectChildToContainer(word.get(), 1);
      text->connectChildToContainer(net->createNeuronWithSigned(i).get(), 1);
    }
    ASSERT_TRUE(file->flushContents());
  }
  auto file = open(path(), true);
  Neuron* word = nullptr;
  Neuron* text = nullptr;
  for (Neuron* n = file->net()->firstNeuronOfType(engine::SignedType); n; n = n->nextNeuron())
    if (n->numberOfParents() == 1500) word = n;
  for (Neuron* n = file->net()->firstMetaNeuron(); n; n = n->nextNeuron())
    if (n->numberOfChildren() == 1500) text = n;
  ASSERT_NE(word, nullptr);
  ASSERT_NE(text, nullptr);
  for (Neuron* n : {word, text}) {
    ASSERT_TRUE(n->swappedOut());
    EXPECT_TRUE(n->ensureParentsInMemory());
    EXPECT_TRUE(n->parentsKept());
  }
  ASSERT_EQ(word->parentsPool()->count, 1500u);
  std::set<Neuron*> parents;
  for (uint32_t i = 0; i < 1500; ++i) {
    Neuron* p = engine::poolNeuron(*word->parentsPool(), i);
    EXPECT_EQ(p->numberOfChildren(), 1u);
    parents.insert(p);
  }
  EXPECT_EQ(parents.size(), 1500u);
  ASSERT_EQ(text->parentsPool()->count, 1u);
  EXPECT_EQ(text->childrenPool()->count, 0u);
  text->ensurePoolsInMemory();
  EXPECT_EQ(text->childrenPool()->count, 1500u);
  EXPECT_EQ(file->net()->verifyDendriformPools(VerifyInMemory), 0u);
}

TEST_F(NetFileTest, BackupPathsAndSwitch) {
  EXPECT_EQ(NetFile::pathForBackup("/a/b/N", false, {}, false), QStringLiteral("/a/b/N-"));
  EXPECT_EQ(NetFile::pathForBackup("/a/b/N", true, {}, false), QStringLiteral("/a/b/N~"));
  EXPECT_EQ(NetFile::pathForBackup("/a/b/N", true, "B", false), QStringLiteral("/a/b/B/N"));
  EXPECT_EQ(NetFile::pathForBackup("/a/b/N", true, "/x", false), QStringLiteral("/x/N"));

  writeAll(path(), "file");
  writeAll(path() + "~", "backup");
  ASSERT_TRUE(NetFile::switchFile(path(), {}));
  EXPECT_EQ(readAll(path()), QByteArray("backup"));
  EXPECT_EQ(readAll(path() + "~"), QByteArray("file"));
  EXPECT_FALSE(QFile::exists(path() + "-"));

  // The third move fails: every name is restored.
  int renames = 0;
  setFileFaultHook([&](FileOperation op, const QString&) { return op == FileOperation::Rename && ++renames == 3; });
  EXPECT_FALSE(NetFile::switchFile(path(), {}));
  setFileFaultHook({});
  EXPECT_EQ(readAll(path()), QByteArray("backup"));
  EXPECT_EQ(readAll(path() + "~"), QByteArray("file"));
  EXPECT_FALSE(QFile::exists(path() + "-"));
}

TEST_F(NetFileTest, CopiesNeverOverwriteTheirOwnFile) {
  auto file = open(path(), false);
  std::vector<Ref<Neuron>> keep;
  fill(file->net(), keep);
  ASSERT_TRUE(file->flushContents());
  const QByteArray before = readAll(path());
  uint64_t errors = 7;
  EXPECT_FALSE(file->writeContentsToFile(path(), &errors));
  EXPECT_EQ(errors, 0u);
  ASSERT_TRUE(QFile::link(path(), dir.filePath("link")));
  EXPECT_FALSE(file->writeContentsToFile(dir.filePath("link"), nullptr));
  EXPECT_EQ(readAll(path()), before);

  ASSERT_TRUE(file->writeContentsToFile(dir.filePath("copy/net"), &errors));
  EXPECT_EQ(errors, 0u);
  QString expected = dump(file->net());
  auto copy = open(dir.filePath("copy/net"), true);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(dump(copy->net()), expected);
}

// A net's subclass hears of every flush and of every whole write to another
// file, and of no copy that was refused.
TEST_F(NetFileTest, FlushAndWriteHooksReachTheNet) {
  struct HookedNet : NeuralNet {
    int flushes = 0, writes = 0;
    void didFlush() override { ++flushes; }
    void didWrite() override { ++writes; }
  };
  auto owned = std::make_unique<HookedNet>();
  HookedNet* net = owned.get();
  NetFile file(std::move(owned));
  ASSERT_TRUE(file.openNetFile(path(), true));
  std::vector<Ref<Neuron>> keep;
  fill(net, keep);
  ASSERT_TRUE(file.flushContents());
  ASSERT_TRUE(file.flushContents());  // nothing changed: still the end of a flush
  EXPECT_EQ(net->flushes, 2);
  EXPECT_EQ(net->writes, 0);
  EXPECT_FALSE(file.writeContentsToFile(path(), nullptr));  // its own file
  EXPECT_EQ(net->writes, 0);
  ASSERT_TRUE(file.writeContentsToFile(dir.filePath("copy/net"), nullptr));
  EXPECT_EQ(net->writes, 1);
  EXPECT_EQ(net->flushes, 2);
  auto copy = open(dir.filePath("copy/net"), true);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(dump(copy->net()), dump(net));
}

TEST_F(NetFileTest, CompactionRenumbersAndShrinks) {
  auto file = open(path(), false);
  NeuralNet* net = file->net();
  std::vector<Ref<Neuron>> keep, gone;
  fill(net, keep);
  for (int i = 0; i < 700; ++i) gone.push_back(net->createNeuronWithSigned(10000 + i));
  ASSERT_TRUE(file->flushContents());
  gone.clear();  // their blocks are freed
  ASSERT_TRUE(file->flushContents());
  EXPECT_GE(file->orphanedSpaceOnDisk(), 16384u);
  EXPECT_TRUE(file->shouldCompressIfOrphanedSpaceIsAbove(0.0f));
  uint64_t sizeBefore = uint64_t(QFileInfo(path()).size());
  std::map<QString, QString> values;  // value → children, as IDs change
  ASSERT_TRUE(file->compressContentsAndUpdate({.backup = true, .optimizeIDs = true}));
  EXPECT_EQ(file->orphanedSpaceOnDisk(), 0u);
  EXPECT_LT(uint64_t(QFileInfo(path()).size()), sizeBefore);
  EXPECT_TRUE(QFile::exists(path() + "~"));
  EXPECT_FALSE(QFile::exists(path() + "-"));
  std::vector<uint32_t> ids;
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) ids.push_back(n->ID());
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(net->header().topID, ids.size());
  EXPECT_EQ(net->neuronWithID(keep.back()->ID()), keep.back().get());
  QString expected = dump(net);
  // The net goes on working on the compacted file.
  Ref<Neuron> later = net->createNeuronWithString(QStringLiteral("later"));
  keep.back()->connectChildToContainer(later.get(), 1);
  ASSERT_TRUE(file->flushContents());
  expected = dump(net);
  file.reset();
  auto back = open(path(), true);
  EXPECT_EQ(dump(back->net()), expected);
  EXPECT_FALSE(back->net()->initDidFail());
}

// A copy written with room after large word blocks keeps that room as the
// blocks' reserve: it reads back as the same net, and a word that gains
// parents grows where it is instead of moving to the end of the file.
TEST_F(NetFileTest, RoomAfterWordBlocksLetsTheirListsGrowInPlace) {
  auto file = open(path(), false);
  NeuralNet* net = file->net();
  Ref<Neuron> word = net->createNeuronWithString(QStringLiteral("common"));
  Ref<Neuron> rare = net->createNeuronWithString(QStringLiteral("rare"));
  std::vector<Ref<Neuron>> texts;
  for (int i = 0; i < 200; ++i) {
    texts.push_back(net->createContainer());
    texts.back()->connectChildToContainer(word.get(), 1);
  }
  texts.front()->connectChildToContainer(rare.get(), 1);
  ASSERT_TRUE(file->flushContents());
  const QString copy = path(QStringLiteral("Vesmor-2.ovIndex"));
  ASSERT_TRUE(file->writeToFile(copy, {.set = true, .wordRoomDivisor = 16}));
  EXPECT_EQ(word->blockLength, word->length + word->length / 16);
  EXPECT_EQ(rare->blockLength, rare->length);  // too small for room
  const uint64_t position = word->positionInFile();
  Ref<Neuron> more = net->createContainer();
  more->connectChildToContainer(word.get(), 1);
  ASSERT_TRUE(file->flushContents());
  EXPECT_EQ(word->positionInFile(), position);
  const QString grown = dump(net);
  file.reset();
  auto back = open(copy, true);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->net()->initDidFail());
  EXPECT_EQ(dump(back->net()), grown);
  // What is left of the room is still the block's reserve when read again.
  Neuron* again = back->net()->lookupNeuronWithString(QStringLiteral("common"));
  ASSERT_TRUE(again);
  EXPECT_GT(again->blockLength, again->length);
}

// One session of changes, the same for the same seed: new words and
// containers, links added and taken away (blocks grow, shrink and move),
// flags, and neurons left without links (their blocks freed at the next
// load).
void changeSession(NeuralNet* net, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Neuron*> all, containers;
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) all.push_back(n);
  std::sort(all.begin(), all.end(), [](Neuron* a, Neuron* b) { return a->ID() < b->ID(); });
  for (Neuron* n : all)
    if (!n->atomic()) containers.push_back(n);
  ASSERT_FALSE(containers.empty());
  std::vector<Ref<Neuron>> made;
  for (int i = 0; i < 40; ++i) {
    made.push_back(net->createNeuronWithString(QStringLiteral("s%1w%2").arg(seed).arg(i)));
    if (i % 4 != 3) containers[rng() % containers.size()]->connectChildToContainer(made.back().get(), 1 + rng() % 3);
  }
  for (int i = 0; i < 15; ++i) {
    Neuron* c = containers[rng() % containers.size()];
    swapInIfNeeded(c);
    if (c->childrenPool()->count > 0)
      c->disconnectChildOfContainerAtIndex(rng() % c->childrenPool()->count, 1, false);
  }
  for (int i = 0; i < 10; ++i) all[rng() % all.size()]->setUserFlags(uint16_t(1u << (rng() % 12)));
  Ref<Neuron> grown = net->createContainer();
  for (int i = 0; i < 200; ++i) grown->connectChildToContainer(made[size_t(i) % made.size()].get(), 1);
  containers[0]->connectChildToContainer(grown.get(), 1);
}

// A net whose file has another name (a hard link, as an index update's
// folder holds) is written into update layers: it reloads exactly as the
// same changes made in place on a copy, and the shared file never changes.
TEST_F(NetFileTest, AHardLinkedNetIsWrittenThroughLayersAsInPlace) {
  const QString shared = path(QStringLiteral("shared")), copy = path(QStringLiteral("copy")),
                linked = path(QStringLiteral("linked"));
  {
    auto file = open(shared, false);
    std::vector<Ref<Neuron>> keep;
    fill(file->net(), keep);
    for (int i = 0; i < 300; ++i) keep[11]->connectChildToContainer(file->net()->createNeuronWithSigned(i).get(), 1);
    ASSERT_TRUE(file->flushContents());
  }
  ASSERT_TRUE(QFile::copy(shared, copy));
  ASSERT_EQ(::link(QFile::encodeName(shared).constData(), QFile::encodeName(linked).constData()), 0);
  const QByteArray before = readAll(shared);
  for (uint32_t session = 1; session <= 6; ++session) {
    SCOPED_TRACE(session);
    for (const QString& target : {copy, linked}) {
      auto file = open(target, false);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->isLayered(), target == linked);
      changeSession(file->net(), session);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(file->flushContents());
      ASSERT_TRUE(file->closeFiles());
    }
    auto inPlace = open(copy, true), layered = open(linked, true);
    ASSERT_NE(layered, nullptr);
    EXPECT_FALSE(layered->net()->initDidFail());
    EXPECT_EQ(dump(layered->net()), dump(inPlace->net()));
    EXPECT_EQ(layered->verifyOnDisk(true), 0u);
    EXPECT_EQ(readAll(shared), before);
  }
  EXPECT_FALSE(LayeredFile::layerPaths(linked).isEmpty());
  EXPECT_TRUE(LayeredFile::layerPaths(copy).isEmpty());
  // A compaction makes it one whole file again.
  auto file = open(linked, false);
  const QString expected = dump(file->net());
  ASSERT_TRUE(file->compressContentsAndUpdate({}));
  file.reset();
  EXPECT_TRUE(LayeredFile::layerPaths(linked).isEmpty());
  EXPECT_EQ(dump(open(linked, true)->net()), expected);
  EXPECT_EQ(readAll(shared), before);
}

TEST_F(NetFileTest, FaultsLeaveThePreviousFileIntact) {
  auto file = open(path(), false);
  NeuralNet* net = file->net();
  std::vector<Ref<Neuron>> keep;
  fill(net, keep);
  ASSERT_TRUE(file->flushContents());
  const QByteArray before = readAll(path());
  QString expected = dump(net);
  const QString temporary = path() + "-";

  struct Fault {
    FileOperation operation;
    QString path;
  };
  for (const Fault& fault : {Fault{FileOperation::Write, temporary}, Fault{FileOperation::Sync, temporary},
                             Fault{FileOperation::Rename, path()}}) {
    SCOPED_TRACE(int(fault.operation));
    setFileFaultHook([&](FileOperation op, const QString& p) { return op == fault.operation && p == fault.path; });
    EXPECT_FALSE(file->compressContentsAndUpdate({.optimizeIDs = true}));
    setFileFaultHook({});
    EXPECT_EQ(readAll(path()), before);
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_EQ(dump(net), expected);
    if (fault.operation == FileOperation::Rename) {
      EXPECT_TRUE(net->readOnly());  // its open file was replaced by the unlinked copy
    } else {
      EXPECT_FALSE(net->readOnly());
    }
  }
  file.reset();

  // A failed write during a flush is reported.
  auto again = open(path(), false);
  ASSERT_NE(again, nullptr);
  Ref<Neuron> word = again->net()->createNeuronWithString(QStringLiteral("new"));
  setFileFaultHook([&](FileOperation op, const QString&) { return op == FileOperation::Write; });
  EXPECT_FALSE(again->flushContents());
  setFileFaultHook({});
  EXPECT_TRUE(word->checkFlags(NeuronNeedsWritingMask));  // still waiting to be written
  EXPECT_TRUE(again->flushContents());
}

}  // namespace
}  // namespace orvix::storage
