#include "app/search/front_item_reader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <unistd.h>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include "platform/gui/accessibility_bus.h"
#include "platform/gui/accessibility_reader.h"
#include "platform/gui/front_window.h"
#include "text/word_separation.h"
#include "text/mutable_string.h"

namespace orvix::app {

QVariant relationFromFocus(const QUrl& documentURL, const QUrl& focusedURL, const QString& selection) {
  if (documentURL.isValid() && !documentURL.isEmpty()) return documentURL;
  if (focusedURL.isValid() && !focusedURL.isEmpty()) return focusedURL;
  QString text = selection;
  text::trimWhiteSpaces(text);
  if (text::numberOfWordsUsingDefaultSeparation(text) > 15) return text;
  return QVariant();
}

DesktopFrontItemReader::DesktopFrontItemReader(const QString& helpersFolder, QObject* parent)
    : QObject(parent), helpersFolder_(helpersFolder) {}

DesktopFrontItemReader::~DesktopFrontItemReader() {
  // Reads not started are dropped; the running ones finish unanswered.
  workers_.cancel();
}

namespace {

struct FrontApplication {
  QString name;       // the executable's name
  QString desktopId;  // from the window's class, lower case
  pid_t pid = 0;
};

// The application in front (frontWindow: the X server's active window, or
// the accessibility bus's active one under Wayland); none when nothing is
// known or it is our own process. Blocks up to `timeoutMs` on the bus.
std::optional<FrontApplication> frontApplication(int timeoutMs) {
  const std::optional<FrontWindow> front = frontWindow(timeoutMs);
  if (!front || front->processId == getpid()) return std::nullopt;
  const pid_t pid = front->processId;
  FrontApplication app;
  app.pid = pid;
  app.name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
  if (comm.open(QIODevice::ReadOnly)) app.desktopId = QString::fromUtf8(comm.readAll()).trimmed().toLower();
  return app;
}

// The front application's document address over the accessibility bus.
QString documentURLOf(pid_t pid, int timeoutMs) {
  std::unique_ptr<AccessibilityBus> bus = AccessibilityBus::connect(timeoutMs);
  if (!bus) return QString();
  for (const AccessibleApplication& app : bus->applications(timeoutMs))
    if (app.processId == pid) return bus->frontDocumentURL(app, timeoutMs);
  return QString();
}

}  // namespace

QVariant DesktopFrontItemReader::relationOfProcess(qint64 pid, int timeoutMs) {
  std::unique_ptr<AccessibilityBus> bus = AccessibilityBus::connect(timeoutMs);
  if (!bus) return QVariant();
  for (const AccessibleApplication& app : bus->applications(timeoutMs)) {
    if (app.processId != pid) continue;
    const QString url = bus->frontDocumentURL(app, timeoutMs);
    return relationFromFocus(QUrl(url), QUrl(), url.isEmpty() ? bus->focusedSelection(app, timeoutMs) : QString());
  }
  return QVariant();
}

QVariant DesktopFrontItemReader::relationOfFocus(AccessibilityReader& reader, std::optional<qint64> pid) {
  std::optional<pid_t> active;
  if (pid) active = static_cast<pid_t>(*pid);
  reader.updateCurrentElementUsingActiveApplication(active, getpid());
  if (!active || *active == getpid()) return QVariant();
  const FocusContext context = reader.currentContext();
  return relationFromFocus(QUrl(context.document), context.url, context.selection);
}

std::shared_ptr<AccessibilityReader> DesktopFrontItemReader::accessibilityReader() {
  if (accessibility_) return accessibility_;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (lastConnectAttempt_ && now - lastConnectAttempt_ < 10000) return nullptr;
  lastConnectAttempt_ = now;
  accessibility_ = std::shared_ptr<AccessibilityReader>(AccessibilityReader::connect(500).release());
  return accessibility_;
}

void DesktopFrontItemReader::readRelation(bool, std::function<void(QVariant)> done) {
  // The reader hears focus events on this thread's event loop, so it is
  // made here; without it nothing is known.
  std::shared_ptr<AccessibilityReader> reader = accessibilityReader();
  if (!reader) {
    QPointer<DesktopFrontItemReader> self(this);
    QTimer::singleShot(0, this, [self, done] {
      if (self) done(QVariant());
    });
    return;
  }
  // The front application and its focused element are read on a worker
  // thread (under Wayland both come over the accessibility bus): a slow
  // application delays the answer, never the event loop. The reader goes
  // back to the main thread with the answer.
  const int timeout = reader->passTimeoutMs();
  workers_.run([this, done, reader, timeout]() mutable {
    QVariant relation;
    const std::optional<FrontApplication> app = frontApplication(timeout);
    if (app) {
      // An application with a helper is read by the helper alone
      // (readFrontItem).
      if (helperForApplication(app->name, app->desktopId).isEmpty())
        relation = relationOfFocus(*reader, app->pid);
      else
        reader->setCurrentElement(AccessibleElement());
    }
    WorkerGroup::deliver(this, [done, relation, reader] { done(relation); });
  });
}

QString DesktopFrontItemReader::helperForApplication(const QString& name, const QString& desktopId) const {
  if (helpersFolder_.isEmpty()) return QString();
  for (const QString& candidate : {name, desktopId}) {
    if (candidate.isEmpty() || candidate.contains(QLatin1Char('/')) || candidate.startsWith(QLatin1Char('.')))
      continue;
    const QFileInfo info(QDir(helpersFolder_).filePath(candidate));
    // A link may not lead out of the folder.
    const QString folder = QFileInfo(helpersFolder_).canonicalFilePath();
    const QString real = info.canonicalFilePath();
    if (folder.isEmpty() || real.isEmpty() || !real.startsWith(folder + QLatin1Char('/'))) continue;
    const QFileInfo target(real);
    // Only the user's own helpers that nobody else may change are run.
    if (!target.isFile() || !target.isExecutable() || target.ownerId() != getuid()) continue;
    if (target.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)) continue;
    return real;
  }
  return QString();
}

FrontItem DesktopFrontItemReader::parseHelperOutput(const QByteArray& output) {
  const QByteArray trimmed = output.trimmed();
  if (trimmed.isEmpty()) return FrontItem{};
  if (trimmed.startsWith('{')) {
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed);
    if (!doc.isObject()) return FrontItem{};
    QVariantMap map;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
      if (it.value().isString()) map.insert(it.key(), it.value().toString());
    return map.isEmpty() ? FrontItem{} : FrontItem{map, true};
  }
  return FrontItem{QString::fromUtf8(trimmed), true};
}

void DesktopFrontItemReader::readFrontItem(std::function<void(FrontItem)> done) {
  // The front application is found off the main thread; its helper runs
  // from the main thread (a child process answering through the event
  // loop), its front document is read off it again.
  const int timeout = timeoutMs_;
  workers_.run([this, done, timeout] {
    const std::optional<FrontApplication> app = frontApplication(timeout);
    if (!app) {
      WorkerGroup::deliver(this, [done] { done(FrontItem{}); });
      return;
    }
    const QString helper = helperForApplication(app->name, app->desktopId);
    if (!helper.isEmpty()) {
      const qint64 pid = app->pid;
      WorkerGroup::deliver(this, [this, helper, pid, done] { runHelper(helper, {QString::number(pid)}, done); });
      return;
    }
    const QString url = documentURLOf(app->pid, timeout);
    WorkerGroup::deliver(this, [done, url] { done(url.isEmpty() ? FrontItem{} : FrontItem{url, true}); });
  });
}

void DesktopFrontItemReader::runHelper(const QString& helper, const QStringList& arguments,
                                       std::function<void(FrontItem)> done) {
  // The helper runs as a child process with a time limit; its answer
  // arrives through the event loop.
  auto* process = new QProcess(this);
  auto finished = std::make_shared<bool>(false);
  auto finish = [process, done, finished](FrontItem item) {
    if (*finished) return;
    *finished = true;
    done(item);
    process->deleteLater();
  };
  auto* timer = new QTimer(process);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, process, [process, finish] {
    process->kill();
    finish(FrontItem{});
  });
  connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) {
      finish(FrontItem{});
      return;
    }
    finish(parseHelperOutput(process->readAllStandardOutput()));
  });
  connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) finish(FrontItem{});
  });
  process->setProgram(helper);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  process->start();
  timer->start(timeoutMs_);
}

}  // namespace orvix::app
