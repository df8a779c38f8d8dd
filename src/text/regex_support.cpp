/*
 * Runs precompiled ICU patterns over QString text. The constructor compiles the pattern once; each
 * search then makes its own matcher from it, so the const searches change nothing in the object.
 * Offsets count UTF-16 units in ICU and in QString alike, so ranges need no conversion.
 */
#include "text/regex_support.h"

#include <unicode/regex.h>

#include "platform/assertions.h"

namespace orvix::text {
namespace {

// Limits per match: about a second of ICU's time steps and 1 MiB of stack.
constexpr int32_t kTimeLimit = 1000;
constexpr int32_t kStackLimit = 1 << 20;

// The matcher keeps a reference to text, so the caller must hold the UnicodeString for as long as
// it uses the matcher.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  if (U_FAILURE(status)) return nullptr;
  m->setTimeLimit(kTimeLimit, status);
  m->setStackLimit(kStackLimit, status);
  return m;
}

}  // namespace

struct SharedRegex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

SharedRegex::SharedRegex(const char16_t* pattern, uint32_t flags) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  compiled_->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
  const bool compiled = U_SUCCESS(status) && compiled_->pattern;
  ORVIX_ASSERT(compiled);
}

// Defined here because unique_ptr needs the complete Compiled type to delete it.
SharedRegex::~SharedRegex() = default;

std::vector<Range> SharedRegex::firstMatch(const QString& text) const {
  // The matcher reads the string's own buffer; text outlives it.
  const icu::UnicodeString source(false, reinterpret_cast<const UChar*>(text.constData()),
                                  static_cast<int32_t>(text.size()));
  std::unique_ptr<icu::RegexMatcher> m = matcherFor(*compiled_->pattern, source);
  if (!m) return {};
  UErrorCode status = U_ZERO_ERROR;
  if (!m->find(status) || U_FAILURE(status)) return {};
  std::vector<Range> groups;
  // Group 0 is the whole match, hence the "<=". A group that took no part still gets an entry, so
  // that the index stays the group number: "(a)|(b)" on "b" gives found, not found, found.
  for (int32_t g = 0; g <= m->groupCount(); ++g) {
    const int32_t start = m->start(g, status);
    const int32_t end = m->end(g, status);
    if (U_FAILURE(status) || start < 0) groups.push_back(RangeNotFound);
    else groups.push_back({static_cast<uint64_t>(start), static_cast<uint64_t>(end - start)});
  }
  return groups;
}

std::vector<Range> SharedRegex::allMatches(const QString& text) const {
  const icu::UnicodeString source(false, reinterpret_cast<const UChar*>(text.constData()),
                                  static_cast<int32_t>(text.size()));
  std::unique_ptr<icu::RegexMatcher> m = matcherFor(*compiled_->pattern, source);
  std::vector<Range> matches;
  if (!m) return matches;
  UErrorCode status = U_ZERO_ERROR;
  // Reaching a limit ends the loop like a last match does, and the matches found so far are
  // returned.
  while (m->find(status) && U_SUCCESS(status)) {
    const int32_t start = m->start(status), end = m->end(status);
    matches.push_back({static_cast<uint64_t>(start), static_cast<uint64_t>(end - start)});
  }
  return matches;
}

}  // namespace orvix::text
