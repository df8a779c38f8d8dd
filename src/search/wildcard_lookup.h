// The string neurons of a net that match a query word or wildcard pattern.
//
// A plain word is found through the net's string hash (one hit at most), or
// by comparing every string of its length when the comparison folds more
// than the net's own table; a pattern is matched against every string
// neuron by a test chosen by its shape (prefix, suffix, infix, general,
// classes). Comparison bits 0-1 choose the table (none, upper, folded,
// both), bit 2 turns plain words fuzzy (similarity at least
// minWildcardFuzzyAnalogy()). The related mode (bit 3) adds nothing: no net
// here supports related strings.
//
// Thread-safety: reads (and expands) the net's string neurons; under the
// caller's index lock.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "engine/neural_net.h"

namespace orvix::search {

// nullopt for a nil or empty pattern or an unusable one (a "*" with fewer
// literal units than minCharacters); an empty list when nothing matches.
std::optional<std::vector<engine::Neuron*>> lookupAtomicStringsMatchingWildcard(engine::NeuralNet& net,
                                                                                const QString& pattern,
                                                                                uint64_t comparison,
                                                                                uint64_t minCharacters);
// Only string neurons whose user flags share a bit with userFlags (nullopt
// for userFlags 0).
std::optional<std::vector<engine::Neuron*>> lookupAtomicStringsMatchingWildcard(engine::NeuralNet& net,
                                                                                const QString& pattern,
                                                                                uint64_t userFlags,
                                                                                uint64_t comparison,
                                                                                uint64_t minCharacters);

// Expands every string neuron's stored bytes to UTF-16 once, so that later
// scans compare units directly.
void optimizeAtomicStrings(engine::NeuralNet& net);

}  // namespace orvix::search
