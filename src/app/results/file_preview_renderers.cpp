#include "app/results/file_preview_renderers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <mutex>
#include <unistd.h>

#include "formats/epub/epub.h"
#include "platform/log.h"
#include "ui/imaging/previews.h"

namespace orvix::app {

namespace {

QImage fitted(const QImage& image, const QSize& size) {
  if (image.isNull() || !size.isValid() || size.isEmpty()) return image;
  if (image.width() <= size.width() && image.height() <= size.height()) return image;
  return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool isVideoFile(const QString& path) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
  return type.name().startsWith(u"video/") || type.allAncestors().contains(QStringLiteral("video/x-generic"));
}

// What the thumbnail tool has done so far: processor seconds of its
// threads, and whether one of them is running, waiting for the processor or
// waiting for the disk. Read from /proc; not alive once it has ended (its
// end is then about to be seen).
struct ToolWork {
  bool alive = false;
  double processorSeconds = 0;
  bool atWork = false;
};

QList<QByteArray> statFieldsAfterName(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = f.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return {};
  return line.mid(close + 2).split(' ');  // [0] state, [11] utime, [12] stime
}

ToolWork toolWork(qint64 pid) {
  ToolWork work;
  const QString base = QStringLiteral("/proc/%1").arg(pid);
  const QList<QByteArray> own = statFieldsAfterName(base + QStringLiteral("/stat"));
  if (own.size() < 13 || own[0] == "Z" || own[0] == "X") return work;
  work.alive = true;
  static const double tick = double(::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100);
  work.processorSeconds = double(own[11].toLongLong() + own[12].toLongLong()) / tick;
  const QStringList tasks = QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& task : tasks) {
    const QList<QByteArray> t = statFieldsAfterName(base + QStringLiteral("/task/") + task + QStringLiteral("/stat"));
    if (!t.isEmpty() && (t[0] == "R" || t[0] == "D")) work.atWork = true;
  }
  return work;
}

}  // namespace

QImage videoThumbnail(const QString& path, const QSize& size, int timeoutMs) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("ffmpegthumbnailer"));
  if (tool.isEmpty() || path.isEmpty()) return {};
  QTemporaryDir folder;
  if (!folder.isValid()) return {};
  const QString out = folder.filePath(QStringLiteral("frame.png"));
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  const int side = std::max(size.width(), size.height());
  // "-i" and "-o" keep a path that begins with "-" from being read as an
  // option.
  process.start(tool, {QStringLiteral("-i"), path, QStringLiteral("-o"), out, QStringLiteral("-s"),
                       QString::number(side > 0 ? side : 128), QStringLiteral("-c"), QStringLiteral("png")});
  if (!process.waitForStarted(timeoutMs * kVideoThumbnailStarvedWaitFactor)) return {};
  // The limit is the tool's own time. Past it, a tool that is at work
  // (running, or waiting for the processor or the disk, or that got
  // processor time within the last second) but has had less than the limit
  // of processor time is held back by a busy machine: it is waited for, at
  // most the starved-wait factor times the limit in all. A tool that does
  // nothing, or has had its processor time, is killed; one that has just
  // ended is not (its end is seen at the next wait).
  constexpr qint64 kIdleMs = 1000;
  QElapsedTimer clock;
  clock.start();
  const double limitSeconds = timeoutMs / 1000.0;
  double seen = 0;
  qint64 lastActive = 0;
  while (!process.waitForFinished(100)) {
    if (process.state() == QProcess::NotRunning) break;
    const ToolWork work = toolWork(process.processId());
    const qint64 waited = clock.elapsed();
    if (work.processorSeconds > seen || work.atWork) lastActive = waited;
    seen = std::max(seen, work.processorSeconds);
    if (waited < timeoutMs) continue;
    const bool active = waited - lastActive < kIdleMs;
    const bool heldBack = !work.alive || (work.processorSeconds < limitSeconds && active);
    if (heldBack && waited < qint64(timeoutMs) * kVideoThumbnailStarvedWaitFactor) continue;
    process.kill();
    process.waitForFinished(1000);
    logWarning("ffmpegthumbnailer took longer than %d ms (%.2f s of processor time in %.2f s, %s) for %s", timeoutMs,
               work.processorSeconds, waited / 1000.0, active ? "at work" : "idle", qPrintable(path));
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return fitted(QImage(out), size);
}

void registerResultPreviewRenderers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ui::addPreviewRenderer([](const QString& path, const QMimeType& type, const QSize& size) -> QImage {
      if (!formats::EPUBParser::isEPUBFile(path) && !type.inherits(QStringLiteral("application/epub+zip"))) return {};
      return fitted(formats::EPUBParser::coverForFile(path), size);
    });
    ui::addPreviewRenderer([](const QString& path, const QMimeType& type, const QSize& size) -> QImage {
      if (!type.name().startsWith(u"video/") && !isVideoFile(path)) return {};
      return videoThumbnail(path, size);
    });
  });
}

}  // namespace orvix::app
