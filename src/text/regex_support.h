// ICU regular expressions for the text readers: each pattern is compiled
// once per process and then only read; every match runs with a time and a
// stack limit, so that hostile document text cannot stall a reader.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/types.h"

namespace orvix::text {

class SharedRegex {
 public:
  // flags: ICU's URegexpFlag bits (0, or UREGEX_CASE_INSENSITIVE).
  SharedRegex(const char16_t* pattern, uint32_t flags);
  ~SharedRegex();
  SharedRegex(const SharedRegex&) = delete;
  SharedRegex& operator=(const SharedRegex&) = delete;

  // The groups 0..groupCount of the first match in text (whole-text match
  // when anchored by the pattern), each RangeNotFound when it did not take
  // part; empty when there is no match or the time limit ran out.
  std::vector<Range> firstMatch(const QString& text) const;
  // Ranges of every match (group 0).
  std::vector<Range> allMatches(const QString& text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

// The text of a group, or a null string when it did not take part.
inline QString groupText(const QString& text, const std::vector<Range>& groups, size_t i) {
  if (i >= groups.size() || !groups[i].found()) return QString();
  return text.mid(static_cast<qsizetype>(groups[i].location), static_cast<qsizetype>(groups[i].length));
}

}  // namespace orvix::text
