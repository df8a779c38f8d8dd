#include "platform/processor_patience.h"

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <chrono>

namespace orvix::platform {
namespace {

// The fields of /proc/<pid>/stat after the command name: [0] state,
// [1] parent, [11] utime, [12] stime, [13] cutime, [14] cstime (ticks).
QList<QByteArray> statFields(const QByteArray& path) {
  QFile f(QString::fromLatin1(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = f.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return {};
  return line.mid(close + 2).split(' ');
}

bool busyState(const QByteArray& state) { return state == "R" || state == "D"; }

}  // namespace

ProcessWork processWork(pid_t process, bool withChildren) {
  ProcessWork work;
  if (process <= 0) return work;
  const QByteArray base = "/proc/" + QByteArray::number(process);
  const QList<QByteArray> own = statFields(base + "/stat");
  if (own.size() < 15 || own[0] == "Z" || own[0] == "X") return work;
  work.alive = true;
  static const double tick = double(::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100);
  work.processorSeconds =
      double(own[11].toLongLong() + own[12].toLongLong() + own[13].toLongLong() + own[14].toLongLong()) / tick;
  if (!withChildren) return work;
  // Every thread's state: worker threads may run while the main one waits
  // for them.
  const QStringList tasks = QDir(QString::fromLatin1(base + "/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& task : tasks) {
    const QList<QByteArray> t = statFields(base + "/task/" + task.toLatin1() + "/stat");
    if (!t.isEmpty() && busyState(t[0])) work.atWork = true;
  }
  // The children running now (their time joins the parent's once reaped).
  const QByteArray parent = QByteArray::number(process);
  const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& p : processes) {
    if (p.isEmpty() || !p.at(0).isDigit()) continue;
    const QList<QByteArray> c = statFields("/proc/" + p.toLatin1() + "/stat");
    if (c.size() < 13 || c[1] != parent) continue;
    work.processorSeconds += double(c[11].toLongLong() + c[12].toLongLong()) / tick;
    if (busyState(c[0])) work.atWork = true;
  }
  return work;
}

double ProcessorPatience::next(const ProcessWork& work, double now) {
  const bool progressed = work.processorSeconds > seen_;
  if (progressed) lastProgress_ = now;
  seen_ = std::max(seen_, work.processorSeconds);
  spent_ = std::max(spent_, work.processorSeconds - before_);
  if (!work.alive) return 0;
  if (spent_ >= limit_) {
    usedItsLimit_ = true;
    return 0;
  }
  // A process that gains processor time, however slowly on a busy machine,
  // is waited for until it has had its limit. Only one that has had no
  // processor time for the longest wait is given up on at work.
  if (!(progressed || work.atWork) || now - lastProgress_ >= limit_ * StarvedWaitFactor) return 0;
  return std::clamp(limit_ - spent_, 0.1, 1.0);
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace orvix::platform
