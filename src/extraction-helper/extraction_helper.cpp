#include "extraction-helper/extraction_helper.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <algorithm>
#include <unistd.h>

#include "extraction/installation/reader_installation.h"
#include "extraction/tool_runner.h"
#include "platform/log.h"
#include "platform/processor_patience.h"

namespace orvix::extraction_helper {

using extraction::ExtractedContent;
using extraction::MIMETypeHelper;
using services::HelperReply;
using services::HelperRequest;

namespace {

bool is(const HelperRequest& r, const char* name) { return r.name == QLatin1String(name); }

// SIGTERM and SIGINT still end the helper at once, in the middle of a
// reading too, but the tools it runs (its typesetter above all, which
// serves page after page) end first and are waited for: their processor
// time counts as the helper's children's, and so as its starter's.
void endWithTools(int signal) {
  extraction::endRunningTools();
  ::raise(signal);  // the default action again (SA_RESETHAND)
}

void endWithToolsOnSignals() {
  struct sigaction action {};
  action.sa_handler = endWithTools;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// A text argument or null (nil); anything else is refused.
bool textOrNull(const QCborValue& v, QString* out) {
  if (v.isNull() || v.isUndefined()) {
    *out = QString();
    return true;
  }
  if (!v.isString()) return false;
  *out = v.toString();
  return true;
}

HelperReply badArguments(const HelperRequest& r) {
  return HelperReply::failure(QStringLiteral("Bad arguments for \"%1\"").arg(r.name));
}

}  // namespace

QCborValue pathArguments(const QString& path) { return QCborArray{path.isNull() ? QCborValue(nullptr) : path}; }

QCborValue dataArguments(const QByteArray& data, const QString& url, const QString& mimeType) {
  return QCborArray{data, url.isNull() ? QCborValue(nullptr) : QCborValue(url),
                    mimeType.isNull() ? QCborValue(nullptr) : QCborValue(mimeType)};
}

HelperReply answerExtractionRequest(const MIMETypeHelper& helper, const HelperRequest& r) {
  if (is(r, request::Ping)) {
    helper.ping();
    return HelperReply::value(QCborValue(nullptr));
  }
  if (is(r, request::Terminate)) return HelperReply::stopWithoutReply();
  const QCborArray args = r.args.toArray();
  if (is(r, request::OpenData)) {
    QString url, mimeType;
    if (!r.args.isArray() || args.size() != 3 || !(args[0].isByteArray() || args[0].isNull()) ||
        !textOrNull(args[1], &url) || !textOrNull(args[2], &mimeType)) {
      return badArguments(r);
    }
    return HelperReply::value(helper.openData(args[0].toByteArray(), url, mimeType).toCborMap());
  }
  // The rest take one path.
  QString path;
  if (!r.args.isArray() || args.size() != 1 || !textOrNull(args[0], &path)) return badArguments(r);
  if (is(r, request::OpenFile)) return HelperReply::value(helper.openFile(path).toCborMap());
  if (is(r, request::OpenDirectory)) return HelperReply::value(helper.openDirectory(path).toCborMap());
  if (is(r, request::OpenAttributes)) return HelperReply::value(helper.openAttributes(path).toCborMap());
  if (is(r, request::SupportsFile)) return HelperReply::value(helper.supportsFile(path));
  if (is(r, request::IsPlainFile)) return HelperReply::value(helper.isPlainFile(path));
  return HelperReply::failure(QStringLiteral("Unknown request \"%1\"").arg(r.name), services::HelperErrorUnknownRequest);
}

int extractionHelperMain(int argc, char** argv) {
  // Ends with the process that started it, also when that one did not set
  // it up (the lifeline below covers a helper started by HelperTask).
  // SIGKILL: a helper that was stopped ends with its starter too.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  endWithToolsOnSignals();
  // The readers' memory is bounded here, not in the robot: a file that
  // needs more fails in this process (the robot logs it and goes on). The
  // soft limit may be raised up to the hard one.
  struct rlimit data {};
  if (::getrlimit(RLIMIT_DATA, &data) == 0) {
    data.rlim_cur = data.rlim_max == RLIM_INFINITY ? ExtractionHelperMemoryLimit
                                                    : std::min<rlim_t>(data.rlim_max, ExtractionHelperMemoryLimit);
    ::setrlimit(RLIMIT_DATA, &data);
  }
  // The application object (its event loop never runs): the extraction code
  // may run tools through QProcess.
  QCoreApplication app(argc, argv);
  // The contract's name, or the one a robot gave its helper.
  QString name;
  const QStringList arguments = app.arguments();
  if (arguments.size() == 3 && arguments[1] == QLatin1String(ExtractionHelperNameArgument) &&
      isExtractionHelperPoolName(arguments[2])) {
    name = arguments[2];
  } else if (arguments.size() > 1) {
    logError(QStringLiteral("Usage: %1 [%2 %3<number>-<number>]")
                 .arg(QLatin1String(ExtractionHelperProgramName), QLatin1String(ExtractionHelperNameArgument),
                      QLatin1String(ExtractionHelperPoolNamePrefix)));
    return services::HelperExitFailure;
  }
  // Every reader and the real file-type lists, installed exactly as the
  // robot installs them for the files it reads in process.
  extraction::installExtractionReaders();
  services::HelperServer server(ExtractionHelperContract, name);
  Error error;
  if (!server.listen(&error)) {
    logError(error.text);
    return services::helperExitCodeForError(error);
  }
  server.setLifeline(services::HelperServer::helperLifelineFromEnvironment());
  const MIMETypeHelper helper;
  return server.run([&](const HelperRequest& r) { return answerExtractionRequest(helper, r); });
}

QString extractionHelperPoolName(qint64 robot, int slot) {
  return QStringLiteral("%1%2-%3").arg(QLatin1String(ExtractionHelperPoolNamePrefix)).arg(robot).arg(slot);
}

bool isExtractionHelperPoolName(const QString& name) {
  const QString prefix = QLatin1String(ExtractionHelperPoolNamePrefix);
  if (!name.startsWith(prefix)) return false;
  const QStringList numbers = name.mid(prefix.size()).split(u'-');
  if (numbers.size() != 2) return false;
  for (const QString& n : numbers) {
    if (n.isEmpty() || n.size() > 10) return false;
    for (QChar c : n)
      if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// --- client ---------------------------------------------------------------

namespace {

QStringList poolArguments(const QStringList& arguments, const QString& poolName) {
  if (poolName.isEmpty()) return arguments;
  return arguments + QStringList{QLatin1String(ExtractionHelperNameArgument), poolName};
}

}  // namespace

ExtractionHelperClient::ExtractionHelperClient(const QString& helperPath, const QStringList& arguments,
                                               const QString& poolName)
    : task_(services::HelperTask::create(
          helperPath, poolName.isEmpty() ? QString::fromLatin1(ExtractionHelperContract.socketName) : poolName,
          ExtractionHelperContract, ExtractionHelperContract.replyTimeout, ExtractionHelperQualityOfService,
          poolArguments(arguments, poolName))) {
  if (task_) {
    task_->setConnectionLimit(ExtractionHelperConnectionLimit);
    task_->setParentDeathSignal(SIGKILL);
  }
}

ExtractionHelperClient::~ExtractionHelperClient() { terminate(); }

double ExtractionHelperClient::timeout() const { return task_ ? task_->timeout() : 0; }
void ExtractionHelperClient::setTimeout(double seconds) {
  if (task_) task_->setTimeout(seconds);
}
bool ExtractionHelperClient::isGivenUp() const { return !task_ || task_->isGivenUp(); }
uint64_t ExtractionHelperClient::failedStarts() const { return task_ ? task_->failedAttempts() : 2; }
pid_t ExtractionHelperClient::processIdentifier() const { return task_ ? task_->processIdentifier() : 0; }

void ExtractionHelperClient::interrupt() {
  if (task_) task_->interrupt();
}

void ExtractionHelperClient::terminate() {
  if (!task_) return;
  if (task_->processIdentifier() > 0) {
    services::HelperProxy proxy = task_->launchedProxyUsingTimeout(task_->timeout());
    if (proxy && proxy.connection()->peerProcess() == task_->processIdentifier()) proxy.send(request::Terminate);
  }
  task_->terminate();
}

double ExtractionHelperClient::extraReplySecondsForFileSize(int64_t bytes) {
  constexpr double kSecondsPerMebibyte = 10.0;  // past the first
  constexpr double kMostExtraSeconds = 105.0;
  const double mebibytes = double(std::max<int64_t>(bytes, 0)) / (1024.0 * 1024.0);
  return std::min(kMostExtraSeconds, std::max(0.0, mebibytes - 1.0) * kSecondsPerMebibyte);
}

Result<QCborValue> ExtractionHelperClient::call(const char* name, const QCborValue& args, double extraSeconds,
                                                 bool sameUse) {
  lastFailure_ = CallFailure();
  if (!task_) {
    lastFailure_.kind = CallFailure::Kind::NotStarted;
    return services::helperError(services::HelperErrorNotConnected, QStringLiteral("No extraction helper"));
  }
  services::HelperProxy proxy;
  if (sameUse) proxy = task_->launchedProxyUsingTimeout(task_->timeout());
  if (!proxy) proxy = task_->proxy();
  if (proxy && proxy.connection()->peerProcess() != task_->processIdentifier()) {
    // Another process serves this name (another robot's helper, or one
    // left by somebody else): it may end, or answer, at any moment with
    // nothing of ours to go by. Only a helper this client started is used.
    logWarning(QStringLiteral("Extraction helper: refused process %1 serving \"%2\"; starting one of our own")
                   .arg(proxy.connection()->peerProcess())
                   .arg(task_->registeredName()));
    services::removeConnectionRegisteredWithName(task_->registeredName());
    proxy = task_->launch();
    if (proxy && proxy.connection()->peerProcess() != task_->processIdentifier()) {
      services::removeConnectionRegisteredWithName(task_->registeredName());
      proxy = services::HelperProxy();
    }
    if (!proxy) {
      lastFailure_.kind = CallFailure::Kind::Refused;
      return services::helperError(services::HelperErrorNotConnected,
                                   QStringLiteral("Another process serves the extraction helper's name"));
    }
  }
  if (!proxy) {
    lastFailure_.kind = CallFailure::Kind::NotStarted;
    return services::helperError(services::HelperErrorNotConnected,
                                 QStringLiteral("The extraction helper is not running"));
  }
  // The connection is kept between calls: a longer wait holds for this call only.
  services::HelperConnection* connection = proxy.connection();
  const double usual = connection->replyTimeout();
  const double limit = usual + std::max(0.0, extraSeconds);
  if (extraSeconds > 0) connection->setReplyTimeout(limit);
  // The limit is the helper's processor time: a helper at work on a busy
  // machine is waited for until it has had it (the file is then what took
  // it), one that does nothing is not.
  const pid_t helper = task_->processIdentifier();
  const auto monotonic = &platform::monotonicSeconds;
  const double started = monotonic();
  platform::ProcessorPatience patience(limit, platform::processWork(helper, false).processorSeconds, started);
  connection->setReplyPatience([&]() -> double { return patience.next(platform::processWork(helper, true), monotonic()); });
  Result<QCborValue> answer = proxy.call(name, args);
  connection->setReplyPatience(nullptr);
  connection->setReplyTimeout(usual);
  if (!answer && services::isPortError(answer.error())) {
    lastFailure_.limit = limit;
    lastFailure_.waited = monotonic() - started;
    lastFailure_.processor = patience.spent();
    lastFailure_.kind = answer.error().code == services::HelperErrorTimeout
                            ? (patience.usedItsLimit() ? CallFailure::Kind::OutOfTime : CallFailure::Kind::TimedOut)
                            : CallFailure::Kind::Ended;
    // The helper does not stop work in progress: one that did not answer
    // is stopped, so that the next call starts a fresh one.
    task_->interrupt();
  }
  return answer;
}

ExtractionHelperClient::Reply ExtractionHelperClient::unansweredReply() const {
  const CallFailure& f = lastFailure_;
  const auto seconds = [](double s) { return QString::number(s, 'f', s < 10 ? 1 : 0); };
  switch (f.kind) {
    case CallFailure::Kind::OutOfTime: {
      Reply r{Status::Failed, {},
              QStringLiteral("reading it took more than its limit of %1 s of processor time; it is read again when "
                             "it changes or at a whole index")
                  .arg(seconds(f.limit)),
              true};
      return r;
    }
    case CallFailure::Kind::TimedOut:
      return {Status::Unavailable, {},
              QStringLiteral("the extraction helper did not answer within %1 s, having had the processor for %2 s "
                             "of them; read again at the next run")
                  .arg(seconds(f.waited), seconds(f.processor))};
    case CallFailure::Kind::Ended:
      return {Status::Unavailable, {},
              QStringLiteral("the extraction helper ended while reading it; read again at the next run")};
    case CallFailure::Kind::Refused:
      return {Status::Unavailable, {},
              QStringLiteral("another process serves the extraction helper's name; read again at the next run")};
    case CallFailure::Kind::None:
      return {Status::Unavailable, {},
              QStringLiteral("the extraction helper gave no usable answer; read again at the next run")};
    case CallFailure::Kind::NotStarted:
      break;
  }
  Reply r{Status::Unavailable, {}, QStringLiteral("the extraction helper could not be started; read again at the next run")};
  r.notStarted = true;
  return r;
}

ExtractionHelperClient::Reply ExtractionHelperClient::contentReply(const char* name, const QCborValue& args,
                                                                   double extraSeconds, bool sameUse) {
  Result<QCborValue> answer = call(name, args, extraSeconds, sameUse);
  if (!answer) {
    if (services::isPortError(answer.error())) return unansweredReply();
    logWarning(QStringLiteral("Extraction helper: %1: %2").arg(QLatin1String(name), answer.error().text));
    return {Status::Failed, {}, QStringLiteral("the extraction helper answered: %1").arg(answer.error().text)};
  }
  Result<ExtractedContent> content =
      answer->isMap() ? ExtractedContent::fromCborMap(answer->toMap())
                      : Result<ExtractedContent>(Error(extraction::kExtractedContentErrorDomain,
                                                       extraction::kNotAMap, QStringLiteral("not a map")));
  if (!content) {
    logWarning(QStringLiteral("Extraction helper: %1: damaged answer: %2").arg(QLatin1String(name), content.error().text));
    return {Status::Failed, {}, QStringLiteral("the extraction helper's answer is damaged: %1").arg(content.error().text)};
  }
  if (content->isEmpty()) return {Status::Failed, {}, {}};
  return {Status::Ok, std::move(*content)};
}

ExtractionHelperClient::Reply ExtractionHelperClient::openPlainFile(const QString& path) {
  return contentReply(request::OpenFile, pathArguments(path), extraReplySecondsForFileSize(QFileInfo(path).size()));
}

ExtractionHelperClient::Reply ExtractionHelperClient::openFile(const QString& path) {
  const std::optional<bool> supported = supportsFile(path);
  if (!supported) return unansweredReply();
  if (!*supported) return {Status::NotSupported, {}};
  return contentReply(request::OpenFile, pathArguments(path), extraReplySecondsForFileSize(QFileInfo(path).size()),
                      true);
}

ExtractionHelperClient::Reply ExtractionHelperClient::openDirectory(const QString& path) {
  return contentReply(request::OpenDirectory, pathArguments(path));
}

ExtractionHelperClient::Reply ExtractionHelperClient::openAttributes(const QString& path) {
  return contentReply(request::OpenAttributes, pathArguments(path));
}

ExtractionHelperClient::Reply ExtractionHelperClient::openData(const QByteArray& data, const QString& url,
                                                               const QString& mimeType) {
  // The request map adds a few dozen bytes and the texts to the data.
  if (static_cast<uint64_t>(data.size()) + static_cast<uint64_t>(url.size() + mimeType.size()) * 3 + 256 >
      ExtractionHelperContract.maxFrameBytes) {
    logWarning(QStringLiteral("Extraction helper: %1 bytes of data are more than one request carries").arg(data.size()));
    return {Status::Failed, {}};
  }
  return contentReply(request::OpenData, dataArguments(data, url, mimeType));
}

std::optional<bool> ExtractionHelperClient::supportsFile(const QString& path) {
  Result<QCborValue> answer = call(request::SupportsFile, pathArguments(path));
  if (!answer) return std::nullopt;
  return answer->isBool() ? std::optional<bool>(answer->toBool()) : std::nullopt;
}

std::optional<bool> ExtractionHelperClient::isPlainFile(const QString& path) {
  Result<QCborValue> answer = call(request::IsPlainFile, pathArguments(path));
  if (!answer) return std::nullopt;
  return answer->isBool() ? std::optional<bool>(answer->toBool()) : std::nullopt;
}

bool ExtractionHelperClient::ping() { return static_cast<bool>(call(request::Ping, QCborValue())); }

}  // namespace orvix::extraction_helper
