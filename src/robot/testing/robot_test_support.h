// Helpers of the robot's tests: a robot in a fresh base folder, standard
// error captured, record builders.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "robot/bot_vesmor.h"
#include "robot/page_records.h"
#include "storage/keyed_data.h"
#include "storage/vesmor_settings.h"

namespace orvix::robot::testing {

// Captures what is written to standard output (1) or standard error (2)
// while it lives.
class DescriptorCapture {
 public:
  explicit DescriptorCapture(int fd) : fd_(fd) {
    fflush(stream());
    file_ = tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~DescriptorCapture() { restore(); }
  QString text() {
    restore();
    rewind(file_);
    QByteArray all;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, qsizetype(n));
    return QString::fromUtf8(all);
  }

 private:
  FILE* stream() const { return fd_ == 1 ? stdout : stderr; }
  void restore() {
    if (saved_ < 0) return;
    fflush(stream());
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  FILE* file_ = nullptr;
  int saved_ = -1;
};

struct StderrCapture : DescriptorCapture {
  StderrCapture() : DescriptorCapture(2) {}
};
struct StdoutCapture : DescriptorCapture {
  StdoutCapture() : DescriptorCapture(1) {}
};

// A robot whose base folder is a fresh temporary folder.
struct RobotFixture {
  QTemporaryDir dir;
  std::unique_ptr<BotVesmor> bot;
  explicit RobotFixture(std::unique_ptr<ExtractionService> service = nullptr,
                        std::unique_ptr<ExtractionHelper> helper = nullptr) {
    storage::setVesmorDirectory(dir.path() + QStringLiteral("/base"), dir.path());
    bot = std::make_unique<BotVesmor>(dir.path(), std::move(service), std::move(helper));
    // Never the real user's browser files.
    bot->databases().setBrowserLocations(BrowserLocations::underFolder(dir.path() + QStringLiteral("/home")));
  }
  QString path(const QString& name) const { return dir.path() + u'/' + name; }
};

inline double nowSince2001() { return storage::timeIntervalSinceReferenceDate(QDateTime::currentDateTimeUtc()); }

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size();
}

// The extraction helpers started by `robot` (its children).
inline QList<qint64> helpersOf(qint64 robot) {
  QList<qint64> out;
  QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(robot), QDir::Dirs | QDir::NoDotAndDotDot);
  while (tasks.hasNext()) {
    QFile children(tasks.next() + QStringLiteral("/children"));
    if (!children.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& pid : children.readAll().split(' ')) {
      if (pid.trimmed().isEmpty()) continue;
      QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
      if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "orvixbotd64") out.append(pid.toLongLong());
    }
  }
  return out;
}

// Busy loops that keep every processor at work while they live (a compile
// or a browser on the user's machine): `perProcessor` loops per processor,
// each a shell spinning at normal priority, ended by their ids.
class BusyMachine {
 public:
  explicit BusyMachine(int perProcessor = 3) {
    const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < processors * perProcessor; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyMachine() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  size_t processes() const { return pids_.size(); }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace orvix::robot::testing
