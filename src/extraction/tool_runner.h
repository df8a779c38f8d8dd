// Runs a command-line text extractor (or converter) on one file and collects
// its output.
//
// The tool gets an argument vector (no shell), standard input from
// /dev/null, its own process group, a memory limit (RLIMIT_AS) and a
// limit of processor time after which the whole group is killed (a tool
// starved by a busy machine goes on until it has had it; one that gains no
// processor time is stopped at the limit in wall-clock time). A tool that
// has exited is never stopped: what it wrote and its exit status are its
// result, and any program it left behind holding its output open is
// killed. Its standard output is kept up to a bound, and the start of its standard error (its own words
// when it fails). File paths are passed absolute, so a name that begins
// with "-" is never taken for an option; tools that know "--" get it before
// the path as well. Tools (and tool servers) are started without a copy of
// this process (platform::spawnProcess): a large process starts them as
// cheaply as a small one.
//
// A tool given `readablePaths` runs confined (Linux Landlock, applied in the
// new process before exec, inherited by every program it starts): it may read, list
// and run only those files and folders (and what lies below them), write
// nothing but the pipes it was given, and make or remove nothing. Where the
// kernel has no Landlock, such a tool is not started at all
// (ToolStatus::NotConfined).
//
//   ToolResult r = runTool("antiword", {"-w", "0"}, "/home/u/a.doc", {.passDoubleDash = true});
//   if (r.status == ToolStatus::Finished && r.exitCode == 0) use(r.output);
//   else note(toolFailureReason("antiword", r, options));
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <sys/types.h>

namespace orvix::extraction {

enum class ToolStatus { Finished, NotInstalled, TimedOut, Failed, NotConfined };

struct ToolResult {
  ToolStatus status = ToolStatus::Failed;
  int exitCode = -1;        // when it exited
  int signal = 0;           // when a signal ended it (Failed)
  QByteArray output;        // standard output, cut at ToolOptions::maximumOutput
  bool outputCut = false;   // more output came than was kept
  QByteArray errors;        // the first ToolOptions::maximumErrors bytes of standard error
};

struct ToolOptions {
  bool passDoubleDash = false;
  int timeoutMilliseconds = 10000;        // processor time; below the helper's 15 s request limit
  uint64_t memoryLimit = 512ULL << 20;    // address space of the tool
  uint64_t maximumOutput = 64ULL << 20;
  uint64_t maximumErrors = 4096;
  // When not empty: the only files and folders the tool may read (above).
  QStringList readablePaths;
};

// Whether this kernel confines tools (Landlock is there and enabled).
bool toolConfinementAvailable();

// `program` is a name looked up in PATH or an absolute path; `arguments`
// come before the file path.
ToolResult runTool(const QString& program, const QStringList& arguments, const QString& path,
                   const ToolOptions& options = {});

// Why a run did not give a clean result, for a log line: "catdoc is not
// installed", "catdoc stopped after 10 s", "catdoc: exit status 1: <its
// first error line>", "catdoc: killed by signal 11 (Segmentation fault)",
// with the memory limit named when the tool was killed by a signal or
// complains of memory.
// Empty for a clean run.
QString toolFailureReason(const QString& program, const ToolResult& result, const ToolOptions& options = {});

// Ends every tool this process runs at the moment (runTool's and every
// ToolServer's): kills each one's process group and waits for it, so that
// its processor time counts among this process's children's. Only
// async-signal-safe calls: a handler of a signal that is to end the
// process calls it first (the extraction helper does on SIGTERM and SIGINT).
void endRunningTools();

// A tool that serves many files, one after another, without a process for
// each (mandocd): started once, in its own process group, with the memory
// limit and confinement of `options`, it gets a connected socket as
// descriptor 3 (its last argument, "3") and, over it, each file as three
// descriptors (the input, a pipe for its output, one for its complaints),
// and closes them when done with the file. Each file has the processor-time
// limit of `options` and its output bound; a server past its limit, or
// gone, is stopped and a new one started for the next file. Files are
// served one at a time (a lock); the server ends with this object (its
// socket closes).
//
// A server may keep settings a file made for the files after it (mandocd
// keeps a page's line length, margin character and page offset, the
// margin character even as a pointer into the page it freed): a file that
// may change them is served with `endAfter`, and the server ends once it
// has read it, so that the next file gets a new one, as it would alone.
//
//   static ToolServer mandocd("/usr/sbin/mandocd", {"-T", "utf8"}, options);
//   ToolResult r = mandocd.serve(pageBytes, pageSetsTheTypesetter);
class ToolServer {
 public:
  ToolServer(QString program, QStringList arguments, ToolOptions options);
  ~ToolServer();
  ToolServer(const ToolServer&) = delete;
  ToolServer& operator=(const ToolServer&) = delete;

  // `Finished` with exit code 0 and the output when the server read the
  // input to its end; otherwise as runTool's results. With `endAfter` the
  // server is ended (and waited for) after this input whatever came of it.
  ToolResult serve(const QByteArray& input, bool endAfter = false);

 private:
  bool start(ToolResult& result);
  bool send(const QByteArray& input, int& output, int& errors);
  // Ends the server and waits for it; `status` gets what waitpid gave.
  void stop(int* status = nullptr);

  const QString program_;
  const QStringList arguments_;
  const ToolOptions options_;
  std::mutex mutex_;
  pid_t pid_ = -1;
  int socket_ = -1;
};

}  // namespace orvix::extraction
