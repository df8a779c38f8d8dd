/*
 * Carries a float score with every neuron slot through copying, appending, joining and sorting.
 * Scores are matched to elements by index alone, so a method that shifts one buffer has to shift
 * the other the same way. Appends go through reserveMore, which sizes both buffers, and then
 * appendUnchecked, which fills them. The joins need no lookup table: they write positions, marks
 * and sums into the neurons' own scratch words and so overwrite what an earlier evaluation left
 * there. All sorts end in sortEntries, which moves a neuron and its score as one entry.
 */
#include "search/stimulated_neuron_array.h"

#include <algorithm>
#include <cstring>

#include "platform/assertions.h"
#include "platform/types.h"

namespace orvix::search {

namespace {

// Returns a reference, so one helper serves to read, assign and add up. This is the neuron's own
// value, shared by every array that holds the neuron, not an array's score.
float& stimulationOfNeuron(Neuron* n) { return n->temporary.stimulation.value; }

// The first byte of the neuron's `user` word, the join mark of intersections.
void setMark(Neuron* n, uint8_t mark) { std::memcpy(&n->temporary.stimulation.user, &mark, 1); }
// Copies the same first byte that setMark writes, so the byte order of the word does not matter.
uint8_t markOf(const Neuron* n) {
  uint8_t mark;
  std::memcpy(&mark, &n->temporary.stimulation.user, 1);
  return mark;
}

}  // namespace

StimulatedNeuronArray::StimulatedNeuronArray() : stimulations_(capacity(), 0.0f) {}

StimulatedNeuronArray::StimulatedNeuronArray(const FastArray<Neuron>& source)
    : FastArray<Neuron>(source.getObjectsPtr(), source.count()), stimulations_(capacity(), 0.0f) {
  // The parameter has the base type, so the dynamic type decides. A scored source hands over its
  // own scores, which stay right even if the neurons' stimulations have changed since.
  if (auto* scored = dynamic_cast<const StimulatedNeuronArray*>(&source)) {
    std::copy_n(scored->stimulations_.begin(), count(), stimulations_.begin());
  } else {
    getStimulation();
  }
}

StimulatedNeuronArray::StimulatedNeuronArray(const std::vector<Neuron*>& neurons, float stimulation)
    : FastArray<Neuron>(neurons), stimulations_(capacity(), 0.0f) {
  std::fill_n(stimulations_.begin(), count(), stimulation);
}

StimulatedNeuronArray::StimulatedNeuronArray(const StimulatedNeuronArray& other)
    : FastArray<Neuron>(other), stimulations_(capacity(), 0.0f) {
  // Only count() scores are copied: the two arrays may differ in capacity, and slots past the
  // count belong to no element.
  std::copy_n(other.stimulations_.begin(), count(), stimulations_.begin());
}

StimulatedNeuronArray& StimulatedNeuronArray::operator=(const StimulatedNeuronArray& other) {
  // Without this test, self-assignment would zero the scores in assign and then copy the zeros.
  if (this == &other) return *this;
  FastArray<Neuron>::operator=(other);
  stimulations_.assign(capacity(), 0.0f);
  std::copy_n(other.stimulations_.begin(), count(), stimulations_.begin());
  return *this;
}

void StimulatedNeuronArray::getStimulation() {
  for (uint64_t i = 0; i < count(); ++i) stimulations_[i] = stimulationOfNeuron((*this)[i]);
}

void StimulatedNeuronArray::setStimulation() const {
  for (uint64_t i = 0; i < count(); ++i) stimulationOfNeuron((*this)[i]) = stimulations_[i];
}

void StimulatedNeuronArray::normalizeStimulations() {
  if (count() == 0) return;
  float maximum = *std::max_element(stimulations_.begin(), stimulations_.begin() + count());
  // The negated form also leaves on a NaN maximum. Dividing by 0 would give NaN or infinity, and
  // dividing by a negative maximum would turn the order of the scores around.
  if (!(maximum > 0.0f)) return;
  for (uint64_t i = 0; i < count(); ++i) stimulations_[i] /= maximum;
}

void StimulatedNeuronArray::removeObjectAtIndex(uint64_t index) {
  if (index >= count()) return;
  FastArray<Neuron>::removeObjectAtIndex(index);
  // count() is already one lower here, so the old end is count() + 1. Removing index 0 of three
  // moves scores 1 and 2 to places 0 and 1; the old last slot keeps a stale value past the count.
  std::copy(stimulations_.begin() + index + 1, stimulations_.begin() + count() + 1, stimulations_.begin() + index);
}

void StimulatedNeuronArray::reserveMore(uint64_t n) {
  // This class deletes setCapacity, hence the qualified base call. Growing may move the elements,
  // so a pointer from getObjectsPtr() must be fetched again afterwards.
  if (count() + n > capacity()) FastArray<Neuron>::setCapacity(count() + n);
  stimulations_.resize(capacity(), 0.0f);
}

void StimulatedNeuronArray::appendUnchecked(Neuron* neuron, float stimulation) {
  uint64_t at = count();
  FastArray<Neuron>::addObject(neuron);  // room was made: never grows
  // The score is stored only if the base class really added an element.
  if (count() > at) stimulations_[at] = stimulation;
}

bool StimulatedNeuronArray::appendStimulatedNeuronArray(const FastArray<Neuron>* other) {
  if (!other || other->count() == 0) return false;
  // Copy first: the argument may be the receiver.
  uint64_t n = other->count();
  std::vector<Neuron*> neurons(other->getObjectsPtr(), other->getObjectsPtr() + n);
  std::vector<float> scores(n);
  if (auto* scored = dynamic_cast<const StimulatedNeuronArray*>(other)) {
    std::copy_n(scored->stimulations_.begin(), n, scores.begin());
  } else {
    for (uint64_t i = 0; i < n; ++i) scores[i] = neurons[i] ? stimulationOfNeuron(neurons[i]) : 0.0f;
  }
  reserveMore(n);
  for (uint64_t i = 0; i < n; ++i) appendUnchecked(neurons[i], scores[i]);
  return true;
}

bool StimulatedNeuronArray::removeNeuronsFromArray(const FastArray<Neuron>* other) {
  if (!other || other->count() == 0) return false;
  // Runs from the end because a removal shifts later elements down; those have been checked, and
  // the lower indices still to come keep their places.
  for (uint64_t i = count(); i-- > 0;)
    if (other->containsObjectIdenticalTo((*this)[i])) removeObjectAtIndex(i);
  return true;
}

uint64_t StimulatedNeuronArray::joinStimulatedNeurons() {
  uint64_t n = count();
  if (n < 2) return n;
  Neuron** objects = getObjectsPtr();
  // Larger than any index an array can reach, so `user` can hold either this or the neuron's place
  // in the joined result.
  constexpr uint64_t unseen = 0x7FFFFFFFFFFFFFFF;
  // A full pass of its own, since a leftover word from other work would pass for a position below.
  for (uint64_t i = 0; i < n; ++i) objects[i]->temporary.stimulation.user = unseen;
  uint64_t w = 0;
  for (uint64_t i = 0; i < n; ++i) {
    Neuron* neuron = objects[i];
    uint64_t seen = neuron->temporary.stimulation.user;
    if (seen == unseen) {
      // w is never ahead of i, so compacting in place overwrites nothing that is still to be read.
      objects[w] = neuron;
      stimulations_[w] = stimulations_[i];
      stimulationOfNeuron(neuron) = stimulations_[w];
      neuron->temporary.stimulation.user = w;
      ++w;
    } else {
      // For a 1, b 1, a 2 the third element finds place 0 in `user`, and score 0 becomes 1 + 2 =
      // 3, which leaves a 3, b 1.
      stimulations_[seen] += stimulations_[i];
      stimulationOfNeuron(neuron) = stimulations_[seen];
    }
  }
  return setCount(w);
}

uint64_t StimulatedNeuronArray::joinWithStimulatedNeuronArray(const FastArray<Neuron>* other, bool any) {
  if (any) {
    if (appendStimulatedNeuronArray(other)) joinStimulatedNeurons();
    return count();
  }
  if (count() == 0 || !other || other->count() == 0) return setCount(0);
  uint64_t n = count();
  // The other array's elements now start at n. The object pointer is taken after this call because
  // appending may move the storage.
  appendStimulatedNeuronArray(other);
  Neuron** objects = getObjectsPtr();
  for (uint64_t i = 0; i < n; ++i) {
    // Assigns rather than adds, to drop old stimulations. The whole receiver must be done before
    // the appended part, or these writes would wipe its sums and marks.
    stimulationOfNeuron(objects[i]) = stimulations_[i];
    setMark(objects[i], 0);
  }
  for (uint64_t i = n; i < count(); ++i) {
    // With receiver a 1, b 2 and other b 0.5, c 3, b 1, neuron b reaches 2 + 0.5 + 1 = 3.5, while
    // a keeps mark 0 and is dropped.
    stimulationOfNeuron(objects[i]) += stimulations_[i];
    setMark(objects[i], 1);
  }
  uint64_t w = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (markOf(objects[i]) != 1) continue;
    objects[w] = objects[i];
    stimulations_[w] = stimulationOfNeuron(objects[i]);
    ++w;
  }
  // Cuts off the appended tail together with the receiver's unmatched elements.
  return setCount(w);
}

template <typename Less>
void StimulatedNeuronArray::sortEntries(Less less) {
  uint64_t n = count();
  if (n < 2) return;
  std::vector<StimulatedNeuronEntry> entries(n);
  Neuron** objects = getObjectsPtr();
  // The place before the sort goes into the entry, so a comparison can use it to break ties.
  for (uint64_t i = 0; i < n; ++i) entries[i] = {objects[i], stimulations_[i], i};
  std::stable_sort(entries.begin(), entries.end(), less);
  for (uint64_t i = 0; i < n; ++i) {
    objects[i] = entries[i].neuron;
    stimulations_[i] = entries[i].stimulation;
  }
}

void StimulatedNeuronArray::sortUsingFunction(EntryCompare compare) {
  if (!compare) return;
  sortEntries([&](const StimulatedNeuronEntry& a, const StimulatedNeuronEntry& b) { return compare(&a, &b) < 0; });
}

void StimulatedNeuronArray::sortUsingFunction(EntryCompareWithContext compare, void* context) {
  if (!compare) return;
  sortEntries(
      [&](const StimulatedNeuronEntry& a, const StimulatedNeuronEntry& b) { return compare(context, &a, &b) < 0; });
}

void StimulatedNeuronArray::sortUsingFunction(FastArray<Neuron>::CompareFunction compare) {
  if (!compare) return;
  sortEntries([&](const StimulatedNeuronEntry& a, const StimulatedNeuronEntry& b) {
    // Hands over the address of the entry's neuron field, which looks to the comparison like a
    // slot of a plain array.
    return compare(&a.neuron, &b.neuron) < 0;
  });
}

void StimulatedNeuronArray::sortByStimulationsDescending() {
  sortEntries([](const StimulatedNeuronEntry& a, const StimulatedNeuronEntry& b) {
    if (a.stimulation != b.stimulation) return a.stimulation > b.stimulation;
    return a.previousIndex < b.previousIndex;
  });
}

namespace {

// Reads the neurons' own stimulations, not the array's scores. Ties fall back to the address, so 0
// is answered just for the same neuron.
int byNeuronStimulationAscending(Neuron* const* a, Neuron* const* b) {
  float x = stimulationOfNeuron(*a), y = stimulationOfNeuron(*b);
  if (x != y) return x < y ? -1 : 1;
  return *a == *b ? 0 : (*a < *b ? -1 : 1);
}
int byNeuronStimulationDescending(Neuron* const* a, Neuron* const* b) {
  float x = stimulationOfNeuron(*a), y = stimulationOfNeuron(*b);
  if (x != y) return x > y ? -1 : 1;
  return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

}  // namespace

void sortStimulatedNeuronsAscending(StimulatedNeuronArray& array) {
  array.sortUsingFunction(byNeuronStimulationAscending);
}
void sortStimulatedNeuronsDescending(StimulatedNeuronArray& array) {
  array.sortUsingFunction(byNeuronStimulationDescending);
}
void sortStimulatedNeuronsAscendingCount(StimulatedNeuronArray& array, uint64_t) {
  sortStimulatedNeuronsAscending(array);
}
void sortStimulatedNeuronsDescendingCount(StimulatedNeuronArray& array, uint64_t) {
  sortStimulatedNeuronsDescending(array);
}

}  // namespace orvix::search
