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
// Thread-safety: the robot calls each helper under that helper's lock, one
// call at a time; it extracts files with a pool of helpers (`poolMember`),
// one per extraction worker. `MIMETypeHelper` holds no state, so the
// in-process service takes calls from every worker at once
// (`allowsConcurrentCalls`).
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
  // Calls may come from several threads at once (else the robot extracts
  // one file at a time).
  virtual bool allowsConcurrentCalls() const { return false; }
};

class MIMETypeHelperService : public ExtractionService {
 public:
  bool allowsConcurrentCalls() const override { return true; }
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
    // Why nothing was read (Failed, Unavailable): the clause of the file's
    // "Failed:" line. Empty when the reader found nothing to say.
    QString reason;
    // Failed because reading the file took its whole time limit: the
    // record is marked and the file is not read again until it changes (or
    // a whole index is made).
    bool outOfTime = false;
    // Unavailable because no helper could be started to read it: the run
    // fails (`RobotContext::extractionFailed`).
    bool helperNotStarted = false;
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
  // Makes sure a helper runs and answers, starting one when none does;
  // false when none could be started (it gave up).
  virtual bool ensureStarted() { return !isGivenUp(); }
  // The helper could not be started (it gave up after failed launches): the
  // files it would read stay unread.
  virtual bool isGivenUp() const { return false; }
  // Failed starts since the helper last started (two make it give up).
  virtual uint64_t failedStarts() const { return isGivenUp() ? 2 : 0; }
  // The helper's readers run inside the robot, without the helper process's
  // memory limit.
  virtual bool runsInProcess() const { return false; }
  // Another helper of the same kind for extraction worker `slot` (1, 2 …),
  // with its own process, limits and restarts; null when this helper has
  // no pool (the robot then extracts one file at a time).
  virtual std::unique_ptr<ExtractionHelper> poolMember(int slot) const {
    (void)slot;
    return nullptr;
  }
};

class InProcessExtractionHelper : public ExtractionHelper {
 public:
  explicit InProcessExtractionHelper(std::unique_ptr<ExtractionService> service = nullptr)
      : ownService_(!service), service_(service ? std::move(service) : std::make_unique<MIMETypeHelperService>()) {}
  Reply openFile(const QString& path) override;
  Reply openAttributes(const QString& path) override { return {Status::Ok, service_->openAttributes(path)}; }
  Reply openData(const QByteArray& data, const QString& url, const QString& mimeType) override;
  void interrupt() override {}
  bool runsInProcess() const override { return true; }
  // Only over the extraction library's own service.
  std::unique_ptr<ExtractionHelper> poolMember(int) const override {
    return ownService_ ? std::make_unique<InProcessExtractionHelper>() : nullptr;
  }

 private:
  bool ownService_;
  std::unique_ptr<ExtractionService> service_;
};

}  // namespace orvix::robot
