// Result sets of the engine's neurons: the join mark of a neuron is its
// stimulation's user word and its search key the stimulation's number, so
// the joins of result_set_joins.h run over real record neurons. Query
// evaluation and the find panel's result model include this header.
//
//   RecordSet records = ...;
//   joinWithNeuronArray(records, &other, QueryAnd, false);
#pragma once

#include <cstdint>
#include <vector>

#include "engine/neuron.h"
#include "search/result_set_joins.h"

namespace orvix::search {

using RecordSet = std::vector<engine::Neuron*>;

template <>
struct ResultSetTraits<engine::Neuron> {
  static uint64_t mark(const engine::Neuron* n) { return n->temporary.stimulation.user; }
  static void setMark(engine::Neuron* n, uint64_t v) { n->temporary.stimulation.user = v; }
  static uint64_t searchKey(const engine::Neuron* n) { return n->temporary.stimulation.number; }
  static void setSearchKey(engine::Neuron* n, uint64_t v) { n->temporary.stimulation.number = v; }
};

}  // namespace orvix::search
