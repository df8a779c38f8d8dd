/*
 * Rebuilds text from neuron trees in two steps: a walk flattens a container into a vector of
 * neuron pointers, then a joiner turns that vector into a QString. Counters become repetitions in
 * the vector, so the joiners need no knowledge of the tree. The walks stop at MaxCountingDepth and
 * swap a container in before reading its children. The public functions pick a filter for the walk
 * (net, value type, user flags or stimulation) and mostly turn a null result into "", keeping null
 * for a missing neuron. The analogy functions compare values instead of joined text, and the
 * relevance sort builds texts only to break ties between equal signals.
 */
#include "search/neuron_text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/analogy.h"
#include "engine/atomic_string.h"
#include "search/kognar_neuron.h"

namespace orvix::search {

using engine::Atomic;
using engine::AtomicCharacter;
using engine::AtomicString;
using engine::CharacterType;
using engine::DendriformPool;
using engine::MetaType;
using engine::StringType;
using engine::poolCounter;
using engine::poolNeuron;

namespace {

// The swap-in has to come before the pool is dereferenced. Callers keep the returned reference
// across recursive calls, so the pool must stay in place until their loop ends.
const DendriformPool& childrenOf(Neuron* n) {
  n->swapIn();
  return *n->childrenPool();
}

// Null for containers and for other value types, so callers test and cast in one step; the type
// check is what makes the static_cast valid.
const AtomicString* stringValue(const Neuron* n) {
  return n->atomic() && n->typeOfAtomic() == StringType ? static_cast<const AtomicString*>(n->atomic()) : nullptr;
}
const AtomicCharacter* characterValue(const Neuron* n) {
  return n->atomic() && n->typeOfAtomic() == CharacterType ? static_cast<const AtomicCharacter*>(n->atomic())
                                                             : nullptr;
}

// The leaves below a container in order, each repeated by the counters on
// its path; with onlyNet, children of other nets are skipped.
void collectLeaves(Neuron* container, std::vector<Neuron*>& out, const NeuralNet* onlyNet, uint32_t depth = 0) {
  // Containers at the limit contribute nothing. This bounds the recursion even if a container is
  // reachable from itself.
  if (depth >= MaxCountingDepth) return;
  const DendriformPool& children = childrenOf(container);
  for (uint64_t i = 0; i < children.count; ++i) {
    Neuron* child = poolNeuron(children, i);
    // Tested before the child is classified, so a container of another net is dropped with all its
    // leaves, including those that do lie in onlyNet.
    if (onlyNet && !child->isPartOfNeuralNet(onlyNet)) continue;
    uint64_t c = poolCounter(children, i);
    // A container is walked anew for each occurrence: with leaves a and b and counter 2 it gives
    // a, b, a, b, not a, a, b, b. A counter of 0 gives nothing.
    for (uint64_t k = 0; k < c; ++k) {
      if (child->atomic()) out.push_back(child);
      else collectLeaves(child, out, onlyNet, depth + 1);
    }
  }
}

// The string of leaves: type 0 takes every leaf (strings and characters as
// their units, other values as their strings) followed by the separator;
// type 3 or 12 only characters or strings; other types their strings.
QString stringOfNeurons(const std::vector<Neuron*>& leaves, uint64_t type, const QString& separator) {
  // Stays null when no leaf is taken; callers that answer "" in that case convert it themselves.
  QString result;
  for (Neuron* leaf : leaves) {
    uint64_t t = leaf->typeOfAtomic();
    if (type == 0) {
      if (const AtomicString* s = stringValue(leaf)) s->appendStringTo(result);
      else if (const AtomicCharacter* c = characterValue(leaf)) result += QChar(c->Character());
      else result += leaf->atomic()->string();
      result += separator;
    } else if (t == type) {
      // No separator is written in this branch, and a leaf of another type drops out without a
      // trace.
      if (const AtomicString* s = stringValue(leaf)) s->appendStringTo(result);
      else if (const AtomicCharacter* c = characterValue(leaf)) result += QChar(c->Character());
      else result += leaf->atomic()->string();
    }
  }
  return result;
}

// Multiplies by the counter instead of walking repeatedly. A child "x" with counter 3, a container
// "a, b" with counter 2 and a number give 3 * 1 + 2 * 4 + 0 = 11.
uint64_t lengthBelow(Neuron* n, uint32_t depth) {
  if (const AtomicString* s = stringValue(n)) return s->length();
  if (characterValue(n)) return 1;
  // Values that count 0 here are the ones getCharacters skips, and the depth limit matches
  // collectLeaves. Keep the three in step, because callers size the buffer of getCharacters by
  // this count.
  if (n->atomic() || depth >= MaxCountingDepth) return 0;
  const DendriformPool& children = childrenOf(n);
  uint64_t sum = 0;
  for (uint64_t i = 0; i < children.count; ++i)
    sum += poolCounter(children, i) * lengthBelow(poolNeuron(children, i), depth + 1);
  return sum;
}

void collectFlaggedParts(Neuron* container, uint64_t flags, std::vector<Neuron*>& out, uint32_t depth = 0) {
  if (depth >= MaxCountingDepth) return;
  const DendriformPool& children = childrenOf(container);
  for (uint64_t i = 0; i < children.count; ++i) {
    Neuron* child = poolNeuron(children, i);
    uint64_t c = poolCounter(children, i);
    for (uint64_t k = 0; k < c; ++k) {
      // The flags are tested before the kind of child, so a flagged container is taken whole and
      // not descended. An unflagged value is left out.
      if (child->checkUserFlags(flags)) out.push_back(child);
      else if (!child->atomic()) collectFlaggedParts(child, flags, out, depth + 1);
    }
  }
}

// Parts as stringOfNeurons type 0 takes them, containers as their strings.
QString stringOfParts(const std::vector<Neuron*>& parts, const QString& separator) {
  // A part may be a container, which has no atomic value, so the fallback below asks the neuron
  // itself for its string.
  QString result;
  for (Neuron* part : parts) {
    if (const AtomicString* s = stringValue(part)) s->appendStringTo(result);
    else if (const AtomicCharacter* c = characterValue(part)) result += QChar(c->Character());
    else result += part->string();
    result += separator;
  }
  return result;
}

// Compares the two flattened value sequences. The element type is CharacterType only if every
// value on both sides is a character; one string among them switches to NoType.
float leafValueAnalogy(Neuron* a, Neuron* b, uint64_t options) {
  std::vector<const Atomic*> x, y;
  a->collectLeafValues(x);
  b->collectLeafValues(y);
  if (x.empty() && y.empty()) return 0.0f;
  bool characters = true;
  for (const auto* list : {&x, &y})
    for (const Atomic* v : *list) characters = characters && v->type() == CharacterType;
  return engine::analogyOfCharacterSequences(
      x.data(), x.size(), y.data(), y.size(),
      {.elementType = characters ? CharacterType : engine::NoType, .options = options});
}

// The checks before comparing sequences of lengths a (receiver) and b.
bool lengthsMayReach(uint64_t a, uint64_t b, uint64_t options, float above) {
  // Holds only when AnalogyFolded is the sole option; combined with other bits it falls to the
  // next test, where b may also be longer.
  if (options == engine::AnalogyFolded) return a == b;
  if (options & (engine::AnalogyFolded | engine::AnalogyExact)) return b >= a;
  // The shorter length over the longer one must reach the threshold: lengths 1 and 2 give 0.5,
  // which passes for 0.5 and fails for 0.6. Two empty sequences count as ratio 0.
  uint64_t high = std::max(a, b);
  double ratio = high == 0 ? 0.0 : double(std::min(a, b)) / double(high);
  return !(ratio < above);
}

}  // namespace

// A value neuron gives 0 here even if it holds a string; lengthOfNeuron counts that string.
uint64_t numberOfCharactersInContainer(Neuron* container) {
  return container && !container->atomic() ? lengthBelow(container, 0) : 0;
}

uint64_t lengthOfNeuron(Neuron* neuron) { return neuron ? lengthBelow(neuron, 0) : 0; }

// The container must not be null. Repeated leaves are stored once per occurrence, so the room
// needed includes the counters; a null net turns the filter off.
Neuron** getNeuronsInNeuralNet(Neuron* container, const NeuralNet* net, Neuron** neurons) {
  std::vector<Neuron*> leaves;
  collectLeaves(container, leaves, net);
  return std::copy(leaves.begin(), leaves.end(), neurons);
}

bool isAtomicTypeOfString(const Neuron* neuron) {
  return neuron && (neuron->isContainer() || stringValue(neuron));
}

uint64_t getCharacters(Neuron* neuron, char16_t* buffer) {
  if (!neuron || !buffer) return 0;
  if (const AtomicCharacter* c = characterValue(neuron)) {
    buffer[0] = c->Character();
    return 1;
  }
  if (const AtomicString* s = stringValue(neuron)) return s->getCharacters(buffer);
  if (neuron->atomic()) return 0;
  std::vector<Neuron*> leaves;
  collectLeaves(neuron, leaves, nullptr);
  // Serves as both the running count and the write position, so each string leaf must report
  // exactly the units it wrote.
  uint64_t n = 0;
  for (Neuron* leaf : leaves) {
    if (const AtomicCharacter* c = characterValue(leaf)) buffer[n++] = c->Character();
    else if (const AtomicString* s = stringValue(leaf)) n += s->getCharacters(buffer + n);
  }
  return n;
}

QString stringOfAtomicsOfType(Neuron* neuron, uint64_t type) {
  if (!neuron) return QString();
  if (neuron->atomic()) {
    if (type == 0 || type == neuron->typeOfAtomic()) return neuron->atomic()->string();
    // Empty rather than null, so that a value of another type can be told from a missing neuron.
    return QStringLiteral("");
  }
  std::vector<Neuron*> leaves;
  collectLeaves(neuron, leaves, nullptr);
  QString s = stringOfNeurons(leaves, type, QString());
  return s.isNull() ? QStringLiteral("") : s;
}

QString text(Neuron* neuron) {
  if (!neuron || !neuron->neuralNet()) return QString();
  // Leaves that are numbers or single characters are left out here, while copyOfText keeps them.
  if (neuron->neuralNet()->atomizeWords2Strings()) return stringOfAtomicsOfType(neuron, StringType);
  return neuron->string();
}

QString copyOfText(Neuron* neuron) {
  if (!neuron || !neuron->neuralNet()) return QString();
  if (neuron->neuralNet()->atomizeWords2Strings()) return stringOfAtomicsOfType(neuron, 0);
  return neuron->string();
}

bool isEqualToString(Neuron* neuron, const QString& string) {
  if (!neuron || string.isNull()) return false;
  QString t = copyOfText(neuron);
  // The sizes are compared first, which spares the comparison of contents in most mismatches. A
  // null text has size 0, so a neuron without a net equals an empty string, though not a null one.
  return t.size() == string.size() && (t.isEmpty() || t == string);
}

QString stringOfAtomicsInNeuralNet(Neuron* neuron, const NeuralNet* net) {
  if (!neuron) return QString();
  if (neuron->atomic())
    return neuron->isPartOfNeuralNet(net) ? neuron->atomic()->string() : QStringLiteral("");
  std::vector<Neuron*> leaves;
  collectLeaves(neuron, leaves, net);
  QString s = stringOfNeurons(leaves, 0, QString());
  return s.isNull() ? QStringLiteral("") : s;
}

QString stringOfChildrenWithUserFlags(Neuron* neuron, uint64_t flags, const QString& separator) {
  if (!neuron) return QString();
  // A value neuron passed directly answers its string even without the flags, and no separator is
  // added; inside a container the same unflagged value would be skipped.
  if (neuron->checkUserFlags(flags) || neuron->atomic()) return neuron->string();
  std::vector<Neuron*> parts;
  collectFlaggedParts(neuron, flags, parts);
  QString s = stringOfParts(parts, separator);
  return s.isNull() ? QStringLiteral("") : s;
}

// Does not convert the result: an empty list gives a null string.
QString stringOfFlaggedParts(const std::vector<Neuron*>& parts, const QString& separator) {
  return stringOfParts(parts, separator);
}

QString stringWithStimulatedChildrenSeparator(Neuron* neuron, const QString& separator) {
  if (!neuron) return QString();
  if (neuron->atomic()) return neuron->string();
  std::vector<Neuron*> leaves, stimulated;
  collectLeaves(neuron, leaves, nullptr);
  // Stimulation belongs to the neuron, not to its place in the container, so a stimulated leaf
  // with counter 3 appears three times.
  for (Neuron* leaf : leaves)
    if (leaf->temporary.stimulation.number != 0) stimulated.push_back(leaf);
  if (stimulated.empty()) return neuron->string();
  return stringOfNeurons(stimulated, 0, separator);
}

namespace {

// Lists direct children only; a nested container becomes one entry holding its whole text.
QStringList childrenStrings(Neuron* neuron, bool repeat) {
  QStringList list;
  if (!neuron) return list;
  const DendriformPool& children = childrenOf(neuron);
  for (uint64_t i = 0; i < children.count; ++i) {
    QString s = copyOfText(poolNeuron(children, i));
    if (s.isNull()) s = QStringLiteral("");
    uint64_t times = repeat ? poolCounter(children, i) : 1;
    for (uint64_t k = 0; k < times; ++k) list.append(s);
  }
  return list;
}

}  // namespace

QStringList childrenAsStrings(Neuron* neuron) { return childrenStrings(neuron, false); }
QStringList counterChildrenAsStrings(Neuron* neuron) { return childrenStrings(neuron, true); }

float analogyToString(Neuron* neuron, Neuron* other, uint64_t options) {
  // Equal value types also guarantee that stringValue(other) is not null once stringValue(neuron)
  // is set. Pairs of values that are not strings, two characters for instance, end at 0.
  if (!neuron || !other || neuron->typeOfAtomic() != other->typeOfAtomic()) return 0.0f;
  if (stringValue(neuron)) return engine::analogyOfAtomicStrings(stringValue(neuron), stringValue(other), options);
  if (!neuron->atomic()) return leafValueAnalogy(neuron, other, options);
  return 0.0f;
}

// Callers must tell three answers apart: 0 for neurons that cannot be compared, whatever the
// threshold, -1 for an analogy below it, and otherwise the analogy. The length checks answer -1
// without computing one.
float isAnalogyToString(Neuron* neuron, Neuron* other, uint64_t options, float above) {
  if (!neuron || !other || neuron->typeOfAtomic() != other->typeOfAtomic()) return 0.0f;
  float value;
  if (const AtomicString* a = stringValue(neuron)) {
    if (!lengthsMayReach(a->length(), stringValue(other)->length(), options, above)) return -1.0f;
    value = engine::analogyOfAtomicStrings(a, stringValue(other), options);
  } else if (!neuron->atomic()) {
    uint64_t a = neuron->numberOfLeafValues(), b = other->numberOfLeafValues();
    // For pure equality, more children in other than leaf values in the receiver is already a
    // refusal.
    if (options == engine::AnalogyFolded && other->numberOfChildren() > a) return -1.0f;
    if (!lengthsMayReach(a, b, options, above)) return -1.0f;
    value = leafValueAnalogy(neuron, other, options);
  } else {
    return 0.0f;
  }
  return value >= above ? value : -1.0f;
}

void sortSignalNeuronsByRelevance(SignalNeuronArray& array) {
  // The natural order of the user's locale: digits compare as numbers.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
  if (U_SUCCESS(status)) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  // Covers a failed creation as well as a failed attribute. The comparison then falls back to
  // QString order, which puts "file10" before "file9".
  if (U_FAILURE(status)) collator.reset();
  auto before = [&](const QString& a, const QString& b) {
    if (!collator) return a < b;
    UErrorCode s = U_ZERO_ERROR;
    return collator->compare(reinterpret_cast<const char16_t*>(a.utf16()), a.size(),
                             reinterpret_cast<const char16_t*>(b.utf16()), b.size(), s) == UCOL_LESS;
  };
  std::stable_sort(array.begin(), array.end(), [&](const Ref<SignalNeuron>& x, const Ref<SignalNeuron>& y) {
    // Signals are compared exactly, so the slightest difference decides and the texts are not
    // built.
    if (x->signal() != y->signal()) return x->signal() > y->signal();
    QString a = x->neuron() ? copyOfText(x->neuron()) : QString();
    QString b = y->neuron() ? copyOfText(y->neuron()) : QString();
    if (a.isNull() || b.isNull()) return false;
    return before(a, b);
  });
}

}  // namespace orvix::search
