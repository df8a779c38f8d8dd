#include "robot/extraction_helper_process.h"

#include <QFileInfo>

#include "extraction-helper/extraction_helper.h"
#include "platform/log.h"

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
  return out;
}

}  // namespace

ExtractionHelperProcess::ExtractionHelperProcess(const QString& helperPath)
    : client_(std::make_unique<Client>(helperPath)) {}

ExtractionHelperProcess::~ExtractionHelperProcess() = default;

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

bool ExtractionHelperProcess::isGivenUp() const { return client_->isGivenUp(); }

std::unique_ptr<ExtractionHelper> extractionHelperForProgramFolder(const QString& programFolder) {
  const QString path = programFolder + u'/' + QLatin1String(extraction_helper::ExtractionHelperProgramName);
  const QFileInfo info(path);
  if (info.isFile() && info.isExecutable()) return std::make_unique<ExtractionHelperProcess>(path);
  logWarning(QStringLiteral("No extraction helper at %1: other files are read in process.").arg(path));
  return std::make_unique<InProcessExtractionHelper>();
}

}  // namespace orvix::robot
