// Two assertion macros shared by every library.
//
// ORVIX_ASSERT(cond) guards against programming errors that leave no sane way
// to go on (a buffer already in use taken again, a refused constructor). It
// stays on in every build: it prints the source file, the line and the text of
// the failed condition and aborts. File contents and user input never reach
// it; bad input is reported as an Error instead.
//
// ORVIX_DEBUG_ASSERT(cond) marks recoverable inconsistencies: it prints
//   "<file>:<line>: Failed debug assertion `<cond>'"
// on standard error and continues.
//
// Both macros evaluate their condition exactly once.
#pragma once

namespace orvix::detail {
[[noreturn]] void assertionFailed(const char* file, unsigned line, const char* condition);
void debugAssertionFailed(const char* file, unsigned line, const char* condition);
}  // namespace orvix::detail

#define ORVIX_ASSERT(cond)                                                   \
  do {                                                                       \
    if (!(cond)) ::orvix::detail::assertionFailed(__FILE__, __LINE__, #cond); \
  } while (0)

#define ORVIX_DEBUG_ASSERT(cond)                                                   \
  do {                                                                             \
    if (!(cond)) ::orvix::detail::debugAssertionFailed(__FILE__, __LINE__, #cond); \
  } while (0)
