#include "formats/link_predicates.h"

#include "text/substring_search.h"

namespace orvix::formats {

bool containsSubstring(const QString& string, const QString& needle) {
  return text::containsSubstring(string, needle, true);
}

}  // namespace orvix::formats
