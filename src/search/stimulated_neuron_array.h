// StimulatedNeuronArray: a FastArray of neurons with a score per element.
//
// A result set keeps its own scores in a parallel float buffer, so a later
// evaluation that reuses the neurons' stimulations cannot change them. Every
// operation that adds, removes or moves elements moves their scores along;
// the joins merge scores (union adds them up, intersection keeps the
// receiver's elements found in the other array with the other array's
// scores added).
//
//   StimulatedNeuronArray hits(words, 1.0f);        // every score 1
//   hits.joinWithStimulatedNeuronArray(&others, true);
//   hits.sortByStimulationsDescending();
//
// The FastArray operations that would add or reorder elements without their
// scores (addObject, insertObject, replaceObjectAtIndex, setObjects,
// setArray, setFastArray, addObjects, removeObject, removeObjectIdenticalTo,
// setCapacity) are refused at compile time. The elements are not retained.
//
// Thread-safety: none. The joins use the neurons' stimulation and `user`
// scratch words; callers hold the index lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/fast_array.h"
#include "engine/neuron.h"

namespace orvix::search {

using engine::FastArray;
using engine::Neuron;

// What a comparison function receives while this class sorts. The neuron
// comes first, so a comparison written for FastArray slots works unchanged.
struct StimulatedNeuronEntry {
  Neuron* neuron;
  float stimulation;
  uint64_t previousIndex;
};

class StimulatedNeuronArray : public FastArray<Neuron> {
 public:
  using EntryCompare = int (*)(const StimulatedNeuronEntry* a, const StimulatedNeuronEntry* b);
  using EntryCompareWithContext = int (*)(void* context, const StimulatedNeuronEntry* a,
                                          const StimulatedNeuronEntry* b);

  StimulatedNeuronArray();
  // The elements of source, with its scores when it is a StimulatedNeuronArray,
  // else with each neuron's stimulation.
  explicit StimulatedNeuronArray(const FastArray<Neuron>& source);
  StimulatedNeuronArray(const std::vector<Neuron*>& neurons, float stimulation);
  static StimulatedNeuronArray stimulatedNeuronArrayWithArray(const std::vector<Neuron*>& neurons,
                                                              float stimulation) {
    return StimulatedNeuronArray(neurons, stimulation);
  }
  StimulatedNeuronArray(const StimulatedNeuronArray& other);
  StimulatedNeuronArray& operator=(const StimulatedNeuronArray& other);
  StimulatedNeuronArray(StimulatedNeuronArray&& other) noexcept = default;

  // ---- scores ----
  float stimulationAtIndex(uint64_t i) const { return i < count() ? stimulations_[i] : 0.0f; }
  float* getStimulationsPtr() { return stimulations_.data(); }
  const float* getStimulationsPtr() const { return stimulations_.data(); }
  // Scores from the neurons' stimulations, or the neurons' from the scores.
  void getStimulation();
  void setStimulation() const;
  // Divides every score by the greatest when that is above 0.
  void normalizeStimulations();

  // ---- elements ----
  void removeObjectAtIndex(uint64_t index);
  // False for null or an empty argument; appends its elements and scores.
  bool appendStimulatedNeuronArray(const FastArray<Neuron>* other);
  bool addObjectsFromArray(const FastArray<Neuron>* other) { return appendStimulatedNeuronArray(other); }
  // False for null or an empty argument; removes every element identical to
  // one of the argument's, with its score.
  bool removeNeuronsFromArray(const FastArray<Neuron>* other);
  // Each neuron once, at its first place, with the sum of its scores (also
  // left as the neuron's stimulation); answers the count.
  uint64_t joinStimulatedNeurons();
  // Union (any) or intersection with merged scores; answers the count.
  uint64_t joinWithStimulatedNeuronArray(const FastArray<Neuron>* other, bool any);
  StimulatedNeuronArray& joinWithNeuronArray(const FastArray<Neuron>* other, bool any = true) {
    if (other) joinWithStimulatedNeuronArray(other, any);
    return *this;
  }

  // ---- sorts (full and stable; the count forms ignore the count) ----
  void sortUsingFunction(EntryCompare compare);
  void sortUsingFunction(EntryCompareWithContext compare, void* context);
  void sortUsingFunction(FastArray<Neuron>::CompareFunction compare);
  void sortUsingFunction(EntryCompare compare, uint64_t) { sortUsingFunction(compare); }
  void sortUsingFunction(EntryCompareWithContext compare, void* context, uint64_t) {
    sortUsingFunction(compare, context);
  }
  void sortByStimulationsDescending();

  // Refused: they would change the elements without their scores.
  void addObject(Neuron*) = delete;
  void insertObject(Neuron*, uint64_t) = delete;
  void replaceObjectAtIndex(uint64_t, Neuron*) = delete;
  void setObjects(Neuron* const*, uint64_t) = delete;
  void setArray(const std::vector<Neuron*>&) = delete;
  void setFastArray(const FastArray<Neuron>*) = delete;
  void addObjects(Neuron* const*) = delete;
  void removeObject(const Neuron*) = delete;
  void removeObjectIdenticalTo(const Neuron*) = delete;
  Neuron** setCapacity(uint64_t) = delete;

 private:
  // Makes room for n more elements (exactly, when growing is needed).
  void reserveMore(uint64_t n);
  // Appends without growing (room was made).
  void appendUnchecked(Neuron* neuron, float stimulation);
  template <typename Less>
  void sortEntries(Less less);

  std::vector<float> stimulations_;  // always capacity() long
};

// The stimulation sorts of plain arrays, for this class: they order by the
// neurons' stimulations (ties by address) and carry the scores along. The
// count forms sort the whole array, as this class's own count sorts do, so
// no score is left behind by a partial sort of the neurons alone.
void sortStimulatedNeuronsAscending(StimulatedNeuronArray& array);
void sortStimulatedNeuronsDescending(StimulatedNeuronArray& array);
void sortStimulatedNeuronsAscendingCount(StimulatedNeuronArray& array, uint64_t);
void sortStimulatedNeuronsDescendingCount(StimulatedNeuronArray& array, uint64_t);

}  // namespace orvix::search
