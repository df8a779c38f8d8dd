// Helpers shared by the engine tests: a consistency check of the pools.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/neural_net.h"

namespace orvix::engine::testing {

// Checks every neuron of the nets: children and parents counters agree per
// (container, child) pair, only containers have children, and each incoming
// count equals the entries that refer to the neuron. Answers the faults.
inline std::vector<std::string> poolFaults(const std::vector<NeuralNet*>& nets) {
  std::vector<std::string> faults;
  std::map<const Neuron*, uint64_t> incoming;
  std::map<std::pair<const Neuron*, const Neuron*>, int64_t> balance;  // (container, child)
  std::vector<Neuron*> all;
  for (NeuralNet* net : nets)
    for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
      for (Neuron* n : net->atomicsOfType(type)) all.push_back(n);
  for (Neuron* n : all) {
    const DendriformPool* children = n->childrenPool();
    if (children->count && !n->isContainer()) faults.push_back("children of a non-container " + std::to_string(n->ID()));
    for (uint64_t i = 0; i < children->count; ++i) {
      incoming[poolNeuron(*children, i)]++;
      balance[{n, poolNeuron(*children, i)}] += poolCounter(*children, i);
    }
    const DendriformPool* parents = n->parentsPool();
    for (uint64_t i = 0; i < parents->count; ++i) {
      incoming[poolNeuron(*parents, i)]++;
      balance[{poolNeuron(*parents, i), n}] -= poolCounter(*parents, i);
    }
    if (children->count && children->head == sharedEmptyPool()) faults.push_back("count on the empty pool");
  }
  for (auto& [pair, sum] : balance)
    if (sum != 0) faults.push_back("counters differ for " + std::to_string(pair.first->ID()) + "/" + std::to_string(pair.second->ID()));
  for (Neuron* n : all)
    if (n->numberOfIncomingDendriforms() != incoming[n])
      faults.push_back("incoming count of " + std::to_string(n->ID()) + " is " +
                       std::to_string(n->numberOfIncomingDendriforms()) + ", entries " + std::to_string(incoming[n]));
  return faults;
}

}  // namespace orvix::engine::testing
