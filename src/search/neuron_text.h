// The text of neurons: characters and strings rebuilt from a word neuron or
// a container's leaves, string analogy between neurons, and the relevance
// order of results.
//
// A leaf is a value neuron reached through a container's children; an entry
// with counter c stands for c consecutive occurrences and containers are
// walked recursively. The functions take the neuron first (they extend the
// engine's Neuron from the search side) and answer QString values; where a
// caller must tell "no text" from "empty text" the answer is a null QString.
//
//   QString sentence = text(container);                 // the words as atomized
//   QString words = stringOfChildrenWithUserFlags(container, 0x800, u" "_s);
//   float a = analogyToString(word, other, AnalogyPrefix);
//
// Thread-safety: read-only on the net (a walk may swap pools in); callers
// hold the index lock.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "engine/neural_net.h"
#include "engine/neuron.h"
#include "engine/signal_neuron.h"

namespace orvix::search {

using engine::NeuralNet;
using engine::Neuron;

// The number of UTF-16 units a container spells out: the sum over its
// entries of counter × the child's length (characters 1, strings their
// length, containers recursively, other values 0).
uint64_t numberOfCharactersInContainer(Neuron* container);
// The length of any neuron: a string's length, 1 for a character, the
// characters of a container, 0 for other values.
uint64_t lengthOfNeuron(Neuron* neuron);
inline uint64_t countOfCharacters(Neuron* neuron) { return lengthOfNeuron(neuron); }
// Stores the leaves of a container that lie in net (children of other nets
// are skipped with everything below them); room for their number. Answers
// the pointer past the last stored.
Neuron** getNeuronsInNeuralNet(Neuron* container, const NeuralNet* net, Neuron** neurons);

// Yes for a container and for a string neuron.
bool isAtomicTypeOfString(const Neuron* neuron);
// Writes the characters (room for countOfCharacters); answers the count.
uint64_t getCharacters(Neuron* neuron, char16_t* buffer);
// The text as copyOfText gives it, compared case-sensitively.
bool isEqualToString(Neuron* neuron, const QString& string);

// The text of a neuron: null without a net. When the net keeps words as
// strings, `text` joins the string leaves only and `copyOfText` every leaf
// (other values as their strings); otherwise both are the engine's string.
QString text(Neuron* neuron);
QString copyOfText(Neuron* neuron);
inline QString mutableCopyOfText(Neuron* neuron) { return copyOfText(neuron); }

// The leaves of one value type (0: all, with each other value's string);
// a value neuron answers its own string when the type fits, else "".
QString stringOfAtomicsOfType(Neuron* neuron, uint64_t type);
// The leaves that lie in net, joined.
QString stringOfAtomicsInNeuralNet(Neuron* neuron, const NeuralNet* net);
// The parts carrying any of the flags (not descended) and the parts of
// unflagged containers, each followed by the separator; a flagged or value
// neuron answers its own string.
QString stringOfChildrenWithUserFlags(Neuron* neuron, uint64_t flags, const QString& separator);
// The strings of the given neurons (words as stringOfChildrenWithUserFlags
// writes them), each followed by the separator.
QString stringOfFlaggedParts(const std::vector<Neuron*>& parts, const QString& separator);
// The stimulated leaves (stimulation number not 0), each followed by the
// separator; the whole string when none is stimulated.
QString stringWithStimulatedChildrenSeparator(Neuron* neuron, const QString& separator);
// One string per child entry (counters ignored), or each repeated by its counter.
QStringList childrenAsStrings(Neuron* neuron);
QStringList counterChildrenAsStrings(Neuron* neuron);

// Analogy of two string neurons (their characters) or two containers (their
// leaf values); 0 for a null other or differing value types.
float analogyToString(Neuron* neuron, Neuron* other, uint64_t options);
// The analogy when it reaches `above`, else -1 (0 for a null other or
// differing value types).
float isAnalogyToString(Neuron* neuron, Neuron* other, uint64_t options, float above);

// Highest signal first; equal signals by the neurons' texts in natural
// order ("file9" before "file10").
void sortSignalNeuronsByRelevance(SignalNeuronArray& array);

}  // namespace orvix::search
