// The search from the command line ("--search <query>"): the index of the
// data folder loaded read-only and the query run through the application's
// own search path (normalised, parsed, evaluated over every field, ranked).
#pragma once

#include <QString>
#include <cstdio>

namespace orvix::app {

// Prints "N results for "query"" and one "  title <url>" line per record
// (best first, at most `limit`). Exit status 0; 1 when the index cannot be
// loaded or the query holds nothing to search (a line on `err`).
struct SearchCommandOptions {
  int limit = 20;
  // The loaded index is left to the process's end instead of being freed
  // neuron by neuron (a fifth of a one-query run); for a program that
  // exits right after.
  bool leaveIndexToExit = false;
};
int runSearchCommand(const QString& dataFolder, const QString& query, FILE* out, FILE* err,
                     const SearchCommandOptions& options = {});

}  // namespace orvix::app
