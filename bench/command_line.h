// What the benchmark tools share on their command lines: --help (or -h)
// prints the tool's usage on standard output and ends with status 0; an
// option a tool does not know is refused with the usage on standard error
// and status 2, never taken for a folder name.
#pragma once

#include <cstdio>
#include <cstring>

namespace orvix::bench {

inline bool isHelpOption(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// An argument that reads as an option ("-x", "--name"); "-" alone is not one.
inline bool isOption(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

// Prints the usage and answers the exit status when the command line asks
// for help (0) or holds an option outside `known` (2); -1 otherwise, and the
// tool goes on. `known` lists the tool's options, ending with nullptr;
// `takesValue` says which of them take the next argument as their value.
inline int helpOrUnknownOption(int argc, char** argv, const char* usage, const char* const* known = nullptr,
                               const char* const* takesValue = nullptr) {
  const auto listed = [](const char* const* list, const char* argument) {
    for (; list && *list; ++list)
      if (std::strcmp(*list, argument) == 0) return true;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    if (isHelpOption(argv[i])) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (listed(takesValue, argv[i])) {
      ++i;
      continue;
    }
    if (isOption(argv[i]) && !listed(known, argv[i])) {
      std::fprintf(stderr, "unknown option %s\n%s", argv[i], usage);
      return 2;
    }
  }
  return -1;
}

}  // namespace orvix::bench
