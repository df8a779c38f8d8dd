// The seam between a net and the code that keeps its net file.
//
// A net hands a neuron to its storage to read its pools back (swap-in), to
// write its block, and to free its block when the neuron goes. The file
// layer of index storage implements this interface; until a net has one, it
// has no open file: swap-ins fail, flushes answer false and freed blocks are
// simply forgotten.
//
// Thread-safety: called under the net's lock.
#pragma once

#include <cstdint>

#include "engine/record_io.h"

namespace orvix::engine {

class Neuron;
struct AtomicPool;

class NetStorage {
 public:
  virtual ~NetStorage() = default;
  // The open net file, or null when none is open.
  virtual RecordInput* file() = 0;
  // Reads the pools of a swapped-out neuron back and clears NeuronSwappedOut;
  // false (pools left empty, flag left set) when they cannot be read.
  virtual bool swapInNeuron(Neuron* neuron) = 0;
  // Reads only the parents of a swapped-out neuron back (walks up to the
  // records need no more); its children stay on disk. The default reads
  // both.
  virtual bool swapInParents(Neuron* neuron) { return swapInNeuron(neuron); }
  // Writes the neuron's block (record flags 0 or RecordTemporaryFlag), moving
  // the neuron to the tail of `pool` when the block was appended; false when
  // the file cannot be written.
  virtual bool writeNeuronBlock(Neuron* neuron, AtomicPool* pool, uint64_t flags) = 0;
  // Queues the block of a neuron that goes for erasure or reuse.
  virtual void recycleNeuronBlock(Neuron* neuron) = 0;
};

}  // namespace orvix::engine
