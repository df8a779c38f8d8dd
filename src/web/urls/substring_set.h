// A fixed list of ASCII fragments, indexed by first character, so that one
// pass over a text answers whether any fragment occurs in it.
//
//   static const SubstringSet ads(hosts::kAdPaths);
//   ads.containedIn(units, count, text::initLowerCharsTable());
//
// The answer is exactly that of text::fastContainsSubCStrings() over the same
// list: units (mapped through the table when one is given) are compared with
// the fragments' bytes; no allocation, one pass over the text instead of one
// per fragment. The list must outlive the set.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "text/character_tables.h"

namespace orvix::web {

class SubstringSet {
 public:
  // list: C strings ended by a null entry; empty strings never match.
  explicit SubstringSet(const char* const* list);

  bool containedIn(const char16_t* text, uint64_t count, text::ConversionTable table) const;
  // For host names: whether a fragment occurs in text (a host, then what
  // follows it, such as its path) where it begins the text or follows a
  // ".", so that a fragment names a whole host-name label and never the
  // tail of a longer one ("search.com" is not in "research.com"). A fragment
  // without a "/" lies within the first hostLength units; one with a "/"
  // may reach past them (a host and the start of its path).
  bool containedAtLabelStartIn(const char16_t* text, uint64_t count, uint64_t hostLength,
                               text::ConversionTable table) const;

 private:
  struct Fragment {
    const char* text;
    uint32_t length;
    bool hasSlash;
  };
  std::array<std::vector<Fragment>, 128> byFirst_;
  // Bit (a * 128 + b) is set when a fragment begins with the characters a, b
  // or is the single character a (then every b is set).
  std::array<uint64_t, 128 * 128 / 64> pairs_{};
  // Characters that begin a fragment; those that are a whole fragment.
  uint64_t firstLow_ = 0, firstHigh_ = 0;
  bool anySingle_ = false;
};

}  // namespace orvix::web
