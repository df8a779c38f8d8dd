/*
 * Serves file and data requests from the in-process service, reporting its empty results as Failed
 * because the service returns content without a status.
 */
#include "robot/extraction.h"

namespace orvix::robot {

ExtractionHelper::Reply InProcessExtractionHelper::openFile(const QString& path) {
  // Asked before reading: a declined file would otherwise come back empty and count as Failed.
  if (!service_->supportsFile(path)) return {Status::NotSupported, {}};
  ExtractedContent c = service_->openFile(path);
  if (c.isEmpty()) return {Status::Failed, {}};
  return {Status::Ok, std::move(c)};
}

ExtractionHelper::Reply InProcessExtractionHelper::openData(const QByteArray& data, const QString& url,
                                                            const QString& mimeType) {
  ExtractedContent c = service_->openData(data, url, mimeType);
  if (c.isEmpty()) return {Status::Failed, {}};
  return {Status::Ok, std::move(c)};
}

}  // namespace orvix::robot
