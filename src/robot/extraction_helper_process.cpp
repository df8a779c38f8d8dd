#include "robot/extraction_helper_process.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "extraction-helper/extraction_helper.h"
#include "platform/log.h"
#include "services/helper_transport.h"

namespace orvix::robot {

using Client = extraction_helper::ExtractionHelperClient;

namespace {

ExtractionHelper::Reply toReply(Client::Reply r) {
  ExtractionHelper::Reply out;
  switch (r.status) {
    case Client::Status::Ok: out.status = ExtractionHelper::Status::Ok; break;
    case Client::Status::Failed: out.status = ExtractionHelper::Status::Failed; break;
    case Client::Status::NotSupported: out.status = ExtractionHelper::Status::NotSupported; break;
    case Client::Status::Unavailable: out.status = ExtractionHelper::Status::Unavailable; break;
  }
  out.content = std::move(r.content);
  out.reason = std::move(r.reason);
  out.outOfTime = r.outOfTime;
  out.helperNotStarted = r.notStarted;
  return out;
}

}  // namespace

ExtractionHelperProcess::ExtractionHelperProcess(const QString& helperPath, int slot)
    : path_(helperPath), poolName_(extraction_helper::extractionHelperPoolName(::getpid(), slot)) {
  // The helper folder is settled here, on the thread that makes the pool:
  // finding it may set the environment that every helper start copies,
  // which must not happen while another worker starts its helper.
  services::helperRuntimeFolder();
  client_ = std::make_unique<Client>(helperPath, QStringList(), poolName_);
}

ExtractionHelperProcess::~ExtractionHelperProcess() {
  client_.reset();  // the helper is stopped
  // The name was this robot's alone: its lock file (and the socket of a
  // helper that had to be killed) would only pile up.
  if (!poolName_.isEmpty()) {
    const QString socket = services::helperSocketPath(poolName_);
    if (!socket.isNull()) {
      ::unlink(QFile::encodeName(socket).constData());
      ::unlink(QFile::encodeName(socket + QStringLiteral(".lock")).constData());
    }
  }
}

ExtractionHelper::Reply ExtractionHelperProcess::openFile(const QString& path) {
  return toReply(client_->openFile(path));
}

ExtractionHelper::Reply ExtractionHelperProcess::openPlainFile(const QString& path) {
  return toReply(client_->openPlainFile(path));
}

ExtractionHelper::Reply ExtractionHelperProcess::openAttributes(const QString& path) {
  return toReply(client_->openAttributes(path));
}

ExtractionHelper::Reply ExtractionHelperProcess::openData(const QByteArray& data, const QString& url,
                                                          const QString& mimeType) {
  return toReply(client_->openData(data, url, mimeType));
}

void ExtractionHelperProcess::interrupt() { client_->interrupt(); }

bool ExtractionHelperProcess::ensureStarted() {
  // This thread's connection to a running helper costs nothing to find;
  // without one, a ping starts the helper (two failed starts give up). A
  // helper that starts but dies at once is tried no more than three times.
  if (client_->isGivenUp()) return false;
  if (const services::HelperProxy proxy = client_->task().launchedProxyUsingTimeout(client_->timeout());
      proxy && proxy.connection()->peerProcess() == client_->processIdentifier())
    return true;
  for (int attempt = 0; attempt < 3 && !client_->isGivenUp(); ++attempt)
    if (client_->ping()) return true;
  return false;
}

bool ExtractionHelperProcess::isGivenUp() const { return client_->isGivenUp(); }

uint64_t ExtractionHelperProcess::failedStarts() const { return client_->failedStarts(); }

std::unique_ptr<ExtractionHelper> ExtractionHelperProcess::poolMember(int slot) const {
  return std::make_unique<ExtractionHelperProcess>(path_, slot);
}

std::unique_ptr<ExtractionHelper> extractionHelperForProgramFolder(const QString& programFolder) {
  const QString path = programFolder + u'/' + QLatin1String(extraction_helper::ExtractionHelperProgramName);
  const QFileInfo info(path);
  if (info.isFile() && info.isExecutable()) return std::make_unique<ExtractionHelperProcess>(path);
  logWarning(QStringLiteral("No extraction helper at %1: other files are read in process.").arg(path));
  return std::make_unique<InProcessExtractionHelper>();
}

}  // namespace orvix::robot
