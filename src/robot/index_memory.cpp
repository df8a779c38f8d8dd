// The memory of a whole index build. A build in memory holds every field
// text's word list and every word's parents list until its one flush at the
// end, so its memory follows the corpus. Here the build flushes its nets
// every so many list entries and swaps out what it wrote: the field texts'
// word lists and the words' parents lists wait in the net files. New texts
// are connected to words on disk without reading their lists (the engine
// keeps the new parents entries behind those on disk until the word is
// written), and a lookup reads only the lists it compares. The statistics
// then count and weigh in batches that are written and swapped out again,
// and the nets, whose grown lists left holes behind, are rewritten
// compactly, IDs kept. The index equals the one a build in memory makes.
#include <cstdio>
#include <vector>

#include "robot/indexer.h"
#include "search/kognar_neuron.h"

namespace orvix::robot {

using engine::NeuralNet;
using engine::Neuron;
using namespace storage;

namespace {

// Swaps out what a flush wrote of the field nets: the word lists of field
// texts (their parents, the records, stay) and the lists of values (words).
void swapOutWritten(NeuralNet& net) {
  for (Neuron* n = net.firstMetaNeuron(); n; n = n->nextNeuron())
    if (n->userFlags() & ContentUserFlag) n->swapOutChildren();
  for (uint64_t type = engine::CharacterType; type < NeuralNet::numberOfAtomicTypes(); ++type)
    for (Neuron* n = net.firstNeuronOfType(type); n; n = n->nextNeuron())
      if (n->positionInFile() != 0) n->swapOut();
}

}  // namespace

void Indexer::noteIndexedFields(const std::vector<Neuron*>& fields) {
  if (!flushesIndex_) return;
  for (const Neuron* field : fields) entriesSinceFlush_ += field->numberOfChildren();
  if (entriesSinceFlush_ >= indexFlushInterval_) flushAndSwapOutIndex();
}

bool Indexer::writeAndSwapOut() {
  Brain* b = ctx_.brain();
  if (!b || !b->flushContents()) return false;
  for (uint64_t i = TextNet; i <= MetaNet; ++i)
    if (NeuralNet* n = ctx_.net(i)) swapOutWritten(*n);
  return true;
}

bool Indexer::flushAndSwapOutIndex() {
  entriesSinceFlush_ = 0;
  if (!writeAndSwapOut()) {
    // The build goes on in memory and fails at its end.
    indexFlushFailed_ = true;
    flushesIndex_ = false;
    return false;
  }
  ++indexFlushes_;
  return true;
}

void Indexer::noteUpdateEntries(uint64_t entries) {
  if (indexFlushInterval_ == 0 || indexFlushFailed_) return;
  entriesSinceFlush_ += entries;
  if (entriesSinceFlush_ < indexFlushInterval_) return;
  entriesSinceFlush_ = 0;
  // Written into the update's layers like the final flush; a failure fails
  // the update at its end (the old index stays).
  if (writeAndSwapOut())
    ++updateFlushes_;
  else
    indexFlushFailed_ = true;
}

bool Indexer::precalculateStatistics() {
  writeTo(ctx_.console(), QStringLiteral("Precalculating occurrences...\n"));
  if (indexFlushes_ == 0) {
    for (uint64_t i = TextNet; i <= MetaNet; ++i)
      if (NeuralNet* n = ctx_.net(i)) search::calculateOccurrences(*n);
    writeTo(ctx_.console(), QStringLiteral("Precalculating weights...\n"));
    for (uint64_t i : {1, 2, 3, 4, 5, 6, 8, 9})
      if (NeuralNet* n = ctx_.net(i)) search::calculateGlobalWeightOfChildren(*n);
    return true;
  }
  // Flushed before: every neuron whose numbers change is written again.
  // Those in memory are marked now; words are read, counted, written and
  // swapped out in batches, and so are the field texts as they are weighed.
  Brain* b = ctx_.brain();
  bool ok = !indexFlushFailed_;
  for (uint64_t i = InterNet; i < VesmorNetCount; ++i)
    if (NeuralNet* n = ctx_.net(i))
      for (uint64_t type = 1; type < NeuralNet::numberOfAtomicTypes(); ++type)
        for (Neuron* neuron = n->firstNeuronOfType(type); neuron; neuron = neuron->nextNeuron())
          neuron->setNeedsWriting();
  std::vector<Neuron*> batch;
  uint64_t entries = 0;
  auto settle = [&] {
    ok = b->flushContents() && ok;
    for (Neuron* n : batch) {
      if (n->atomic())
        n->swapOut();
      else
        n->swapOutChildren();
    }
    batch.clear();
    entries = 0;
  };
  // Entries the batch holds in memory (the pools' room, not only their use).
  auto take = [&](Neuron* n, uint64_t room) {
    batch.push_back(n);
    entries += room;
    if (entries >= indexFlushInterval_) settle();
  };
  // A word's parents were read for its count; its new numbers are written
  // from memory.
  auto counted = [&](Neuron* n) {
    if (!n->atomic()) return;  // containers are written when they are weighed
    if (n->swappedOut() && !n->swapIn()) ok = false;
    n->setNeedsWriting();
    take(n, n->parentsPool()->size);
  };
  auto weighed = [&](Neuron* n) {
    // Its weight is new: written again, whether a flush wrote it already or not.
    n->setNeedsWriting();
    if (n->userFlags() & ContentUserFlag) take(n, n->childrenPool()->size);
  };
  for (uint64_t i = TextNet; i <= MetaNet; ++i)
    if (NeuralNet* n = ctx_.net(i)) search::calculateOccurrences(*n, counted);
  settle();
  writeTo(ctx_.console(), QStringLiteral("Precalculating weights...\n"));
  for (uint64_t i : {1, 2, 3, 4, 5, 6, 8, 9})
    if (NeuralNet* n = ctx_.net(i)) search::calculateGlobalWeightOfChildren(*n, weighed);
  if (NeuralNet* links = ctx_.net(LinksNet)) {
    // Not weighed, but their counts changed.
    std::vector<Neuron*> containers;
    for (Neuron* n = links->firstMetaNeuron(); n; n = n->nextNeuron()) containers.push_back(n);
    for (Neuron* n : containers) {
      if (!n->ensurePoolsInMemory()) ok = false;
      weighed(n);
    }
  }
  settle();
  return ok;
}

bool Indexer::flushNewIndex() {
  Brain* b = ctx_.brain();
  if (!b || indexFlushFailed_ || !b->flushContents()) return false;
  if (updating_) return foldUpdatedNets();
  // Lists that grew between flushes moved to the ends of the files and left
  // their old places behind: the nets are rewritten compactly (IDs kept;
  // the neurons on disk are copied as they are).
  if (indexFlushes_ == 0) return true;
  return b->compressContentsAndUpdate({});
}

}  // namespace orvix::robot
