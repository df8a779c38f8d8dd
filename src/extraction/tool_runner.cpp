#include "extraction/tool_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/log.h"
#include "platform/processor_patience.h"
#include "platform/spawn.h"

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

// Reads what poll found ready on a tool's output (fds[0]) and error (fds[1])
// pipes into `result`, each within its bound; a pipe at its end is closed,
// taken out of the poll set and counted off `open`.
void drainReadyPipes(pollfd (&fds)[2], int& open, ToolResult& result, const ToolOptions& options) {
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    ssize_t n;
    do n = ::read(fds[i].fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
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

// The Landlock version of this kernel; 0 without Landlock (not built in, or
// not enabled at boot).
int landlockVersion() {
  static const int version = [] {
    const long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return v < 0 ? 0 : int(v);
  }();
  return version;
}

// A Landlock rule set that handles every file access of this kernel's
// version and allows only reading, listing and running `paths` (a file:
// reading and running it), and reading and writing /dev/null. -1 when the
// kernel has no Landlock or the rule set cannot be made. Paths that do not
// exist are left out.
int confinementRuleSet(const QStringList& paths) {
  const int version = landlockVersion();
  if (version < 1) return -1;
  uint64_t handled = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                     LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                     LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                     LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                     LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
  if (version >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (version >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = handled;
  const int ruleSet = int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleSet < 0) return -1;
  const auto allow = [&](const QByteArray& path, uint64_t fileAccess, uint64_t folderAccess) {
    const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return true;  // nothing there to allow
    struct stat st {};
    landlock_path_beneath_attr rule{};
    rule.parent_fd = fd;
    rule.allowed_access = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? folderAccess : fileAccess;
    const bool added = ::syscall(SYS_landlock_add_rule, ruleSet, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    ::close(fd);
    return added;
  };
  const uint64_t readFile = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_EXECUTE;
  bool ok = allow("/dev/null", LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE, 0);
  for (const QString& path : paths) ok = ok && allow(QFile::encodeName(path), readFile, readFile | LANDLOCK_ACCESS_FS_READ_DIR);
  if (!ok) {
    ::close(ruleSet);
    return -1;
  }
  return ruleSet;
}

// The program's full path (a bare name looked up on PATH), or empty when
// there is no such executable.
QString resolvedExecutable(const QString& program) {
  const QString executable = program.startsWith(u'/') ? program : QStandardPaths::findExecutable(program);
  return executable.isEmpty() || !QFileInfo(executable).isExecutable() ? QString() : executable;
}

// The tools this process runs (their process ids, which are also their
// process groups' ids), for endRunningTools(): slots of zero are free. A
// tool that finds no free slot runs unlisted.
std::atomic<pid_t> gRunningTools[64];

void listRunningTool(pid_t pid) {
  for (std::atomic<pid_t>& slot : gRunningTools) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) return;
  }
}

// After the tool was waited for.
void unlistRunningTool(pid_t pid) {
  for (std::atomic<pid_t>& slot : gRunningTools) {
    pid_t listed = pid;
    if (slot.compare_exchange_strong(listed, 0)) return;
  }
}

}  // namespace

void endRunningTools() {
  for (std::atomic<pid_t>& slot : gRunningTools) {
    const pid_t pid = slot.load();
    if (pid <= 0) continue;
    ::kill(-pid, SIGKILL);
    // Another thread may have waited for it already (ECHILD).
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool toolConfinementAvailable() { return landlockVersion() >= 1; }

ToolResult runTool(const QString& program, const QStringList& arguments, const QString& path,
                   const ToolOptions& options) {
  ToolResult result;
  const QString executable = resolvedExecutable(program);
  if (executable.isEmpty()) {
    result.status = ToolStatus::NotInstalled;
    return result;
  }
  // Everything the child needs is prepared before it starts: it runs in
  // this process's memory and only makes async-signal-safe calls.
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(executable));
  for (const QString& a : arguments) storage.push_back(a.toUtf8());
  if (options.passDoubleDash) storage.push_back("--");
  storage.push_back(QFile::encodeName(QFileInfo(path).absoluteFilePath()));
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  // A confined tool's rule set is made here and applied by the child.
  int ruleSet = -1;
  if (!options.readablePaths.isEmpty()) {
    ruleSet = confinementRuleSet(options.readablePaths);
    if (ruleSet < 0) {
      result.status = ToolStatus::NotConfined;
      return result;
    }
  }
  const auto closeRuleSet = [&] {
    if (ruleSet >= 0) ::close(ruleSet);
  };
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    closeRuleSet();
    return result;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    closeRuleSet();
    return result;
  }
  const rlim_t memory = static_cast<rlim_t>(options.memoryLimit);
  const pid_t pid = platform::spawnProcess([&] {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const rlimit limit{memory, memory};
    ::setrlimit(RLIMIT_AS, &limit);
    // A tool that was to be confined and cannot be is not run (exit 126).
    if (ruleSet >= 0 && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                         ::syscall(SYS_landlock_restrict_self, ruleSet, 0) != 0))
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  });
  closeRuleSet();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return result;
  }
  // The child made its process group before exec, and this thread waited
  // for that: the group is there before any kill.
  listRunningTool(pid);
  ::close(out[1]);
  ::close(err[1]);

  // The limit is the tool's processor time: past the limit in wall-clock
  // time, a tool that gains processor time (however slowly, beside busy
  // programs) goes on until it has had it; one that gains none is stopped.
  const double limit = options.timeoutMilliseconds / 1000.0;
  platform::ProcessorPatience patience(limit, 0, platform::monotonicSeconds());
  double nextLook = platform::monotonicSeconds() + limit;
  // Set once the tool has exited: what it wrote is read and its exit
  // status is its result. (Patience gives up on a process that is gone;
  // a tool that exits just as its time is looked at has not timed out.)
  bool exited = false;
  const auto hasExited = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  // Whether the tool may go on: asked whenever the time of the next look
  // has come.
  const auto mayGoOn = [&] {
    const double now = platform::monotonicSeconds();
    if (exited || now < nextLook) return true;
    const double more = patience.next(platform::processWork(pid, true), now);
    nextLook = now + more;
    if (more > 0) return true;
    exited = hasExited();
    return exited;
  };
  const auto millisecondsToNextLook = [&] {
    return std::max(0, int((nextLook - platform::monotonicSeconds()) * 1000.0 + 0.999));
  };
  bool timedOut = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (!mayGoOn()) {
      timedOut = true;
      break;
    }
    // Once the tool has exited, all it wrote is in the pipes: they are read
    // to their end, or (held open by a program it left behind) as far as
    // they hold anything.
    const int ready = ::poll(fds, 2, exited ? 0 : millisecondsToNextLook());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0 && exited) break;
    if (ready == 0) continue;  // the time of the next look
    drainReadyPipes(fds, open, result, options);
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  if (timedOut || open > 0) ::kill(-pid, SIGKILL);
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
  unlistRunningTool(pid);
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

ToolServer::ToolServer(QString program, QStringList arguments, ToolOptions options)
    : program_(std::move(program)), arguments_(std::move(arguments)), options_(std::move(options)) {}

ToolServer::~ToolServer() {
  const std::lock_guard<std::mutex> lock(mutex_);
  stop();
}

void ToolServer::stop(int* status) {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int ended = 0;
    while (::waitpid(pid_, &ended, 0) < 0 && errno == EINTR) {
    }
    if (status) *status = ended;
    unlistRunningTool(pid_);
  }
  pid_ = -1;
}

bool ToolServer::start(ToolResult& result) {
  const QString executable = resolvedExecutable(program_);
  if (executable.isEmpty()) {
    result.status = ToolStatus::NotInstalled;
    return false;
  }
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(executable));
  for (const QString& a : arguments_) storage.push_back(a.toUtf8());
  storage.push_back("3");
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int ruleSet = -1;
  if (!options_.readablePaths.isEmpty()) {
    ruleSet = confinementRuleSet(options_.readablePaths);
    if (ruleSet < 0) {
      result.status = ToolStatus::NotConfined;
      return false;
    }
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    if (ruleSet >= 0) ::close(ruleSet);
    return false;
  }
  const rlim_t memory = static_cast<rlim_t>(options_.memoryLimit);
  const pid_t pid = platform::spawnProcess([&] {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    // Descriptor 3 without close-on-exec (dup2 onto itself keeps the flag).
    if (pair[1] == 3) ::fcntl(3, F_SETFD, 0);
    else ::dup2(pair[1], 3);
    const rlimit limit{memory, memory};
    ::setrlimit(RLIMIT_AS, &limit);
    if (ruleSet >= 0 && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                         ::syscall(SYS_landlock_restrict_self, ruleSet, 0) != 0))
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  });
  if (ruleSet >= 0) ::close(ruleSet);
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    return false;
  }
  listRunningTool(pid);
  pid_ = pid;
  socket_ = pair[0];
  return true;
}

// Hands the server `input` with a pipe for its output and one for its
// complaints; answers whether it took them, and the pipes' reading ends.
bool ToolServer::send(const QByteArray& input, int& output, int& errors) {
  const int in = ::memfd_create("tool-input", MFD_CLOEXEC);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int fd : {in, out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
  };
  if (in < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    closeAll();
    return false;
  }
  for (qsizetype done = 0; done < input.size();) {
    const ssize_t n = ::write(in, input.constData() + done, size_t(input.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closeAll();
      return false;
    }
    done += n;
  }
  ::lseek(in, 0, SEEK_SET);
  // One byte with the three descriptors.
  char byte = 'x';
  iovec vector{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(3 * sizeof(int));
  const int passed[3] = {in, out[1], err[1]};
  std::memcpy(CMSG_DATA(header), passed, sizeof passed);
  ssize_t sent;
  do sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  // Only the server holds the writing ends now: they close when it is done.
  ::close(in);
  ::close(out[1]);
  ::close(err[1]);
  if (sent != 1) {
    ::close(out[0]);
    ::close(err[0]);
    return false;
  }
  output = out[0];
  errors = err[0];
  return true;
}

ToolResult ToolServer::serve(const QByteArray& input, bool endAfter) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ToolResult result;
  int out = -1, err = -1;
  // A server that ended since the last file (its socket closed) is started
  // again, once.
  for (int attempt = 0;; ++attempt) {
    if (pid_ < 0 && !start(result)) return result;
    if (send(input, out, err)) break;
    int status = 0;
    stop(&status);
    if (attempt == 1) {
      // A server that took no file ended at once: its exit status says
      // why (127: it could not be run; 126: it could not be confined).
      if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
      return result;
    }
  }
  // Read both pipes until the server closes them, by runTool's rule of
  // processor time (the server's, from now on: at the start its own, for a
  // look through every process at every file would cost more than the
  // file; it starts no programs).
  const double limit = options_.timeoutMilliseconds / 1000.0;
  const double now = platform::monotonicSeconds();
  platform::ProcessorPatience patience(limit, platform::processWork(pid_, false).processorSeconds, now);
  double nextLook = now + limit;
  bool timedOut = false;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const double t = platform::monotonicSeconds();
    if (t >= nextLook) {
      const double more = patience.next(platform::processWork(pid_, true), t);
      if (more <= 0) {
        timedOut = true;
        break;
      }
      nextLook = t + more;
    }
    const int ready = ::poll(fds, 2, std::max(0, int((nextLook - t) * 1000.0 + 0.999)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready > 0) drainReadyPipes(fds, open, result, options_);
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  if (timedOut) {
    stop();
    result.status = ToolStatus::TimedOut;
    result.output.clear();
    return result;
  }
  // A server that ended while it read (a crash, its memory limit) gave no
  // clean result. Its socket closes before the pipes (descriptor 3 comes
  // first as it ends), so a hang-up there, seen now, tells that it is
  // ending even before it can be waited for.
  // The kernel need not release an ending process's descriptors in their
  // order, so the pipes can close a moment before the socket: where the
  // file gave no output at all (as when the server ended on it), the
  // hang-up is awaited a little longer.
  pollfd hangUp{socket_, POLLRDHUP, 0};
  int polled;
  do polled = ::poll(&hangUp, 1, result.output.isEmpty() ? 250 : 0);
  while (polled < 0 && errno == EINTR);
  const bool ending = polled > 0 && (hangUp.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
  int status = 0;
  pid_t ended = ::waitpid(pid_, &status, WNOHANG);
  for (int i = 0; ending && ended == 0 && i < 1000; ++i) {
    ::usleep(1000);
    ended = ::waitpid(pid_, &status, WNOHANG);
  }
  if (ending || ended == pid_) {
    if (ended == pid_) {
      unlistRunningTool(pid_);
      pid_ = -1;
    } else {
      status = 0;
    }  // still there after a second: killed below
    stop();
    result.status = ToolStatus::Failed;
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    else if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.output.clear();
    return result;
  }
  // Under the lock still: no other file reaches a server this one left
  // settings in.
  if (endAfter) stop();
  result.status = ToolStatus::Finished;
  result.exitCode = 0;
  return result;
}

QString toolFailureReason(const QString& program, const ToolResult& r, const ToolOptions& options) {
  const QString name = QFileInfo(program).fileName();
  switch (r.status) {
    case ToolStatus::NotInstalled:
      return QStringLiteral("%1 is not installed").arg(name);
    case ToolStatus::TimedOut:
      return QStringLiteral("%1 stopped after %2 s").arg(name, QString::number(options.timeoutMilliseconds / 1000.0));
    case ToolStatus::NotConfined:
      return QStringLiteral("%1 was not run: this system cannot confine it to its own files (no Landlock)").arg(name);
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
  } else if (r.exitCode == 126 && !options.readablePaths.isEmpty()) {
    reason = QStringLiteral("%1 could not be confined to its own files").arg(name);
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
