// The robot's seams to content extraction.
//
// `ExtractionService` is the in-process extraction service (plain files and
// folders): it turns a path into the extracted-content dictionary ("Title",
// "Text", "URL", "Tags", "FileSize", "SpotlightComment", "Comment",
// "Description", "Keywords", "Author", "AuthorAddresses", "Recipient",
// "RecipientAddresses", "Email", "IM", "Phone", "Copyright", "Album",
// "Composer", "Creation", "Modification"; a key only when a value was found).
// `BasicExtractionService` reads plain text and folders itself; the full
// service of src/extraction replaces it.
//
// `ExtractionHelper` is the path to the extraction helper process for every
// other file. Every call answers a status, so that the robot can tell a
// file the helper could not read (Failed) from a helper that did not answer
// (Unavailable: no helper, gave up, time-out, died mid-call); the robot
// stores the latter with a retry marker. `InProcessExtractionHelper` serves
// the helper's calls from an in-process service until the helper program
// exists.
//
// Thread-safety: the robot calls the helper under its helper lock, one call
// at a time; a service instance is used by one thread at a time.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace orvix::robot {

using ExtractedContent = QVariantMap;

class ExtractionService {
 public:
  virtual ~ExtractionService() = default;
  // Files that this service reads itself (plain text and the like).
  virtual bool isPlainFile(const QString& path) = 0;
  virtual bool supportsFile(const QString& path) = 0;
  virtual std::optional<ExtractedContent> openFile(const QString& path) = 0;
  virtual std::optional<ExtractedContent> openDirectory(const QString& path) = 0;
  // Only the attributes of a file: "Tags", "SpotlightComment", "URL".
  virtual std::optional<ExtractedContent> openAttributes(const QString& path) = 0;
  virtual std::optional<ExtractedContent> openData(const QByteArray& data, const QString& url,
                                                   const QString& mimeType) = 0;
};

// Plain text (UTF-8, else Latin-1; at most 4,194,303 bytes read), folders,
// and the attributes kept in extended attributes ("user.xdg.tags",
// "user.xdg.comment", "user.xdg.origin.url").
class BasicExtractionService : public ExtractionService {
 public:
  bool isPlainFile(const QString& path) override;
  bool supportsFile(const QString& path) override;
  std::optional<ExtractedContent> openFile(const QString& path) override;
  std::optional<ExtractedContent> openDirectory(const QString& path) override;
  std::optional<ExtractedContent> openAttributes(const QString& path) override;
  std::optional<ExtractedContent> openData(const QByteArray& data, const QString& url,
                                           const QString& mimeType) override;
};

class ExtractionHelper {
 public:
  enum class Status { Ok, Failed, NotSupported, Unavailable };
  struct Reply {
    Status status = Status::Unavailable;
    ExtractedContent content;
  };
  virtual ~ExtractionHelper() = default;
  // supportsFile then openFile: NotSupported when the helper declines.
  virtual Reply openFile(const QString& path) = 0;
  virtual Reply openAttributes(const QString& path) = 0;
  virtual Reply openData(const QByteArray& data, const QString& url, const QString& mimeType) = 0;
  // Stops the helper process (by its pid only); the next call starts a new one.
  virtual void interrupt() = 0;
};

class InProcessExtractionHelper : public ExtractionHelper {
 public:
  explicit InProcessExtractionHelper(std::unique_ptr<ExtractionService> service)
      : service_(std::move(service)) {}
  Reply openFile(const QString& path) override;
  Reply openAttributes(const QString& path) override;
  Reply openData(const QByteArray& data, const QString& url, const QString& mimeType) override;
  void interrupt() override {}

 private:
  std::unique_ptr<ExtractionService> service_;
};

}  // namespace orvix::robot
