#include "text/wildcard_match.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace orvix::text {
namespace {

struct Identity {
  char16_t operator()(char16_t c) const { return c; }
};
struct Mapped {
  ConversionTable table;
  char16_t operator()(char16_t c) const { return table[c]; }
};

// "?" and "*" only: every element but "*" consumes exactly one unit, so the
// classic single-backtrack walk (resume after the last "*", one unit further
// into the subject) finds a match whenever the recursive definition does.
template <typename Map>
bool matchPlain(const char16_t* s, const char16_t* se, const char16_t* p, const char16_t* pe, Map map) {
  const char16_t* starP = nullptr;
  const char16_t* starS = nullptr;
  while (s < se) {
    if (p < pe && *p == u'*') {
      while (p < pe && *p == u'*') ++p;
      if (p == pe) return true;
      starP = p;
      starS = s;
      continue;
    }
    if (p < pe && (*p == u'?' || map(*s) == *p)) {
      ++p;
      ++s;
      continue;
    }
    if (!starP) return false;
    p = starP;
    s = ++starS;
  }
  while (p < pe && *p == u'*') ++p;
  return p == pe;
}

// The element at pattern position i (not "*") against the mapped unit u:
// the position after the element when it matches, else -1.
int64_t matchElement(const char16_t* pattern, int64_t i, int64_t m, char16_t u) {
  const char16_t c = pattern[i];
  if (c == u'?') return i + 1;
  if (c != u'[') return c == u ? i + 1 : -1;
  if (i + 1 == m) return -1;  // "[" as the last unit matches nothing
  int64_t q = i + 1;
  bool negated = false;
  if (pattern[q] == u'^') {
    negated = true;
    ++q;
    if (q == m) return m;  // "[^" at the end matches any one unit
  }
  bool matched = false;
  while (q < m) {
    const char16_t x = pattern[q];
    if (x == u']') {
      ++q;
      break;
    }
    if (x == u'-') {
      if (q + 1 >= m) {  // a "-" at the very end matches nothing
        ++q;
        continue;
      }
      const char16_t low = pattern[q - 1];
      const char16_t high = pattern[q + 1];
      matched = low <= u && u <= high;
      q += 2;
    } else if (x == u'|') {
      ++q;
    } else {
      matched = x == u;
      ++q;
    }
    if (matched) {
      // Skip the rest of the class through its "]" (or to the end).
      while (q < m && pattern[q] != u']') ++q;
      if (q < m) ++q;
      break;
    }
  }
  return matched != negated ? q : -1;
}

// Pattern positions as the states of a nondeterministic automaton: a "*"
// state keeps itself on every unit and passes on without one, every other
// element moves to the position after it when the unit matches. The walk
// keeps the set of live states, which is exactly what the recursive
// definition explores, in O(n x m).
template <typename Map>
bool matchUnix(const char16_t* s, const char16_t* se, const char16_t* pattern, const char16_t* pe, Map map) {
  const int64_t m = pe - pattern;
  constexpr int64_t StackStates = 256;
  uint8_t stackBuffer[2 * (StackStates + 1)];
  std::unique_ptr<uint8_t[]> heapBuffer;
  uint8_t* buffer = stackBuffer;
  if (m > StackStates) {
    heapBuffer.reset(new (std::nothrow) uint8_t[2 * (m + 1)]);
    if (!heapBuffer) return false;
    buffer = heapBuffer.get();
  }
  uint8_t* current = buffer;
  uint8_t* next = buffer + m + 1;
  auto closeOverStars = [&](uint8_t* states) {
    for (int64_t i = 0; i < m; ++i) {
      if (states[i] && pattern[i] == u'*') states[i + 1] = 1;
    }
  };
  std::fill(current, current + m + 1, 0);
  current[0] = 1;
  closeOverStars(current);
  for (; s < se; ++s) {
    const char16_t u = map(*s);
    std::fill(next, next + m + 1, 0);
    bool any = false;
    for (int64_t i = 0; i < m; ++i) {
      if (!current[i]) continue;
      if (pattern[i] == u'*') {
        next[i] = 1;
        any = true;
        continue;
      }
      const int64_t j = matchElement(pattern, i, m, u);
      if (j >= 0) {
        next[j] = 1;
        any = true;
      }
    }
    if (!any) return false;
    closeOverStars(next);
    std::swap(current, next);
  }
  return current[m];
}

template <typename Map>
double similarity(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength, Map map) {
  // X is the longer string (the second one when both are as long).
  const char16_t* x = b;
  uint64_t n = bLength;
  const char16_t* y = a;
  uint64_t m = aLength;
  if (aLength > bLength) {
    std::swap(x, y);
    std::swap(n, m);
  }
  if (n == 0) return 0.0;

  uint64_t positional = 0;
  for (uint64_t i = 0; i < m; ++i) {
    if (map(x[i]) == map(y[i])) ++positional;
  }

  constexpr uint64_t StackUnits = 4096;
  bool stackAvailable[StackUnits];
  std::unique_ptr<bool[]> heapAvailable;
  bool* available = stackAvailable;
  if (n > StackUnits) {
    heapAvailable.reset(new (std::nothrow) bool[n]);
    if (!heapAvailable) return 0.0;
    available = heapAvailable.get();
  }
  std::fill(available, available + n, true);

  int64_t offset = 0;
  uint64_t matched = 0;
  uint64_t shifts = 0;
  for (uint64_t k = 0; k < m; ++k) {
    const char16_t wanted = map(y[k]);
    const int64_t expected = static_cast<int64_t>(k) - offset;
    int64_t taken = -1;
    if (expected >= 0 && static_cast<uint64_t>(expected) < n && available[expected] &&
        map(x[expected]) == wanted) {
      taken = expected;
    } else {
      for (uint64_t j = 0; j < n; ++j) {
        if (available[j] && map(x[j]) == wanted) {
          taken = static_cast<int64_t>(j);
          break;
        }
      }
    }
    if (taken < 0) continue;
    available[taken] = false;
    ++matched;
    if (k > 0 && offset + taken != static_cast<int64_t>(k)) ++shifts;
    offset = static_cast<int64_t>(k) - taken;
  }
  const double length = static_cast<double>(n);
  const double byPosition = static_cast<double>(positional) / length;
  const double byAlignment = static_cast<double>(matched) * (1.0 - static_cast<double>(shifts) / length) / length;
  return std::max(byPosition, byAlignment);
}

}  // namespace

bool stringMatchesWildcard(const char16_t* subject, const char16_t* subjectEnd, const char16_t* pattern,
                           const char16_t* patternEnd) {
  return matchPlain(subject, subjectEnd, pattern, patternEnd, Identity{});
}

bool stringMatchesWildcardUsingUnicharTable(const char16_t* subject, const char16_t* subjectEnd,
                                            const char16_t* pattern, const char16_t* patternEnd,
                                            ConversionTable table) {
  if (!table) return stringMatchesWildcard(subject, subjectEnd, pattern, patternEnd);
  return matchPlain(subject, subjectEnd, pattern, patternEnd, Mapped{table});
}

bool stringMatchesUnixWildcard(const char16_t* subject, const char16_t* subjectEnd, const char16_t* pattern,
                               const char16_t* patternEnd) {
  return matchUnix(subject, subjectEnd, pattern, patternEnd, Identity{});
}

bool stringMatchesUnixWildcardUsingUnicharTable(const char16_t* subject, const char16_t* subjectEnd,
                                                const char16_t* pattern, const char16_t* patternEnd,
                                                ConversionTable table) {
  if (!table) return stringMatchesUnixWildcard(subject, subjectEnd, pattern, patternEnd);
  return matchUnix(subject, subjectEnd, pattern, patternEnd, Mapped{table});
}

double stringMatchesUnixWildcardFuzzy(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength) {
  return similarity(a, aLength, b, bLength, Identity{});
}

double stringMatchesUnixWildcardFuzzyUsingUnicharTable(const char16_t* a, uint64_t aLength, const char16_t* b,
                                                       uint64_t bLength, ConversionTable table) {
  if (!table) return stringMatchesUnixWildcardFuzzy(a, aLength, b, bLength);
  return similarity(a, aLength, b, bLength, Mapped{table});
}

}  // namespace orvix::text
