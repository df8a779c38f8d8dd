// BotVesmor: the indexing robot's one central object. It is an index
// database (Vesmor) that adds the page storage, the crawl settings, the
// extraction paths (in process and through the helper), the scanner slots,
// the counters of the running command, the storage commands with their
// handler threads, the folder crawl with its change detection, and the
// index build in a temporary folder swapped in place of the index folder.
//
//   BotVesmor bot(programFolder);
//   if (!bot.isValid()) ...                  // storage locked or not writable
//   bot.setDocumentTypes(3);
//   bot.addFoldersToStorage({u"/home/u/Documents"_s}, {}, {});   // "-query"
//   bot.updateFilesInStorage({});                                  // "-update"
//
// Threads: commands run on the calling (main) thread; storage commands 4, 6,
// 9, 10 and 15 add handler threads, and the storing of a folder crawl or
// update adds extraction workers (each with its own helper); both are always
// joined before the command returns, also after a kill. Counters are relaxed atomics. The
// kill flag is set by the signal dispatcher thread and polled by every loop.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "robot/database_sources.h"
#include "robot/link_queue.h"
#include "robot/extraction.h"
#include "robot/index_journal.h"
#include "robot/progress.h"
#include "robot/string_range.h"
#include "search/language_filter.h"
#include "search/query_terms.h"
#include "storage/index_check.h"
#include "storage/layered_file.h"
#include "storage/url_storage.h"
#include "storage/vesmor.h"
#include "web/urls/url.h"

namespace orvix::web {
class Robots;
class CrawlDelays;
class CrawlPatterns;
class CrawlDelaysDelegate;
}  // namespace orvix::web

namespace orvix::robot {

struct FileAttributes;

// The document-format readers the crawl uses unless replaced (see
// setLinkThumbnailsReader and setFeedItemsReader).
void readLinkThumbnails(const QString& source, const web::URL& base, bool googleTags,
                        QHash<QString, QString>* thumbnails, QHash<QString, QString>* texts);
QVariantList readFeedItems(const QString& source, const web::URL& url);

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

// Handler threads of a storage command on a machine with `processors`
// processors: 0 for the commands that run inline, else the processor count,
// halved from 4 on, and 3 instead of 2 for the thumbnail check.
uint64_t handlerSlotsForCommand(int32_t command, uint64_t processors);

// Entries of field-text lists a whole build adds between two flushes of its
// nets (about 20 MB of lists in memory; see BotVesmor::setIndexFlushInterval).
inline constexpr uint64_t DefaultIndexFlushInterval = 2000000;

// The share of content words indexed per record under a word budget
// (`MaxWordsInIndex`): 0 = all; never below 0.05.
double textFractionFor(uint64_t maxWords, uint64_t metaWords, uint64_t textWords);

class BotVesmor : public storage::Vesmor, public storage::BlockStorageIteration {
 public:
  // `programFolder`: the folder of the executable (helper and plug-ins are
  // found there). A null `helper` serves helper calls in process.
  explicit BotVesmor(const QString& programFolder, std::unique_ptr<ExtractionService> service = nullptr,
                     std::unique_ptr<ExtractionHelper> helper = nullptr);
  ~BotVesmor() override;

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
  void setDocumentTypes(uint64_t mask);
  uint64_t indexTypes() const { return indexTypes_; }
  void setIndexTypes(uint64_t mask) { indexTypes_ = mask; }
  int32_t archiveMode() const { return archiveMode_; }
  void setArchiveMode(int32_t mode) { archiveMode_ = mode; }
  bool ignoreNoFollow() const { return ignoreNoFollow_; }
  void setIgnoreNoFollow(bool yes) { ignoreNoFollow_ = yes; }
  bool ignoreNoIndex() const { return ignoreNoIndex_; }
  void setIgnoreNoIndex(bool yes) { ignoreNoIndex_ = yes; }
  bool ignoreRobotsTxt() const { return ignoreRobotsTxt_; }
  void setIgnoreRobotsTxt(bool yes);
  float crawlDelay() const { return crawlDelay_; }
  void setCrawlDelay(float seconds);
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
  void setLinkLists(const QStringList& ignoreHosts, const QStringList& ignoreLinks, const QStringList& allowLinks,
                    const QStringList& ignoreThumbs, const QStringList& dontIndexHosts,
                    const QStringList& dontIndexLinks, const QStringList& indexLinks);
  bool notify() const { return progress_->notify(); }
  void setNotify(bool yes) { progress_->setNotify(yes); }
  ProgressNotifier& progress() { return *progress_; }
  void setProgressNotifier(std::unique_ptr<ProgressNotifier> notifier);
  // The mail folder of the folder crawl: $MAILDIR, else ~/Maildir.
  const QString& mailFolder() const { return mailFolder_; }
  void setMailFolder(const QString& folder) { mailFolder_ = folder; }
  // Processors used for handler threads (the machine's by default).
  void setNumberOfProcessors(uint64_t n) { processors_ = n; }
  // Extraction workers of the folder crawl and "-update", each with its own
  // helper: one per processor unless set (0 = that default; the helpers run
  // at utility priority). One worker extracts as the plain loop does; more
  // give the same records, stored in the same order.
  uint64_t extractionWorkers() const;
  void setExtractionWorkers(uint64_t n) { extractionWorkers_ = std::min<uint64_t>(n, 64); }

  // ---- output ----
  void enableLogNamed(const QString& name) override;
  void logString(const QString& string) override;
  void dumpCommand(const QString& name, double seconds);
  void logStatsOfCommand(const QString& word, const QString& objectsWord, FILE* stream, double start);
  void logStatsOfCommand(const QString& word, double start);

  // ---- scanners ----
  // Plug-ins ("<name>.so" exporting orvixScannerIdentifier) from the
  // installation's scanner folder only; `names` nil loads all.
  void loadScannersNamed(const std::optional<QStringList>& names);
  void unloadScanners();
  QString scannersDirectory() const;
  uint64_t loadedScannersMask() const { return scannersMask_; }

  // ---- storage commands ----
  uint64_t executeCommand(int32_t command);
  uint64_t applyConfigurationToStorage() { return executeCommand(CmdApply); }
  uint64_t backupStorage() { return executeCommand(CmdBackup); }
  uint64_t checkStorage() { return executeCommand(CmdCheck); }
  uint64_t cleanStorage() { return executeCommand(CmdClean); }
  uint64_t scanAndConvertPagesOfStorage(bool convert);
  uint64_t updatePagesOfStorage();
  uint64_t queryThumbnailsOfStorage() { return executeCommand(CmdThumbs); }
  uint64_t convertPagesOfStorage() { return executeCommand(CmdConvert); }
  uint64_t completePagesAndThumbnailsOfStorage(bool thumbnails);
  uint64_t optimizeStorage() { return executeCommand(CmdOptimize); }
  void countWords();
  double textFraction() const { return textFraction_; }
  // Per-record routines (true = remove the record).
  bool cmdApply(const QByteArray& record);
  bool cmdCheck(const QByteArray& record);
  bool cmdClean(const QByteArray& record);
  void cmdUpdate(const QByteArray& record);
  void cmdConvert(const QByteArray& record);
  void cmdScan(const QByteArray& record);
  void handleCommand(const QByteArray& record);
  // BlockStorageIteration
  bool storage(storage::IterableStorage* storage, const QByteArray& data, std::optional<uint64_t> key) override;
  bool shouldCancelIterationOfStorage(storage::IterableStorage* storage) override;

  // Web crawl queue entries {"Link", "Referrer"} (filled by the update check).
  std::vector<QVariantMap> pagesQueue() const;

  // ---- folder crawl and updates ----
  bool handleFile(const QString& path);
  bool handleAttributes(const QString& path);
  uint64_t addFoldersToStorage(const QStringList& folders, const QStringList& changed, const QStringList& excluded);
  uint64_t updateFilesInStorage(const QStringList& folders);
  uint64_t indexFilesAndCleanStorage(bool clean);
  // Why the index no longer shows the page storage although a crawl found
  // nothing new (an earlier run ended before its index was in place, the
  // storage was rebuilt, the settings changed): empty when it shows it.
  QString indexBehindPageStorage();
  // The last index run of folder mode updated the index in place (took the
  // changed records out of a copy and put them in) instead of building it whole.
  bool lastIndexWasUpdated() const { return lastIndexWasUpdated_; }
  uint64_t executeFolderCommand(int32_t command);
  void handleModifiedPaths(const QStringList& paths, const QStringList& changed, const QString& command);
  const QMap<QString, double>& modifiedPaths() const { return modifiedPaths_; }
  const QMap<QString, double>& changedPaths() const { return changedPaths_; }
  void setChangedFolders(const QStringList& folders) { changedFolders_ = folders; }

  // ---- web crawl (web_crawl.cpp) ----
  // One queued link: the page to fetch and how its links are followed.
  struct QueueEntry {
    QString link;
    int64_t levels = 0;
    uint32_t follow = 0;  // 0 all, 1 same host, 2 same folder, 3 other hosts
    bool ignore = false;  // the page is not stored, only its links followed
    QString referrer;
    QString command;      // the configuration key of a start URL, else empty
  };
  // Start URLs of the follow keys and of "Query".
  void addLinks(const QStringList& links, int follow, const QString& command);
  void queryLinks(const QStringList& links);
  // Queues links found on a page (or start URLs with a command); answers
  // the number of entries added.
  int64_t queueLinks(const QStringList& links, bool check, bool filter, const web::URL& base, uint32_t follow,
                     int64_t levels, bool ignorePage, const QString& command);
  // Feed items ({"link": …}): their links queued one level down.
  QStringList queueItems(const QVariantList& items, const web::URL& base, uint32_t follow, int64_t levels,
                         int64_t* queued);
  // True when the URL was queued or visited in this run (logged then).
  bool skipPage(const web::URL& url, const QString& current, const QString& command, const QString& message);
  // YES when the link must not be fetched.
  bool filterLink(const QString& link, const QString& host) const;
  // The follow rule of a mode for a link found on `referrer`.
  static bool followsLink(uint32_t follow, const web::URL& referrer, const web::URL& link);
  // The position 0 … count − 1 a new entry takes for a draw r in 0 … 2^31 − 1
  // (0 for an empty queue).
  static uint64_t randomQueuePosition(uint32_t r, uint64_t count);
  // The generator of queue positions; seeded from the processor clock
  // unless a test seeds it.
  void setRandomSeed(uint32_t seed);
  // False (and the robot killed, "No Internet connection." on the console)
  // only for the not-connected error.
  bool continueAfterError(const Error& error);
  void queryPages();
  void updatePages();
  void completePages();
  void queryThumbnails();
  void enableCrawlPatterns();
  void disableCrawlPatterns();
  QString crawlPatternsFile() const;
  int64_t nPagesDone() const { return nPagesDone_.load(); }
  int64_t nIconsDone() const { return nIconsDone_.load(); }
  int64_t nIconsFailed() const { return nIconsFailed_.load(); }
  // The clock of revisit intervals (seconds since 2001-01-01); the wall
  // clock unless a test injects one.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  double clockNow() const { return clock_ ? clock_() : now(); }
  void cmdComplete(const QByteArray& record);

  // ---- page analysis (page_analysis.cpp) ----
  struct Extraction {
    QString source, text, title, keywords, description, author, comment;
    std::optional<double> modification;
    bool helperFailed = false;
  };
  // The kind bits of downloaded data (0 when unusable) and its fields.
  uint32_t getHTML(Extraction& out, const QByteArray& data, const QString& encodingName, const web::URL& url,
                   const QString& MIMEType);
  // The text of an HTML page under the robot's marker and tag settings.
  QString htmlFields(const QString& source, QString* title, QString* keywords, QString* description,
                     QString* author, std::optional<double>* date) const;
  // Share of the new text's lines found in the old one (0 … 1).
  static double lineSimilarity(const QString& newText, const QString& oldText);
  // The revisit interval of a page: revisit (from the page), the old
  // interval, the seconds since the last check (< 0: none) and the change
  // ratio (< 0: changed beyond comparison).
  static double revisitInterval(double revisit, double oldInterval, double elapsed, double ratio);
  void addPageLinks(const QStringList& links, const QHash<QString, QString>& descriptions, const web::URL& url,
                    const web::URL& base, QByteArray& record) const;
  bool addFavIcon(const QString& favIcon, const web::URL& url, const QString& referrer, const web::URL& base,
                  QByteArray& record);
  // Anchor texts and link thumbnails of a page (both keyed by the link's
  // absolute string). Replaceable: the document formats' reader is wired
  // here when it exists.
  using LinkThumbnailsReader = std::function<void(const QString& source, const web::URL& base, bool googleTags,
                                                  QHash<QString, QString>* thumbnails,
                                                  QHash<QString, QString>* texts)>;
  void setLinkThumbnailsReader(LinkThumbnailsReader reader) { linkThumbnailsReader_ = std::move(reader); }
  // The items of a feed ({"link", "title", "description"}); replaceable.
  using FeedItemsReader = std::function<QVariantList(const QString& source, const web::URL& url)>;
  void setFeedItemsReader(FeedItemsReader reader) { feedItemsReader_ = std::move(reader); }
  static QString feedText(const QVariantList& items);

  // ---- thumbnails and icons (thumbnails.cpp) ----
  storage::URLStorage* thumbnailStorage();
  bool queueThumbnail(const web::URL& url, const QString& referrer, uint32_t mask);
  bool queueThumbnails(const QByteArray& record);
  void cmdThumbs(const QByteArray& record);
  uint64_t thumbnailsMask() const { return thumbnailsMask_; }

  // ---- scanners on pages (page_scanners.cpp) ----
  // Runs the scanners on a page and writes their keys into the record
  // (none without a record); answers the source, without the accepted
  // snippets when `strip`. existingMask UINT64_MAX: unknown.
  QString addScanners(const QString& source, const web::URL& url, const QString& referrer, const web::URL& base,
                      const QHash<QString, QString>* thumbnails, QByteArray* record, uint64_t existingMask,
                      bool strip);
  QString stripSnippets(const QString& source, const web::URL& url);
  static const char* scannerShortName(int slot);
  // Finder order of object strings: file names first, then whole strings.
  static bool objectLessThan(const QString& a, const QString& b);

  uint64_t indexAndCleanStorage(bool clean, bool cachedPages);

  // ---- index build (index_build.cpp, temporary_index.cpp) ----
  // The per-record routine of commands 7 and 8 and of the database records:
  // true = remove the record from the page storage (the clean flag of the
  // build for every record left out).
  bool cmdIndex(QByteArray& record);
  // The per-record routine of command 15 (cross-linking).
  void cmdLink(const QByteArray& record);
  // Creates the new index in `path` (whatever was there is removed first).
  bool initTemporaryBrain(const QString& path);
  // Creates and opens `folder/name` for appending under an exclusive flock;
  // null when it cannot be made, opened or locked.
  FILE* createStorage(const QString& name, const QString& folder);
  // Precalculates, flushes and closes the new index, then swaps it with the
  // index folder. False (the old index kept, the temporary folder removed)
  // when killed or when any step failed.
  // `statistics`: count every net first (a full build; an update has
  // brought the counts up to date itself).
  bool finalizeTemporaryDirectory(const QString& temporary, const QString& index, bool statistics = true);
  void createMissingIcons();

  // ---- memory of a whole build (index_memory.cpp) ----
  // A whole build writes its nets every `entries` entries of field-text
  // lists (10 bytes each in memory) and lets go of what it wrote: the word
  // lists of the field texts and the parents lists of the words wait on
  // disk and are read again only where the build needs them, so its memory
  // does not follow the corpus. The statistics then run in batches of as
  // many entries, and the nets are rewritten compactly at the end; the index
  // is the one a build in memory makes. 0: everything stays in memory until
  // the end. Not for a web build that cross-links, whose linking threads
  // read the nets at once.
  void setIndexFlushInterval(uint64_t entries) { indexFlushInterval_ = entries; }
  uint64_t indexFlushInterval() const { return indexFlushInterval_; }
  // Flushes the last whole build made before its end.
  uint64_t indexFlushes() const { return indexFlushes_; }

  // ---- index update (index_update.cpp) ----
  // What an index update found: done, failed (the old index kept), or not
  // possible (nothing written; a full build follows).
  enum class IndexUpdate { Updated, Failed, NeedsFullBuild };
  // Takes the records the journal named (`changedKeys_`, noted by
  // reasonForFullBuild) out of the index (in a folder of hard links to its
  // files, written through update layers) and puts their current page
  // records in, then swaps that folder into place.
  IndexUpdate updateIndexFiles(const QString& index, const QString& temporary, QString* why);
  // A new token for the index about to be built, and the journal as it is
  // now: what an update takes out and puts in, and what the swapped index
  // no longer needs to hear of.
  IndexJournal::Snapshot startIndexRun(bool web);
  // Why the index cannot follow the journal (empty when it can).
  // Sets `wordBound_` for the update.
  QString reasonForFullBuild(const QString& index, const IndexJournal::Snapshot& journal);
  // The settings the index build depends on, as one line (kept in the
  // build file: a change gives a full build).
  QString indexBuildSettings() const;
  // Writes the build file of the new index in `folder`.
  bool writeIndexBuildFile(const QString& folder, uint64_t fullBuildBytes);
  // At most the words of all page records (text and metadata) when the
  // index was built: while it stays below MaxWordsInIndex, the cap leaves
  // every record whole and an update stays exact.
  uint64_t wordBound_ = 0;
  // The journal's keys, sorted, and their current records (nothing for a
  // removed or undecodable one): read by reasonForFullBuild, used by the
  // update.
  QStringList changedKeys_;
  std::vector<std::optional<QByteArray>> changedRecords_;
  bool lastIndexWasUpdated_ = false;
  bool webBuild_ = false;  // the build running is one of web mode
  // One kind icon "<extension>.png" in the icons folder, tried once per build.
  void makeKindIcon(const QString& extension);
  // The last index build failed (no new index, a failed flush or swap): the
  // robot then ends with status 1.
  bool indexFailed() const { return indexFailed_; }
  // Renders a kind icon of a file extension as PNG data of size × size
  // pixels; empty data when the desktop has no icon for it.
  using KindIconRenderer = std::function<QByteArray(const QString& extension, int size)>;
  void setKindIconRenderer(KindIconRenderer renderer) { kindIconRenderer_ = std::move(renderer); }
  // The thumbnail storage whose records a build copies as "Thumbnails" (none
  // until the web crawl keeps thumbnails).
  void setThumbnailStorage(storage::URLStorage* storage) { thumbnailStorage_ = storage; }

  // ---- database records (database_records.cpp) ----
  void cmdIndexDatabases();
  // Makes a record of one bookmark, history item or contact and hands it to
  // cmdIndex; false for an unusable URL.
  bool cmdIndexURL(const QString& url, const QString& title, std::optional<double> created,
                   std::optional<double> modified, const ContactRecord* metaData, uint32_t type);
  void setBrowserLocations(const BrowserLocations& locations) { browserLocations_ = locations; }
  const BrowserLocations& browserLocations() const { return browserLocations_; }
  void setContactSource(std::unique_ptr<ContactSource> source) { contactSource_ = std::move(source); }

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
  uint64_t nTextWords() const { return nTextWords_.load(); }
  uint64_t nMetaWords() const { return nMetaWords_.load(); }
  uint64_t metaPosition() const { return indexMetaPos_; }

 private:
  struct CrawlContext;
  class Scanner;
  class Crawler;
  // What one download of the crawl tells its delegate answers.
  // A line about a download that was given up, in the log (on standard
  // error without one).
  void logAbortedDownload(const QString& line);
  struct DownloadContext {
    bool image = false;       // a thumbnail or icon: any type, the image limit
    web::URL redirectTarget;  // the last redirect asked about
  };
  friend class Crawler;
  void ensureCrawler();
  web::CrawlDelaysDelegate* crawlDelaysDelegate() const;
  void detachThreads(bool thumbnails, int64_t count);
  void runQueue(bool thumbnails, const QString& command, const char* running, const char* finished);
  void pageThread();
  void thumbnailThread();
  void handlePage(QueueEntry entry);
  int64_t analyzePage(const web::URL& url, const QString& link, const QString& referrer, const QString& command,
                      bool ignore, uint32_t follow, int64_t levels, const QByteArray& data, const QString& MIMEType,
                      const QString& encodingName, const QString& lastModified);
  bool removePage(const web::URL& url);
  void insertIntoQueue(QueueEntry entry);
  void logHref(const QString& message, const QString& link, const web::URL& base);
  Error crawlError(int code) const;
  static bool isCrawlError(const Error& error, int code);
  QByteArray downloadURL(const web::URL& url, const QString& referrer, QString* MIMEType, QString* encodingName,
                         QString* lastModified, int64_t* statusCode, web::URL* forward, Error* error,
                         int64_t* expectedContentLength, bool asDelegate, DownloadContext* context);
  void handleQueue();
  bool handleNextQueuedItem(bool wait);
  void queueForHandler(const QByteArray& data);
  uint64_t numberOfHandleThreads(int delta);
  void writeStats(FILE* stream, const QString& line);
  struct CrawlWalk;
  void iteratePath(const QString& path, CrawlContext& context);
  void noteAttributeChange(const QString& path, const FileAttributes& attributes, CrawlContext& context);
  void scanRecordOfChangedFolder(const QByteArray& record);
  void scanRecordOfFolder(const QByteArray& record);
  void countRecord(const QByteArray& record);
  void convertRecord(QByteArray& record, const QByteArray& data, const QString& source, uint32_t mask);
  std::optional<ExtractedContent> extractForRecord(const QString& path, const QString& uti, uint32_t type,
                                                   ExtractionHelper& helper, std::mutex& helperLock,
                                                   QString* messages, bool* helperFailed, bool* notSupported,
                                                   bool* skipped);
  // One file of `handleFile` in two steps: the record made (on any
  // extraction worker, with that worker's helper), then stored (on the
  // calling thread, in the order of the paths).
  struct PreparedFile;
  PreparedFile prepareFile(const QString& path, ExtractionHelper& helper, std::mutex& helperLock);
  bool storePreparedFile(PreparedFile& file);
  // The extraction pool: slot 0 is `helper_`, the others its pool members.
  struct HelperSlot {
    std::unique_ptr<ExtractionHelper> helper;
    std::mutex lock;
  };
  // Makes the pool up to `workers` slots; false when it cannot have more
  // than one (a helper without pool members, a service that takes one call
  // at a time).
  bool ensureExtractionPool(uint64_t workers);
  ExtractionHelper& slotHelper(uint64_t slot) { return slot == 0 ? *helper_ : *extractionPool_[slot - 1]->helper; }
  std::mutex& slotLock(uint64_t slot) { return slot == 0 ? helperLock_ : extractionPool_[slot - 1]->lock; }
  void storeFilesInParallel(const QStringList& paths, const QString& command, int64_t total, uint64_t workers);
  // "n added, n updated, n removed" of the last folder crawl or update.
  void logCounts();
  static double now();

  QString programFolder_;
  std::unique_ptr<storage::URLStorage> urlStorage_;
  std::unique_ptr<ExtractionService> helperInternal_;
  std::unique_ptr<ExtractionHelper> helper_;
  std::mutex helperLock_;
  std::vector<std::unique_ptr<HelperSlot>> extractionPool_;
  uint64_t extractionWorkers_ = 0;
  std::unique_ptr<ProgressNotifier> progress_;
  std::shared_ptr<search::LanguageFilter> languageFilter_;
  uint16_t languageCode_ = 0;

  std::atomic<int32_t> killed_{0};
  std::atomic<int64_t> nDone_{0}, nFiles_{0}, nRemoved_{0}, nObjects_{0}, nFailed_{0}, nUnsupported_{0};
  std::atomic<int64_t> nAdded_{0}, nUpdated_{0}, nUnread_{0};
  // Files left unread by a helper that had given up (no helper could read them).
  std::atomic<int64_t> nUnreadWithoutHelper_{0};
  std::atomic<uint64_t> nTextWords_{0}, nMetaWords_{0};
  std::atomic<int64_t> nIndexFiles_{0};
  std::atomic<int32_t> botCmd_{0};
  std::atomic<uint64_t> nCPUs_{0};
  uint64_t processors_ = 0;

  // Storage queue of the handler threads: bounded, so that a slow handler
  // holds the walk back instead of piling records up in memory.
  std::mutex storageLock_;
  std::condition_variable storageQueueChanged_;
  std::deque<QByteArray> storageQueue_;
  uint64_t storageQueueLimit_ = 0;
  std::mutex threadsLock_;
  uint64_t nHandleThreads_ = 0;
  std::vector<std::thread> handlerThreads_;

  std::mutex pagesQueueLock_;
  LinkQueue<QueueEntry> pagesQueue_;
  std::mutex queuedLock_;
  QSet<QString> queued_, cleaned_, hrefLogged_;
  std::mt19937 random_;
  std::condition_variable threadsEnded_;
  std::vector<std::thread> crawlThreads_;  // joined by the driver that started them
  std::atomic<int64_t> nThreads_{0}, nPagesDone_{0}, nIconsDone_{0}, nIconsFailed_{0};
  std::shared_ptr<Crawler> crawler_;
  std::unique_ptr<web::Robots> robots_;
  std::unique_ptr<web::CrawlDelays> crawlDelays_;
  std::unique_ptr<web::CrawlPatterns> crawlPatterns_;
  QStringList filterTypes_;
  std::function<double()> clock_;
  LinkThumbnailsReader linkThumbnailsReader_;
  FeedItemsReader feedItemsReader_;
  // Thumbnails and icons.
  struct IconEntry {
    QString link, referrer;
    uint32_t scanner = 0;
  };
  std::mutex iconsLock_, imageLock_;
  LinkQueue<IconEntry> iconsQueue_;
  QSet<QString> iconsQueued_;
  std::unique_ptr<storage::URLStorage> ownThumbnailStorage_;
  uint64_t thumbnailsMask_ = 0, requiresThumbnailsMask_ = 0;
  double averageInterval_ = 0;
  uint64_t numIntervals_ = 0;

  QStringList ignoreHosts_, ignoreLinks_, allowLinks_, ignoreThumbs_, dontIndexHosts_, dontIndexLinks_, indexLinks_;
  QStringList changedFolders_;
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
  bool update_ = false, complete_ = false, convert_ = false, thumbnails_ = false, clean_ = false;
  bool ignoreNoFollow_ = false, ignoreNoIndex_ = false, ignoreRobotsTxt_ = true, helpIndexerSupport_ = false,
       googleTagSupport_ = false, useDateAdded_ = false, indexDatabases_ = true;
  float crawlDelay_ = 0;
  QStringList textTags_, stripTags_;
  StringRange textRange_, dateRange_, titleRange_;
  double textFraction_ = 0;
  QString mailFolder_;

  std::vector<std::unique_ptr<Scanner>> scanners_;
  uint64_t scannersMask_ = 0;
  uint32_t snippetsMask_ = 0, objectExtensionsMask_ = 0;

  // Index build state.
  struct RecordFields;
  engine::Neuron* createRecord(RecordFields& r, bool* duplicate, QString* otherURL);
  engine::Neuron* groupingRowForURL(const QString& stringURL, bool isFile);
  QString indexURLString(const QString& stringURL, bool isFile) const;
  bool dontIndexHost(const QString& host, const QString& link) const;
  bool writeMetaBlob(const QByteArray& blob);
  bool swapIndexIntoPlace(const QString& temporary, const QString& index);
  void removeTemporaryDirectory(const QString& temporary);
  bool beginIndexBuild(const QString& temporary, bool clean);
  bool closeIndexFiles(const QString& temporary);
  // Counts a new record's fields towards the next flush, and flushes when
  // they reach the interval.
  void noteIndexedFields(const std::vector<engine::Neuron*>& fields);
  // Flushes the new index and swaps out what the build does not need in
  // memory; false (the build fails at its end) when the flush failed.
  bool flushAndSwapOutIndex();
  // Counts and weighs every net of the new index (in batches after flushes).
  bool precalculateStatistics();
  // The last flush of the new index (and, after flushes during the build,
  // the compacting rewrite); false when a byte did not reach the disk.
  bool flushNewIndex();
  uint64_t indexFlushInterval_ = DefaultIndexFlushInterval;
  bool flushesIndex_ = false;  // the running build flushes as it goes
  bool indexFlushFailed_ = false;
  uint64_t entriesSinceFlush_ = 0;
  uint64_t indexFlushes_ = 0;
  std::mutex indexLock_, metaLock_;
  uint64_t indexMetaPos_ = 0;
  bool metaWriteFailed_ = false;
  QString metaPath_;
  // An update's meta file: the index's, appended to through an update layer.
  std::unique_ptr<storage::LayeredFile> metaLayers_;
  // An update: the index's check file, its files verified against it (the
  // new check file takes their checksums where the files are the same).
  std::optional<storage::IndexCheck> verifiedCheck_;
  QString verifiedFolder_;
  std::optional<QHash<QString, QString>> duplicateMap_;
  QSet<QString> iconsDone_;
  // An update renders only the kind icons that are missing; a whole build
  // renders them all again (the icon theme may have changed).
  bool keepKindIcons_ = false;
  bool indexFailed_ = false;
  KindIconRenderer kindIconRenderer_;
  storage::URLStorage* thumbnailStorage_ = nullptr;
  // The page storage's change journal; the token and size the next swapped
  // index is written with; the IDs of rows made while an update collects them.
  std::unique_ptr<IndexJournal> journal_;
  uint64_t buildToken_ = 0;
  uint64_t fullBuildBytes_ = 0;
  std::vector<uint32_t>* newRows_ = nullptr;
  BrowserLocations browserLocations_ = BrowserLocations::forHome();
  std::unique_ptr<ContactSource> contactSource_;

  std::mutex logLock_;
  double lastDump_ = 0;
};

}  // namespace orvix::robot
