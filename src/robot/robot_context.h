// RobotContext: what every job of the indexing robot shares. It is the index
// database (Vesmor) of the run, and holds the page storage with its change
// journal, the crawl settings, the extraction helpers, the loaded scanners,
// the counters of the running command, the log and the kill flag. The jobs
// (storage commands, folder crawl, web crawl, index build, database records)
// each hold a reference to it and keep their own state themselves.
//
// Threads: the kill flag is set by the signal dispatcher thread and polled by
// every loop; counters are relaxed atomics; settings change only between
// commands, on the main thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "robot/extraction.h"
#include "robot/index_journal.h"
#include "robot/progress.h"
#include "robot/string_range.h"
#include "search/language_filter.h"
#include "search/query_terms.h"
#include "storage/url_storage.h"
#include "storage/vesmor.h"

namespace orvix::robot {

class ScannerPlugin;
class StorageCommands;
class FolderCrawl;
class WebCrawl;
class Indexer;
class DatabaseRecords;

// Storage command numbers.
enum BotCommand : int32_t {
  CmdApply = 0,
  CmdBackup = 1,
  CmdCheck = 2,
  CmdClean = 3,
  CmdScan = 4,
  CmdUpdate = 5,
  CmdThumbs = 6,
  CmdIndexWeb = 7,
  CmdIndexFiles = 8,
  CmdConvert = 9,
  CmdComplete = 10,
  CmdOptimize = 11,
  CmdChangedFolderScan = 12,
  CmdFolderScan = 13,
  CmdCount = 14,
  CmdLink = 15,
};
const char* presentWordOfCommand(int32_t command);
const char* pastWordOfCommand(int32_t command);

// Writes text as UTF-8 to the stream (the console, stderr) and flushes it at
// once, so that a reader of the robot's output sees each line as it comes.
// Nothing for a null stream.
void writeTo(FILE* stream, const QString& text);

// The link lists of the configuration: hosts and links the web crawl leaves
// out or allows, links whose thumbnails it skips, and hosts and links the
// index build leaves out or keeps.
struct LinkLists {
  QStringList ignoreHosts, ignoreLinks, allowLinks, ignoreThumbs, dontIndexHosts, dontIndexLinks, indexLinks;
};

class RobotContext : public storage::Vesmor {
 public:
  // `programFolder`: the folder of the executable (helper and plug-ins are
  // found there). A null `helper` serves helper calls in process.
  explicit RobotContext(const QString& programFolder, std::unique_ptr<ExtractionService> service = nullptr,
                        std::unique_ptr<ExtractionHelper> helper = nullptr);
  ~RobotContext() override;

  // The page storage is open and locked for writing.
  bool isValid() const;
  storage::URLStorage* pageStorage() const { return urlStorage_.get(); }
  const QString& programFolder() const { return programFolder_; }

  // ---- kill state ----
  void signal(int signalNumber) override;  // SIGHUP ignored, any other signal kills
  bool killed() const { return killed_.load(std::memory_order_relaxed) != 0; }
  void kill() { killed_.store(1, std::memory_order_relaxed); }
  void killHelper();

  // ---- settings ----
  int64_t maxThreads() const { return maxThreads_; }
  void setMaxThreads(int64_t n) { maxThreads_ = n <= 0 ? 1 : std::min<int64_t>(n, 64); }
  uint64_t maxDownloadSize() const { return maxDownloadSize_; }
  void setMaxDownloadSize(uint64_t size);
  // The most one web download may bring, decoded bytes counted: the
  // configured "MaxDownloadSize", else DefaultDownloadLimit (the 32 GiB of
  // maxDownloadSize() stays the limit of stored records' sizes). A body is
  // held in memory, so a larger one is abandoned at the limit.
  static constexpr uint64_t DefaultDownloadLimit = 32 * 1024 * 1024;
  uint64_t downloadLimit() const {
    return maxDownloadSizeConfigured_ ? maxDownloadSize_ : std::min(maxDownloadSize_, DefaultDownloadLimit);
  }
  // Every web download ends after DownloadTimeLimit seconds, or when fewer
  // than LowSpeedLimit bytes a second arrived for LowSpeedTime seconds.
  static constexpr double DownloadTimeLimit = 300;
  static constexpr int64_t LowSpeedLimit = 1024;
  static constexpr double LowSpeedTime = 30;
  uint64_t maxIndexSize() const { return maxIndexSize_; }
  void setMaxIndexSize(uint64_t size) { maxIndexSize_ = std::min(size, maxDownloadSize_); }
  uint64_t maxIndexWords() const { return maxIndexWords_; }
  void setMaxIndexWords(uint64_t n) { maxIndexWords_ = n; }
  int64_t minDuplicates() const { return minDuplicates_; }
  void setMinDuplicates(int64_t n) { minDuplicates_ = n; }
  uint64_t minWords() const { return minWords_; }
  void setMinWords(uint64_t n) { minWords_ = n; }
  uint64_t maxWordsInIndex() const { return maxWordsInIndex_; }
  void setMaxWordsInIndex(uint64_t n) { maxWordsInIndex_ = n; }
  uint64_t minObjects() const { return minObjects_; }
  void setMinObjects(uint64_t n) { minObjects_ = n; }
  uint64_t minImages() const { return minImages_; }
  void setMinImages(uint64_t n) { minImages_ = n; }
  uint64_t days() const { return days_; }
  void setDays(uint64_t n) { days_ = n; }
  uint64_t followLevels() const { return levels_; }
  void setFollowLevels(uint64_t n) { levels_ = n; }
  uint64_t documentTypes() const { return types_; }
  uint64_t indexTypes() const { return indexTypes_; }
  void setIndexTypes(uint64_t mask) { indexTypes_ = mask; }
  int32_t archiveMode() const { return archiveMode_; }
  void setArchiveMode(int32_t mode) { archiveMode_ = mode; }
  bool ignoreNoFollow() const { return ignoreNoFollow_; }
  void setIgnoreNoFollow(bool yes) { ignoreNoFollow_ = yes; }
  bool ignoreNoIndex() const { return ignoreNoIndex_; }
  void setIgnoreNoIndex(bool yes) { ignoreNoIndex_ = yes; }
  bool ignoreRobotsTxt() const { return ignoreRobotsTxt_; }
  float crawlDelay() const { return crawlDelay_; }
  bool helpIndexerSupport() const { return helpIndexerSupport_; }
  void setHelpIndexerSupport(bool yes) { helpIndexerSupport_ = yes; }
  bool googleTagSupport() const { return googleTagSupport_; }
  void setGoogleTagSupport(bool yes) { googleTagSupport_ = yes; }
  bool useDateAdded() const { return useDateAdded_; }
  void setUseDateAdded(bool yes) { useDateAdded_ = yes; }
  bool indexDatabases() const { return indexDatabases_; }
  void setIndexDatabases(bool yes) { indexDatabases_ = yes; }
  void setTextStart(const QString& start, const QString& end) { textRange_.setStartEnd(start, end); }
  void setDateStart(const QString& start, const QString& end) { dateRange_.setStartEnd(start, end); }
  void setTitleStart(const QString& start, const QString& end) { titleRange_.setStartEnd(start, end); }
  const StringRange& textRange() const { return textRange_; }
  const StringRange& dateRange() const { return dateRange_; }
  const StringRange& titleRange() const { return titleRange_; }
  void setTextTags(const QStringList& tags) { textTags_ = tags.isEmpty() ? QStringList() : tags; }
  void setStripTags(const QStringList& tags) { stripTags_ = tags.isEmpty() ? QStringList() : tags; }
  const QStringList& textTags() const { return textTags_; }
  const QStringList& stripTags() const { return stripTags_; }
  void setMatchTerm(const QString& term);
  const std::optional<search::QueryTerms>& matchTerm() const { return matchTerm_; }
  void setLanguageFilter(std::shared_ptr<search::LanguageFilter> filter);
  uint16_t languageCode() const { return languageCode_; }
  bool isCompressed() const;
  void setCompressed(bool yes);
  void setLinkLists(const LinkLists& lists) { linkLists_ = lists; }
  const LinkLists& linkLists() const { return linkLists_; }
  bool notify() const { return progress_->notify(); }
  void setNotify(bool yes) { progress_->setNotify(yes); }
  ProgressNotifier& progress() { return *progress_; }
  void setProgressNotifier(std::unique_ptr<ProgressNotifier> notifier);
  // The message stores of the folder crawl (`services::messageStoreList`:
  // $MAILDIR or ~/Maildir, the Thunderbird profiles' mail folders,
  // Evolution's, KMail's and Claws Mail's): files inside them are read as
  // messages, mbox files one record per message.
  const QStringList& mailFolders() const { return mailFolders_; }
  void setMailFolders(const QStringList& folders) { mailFolders_ = folders; }
  // The message stores that exist, by their real paths: read whenever
  // messages are indexed, whatever the folder list names.
  const QStringList& existingMailStores() const { return existingMailStores_; }
  void setExistingMailStores(const QStringList& stores) { existingMailStores_ = stores; }
  // Processors used for handler threads (the machine's by default).
  void setNumberOfProcessors(uint64_t n) { processors_ = n; }
  uint64_t processors() const { return processors_; }
  // Extraction workers of the folder crawl and "-update", each with its own
  // helper: one per processor unless set (0 = that default; the helpers run
  // at utility priority). One worker extracts as the plain loop does; more
  // give the same records, stored in the same order.
  uint64_t extractionWorkers() const;
  void setExtractionWorkers(uint64_t n) { extractionWorkers_ = std::min<uint64_t>(n, 64); }
  // The share of content words a build indexes per record (set by the count).
  double textFraction() const { return textFraction_; }

  // ---- output ----
  void enableLogNamed(const QString& name) override;
  void logString(const QString& string) override;
  void dumpCommand(const QString& name, double seconds);
  void logStatsOfCommand(const QString& word, const QString& objectsWord, FILE* stream, double start);
  void logStatsOfCommand(const QString& word, double start);
  void writeStats(FILE* stream, const QString& line);
  // "n added, n updated, n removed" of the last folder crawl or update.
  void logCounts();
  // Nanosecond wall-clock time (seconds since 2001-01-01).
  static double now();

  // ---- scanners ----
  // Plug-ins ("<name>.so" exporting orvixScannerIdentifier) from the
  // installation's scanner folder only; `names` nil loads all.
  void loadScannersNamed(const std::optional<QStringList>& names);
  void unloadScanners();
  QString scannersDirectory() const;
  uint64_t loadedScannersMask() const { return scannersMask_; }
  uint64_t thumbnailsMask() const { return thumbnailsMask_; }

  // ---- counters of the running command ----
  int64_t nDone() const { return nDone_.load(); }
  int64_t nFiles() const { return nFiles_.load(); }
  int64_t nRemoved() const { return nRemoved_.load(); }
  int64_t nObjects() const { return nObjects_.load(); }
  // Files of this run whose extraction failed or is not supported.
  int64_t nFailed() const { return nFailed_.load(); }
  int64_t nUnsupported() const { return nUnsupported_.load(); }
  // Records of the last folder crawl or update: new ones, and stored ones
  // whose strings changed (removals are `nRemoved`).
  int64_t nAdded() const { return nAdded_.load(); }
  int64_t nUpdated() const { return nUpdated_.load(); }
  // Files of this run the extraction helper did not answer for.
  int64_t nUnread() const { return nUnread_.load(); }
  // Files were left unread because the helper could not be started at all
  // (it gave up): the run failed, and no index may be built from it.
  bool extractionFailed() const;
  // A write or sync of the page storage or its change journal failed in this
  // run (a record not stored or not removed, the map or the journal not on
  // the disk): the run failed, and no index may be built from it. The
  // storage's changes stay marked, so the next run rebuilds its map from the
  // blocks and builds the index whole.
  bool storingFailed() const;
  // Writes the page storage's map (false when that failed).
  bool flushStorage();
  uint64_t nTextWords() const { return nTextWords_.load(); }
  uint64_t nMetaWords() const { return nMetaWords_.load(); }

  // The thumbnail storage whose records a build copies as "Thumbnails" (none
  // until the web crawl keeps thumbnails; the web crawl then opens its own).
  void setThumbnailStorage(storage::URLStorage* storage) { thumbnailStorage_ = storage; }

  // The index database's own state the index build reads.
  bool hasBrain() const { return brain_ != nullptr; }

  // The jobs of the robot, set by the robot that owns them: a job reaches
  // another one (the storage commands run the index build's record routine,
  // the folder crawl runs storage commands) through these.
  struct Jobs {
    StorageCommands* commands = nullptr;
    FolderCrawl* folders = nullptr;
    WebCrawl* web = nullptr;
    Indexer* indexer = nullptr;
    DatabaseRecords* databases = nullptr;
  };
  Jobs jobs;

  // ---- state shared by several jobs ----
  // These members are read and written by more than one job (named after
  // each): they stay here so that no job reaches into another's state.

  QString programFolder_;
  // Page storage: every job reads or writes page records.
  std::unique_ptr<storage::URLStorage> urlStorage_;
  // Extraction: the folder crawl, the storage commands (update, convert) and
  // the web crawl's page analysis extract through the helper; a kill
  // interrupts all of them.
  std::unique_ptr<ExtractionService> helperInternal_;
  std::unique_ptr<ExtractionHelper> helper_;
  std::mutex helperLock_;
  // The extraction pool of the folder crawl: slot 0 is `helper_`, the others
  // its pool members.
  struct HelperSlot {
    std::unique_ptr<ExtractionHelper> helper;
    std::mutex lock;
  };
  std::vector<std::unique_ptr<HelperSlot>> extractionPool_;
  ExtractionHelper& slotHelper(uint64_t slot) { return slot == 0 ? *helper_ : *extractionPool_[slot - 1]->helper; }
  std::mutex& slotLock(uint64_t slot) { return slot == 0 ? helperLock_ : extractionPool_[slot - 1]->lock; }
  uint64_t extractionWorkers_ = 0;
  std::unique_ptr<ProgressNotifier> progress_;
  // Language of the pages (page analysis) and of the index (index build).
  std::shared_ptr<search::LanguageFilter> languageFilter_;
  uint16_t languageCode_ = 0;

  // Counters of the running command: every job counts into them, the robot
  // reports them.
  std::atomic<int32_t> killed_{0};
  std::atomic<int64_t> nDone_{0}, nFiles_{0}, nRemoved_{0}, nObjects_{0}, nFailed_{0}, nUnsupported_{0};
  std::atomic<int64_t> nAdded_{0}, nUpdated_{0}, nUnread_{0};
  // Files left unread by a helper that had given up (no helper could read them).
  std::atomic<int64_t> nUnreadWithoutHelper_{0};
  std::atomic<uint64_t> nTextWords_{0}, nMetaWords_{0};
  std::atomic<int64_t> nIndexFiles_{0};
  // The running storage command (the index build reads whether it is web or
  // files).
  std::atomic<int32_t> botCmd_{0};
  uint64_t processors_ = 0;

  // Settings: read by several jobs each.
  LinkLists linkLists_;
  std::optional<search::QueryTerms> matchTerm_;
  int64_t maxThreads_ = 16;
  int64_t minDuplicates_ = 0;
  uint64_t minObjects_ = 0, minImages_ = 0, minWords_ = 0, maxWordsInIndex_ = 0;
  uint64_t maxIndexWords_ = uint64_t(INT64_MAX);
  uint64_t levels_ = 0, days_ = 0;
  uint64_t types_ = 3, indexTypes_ = 0x1FF;
  uint64_t maxDownloadSize_ = 0x800000000ULL, maxIndexSize_ = 0x800000000ULL;
  bool maxDownloadSizeConfigured_ = false;
  int32_t archiveMode_ = 0;
  bool ignoreNoFollow_ = false, ignoreNoIndex_ = false, ignoreRobotsTxt_ = true, helpIndexerSupport_ = false,
       googleTagSupport_ = false, useDateAdded_ = false, indexDatabases_ = true;
  float crawlDelay_ = 0;
  QStringList textTags_, stripTags_;
  StringRange textRange_, dateRange_, titleRange_;
  // Set by the count (storage commands), used by the index build.
  double textFraction_ = 0;
  QStringList mailFolders_;
  QStringList existingMailStores_;

  // Scanners: loaded here, run by the web crawl, the storage commands and
  // the index build.
  std::vector<std::unique_ptr<ScannerPlugin>> scanners_;
  uint64_t scannersMask_ = 0;
  uint32_t snippetsMask_ = 0, objectExtensionsMask_ = 0;
  uint64_t thumbnailsMask_ = 0, requiresThumbnailsMask_ = 0;

  // The page storage's change journal: the storage writes into it, the
  // storage commands pause it, the index build reads and resets it.
  std::unique_ptr<IndexJournal> journal_;
  // At most the words of all page records when the index was built: the
  // count (storage commands) sets it, the index update reads it.
  uint64_t wordBound_ = 0;
  // A thumbnail storage set from outside: the web crawl stores into it, the
  // index build copies it.
  storage::URLStorage* thumbnailStorage_ = nullptr;

 private:
  std::mutex logLock_;
  double lastDump_ = 0;
};

// A job of the robot: holds the context it works in.
class RobotJob {
 public:
  explicit RobotJob(RobotContext& context) : ctx_(context) {}
  RobotJob(const RobotJob&) = delete;
  RobotJob& operator=(const RobotJob&) = delete;
  RobotContext& context() const { return ctx_; }

 protected:
  StorageCommands& commands() const { return *ctx_.jobs.commands; }
  FolderCrawl& folders() const { return *ctx_.jobs.folders; }
  WebCrawl& web() const { return *ctx_.jobs.web; }
  Indexer& indexer() const { return *ctx_.jobs.indexer; }
  DatabaseRecords& databases() const { return *ctx_.jobs.databases; }

  RobotContext& ctx_;
};

}  // namespace orvix::robot
