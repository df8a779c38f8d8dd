/*
 * Indexes a fixed list of ASCII fragments and searches UTF-16 text for them. The constructor files
 * each fragment under its first character and sets bits for its opening pair. containedIn() tests
 * those bits before comparing a fragment, whereas containedAtLabelStartIn() skips to label starts
 * and needs no such filter. Both only read the index.
 */
#include "web/urls/substring_set.h"

#include <cstring>

namespace orvix::web {

SubstringSet::SubstringSet(const char* const* list) {
  for (; list && *list; ++list) {
    const auto length = static_cast<uint32_t>(std::strlen(*list));
    bool ascii = length > 0;
    for (uint32_t k = 0; k < length && ascii; ++k) ascii = static_cast<unsigned char>((*list)[k]) < 0x80;
    if (!ascii) continue;  // bytes of 0x80 and above never match a unit
    const auto a = static_cast<unsigned char>((*list)[0]);
    byFirst_[a].push_back({*list, length, std::strchr(*list, '/') != nullptr});
    (a < 64 ? firstLow_ : firstHigh_) |= uint64_t(1) << (a % 64);
    anySingle_ = anySingle_ || length == 1;
    if (length == 1) {
      // Anything may follow a one-character fragment, so all 128 pairs are set; otherwise the pair
      // test would reject it.
      for (unsigned b = 0; b < 128; ++b) pairs_[(a * 128 + b) / 64] |= uint64_t(1) << ((a * 128 + b) % 64);
    } else {
      const auto b = static_cast<unsigned char>((*list)[1]);
      pairs_[(a * 128 + b) / 64] |= uint64_t(1) << ((a * 128 + b) % 64);
    }
  }
}

bool SubstringSet::containedIn(const char16_t* text, uint64_t count, text::ConversionTable table) const {
  if (!text || count == 0) return false;
  auto map = [table](char16_t u) { return table ? table[u] : u; };
  for (uint64_t i = 0; i < count; ++i) {
    const char16_t c = map(text[i]);
    if (c >= 128 || !((c < 64 ? firstLow_ : firstHigh_) >> (c % 64) & 1)) continue;
    // 0xFFFF marks the end of the text and takes the same branch as a non-ASCII neighbour.
    const char16_t next = i + 1 < count ? map(text[i + 1]) : char16_t(0xFFFF);
    if (next >= 128) {
      // Only a one-character fragment can match here.
      if (anySingle_) {
        for (const Fragment& f : byFirst_[c])
          if (f.length == 1) return true;
      }
      continue;
    }
    const unsigned pair = unsigned(c) * 128 + next;
    if (!(pairs_[pair / 64] >> (pair % 64) & 1)) continue;
    for (const Fragment& f : byFirst_[c]) {
      // i is below count here, so the subtraction cannot wrap.
      if (f.length > count - i) continue;
      uint32_t k = 1;
      for (; k < f.length; ++k) {
        if (map(text[i + k]) != static_cast<unsigned char>(f.text[k])) break;
      }
      if (k == f.length) return true;
    }
  }
  return false;
}

bool SubstringSet::containedAtLabelStartIn(const char16_t* text, uint64_t count, uint64_t hostLength,
                                           text::ConversionTable table) const {
  if (!text || count == 0) return false;
  auto map = [table](char16_t u) { return table ? table[u] : u; };
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0 && map(text[i - 1]) != u'.') continue;
    const char16_t c = map(text[i]);
    if (c >= 128) continue;
    for (const Fragment& f : byFirst_[c]) {
      if (f.length > count - i || (!f.hasSlash && i + f.length > hostLength)) continue;
      uint32_t k = 1;
      for (; k < f.length; ++k) {
        if (map(text[i + k]) != static_cast<unsigned char>(f.text[k])) break;
      }
      if (k == f.length) return true;
    }
  }
  return false;
}

}  // namespace orvix::web
