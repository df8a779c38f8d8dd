// Containers by their exact children: find the container of a net whose
// children entries are exactly the given (neuron, counter) list, or make it,
// through the net's context creation (engine/containers.cpp).
//
// This is how words, strings, texts and rows become one shared neuron each:
// a second atomizing of the same words finds the container the first one
// made.
//
//   std::vector<Entry> entries{{apple, 1}, {pie, 2}};
//   Ref<Neuron> c = containerWithEntries(*net, entries, ContainerLookup);
//
// Thread-safety: none; callers hold the net's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/neural_net.h"
#include "engine/neuron.h"

namespace orvix::search {

using engine::NeuralNet;
using engine::Neuron;

struct Entry {
  Neuron* neuron;
  uint16_t counter;
  bool operator==(const Entry&) const = default;
};

// Mode bits of container creation read here.
inline constexpr uint64_t ContainerNoLookup = 0x40;      // always make a new container
inline constexpr uint64_t ContainerAlways = 0x100;       // a container even for one neuron
inline constexpr uint64_t ContainerSelf = 0x80;          // one neuron of the net stands for itself
inline constexpr uint64_t ContainerKeepEntries = 0x1C;   // no merging of repeated neurons

// The container of net whose children are exactly the entries, or null.
Neuron* lookupContainerWithEntries(NeuralNet& net, const std::vector<Entry>& entries);
// That container, or (with ContainerNoLookup in mode, or when none exists) a
// new one linked both ways to the entries in order: always a container, also
// for one entry. Null for no entries.
Ref<Neuron> containerWithEntries(NeuralNet& net, const std::vector<Entry>& entries, uint64_t mode);
// Run-length entries of a neuron sequence (runs cut at 65535).
std::vector<Entry> runLengthEntries(Neuron* const* neurons, uint64_t count);

}  // namespace orvix::search
