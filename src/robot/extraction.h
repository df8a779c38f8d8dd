// The robot's seams to content extraction.
//
// `ExtractionService` is the in-process extraction service: folders and the
// files it calls plain. `MIMETypeHelperService` is the extraction library's
// `MIMETypeHelper` behind it; tests put their own in its place.
//
// `ExtractionHelper` is the path to the extraction helper for every other
// file. Every call answers a status, so that the robot can tell a file the
// helper could not read (Failed) or does not handle (NotSupported) from a
// helper that did not answer (Unavailable: no helper, gave up, time-out,
// died mid-call); the robot stores the latter with a retry marker. Until the
// helper program exists, `InProcessExtractionHelper` serves its calls from an
// in-process service.
//
// Thread-safety: the robot calls the helper under its helper lock, one call
// at a time; `MIMETypeHelper` holds no state.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "extraction/extracted_content.h"
#include "extraction/mime_type_helper.h"

namespace orvix::robot {

using extraction::ContentKey;
using extraction::ExtractedContent;

class ExtractionService {
 public:
  virtual ~ExtractionService() = default;
  virtual bool isPlainFile(const QString& path) = 0;
  virtual bool supportsFile(const QString& path) = 0;
  virtual ExtractedContent openFile(const QString& path) = 0;
  virtual ExtractedContent openDirectory(const QString& path) = 0;
  // Only "Tags", "SpotlightComment" and "URL".
  virtual ExtractedContent openAttributes(const QString& path) = 0;
  virtual ExtractedContent openData(const QByteArray& data, const QString& url, const QString& mimeType) = 0;
};

class MIMETypeHelperService : public ExtractionService {
 public:
  bool isPlainFile(const QString& path) override { return helper_.isPlainFile(path); }
  bool supportsFile(const QString& path) override { return helper_.supportsFile(path); }
  ExtractedContent openFile(const QString& path) override { return helper_.openFile(path); }
  ExtractedContent openDirectory(const QString& path) override { return helper_.openDirectory(path); }
  ExtractedContent openAttributes(const QString& path) override { return helper_.openAttributes(path); }
  ExtractedContent openData(const QByteArray& data, const QString& url, const QString& mimeType) override {
    return helper_.openData(data, url, mimeType);
  }

 private:
  extraction::MIMETypeHelper helper_;
};

class ExtractionHelper {
 public:
  enum class Status { Ok, Failed, NotSupported, Unavailable };
  struct Reply {
    Status status = Status::Unavailable;
    ExtractedContent content;
  };
  virtual ~ExtractionHelper() = default;
  // supportsFile, then openFile: NotSupported when the helper declines.
  virtual Reply openFile(const QString& path) = 0;
  // A plain file handed over for its size: read without the support test.
  virtual Reply openPlainFile(const QString& path) { return openFile(path); }
  virtual Reply openAttributes(const QString& path) = 0;
  virtual Reply openData(const QByteArray& data, const QString& url, const QString& mimeType) = 0;
  // Stops the helper process (by its pid only); the next call starts a new one.
  virtual void interrupt() = 0;
  // The helper could not be started (it gave up after failed launches): the
  // files it would read stay unread.
  virtual bool isGivenUp() const { return false; }
  // The helper's readers run inside the robot, without the helper process's
  // memory limit.
  virtual bool runsInProcess() const { return false; }
};

class InProcessExtractionHelper : public ExtractionHelper {
 public:
  explicit InProcessExtractionHelper(std::unique_ptr<ExtractionService> service = nullptr)
      : service_(service ? std::move(service) : std::make_unique<MIMETypeHelperService>()) {}
  Reply openFile(const QString& path) override;
  Reply openAttributes(const QString& path) override { return {Status::Ok, service_->openAttributes(path)}; }
  Reply openData(const QByteArray& data, const QString& url, const QString& mimeType) override;
  void interrupt() override {}
  bool runsInProcess() const override { return true; }

 private:
  std::unique_ptr<ExtractionService> service_;
};

}  // namespace orvix::robot
