#include "extraction/tool_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/log.h"

namespace orvix::extraction {
namespace {

int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ToolResult runTool(const QString& program, const QStringList& arguments, const QString& path,
                   const ToolOptions& options) {
  ToolResult result;
  const QString executable =
      program.startsWith(u'/') ? program : QStandardPaths::findExecutable(program);
  if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
    result.status = ToolStatus::NotInstalled;
    return result;
  }
  // Everything the child needs is prepared before fork: after it, the child
  // only makes async-signal-safe calls.
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(executable));
  for (const QString& a : arguments) storage.push_back(a.toUtf8());
  if (options.passDoubleDash) storage.push_back("--");
  storage.push_back(QFile::encodeName(QFileInfo(path).absoluteFilePath()));
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return result;
  const rlim_t memory = static_cast<rlim_t>(options.memoryLimit);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::dup2(pipefd[1], STDOUT_FILENO);
    const rlimit limit{memory, memory};
    ::setrlimit(RLIMIT_AS, &limit);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so the group exists before any kill
  ::close(pipefd[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
  bool timedOut = false;
  char buffer[65536];
  for (;;) {
    pollfd p{pipefd[0], POLLIN, 0};
    const int wait = remainingMilliseconds(deadline);
    if (wait == 0) {
      timedOut = true;
      break;
    }
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    const ssize_t n = ::read(pipefd[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (static_cast<uint64_t>(result.output.size()) + static_cast<uint64_t>(n) <= options.maximumOutput) {
      result.output.append(buffer, n);
    }
  }
  ::close(pipefd[0]);
  if (timedOut) ::kill(-pid, SIGKILL);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, timedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      // The output closed but the tool lingers: give it until the deadline.
      if (remainingMilliseconds(deadline) == 0) {
        ::kill(-pid, SIGKILL);
        timedOut = true;
      } else {
        ::usleep(1000);
      }
    }
  }
  if (timedOut) {
    logWarning("Stopped %s after %d ms: %s", qPrintable(QFileInfo(executable).fileName()),
               options.timeoutMilliseconds, qPrintable(path));
    result.status = ToolStatus::TimedOut;
    result.output.clear();
    return result;
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status) == 127 ? ToolStatus::Failed : ToolStatus::Finished;
    result.exitCode = WEXITSTATUS(status);
  } else {
    result.status = ToolStatus::Failed;
  }
  return result;
}

}  // namespace orvix::extraction
