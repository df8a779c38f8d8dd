#include "extraction/tool_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/log.h"
#include "platform/processor_patience.h"

namespace orvix::extraction {
namespace {

// Appends what fits below `limit`; answers whether anything was dropped.
bool appendBounded(QByteArray& to, const char* bytes, ssize_t n, uint64_t limit) {
  const uint64_t room = static_cast<uint64_t>(to.size()) < limit ? limit - static_cast<uint64_t>(to.size()) : 0;
  const uint64_t take = std::min<uint64_t>(room, static_cast<uint64_t>(n));
  to.append(bytes, static_cast<qsizetype>(take));
  return take < static_cast<uint64_t>(n);
}

QString mebibytes(uint64_t bytes) { return QString::number(bytes >> 20); }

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

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  const rlim_t memory = static_cast<rlim_t>(options.memoryLimit);
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const rlimit limit{memory, memory};
    ::setrlimit(RLIMIT_AS, &limit);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so the group exists before any kill
  ::close(out[1]);
  ::close(err[1]);

  // The limit is the tool's processor time: past the limit in wall-clock
  // time, a tool that gains processor time (however slowly, beside busy
  // programs) goes on until it has had it; one that gains none is stopped.
  const double limit = options.timeoutMilliseconds / 1000.0;
  platform::ProcessorPatience patience(limit, 0, platform::monotonicSeconds());
  double nextLook = platform::monotonicSeconds() + limit;
  // Whether the tool may go on: asked whenever the time of the next look
  // has come.
  const auto mayGoOn = [&] {
    const double now = platform::monotonicSeconds();
    if (now < nextLook) return true;
    const double more = patience.next(platform::processWork(pid, true), now);
    nextLook = now + more;
    return more > 0;
  };
  const auto millisecondsToNextLook = [&] {
    return std::max(0, int((nextLook - platform::monotonicSeconds()) * 1000.0 + 0.999));
  };
  bool timedOut = false;
  char buffer[65536];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (!mayGoOn()) {
      timedOut = true;
      break;
    }
    const int ready = ::poll(fds, 2, millisecondsToNextLook());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;  // the time of the next look
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll ignores it from now on
        --open;
      } else if (i == 0) {
        if (appendBounded(result.output, buffer, n, options.maximumOutput)) result.outputCut = true;
      } else {
        appendBounded(result.errors, buffer, n, options.maximumErrors);
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  if (timedOut) ::kill(-pid, SIGKILL);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, timedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      // The output closed but the tool lingers: it goes on by the same rule.
      if (!mayGoOn()) {
        ::kill(-pid, SIGKILL);
        timedOut = true;
      } else {
        ::usleep(1000);
      }
    }
  }
  if (timedOut) {
    result.status = ToolStatus::TimedOut;
    result.output.clear();
    return result;
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status) == 127 ? ToolStatus::Failed : ToolStatus::Finished;
    result.exitCode = WEXITSTATUS(status);
  } else {
    result.status = ToolStatus::Failed;
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  return result;
}

QString toolFailureReason(const QString& program, const ToolResult& r, const ToolOptions& options) {
  const QString name = QFileInfo(program).fileName();
  switch (r.status) {
    case ToolStatus::NotInstalled:
      return QStringLiteral("%1 is not installed").arg(name);
    case ToolStatus::TimedOut:
      return QStringLiteral("%1 stopped after %2 s").arg(name, QString::number(options.timeoutMilliseconds / 1000.0));
    case ToolStatus::Finished:
      if (r.exitCode == 0) return {};
      break;
    case ToolStatus::Failed:
      break;
  }
  QString reason;
  if (r.signal != 0) {
    reason = QStringLiteral("%1: killed by signal %2 (%3)").arg(name).arg(r.signal).arg(QString::fromLocal8Bit(strsignal(r.signal)));
  } else if (r.status == ToolStatus::Failed && r.exitCode == 127) {
    reason = QStringLiteral("%1 could not be started").arg(name);
  } else {
    reason = QStringLiteral("%1: exit status %2").arg(name).arg(r.exitCode);
  }
  // The tool's own first line of complaint, when it gave one.
  const QByteArray first = r.errors.trimmed().split('\n').value(0).trimmed();
  if (!first.isEmpty()) reason += QStringLiteral(": ") + QString::fromUtf8(first.left(200));
  // Out of address space a tool says so, aborts or crashes: say what it had.
  if (r.signal != 0 || first.toLower().contains("memory") || first.toLower().contains("alloc"))
    reason += QStringLiteral(" (its limit: %1 MiB of memory)").arg(mebibytes(options.memoryLimit));
  return reason;
}

}  // namespace orvix::extraction
