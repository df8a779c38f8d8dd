/*
 * Reports failed conditions on standard error with file and line; one function then flushes and
 * aborts, the other returns so the caller carries on.
 */
#include "platform/assertions.h"

#include <cstdio>
#include <cstdlib>

namespace orvix::detail {

void assertionFailed(const char* file, unsigned line, const char* condition) {
  std::fprintf(stderr, "%s:%u: Assertion failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

void debugAssertionFailed(const char* file, unsigned line, const char* condition) {
  std::fprintf(stderr, "%s:%u: Failed debug assertion `%s'\n", file, line, condition);
}

}  // namespace orvix::detail
