// FolderCrawl: the crawl of local folders into the page storage. The walk
// with its change detection (dates, sizes, inodes, attribute changes), the
// extraction of the files that changed (in parallel workers, each with its
// own helper, the records stored in the order of the paths), and the update
// of stored file records.
//
//   bot.folders().addFoldersToStorage({u"/home/u/Documents"_s}, {}, {});   // "-query"
//   bot.folders().updateFilesInStorage({});                                  // "-update"
#pragma once

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <vector>

#include "robot/robot_context.h"

namespace orvix::robot {

struct FileAttributes;

class FolderCrawl : public RobotJob {
 public:
  explicit FolderCrawl(RobotContext& context) : RobotJob(context) {}

  bool handleFile(const QString& path);
  // An mbox file of a message store: its new messages, or all of them when
  // it was rewritten (see folder_crawl.cpp).
  bool handleMbox(const QString& path);
  bool handleAttributes(const QString& path);
  uint64_t addFoldersToStorage(const QStringList& folders, const QStringList& changed, const QStringList& excluded);
  uint64_t updateFilesInStorage(const QStringList& folders);
  void handleModifiedPaths(const QStringList& paths, const QStringList& changed, const QString& command);
  const QMap<QString, double>& modifiedPaths() const { return modifiedPaths_; }
  const QMap<QString, double>& changedPaths() const { return changedPaths_; }
  void setChangedFolders(const QStringList& folders) { changedFolders_ = folders; }
  // Files whose reading ran out of its time limit ('TOUT') are read again
  // although unchanged (a whole index); otherwise only when they change.
  void setReadingOutOfTimeFilesAgain(bool again) { readOutOfTimeAgain_ = again; }
  // The per-record routines of the folder walks (commands 12 and 13).
  void scanRecordOfChangedFolder(const QByteArray& record);
  void scanRecordOfFolder(const QByteArray& record);

 private:
  struct CrawlContext;
  struct CrawlWalk;
  // `knownType`: the file's type bits when the walk knows them (an mbox),
  // else 0 and the type is detected.
  void iteratePath(const QString& path, CrawlContext& context, uint32_t knownType = 0);
  bool isMboxInStore(const QString& path) const;
  // The items a folder scan reads of each stored file record (its head up
  // to the marks after its title, or the whole record when the head does
  // not hold them); nothing for a record that is missing or damaged.
  std::vector<std::optional<QByteArray>> recordHeads(const QStringList& keys) const;
  // The mboxes outside `changed` (and `excluded`) whose records say that
  // their messages were stored without their bodies' digests.
  QStringList mboxesWithoutBodyDigests(const QStringList& keys, const QStringList& changed,
                                       const QStringList& excluded) const;
  // The reading of one mbox (mbox_crawl.cpp).
  class MboxCrawl;
  void noteAttributeChange(const QString& path, const FileAttributes& attributes, CrawlContext& context);
  // What an extraction reports besides the content: lines for the error
  // stream, and whether the helper failed, the kind is not supported or the
  // file was skipped.
  struct ExtractionReport {
    QString messages;
    bool helperFailed = false, notSupported = false, skipped = false;
    bool outOfTime = false;  // the reading took its whole time limit
    QString reason;          // why nothing was read, for the "Failed:" line
  };
  // Whether a stored record is to be read again although its file did not
  // change: the helper did not answer for it ('RTRY'), or its reading ran
  // out of time and this run makes a whole index, or it is the record of an
  // mbox whose messages were stored without their bodies' digests.
  bool readAgain(const QByteArray& record) const;
  std::optional<ExtractedContent> extractForRecord(const QString& path, const QString& uti, uint32_t type,
                                                   ExtractionHelper& helper, std::mutex& helperLock,
                                                   ExtractionReport* report);
  // One file of `handleFile` in two steps: the record made (on any
  // extraction worker, with that worker's helper), then stored (on the
  // calling thread, in the order of the paths).
  struct PreparedFile;
  PreparedFile prepareFile(const QString& path, ExtractionHelper& helper, std::mutex& helperLock);
  bool storePreparedFile(PreparedFile& file);
  // Makes the pool up to `workers` slots; false when it cannot have more
  // than one (a helper without pool members, a service that takes one call
  // at a time).
  bool ensureExtractionPool(uint64_t workers);
  void storeFilesInParallel(const QStringList& paths, const QString& command, int64_t total, uint64_t workers);

  QStringList changedFolders_;
  // Stored keys named by digits only that other records are keyed below
  // (mbox messages): mboxes such as Thunderbird's "Archives.sbd/2024", not
  // MH messages. Filled for a changed-folder run, whose scans read only the
  // records' heads.
  QSet<QString> mboxesNamedByDigits_;
  bool readOutOfTimeAgain_ = false;
  QMap<QString, double> modifiedPaths_, changedPaths_;
  // What the stored file records say of their files besides the date (filled
  // with `modifiedPaths_` by the folder scan): a file whose size or inode
  // differs changed, whatever its date.
  struct StoredFile {
    std::optional<uint64_t> size;
    std::optional<uint64_t> inode;
    uint32_t type = 0;  // the record's type bits; 0: none stored
  };
  QHash<QString, StoredFile> storedFiles_;
  // Message records the mbox readings of this run removed.
  int64_t removedMessages_ = 0;
};

}  // namespace orvix::robot
