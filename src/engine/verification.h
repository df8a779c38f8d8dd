// Verification and repair of nets.
//
// A link is kept twice: the container's children entry and the child's
// parents entry carry the same counter, and every neuron counts the entries
// that point to it. These routines check the pools of one or more nets
// (links cross the nets of a brain), check the CRC-32 of stored blobs and
// strings, and bring parents pools in line with the children pools, which
// are taken as the truth. They use the neurons' `verify` scratch record, so
// stimulations and context data are lost.
//
//   auto bad = verifyPoolsOfNeurons({net}, true, false);   // inconsistent neurons
//   repairPoolsOfNeurons({net}, true, nullptr);             // mends, marks for the next flush
//
// Thread-safety: the caller holds the lock of every net given.
#pragma once

#include <cstdint>
#include <vector>

namespace orvix::engine {

class NeuralNet;
class Neuron;
class NeuronIDSpace;
struct NeuronClass;

// What a repair reports while it runs (any thread; implementations post to
// their UI thread without waiting, so a repair holding net locks never
// waits for the UI).
class ProgressIndicator {
 public:
  virtual ~ProgressIndicator() = default;
  virtual void reset(double minimum, double maximum, double value) = 0;
  virtual void incrementBy(double delta) = 0;
};

// Pool check modes: every neuron (swapped-out pools are read back), only
// neurons whose pools are in memory, only neurons marked for writing.
enum VerifyMode : int32_t { VerifyAll = 0, VerifyInMemory = 1, VerifyChanged = 2 };

uint64_t verifyAtomicCRCs(NeuralNet* net);
const NeuronClass* commonNeuronClassOfNets(const std::vector<NeuralNet*>& brainNets, const std::vector<NeuralNet*>& nets);
uint64_t verifyDendriformPoolsOfTypeWithClass(const std::vector<NeuralNet*>& nets, int32_t mode, uint64_t type,
                                              const NeuronClass* expected);
uint64_t verifyDendriformPoolsOfType(const std::vector<NeuralNet*>& brainNets, const std::vector<NeuralNet*>& nets,
                                     int32_t mode, uint64_t type);
uint64_t verifyAllDendriformPools(const std::vector<NeuralNet*>& brainNets, const std::vector<NeuralNet*>& nets,
                                  int32_t mode);
// The neurons whose links or counts disagree; with `repair` pool and
// incoming counts are corrected on the way (parents pools are left to
// repairPoolsOfNeurons).
std::vector<Neuron*> verifyPoolsOfNeurons(const std::vector<NeuralNet*>& nets, bool checkCounts, bool repair);
// True when every inconsistency could be mended.
bool repairPoolsOfNeurons(const std::vector<NeuralNet*>& nets, bool checkCounts, ProgressIndicator* progress);

}  // namespace orvix::engine
