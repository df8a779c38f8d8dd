// Runs a command-line text extractor on one file and collects its output.
//
// The tool gets an argument vector (no shell), standard input from
// /dev/null, standard error discarded, its own process group, a memory limit
// (RLIMIT_AS) and a time-out after which the whole group is killed. File
// paths are passed absolute, so a name that begins with "-" is never taken
// for an option; tools that know "--" get it before the path as well.
//
//   ToolResult r = runTool("antiword", {"-w", "0"}, "/home/u/a.doc", {.passDoubleDash = true});
//   if (r.status == ToolStatus::Finished && r.exitCode == 0) use(r.output);
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace orvix::extraction {

enum class ToolStatus { Finished, NotInstalled, TimedOut, Failed };

struct ToolResult {
  ToolStatus status = ToolStatus::Failed;
  int exitCode = -1;
  QByteArray output;  // standard output, cut at ToolOptions::maximumOutput
};

struct ToolOptions {
  bool passDoubleDash = false;
  int timeoutMilliseconds = 10000;        // below the helper's 15 s request time-out
  uint64_t memoryLimit = 512ULL << 20;    // address space of the tool
  uint64_t maximumOutput = 64ULL << 20;
};

// `program` is a name looked up in PATH or an absolute path; `arguments`
// come before the file path.
ToolResult runTool(const QString& program, const QStringList& arguments, const QString& path,
                   const ToolOptions& options = {});

}  // namespace orvix::extraction
