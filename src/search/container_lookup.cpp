/*
 * Finds or creates container neurons whose children match an ordered list of neuron and counter
 * entries. The public lookup and creation calls split the entries into parallel arrays for the
 * net, while lists with adjacent repeats that must stay apart take a local path that scans parents
 * and inserts children one by one. A run-length helper builds such entry lists from a flat neuron
 * sequence.
 */
#include "search/container_lookup.h"

namespace orvix::search {


namespace {

void split(const std::vector<Entry>& entries, std::vector<Neuron*>& neurons, std::vector<uint16_t>& counters) {
  for (const Entry& e : entries) {
    neurons.push_back(e.neuron);
    counters.push_back(e.counter);
  }
}

// Order matters: the same entries in another sequence do not match.
bool hasEntries(Neuron* container, const std::vector<Entry>& entries) {
  container->swapIn();
  const engine::DendriformPool& children = *container->childrenPool();
  // Equal sizes also keep entries[i] in range in the loop below.
  if (children.count != entries.size()) return false;
  for (uint64_t i = 0; i < children.count; ++i)
    if (engine::poolNeuron(children, i) != entries[i].neuron || engine::poolCounter(children, i) != entries[i].counter)
      return false;
  return true;
}

// Entries that repeat a neuron side by side stay apart only when the mode
// keeps every entry; the net's context creation merges them, so such a
// container is found and made here.
Ref<Neuron> containerKeepingEntries(NeuralNet& net, const std::vector<Entry>& entries, uint64_t mode) {
  if (!(mode & ContainerNoLookup)) {
    Neuron* first = entries[0].neuron;
    first->swapIn();
    const engine::DendriformPool& parents = *first->parentsPool();
    // A match must hold the first entry's neuron, so searching that neuron's parents is enough.
    for (uint64_t i = 0; i < parents.count; ++i) {
      Neuron* candidate = engine::poolNeuron(parents, i);
      if (candidate->isPartOfNeuralNet(&net) && candidate->isContainer() && hasEntries(candidate, entries))
        return Ref<Neuron>(candidate);
    }
  }
  Ref<Neuron> container = net.createContainer(0, entries.size());
  if (!container) return nullptr;
  // Inserting at the current child count appends, which keeps the order hasEntries compares.
  for (const Entry& e : entries) container->insertChildInContainer(e.neuron, container->numberOfChildren(), e.counter);
  return container;
}

}  // namespace

Neuron* lookupContainerWithEntries(NeuralNet& net, const std::vector<Entry>& entries) {
  if (entries.empty() || !entries[0].neuron) return nullptr;
  std::vector<Neuron*> neurons;
  std::vector<uint16_t> counters;
  split(entries, neurons, counters);
  return net.lookupContainerEqualToNeurons(neurons.data(), counters.data(), neurons.size());
}

Ref<Neuron> containerWithEntries(NeuralNet& net, const std::vector<Entry>& entries, uint64_t mode) {
  if (entries.empty()) return nullptr;
  // Every bit of ContainerKeepEntries must be set; a partial overlap takes the ordinary path.
  if ((mode & ContainerKeepEntries) == ContainerKeepEntries)
    for (size_t i = 1; i < entries.size(); ++i)
      if (entries[i].neuron == entries[i - 1].neuron) return containerKeepingEntries(net, entries, mode);
  std::vector<Neuron*> neurons;
  std::vector<uint16_t> counters;
  split(entries, neurons, counters);
  // Always a container linked both ways: the callers decided that already.
  mode |= engine::ContextLinkChildren | engine::ContextLinkParents | ContainerAlways;
  return net.createContextWithNeurons(neurons.data(), counters.data(), neurons.size(), mode, 0);
}

std::vector<Entry> runLengthEntries(Neuron* const* neurons, uint64_t count) {
  std::vector<Entry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    // The counter is 16 bits, so a full run starts a new entry instead of wrapping to 0: 65,536
    // equal neurons give counters 65,535 and 1.
    if (!entries.empty() && entries.back().neuron == neurons[i] && entries.back().counter < 0xFFFF)
      ++entries.back().counter;
    else
      entries.push_back({neurons[i], 1});
  }
  return entries;
}

}  // namespace orvix::search
