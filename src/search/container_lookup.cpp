#include "search/container_lookup.h"

namespace orvix::search {

using engine::DendriformPool;
using engine::poolCounter;
using engine::poolNeuron;

namespace {

bool hasEntries(Neuron* container, const std::vector<Entry>& entries) {
  container->swapIn();
  const DendriformPool& children = *container->childrenPool();
  if (children.count != entries.size()) return false;
  for (uint64_t i = 0; i < children.count; ++i)
    if (poolNeuron(children, i) != entries[i].neuron || poolCounter(children, i) != entries[i].counter) return false;
  return true;
}

}  // namespace

Neuron* lookupContainerWithEntries(NeuralNet& net, const std::vector<Entry>& entries) {
  if (entries.empty() || !entries[0].neuron) return nullptr;
  Neuron* first = entries[0].neuron;
  first->swapIn();
  const DendriformPool& parents = *first->parentsPool();
  for (uint64_t i = 0; i < parents.count; ++i) {
    Neuron* candidate = poolNeuron(parents, i);
    if (candidate->isPartOfNeuralNet(&net) && candidate->isContainer() && !candidate->isDummy() &&
        hasEntries(candidate, entries))
      return candidate;
  }
  return nullptr;
}

Ref<Neuron> containerWithEntries(NeuralNet& net, const std::vector<Entry>& entries, uint64_t mode) {
  if (entries.empty()) return nullptr;
  if (!(mode & ContainerNoLookup))
    if (Neuron* found = lookupContainerWithEntries(net, entries)) return Ref<Neuron>(found);
  Ref<Neuron> container = net.createContainer(0, entries.size());
  if (!container) return nullptr;
  for (const Entry& e : entries) container->insertChildInContainer(e.neuron, container->numberOfChildren(), e.counter);
  return container;
}

std::vector<Entry> runLengthEntries(Neuron* const* neurons, uint64_t count) {
  std::vector<Entry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    if (!entries.empty() && entries.back().neuron == neurons[i] && entries.back().counter < 0xFFFF)
      ++entries.back().counter;
    else
      entries.push_back({neurons[i], 1});
  }
  return entries;
}

}  // namespace orvix::search
