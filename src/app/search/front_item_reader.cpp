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
#include "platform/gui/x11_windows.h"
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

// The application of the active window (none without X11 window properties).
std::optional<FrontApplication> frontApplication() {
  std::unique_ptr<X11Windows> x11 = X11Windows::connect();
  if (!x11) return std::nullopt;
  const std::optional<X11Windows::Window> window = x11->activeWindow();
  if (!window) return std::nullopt;
  const std::optional<pid_t> pid = x11->processIdOfWindow(*window);
  if (!pid || *pid == getpid()) return std::nullopt;
  FrontApplication app;
  app.pid = *pid;
  app.name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*pid))).fileName();
  QFile comm(QStringLiteral("/proc/%1/comm").arg(*pid));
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
  QPointer<DesktopFrontItemReader> self(this);
  const std::optional<FrontApplication> app = frontApplication();
  std::shared_ptr<AccessibilityReader> reader = app ? accessibilityReader() : nullptr;
  // An application with a helper is read by the helper alone
  // (readFrontItem); without a reader nothing is known.
  if (!reader || !helperForApplication(app->name, app->desktopId).isEmpty()) {
    if (reader) reader->setCurrentElement(AccessibleElement());
    QTimer::singleShot(0, this, [self, done] {
      if (self) done(QVariant());
    });
    return;
  }
  const qint64 pid = app->pid;
  // The accessibility bus is read on a worker thread: a slow application
  // delays the answer, never the event loop. The reader goes back to the
  // main thread with the answer.
  workers_.run([this, done, reader, pid]() mutable {
    const QVariant relation = relationOfFocus(*reader, pid);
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
  const std::optional<FrontApplication> app = frontApplication();
  if (!app) {
    QTimer::singleShot(0, this, [done] { done(FrontItem{}); });
    return;
  }
  const QString helper = helperForApplication(app->name, app->desktopId);
  if (helper.isEmpty()) {
    // Without a helper: the application's front document, off the main thread.
    const int timeout = timeoutMs_;
    const pid_t pid = app->pid;
    workers_.run([this, done, timeout, pid] {
      const QString url = documentURLOf(pid, timeout);
      WorkerGroup::deliver(this, [done, url] { done(url.isEmpty() ? FrontItem{} : FrontItem{url, true}); });
    });
    return;
  }
  runHelper(helper, {QString::number(app->pid)}, std::move(done));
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
