// The phrase and proximity check of query evaluation (query_evaluation.cpp):
// whether a content neuron holds a phrase's words in order, or a proximity
// pair's operands within their distance, read from a table of word
// positions when the content has one, else from the content's words in
// order, and finally confirmed by the text matcher where the query needs it.
//
// The words' scratch keys carry the evaluation's marks: a proximity mark in
// the high half and the word's place in its phrase in the low half.
//
//   PhraseContext p;  p.collected = &words;  p.wordCount = words.size();
//   if (verifyPhraseOrProximity(content, p, key)) ...
//
// Thread-safety: as query evaluation, one at a time per brain.
#pragma once

#include <cstdint>
#include <vector>

#include "search/kognar_neuron.h"
#include "search/query_evaluation.h"
#include "search/query_terms.h"

namespace orvix::search::detail {

inline uint32_t searchKeyOf(const Neuron* n) { return uint32_t(n->temporary.stimulation.number); }
inline void setSearchKeyOf(Neuron* n, uint32_t k) { n->temporary.stimulation.number = k; }

// The scratch key of a word (proximity mark in the high half, phrase
// position in the low half).
inline uint32_t wordKey(Neuron* n) {
  KognarNeuron* k = asKognar(n);
  return k ? k->tempData.key : 0;
}

// What the phrase and proximity check reads from a table of word
// positions, worked out once per lookup and net (the words' keys do not
// change while the lookup walks).
// How the text matcher's final word on a proximity hit is had: from a
// slice around the hit (a single word paired with its partner, or a term
// without negation and XOR) or from the whole text.
enum class TextCheck { Whole, Pair, Monotone };

struct PositionWords {
  bool ready = false;
  TextCheck textCheck = TextCheck::Whole;
  std::vector<std::vector<const Neuron*>> phrase;  // per phrase word: the words standing for it
  std::vector<const Neuron*> left, right;          // the proximity operands' words
};

struct PhraseContext {
  std::vector<Neuron*>* collected = nullptr;
  const uint32_t* positions = nullptr;  // null: 1, 2, …, n
  uint64_t wordCount = 0;
  uint64_t wordFlags = 0;
  uint64_t comparison = 0;
  const QueryTerms* rootTerm = nullptr;
  const QueryTerms* partner = nullptr;
  uint64_t distance = 0;
  uint32_t marks[2] = {0, 0};
  Neuron* partnerHit = nullptr;
  Neuron* ownHit = nullptr;
  bool indexed = false;
  bool byPlaces = false;
  const std::vector<std::vector<std::vector<const Neuron*>>>* partnerLeaves = nullptr;
  WordPositionSource* table = nullptr;
  const std::vector<Neuron*>* marked = nullptr;
  PositionWords words;
};

// Whether the term is a group of two parts: a plain word without negation,
// every character of it a letter or digit (a letter beyond the BMP, 𝒜 or
// 𠮷, counts as one), and its proximity partner at a distance above 0 (the
// text matcher pairs them only then). Such a pair is judged in a slice of
// the text around each occurrence of the word.
bool isSingleWordPair(const QueryTerms& t);

// Whether the sorted positions hold x.
bool containsSorted(const std::vector<uint32_t>& v, uint64_t x);

// Whether content c holds the phrase (p.collected) and the proximity pair
// (p.partner) of the lookup; a content already checked under `key` answers
// NO (it was counted when first reached).
bool verifyPhraseOrProximity(Neuron* c, PhraseContext& p, uint32_t key);

}  // namespace orvix::search::detail
