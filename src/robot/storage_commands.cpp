/*
 * Runs one storage command at a time over the stored records. executeCommand() notes the command
 * in the shared context, clears the counters, starts handler threads where the command gets them
 * and has the URL storage walk its records. storage() receives a record and either hands it
 * straight to handleCommand() or queues it for a handler thread, which calls handleCommand() in
 * turn. That dispatches on the command in the context, and the routines report through the
 * context's counters. Whatever the routines read, such as convert_, has to be set before
 * executeCommand() and left alone until it has joined its threads.
 */
#include "robot/storage_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "extraction/mime_type_helper.h"
#include "formats/html/error_pages.h"
#include "formats/html/page_links.h"
#include "formats/html/page_resources.h"
#include "platform/install_layout.h"
#include "platform/log.h"
#include "robot/database_records.h"
#include "robot/extracted_fields.h"
#include "robot/file_types.h"
#include "robot/folder_crawl.h"
#include "robot/indexer.h"
#include "robot/page_records.h"
#include "robot/scanner_plugin.h"
#include "robot/web_crawl.h"
#include "search/query_matching.h"
#include "services/file_manager_extensions.h"
#include "storage/keyed_data.h"
#include "storage/vesmor_settings.h"
#include "text/paths.h"
#include "text/word_separation.h"
#include "web/transport/crawl_delays.h"
#include "web/transport/crawl_patterns.h"
#include "web/transport/robots.h"
#include "web/transport/url_errors.h"
#include "web/urls/link_classification.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_utilities.h"

namespace orvix::robot {

using namespace storage;

// The count includes the walking thread, so a result of 1 means inline work just as 0 does.
// Halving comes before the thumbnail exception, so 4 processors give 2 slots but 3 for CmdThumbs,
// while 8 give 4 for both.
uint64_t handlerSlotsForCommand(int32_t command, uint64_t processors) {
  if (command != CmdScan && command != CmdThumbs && command != CmdConvert && command != CmdComplete &&
      command != CmdLink)
    return 0;
  uint64_t k = std::max<uint64_t>(processors, 1);
  if (k >= 4) k /= 2;
  if (command == CmdThumbs && k == 2) k = 3;
  return k;
}

// Metadata words are paid for in full first, and content shares what is left of the budget. With a
// budget of 1000, 400 metadata and 2000 content words, the share is 600 / 2000 = 0.3.
double textFractionFor(uint64_t maxWords, uint64_t metaWords, uint64_t textWords) {
  if (maxWords == 0 || metaWords + textWords <= maxWords || textWords == 0) return 0;
  // The test for metaWords >= maxWords keeps the unsigned subtraction from wrapping round to a
  // huge share; that case ends at the floor of 0.05.
  double share = metaWords >= maxWords ? 0 : double(maxWords - metaWords) / double(textWords);
  return std::max(share, 0.05);
}

// ---- storage commands ----

uint64_t StorageCommands::numberOfHandleThreads(int delta) {
  // Handler threads enter and leave on their own, so the count has its own lock, apart from the
  // queue's. The detour through int64_t lets a delta of -1 lower the unsigned count.
  std::lock_guard<std::mutex> lock(threadsLock_);
  nHandleThreads_ = uint64_t(int64_t(nHandleThreads_) + delta);
  return nHandleThreads_;
}

// Returns the number of records done, or 0 at once when the run is already killed; in that case
// the counters keep the values of the command before. A kill during the walk still passes through
// the joining and flushing below, and the count so far is returned.
uint64_t StorageCommands::executeCommand(int32_t command) {
  if (ctx_.killed()) return 0;
  const double start = RobotContext::now();
  // Set before any thread starts or the walk begins, because storage() and handleCommand() read
  // the command from the context for each record.
  ctx_.botCmd_ = command;
  ctx_.nDone_ = 0;
  ctx_.nObjects_ = 0;
  ctx_.nFiles_ = 0;
  ctx_.nRemoved_ = 0;
  ctx_.nTextWords_ = 0;
  ctx_.nMetaWords_ = 0;
  ctx_.nIndexFiles_ = command == CmdIndexFiles ? int64_t(ctx_.urlStorage_->count()) : 0;
  if (ctx_.log()) {
    if (command == CmdIndexFiles)
      ctx_.logString(QStringLiteral("\n%1...").arg(QLatin1StringView(presentWordOfCommand(command))));
    else if (command != CmdCount)
      ctx_.logString(QStringLiteral("%1...\n").arg(QLatin1StringView(presentWordOfCommand(command))));
  }
  const uint64_t k = handlerSlotsForCommand(command, ctx_.processors_);
  // Must be stored before the threads start: handleQueue() leaves its loop as soon as it sees
  // fewer than 2 slots.
  nCPUs_ = k;
  if (k >= 2) {
    storageQueueLimit_ = 4 * k;
    // One thread fewer than slots, since the walking thread does a share itself. With k = 4 there
    // are 3 handlers and room for 16 waiting records.
    for (uint64_t i = 0; i + 1 < k; ++i) handlerThreads_.emplace_back([this] { handleQueue(); });
  }
  if (command == CmdBackup)
    ctx_.urlStorage_->backupUsingHandler(this, KeyedKey::URL);
  else if (command == CmdOptimize)
    ctx_.urlStorage_->optimizeUsingHandler(this, KeyedKey::URL);
  else if (command == CmdIndexFiles)
    ctx_.urlStorage_->iterateUsingHandler(this, true, KeyedKey::URL);
  else
    ctx_.urlStorage_->iterateUsingHandler(this);
  // Databases are indexed after the walk over the stored files, and not at all once the run is
  // killed.
  if (command == CmdIndexFiles && !ctx_.killed() && ctx_.indexDatabases_) databases().cmdIndexDatabases();
  if (command == CmdCount) {
    // The fraction needs the totals of the whole walk. CmdCount gets no handler threads, so both
    // sums are complete here, before the join below.
    ctx_.textFraction_ = textFractionFor(ctx_.maxWordsInIndex_, ctx_.nMetaWords_, ctx_.nTextWords_);
    if (ctx_.textFraction_ > 0)
      ctx_.logString(QString::asprintf("Stats: %llu metadata words, %llu content words, %.2f fraction\n",
                                       (unsigned long long)ctx_.nMetaWords_.load(),
                                       (unsigned long long)ctx_.nTextWords_.load(), ctx_.textFraction_));
  }
  const bool wasKilled = ctx_.killed();
  if (!wasKilled) {
    // Help drain the queue, then let the handlers end.
    while (!ctx_.killed() && nCPUs_ >= 2 && handleNextQueuedItem(false)) {
    }
  }
  // Ends the handlers' loops. By now the queue is empty or the run killed, so no waiting record is
  // lost by it except after a kill. A handler that misses the wake-up notices the change when its
  // 10 ms wait runs out.
  nCPUs_ = 0;
  storageQueueChanged_.notify_all();
  // Handler threads end after their current record; they are always joined
  // before the storage is flushed.
  for (std::thread& t : handlerThreads_) t.join();
  handlerThreads_.clear();
  {
    // Only a kill can leave records here; they are dropped so that the next command does not
    // handle them as its own.
    std::lock_guard<std::mutex> lock(storageLock_);
    storageQueue_.clear();
  }
  if (!ctx_.killed()) {
    const QString objects = command == CmdLink ? QStringLiteral("links") : QStringLiteral("objects");
    ctx_.logStatsOfCommand(QString::fromLatin1(pastWordOfCommand(command)), objects, ctx_.log(), start);
    ctx_.logStatsOfCommand(QString::fromLatin1(pastWordOfCommand(command)), objects, ctx_.console(), start);
  }
  // Duplicates are judged within one run only. Left filled, the set would make the next clean
  // command remove each page that this one kept.
  cleaned_.clear();
  // Comes after the join because handler threads may still update records until they end.
  ctx_.urlStorage_->flush();
  ctx_.journal_->sync();
  return uint64_t(ctx_.nDone_.load());
}

// The record is counted in nFiles_ before it is tested, so skipped records show up there but not
// in nDone_. Skipping returns true just as handling does, so one bad record does not change the
// course of the walk.
bool StorageCommands::storage(IterableStorage*, const QByteArray& data, std::optional<uint64_t>) {
  ctx_.dumpCommand(QString::fromLatin1(presentWordOfCommand(ctx_.botCmd_)), 0.2);
  const int64_t n = ++ctx_.nFiles_;
  // A record that is no well-formed keyed data is skipped (the check
  // removes it; copies keep it as it is).
  const int32_t command = ctx_.botCmd_;
  if (command != CmdCheck && command != CmdBackup && command != CmdOptimize && !storage::isValid(data)) {
    ctx_.logString(QStringLiteral("Skipped an undecodable record (%1 bytes)\n").arg(data.size()));
    return true;
  }
  const uint64_t k = nCPUs_;
  // Each k-th record is handled on the walking thread, the others are queued. With k = 3, records
  // 1 and 2 go to the queue and record 3 is handled here. With 0 or 1 slots nothing is queued, and
  // the test on k also keeps the modulo from dividing by zero.
  if (k > 1 && uint64_t(n) % k != 0)
    queueForHandler(data);
  else
    handleCommand(data);
  return true;
}

bool StorageCommands::shouldCancelIterationOfStorage(IterableStorage*) { return ctx_.killed(); }

// Blocks the walk while the queue is full. The record is dropped without notice when the run was
// killed or the handler slots were withdrawn during the wait.
void StorageCommands::queueForHandler(const QByteArray& data) {
  std::unique_lock<std::mutex> lock(storageLock_);
  // Back-pressure: wait while the queue is full. The wait polls, so that a
  // kill ends it even when no handler is left to take an entry.
  while (storageQueue_.size() >= storageQueueLimit_ && !ctx_.killed() && nCPUs_ >= 2)
    storageQueueChanged_.wait_for(lock, std::chrono::milliseconds(10));
  if (ctx_.killed() || nCPUs_ < 2) return;
  storageQueue_.push_back(data);
  // Wakes all waiters because the walk and the handlers wait on the same condition variable;
  // waking a single one could reach the wrong side.
  storageQueueChanged_.notify_all();
}

// Takes one record off the queue and handles it; false means the queue was empty. Handlers pass
// wait = true to sleep up to 10 ms for work, while executeCommand() passes false so that its
// draining loop stops as soon as nothing is left.
bool StorageCommands::handleNextQueuedItem(bool wait) {
  QByteArray data;
  {
    std::unique_lock<std::mutex> lock(storageLock_);
    if (wait)
      storageQueueChanged_.wait_for(lock, std::chrono::milliseconds(10),
                                    [&] { return !storageQueue_.empty() || ctx_.killed() || nCPUs_ < 2; });
    if (storageQueue_.empty()) return false;
    data = std::move(storageQueue_.front());
    storageQueue_.pop_front();
  }
  // The lock is released by now, so a walk held up by a full queue can go on and other handlers
  // can take records while this one is worked on.
  storageQueueChanged_.notify_all();
  handleCommand(data);
  return true;
}

// An empty queue does not end a handler, as the walk may still add records; only a kill or nCPUs_
// falling below 2 does. Both are tested between records, so a record once begun is finished.
void StorageCommands::handleQueue() {
  numberOfHandleThreads(+1);
  while (!ctx_.killed() && nCPUs_ > 1) handleNextQueuedItem(true);
  numberOfHandleThreads(-1);
}

// Runs on the walking thread and on handler threads at once for the commands that have slots, so
// what their routines share must be atomic or locked. Apply, check, clean and count run without
// handler threads.
void StorageCommands::handleCommand(const QByteArray& record) {
  const int32_t command = ctx_.botCmd_;
  switch (command) {
    case CmdBackup:
    // The storage does the work of these two itself; the walk only counts their records.
    case CmdOptimize:
      ++ctx_.nDone_;
      return;
    case CmdApply:
    case CmdCheck:
    case CmdClean: {
      const bool remove = command == CmdApply   ? cmdApply(record)
                          : command == CmdCheck ? cmdCheck(record)
                                                : cmdClean(record);
      // The routines only decide. The removal is done here by URL, and nRemoved_ counts it only
      // when the storage reports success.
      if (remove) {
        const QString url = stringForKey(record, PageKey::URL);
        if (!url.isEmpty() && ctx_.urlStorage_->removeDataForURL(url)) ++ctx_.nRemoved_;
      }
      return;
    }
    case CmdIndexWeb:
    case CmdIndexFiles: {
      // cmdIndex() works on a copy, so that the URL for the removal is read from the record as it
      // was stored.
      QByteArray copy = record;
      if (indexer().cmdIndex(copy)) {
        const QString url = stringForKey(record, PageKey::URL);
        if (!url.isEmpty() && ctx_.urlStorage_->removeDataForURL(url)) ++ctx_.nRemoved_;
      }
      return;
    }
    case CmdLink:
      indexer().cmdLink(record);
      return;
    case CmdScan:
      cmdScan(record);
      return;
    case CmdUpdate:
      web().cmdUpdate(record);
      return;
    case CmdConvert:
      cmdConvert(record);
      return;
    case CmdThumbs:
      web().cmdThumbs(record);
      return;
    case CmdComplete:
      web().cmdComplete(record);
      return;
    case CmdChangedFolderScan:
      folders().scanRecordOfChangedFolder(record);
      return;
    case CmdFolderScan:
      folders().scanRecordOfFolder(record);
      return;
    case CmdCount:
      countRecord(record);
      return;
    default:
      return;  // thumbnails, completion and linking belong to the web crawl and index build
  }
}

uint64_t StorageCommands::applyConfigurationToStorage() {
  // No robots.txt is fetched for stored pages; the static mode ends with the
  // command, and ending it makes the rules forget the hosts looked up
  // meanwhile, so that a crawl later in the run fetches their robots.txt.
  web::Robots* robots = web().robots();
  const bool wasStatic = robots && robots->isStatic();
  if (robots) robots->setStatic(true);
  const uint64_t n = executeCommand(CmdApply);
  // Puts back the mode found at the start instead of simply switching it off, so a caller already
  // in static mode stays in it.
  if (robots) robots->setStatic(wasStatic);
  return n;
}

// A record without a URL is kept but not counted as done. For the others the tests run from the
// plain size and URL checks to the robots.txt rules and the text of the page, and the first that
// hits removes the record.
bool StorageCommands::cmdApply(const QByteArray& record) {
  const QString url = record.isEmpty() ? QString() : stringForKey(record, PageKey::URL);
  if (url.isEmpty()) return false;
  if (recordSize(record) > ctx_.maxDownloadSize_) return true;
  // URLs that begin with a slash are local paths; the web filters and robots.txt do not apply to
  // them, but the size limit above and the error page test below do.
  if (!url.startsWith(u'/')) {
    if (web::stringURLIsBookmarklet(url) || web::isSearchEngine(web::URLWithNormalizedStringURL(url)) ||
        web::stringURLIsAdvertisementIncludingCommonHosts(url, false) || web::stringURLIsCached(url) ||
        web::stringURLIsTranslation(url) || web::stringURLIsRecaptcha(url))
      return true;
    // A URL that cannot be parsed still goes through the link filter, with an empty host, but
    // skips robots.txt.
    const web::URL parsed = web::URLWithStringOrPath(url);
    if (web().filterLink(url, parsed ? parsed.host() : QString())) return true;
    if (parsed && web().robots() && web().robots()->disallowedDownload(parsed, nullptr)) return true;
  }
  const QString title = stringForKey(record, PageKey::TITL);
  const QString text = stringForKey(record, PageKey::TEXT);
  if (formats::isErrorPageTitle(title, text, url) || formats::exceededPageLoadFrequencyTitle(title, text)) return true;
  ++ctx_.nDone_;
  return false;
}

bool StorageCommands::cmdCheck(const QByteArray& record) {
  if (record.isEmpty()) {
    ++ctx_.nDone_;
    return false;
  }
  // Validity is tested first, so the fields are read only from well-formed data. A record passes
  // with a type other than 0, a date and a URL; an empty record has passed already above.
  if (storage::isValid(record) && unsignedForKey(record, PageKey::TYPE) != 0 &&
      containsDateForKey(record, PageKey::DATE) && !stringForKey(record, PageKey::URL).isEmpty()) {
    ++ctx_.nDone_;
    return false;
  }
  return true;
}

// Tests a record against the limits of the index and drops repeated pages. The whole-text work,
// matching and word counting, comes last, so that records refused by a cheaper test never reach
// it.
bool StorageCommands::cmdClean(const QByteArray& record) {
  if (record.isEmpty()) return false;
  if (!ctx_.ignoreNoIndex_ && boolForKey(record, PageKey::NIDX)) return true;
  // Any minimum other than 0 demands some scanner result; the number itself is not compared here.
  if (ctx_.minObjects_ != 0 && unsignedForKey(record, PageKey::SCAN) == 0) return true;
  if ((unsignedForKey(record, PageKey::TYPE) & ctx_.types_) == 0) return true;
  if (recordSize(record) > ctx_.maxIndexSize_) return true;
  const uint32_t lang = unsignedForKey(record, PageKey::LANG);
  // A record of unknown language (0) passes the language filter; only a known, different language
  // is removed.
  if (ctx_.languageCode_ != 0 && lang != 0 && lang != ctx_.languageCode_) return true;
  const QString url = stringForKey(record, PageKey::URL);
  if (url.isEmpty()) return true;
  const QString simplified = url.startsWith(u'/') ? url : web::simplifiedStringURL(url);
  // The first kept record of a simplified URL wins and later ones are removed. No lock is needed,
  // as the clean command has no handler threads.
  if (cleaned_.contains(simplified)) return true;
  if (indexer().dontIndexHost(QString(), url)) return true;
  const QString text = stringForKey(record, PageKey::TEXT);
  if (ctx_.matchTerm_) {
    const QString title = stringForKey(record, PageKey::TITL);
    if (!search::matchesStringUsingComparison(*ctx_.matchTerm_, title, 1) &&
        !search::matchesStringUsingComparison(*ctx_.matchTerm_, text, 1))
      return true;
  }
  // Counting the words of a text is skipped when the limit is so high that it stands for none.
  if (ctx_.maxIndexWords_ < uint64_t(INT64_MAX) &&
      text::numberOfWordsUsingDefaultSeparation(text) > ctx_.maxIndexWords_)
    return true;
  // Entered only after all tests have passed. Entered earlier, a refused record would also cause a
  // later, acceptable record with the same simplified URL to be removed as a duplicate.
  cleaned_.insert(simplified);
  ++ctx_.nDone_;
  return false;
}

uint64_t StorageCommands::scanAndConvertPagesOfStorage(bool convert) {
  // Handler threads read this flag without a lock. That holds because it is written before they
  // start and reset only after executeCommand() has joined them.
  convert_ = convert;
  const uint64_t n = executeCommand(CmdScan);
  convert_ = false;
  return n;
}

uint64_t StorageCommands::completePagesAndThumbnailsOfStorage(bool thumbnails) {
  // The web crawl's completing mode brackets the whole command in the same way: on before the
  // first record, off after the last handler has ended.
  web().setCompleting(true, thumbnails);
  const uint64_t n = executeCommand(CmdComplete);
  web().setCompleting(false, false);
  return n;
}

// Finds a stored page's links, icon and scanner objects anew from its source, without fetching the
// page. Records without the page bit 0x1 have nothing to scan and are only converted, if
// conversion was asked for.
void StorageCommands::cmdScan(const QByteArray& stored) {
  const uint32_t type = unsignedForKey(stored, PageKey::TYPE);
  if ((type & 0x1) == 0) {
    if (convert_) cmdConvert(stored);
    return;
  }
  const QString urlString = stringForKey(stored, PageKey::URL);
  if (urlString.isEmpty() || !containsDataForKey(stored, PageKey::DATA)) return;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString page = utf8.decode(dataForKey(stored, PageKey::DATA));
  // Asked only after the text was assigned, since the decoder does its work during that
  // assignment. A page that is not valid UTF-8 keeps its record unchanged.
  if (utf8.hasError()) return;
  // The page's links, favicon and scanner objects are found again.
  const web::URL url = web::URLWithStringOrPath(urlString);
  web::URL base;
  const QStringList links = formats::filteredHtmlLinksContaining(page, QString(), !ctx_.ignoreNoFollow_, &base);
  // Relative addresses are resolved against the base the page declares, or against its own URL
  // when it declares none.
  const web::URL against = base ? base : url;
  QHash<QString, QString> thumbnails, texts;
  web().readLinkThumbnailsOf(page, against, &thumbnails, &texts);
  QByteArray record = stored;
  // Kept aside because SCAN is removed below, while addScanners() still needs to know what was
  // found before.
  const uint64_t previous = unsignedForKey(stored, PageKey::SCAN);
  // All slots are cleared before anything is added. Otherwise objects that the page or the present
  // plug-ins no longer yield would stay in the record.
  for (int slot = 0; slot < ScannerSlots; ++slot) {
    removeStringsForKey(record, scannerObjectsKey(slot));
    removeURLsForKey(record, scannerThumbnailsKey(slot));
  }
  removeURLsForKey(record, PageKey::ICON);
  removeUnsignedForKey(record, PageKey::SCAN);
  removeStringsForKey(record, PageKey::LINK);
  web().addPageLinks(links, texts, url, base, record);
  web().addFavIcon(formats::htmlFavIcon(page), url, url.absoluteString(), base, record);
  const QString source = web().addScanners(page, url,
                                           {.referrer = url.absoluteString(),
                                            .base = base,
                                            .thumbnails = &thumbnails,
                                            .record = &record,
                                            .existingMask = previous,
                                            .strip = convert_});
  // Bit 0x1 is set here, so convertRecord() takes its page branch, which reads only the source.
  // That is why the data can be empty and the result needs no check.
  if (convert_) convertRecord(record, QByteArray(), source, type & 0x71);
  prepareDataForStorage(record);
  // Writes only when the scan changed something, so an unchanged page costs no update; it counts
  // as done either way.
  if (record != stored) ctx_.urlStorage_->updateData(record, urlString);
  ++ctx_.nDone_;
}

// Reads the fields of a record again by the first kind that fits: page (0x1), feed (0x40), then
// PDF (0x10) or PostScript (0x20). A mask of 0x41 is thus treated as a page only. With none of
// these bits the record stays as it is and the result is true.
bool StorageCommands::convertRecord(QByteArray& record, const QByteArray& data, const QString& source, uint32_t mask) {
  if (mask & 0x1) {
    // A page: its fields and declared date from the decoded source, as a
    // crawl reads them; a date ahead of now is now, so that no page sorts
    // ahead of the present.
    QString title, keywords, description, author;
    std::optional<double> date;
    const QString text = web().htmlFields(source, &title, &keywords, &description, &author, &date);
    for (const auto& [value, key] :
         {std::pair{&title, PageKey::TITL}, std::pair{&keywords, PageKey::KEYS}, std::pair{&description, PageKey::DESC},
          std::pair{&author, PageKey::AUTH}}) {
      // An empty value removes the key, so that an older title or author does not outlive the
      // source it came from.
      if (value->isEmpty())
        removeStringForKey(record, key);
      else
        setString(record, *value, key);
    }
    // Without a declared date the stored one stays.
    if (date) setTimeIntervalSinceReferenceDate(record, std::min(*date, web().clockNow()), PageKey::DATE);
    setTextAndLanguage(record, text);
    return true;
  }
  if (mask & 0x40) {
    // A feed: only its text is read again from its items; the title,
    // keywords, description and author its crawl found stay.
    setTextAndLanguage(record, WebCrawl::feedText(web().feedItemsOf(
                                   source, web::URLWithStringOrPath(stringForKey(record, PageKey::URL)))));
    return true;
  }
  if ((mask & 0x30) == 0) return true;
  ExtractionHelper::Reply reply;
  {
    // The handler threads share one extraction helper, so documents go to it one at a time. The
    // interrupt after a missing answer happens under the same lock and cannot hit another thread's
    // request.
    std::lock_guard<std::mutex> lock(ctx_.helperLock_);
    reply = ctx_.helper_->openData(
        data, QString(), mask & 0x10 ? QStringLiteral("application/pdf") : QStringLiteral("application/postscript"));
    if (reply.status == ExtractionHelper::Status::Unavailable) ctx_.helper_->interrupt();
  }
  if (reply.status != ExtractionHelper::Status::Ok) {
    // The record keeps what it held; the line names the document and why,
    // as a crawl's does.
    QString reason = reply.reason;
    if (reason.isEmpty())
      reason = reply.status == ExtractionHelper::Status::Unavailable ? QStringLiteral("the extraction helper did not answer")
               : reply.status == ExtractionHelper::Status::NotSupported ? QStringLiteral("no reader takes it")
                                                                        : QStringLiteral("its reader gave nothing");
    writeTo(stderr, QStringLiteral("Failed: %1 (%2)\n")
                        .arg(web::redactedStringURL(stringForKey(record, PageKey::URL)), reason));
    ++ctx_.nFailed_;
    return false;
  }
  const ExtractedContent& c = reply.content;
  const QString text = contentString(c, ContentKey::Text);
  for (const auto& [from, key] :
       {std::pair{ContentKey::Title, PageKey::TITL}, std::pair{ContentKey::Keywords, PageKey::KEYS},
        std::pair{ContentKey::Description, PageKey::DESC}, std::pair{ContentKey::Author, PageKey::AUTH},
        std::pair{ContentKey::Comment, PageKey::COMM}}) {
    const QString s = contentString(c, from);
    if (s.isEmpty())
      removeStringForKey(record, key);
    else
      setString(record, s, key);
  }
  std::optional<double> date = contentDate(c, ContentKey::Modification);
  // The modification date wins and the creation date only stands in for it; with neither, the
  // stored date stays.
  if (!date) date = contentDate(c, ContentKey::Creation);
  if (date) setTimeIntervalSinceReferenceDate(record, *date, PageKey::DATE);
  setTextAndLanguage(record, text);
  return true;
}

void StorageCommands::setTextAndLanguage(QByteArray& record, const QString& text) const {
  if (text.isEmpty())
    removeStringForKey(record, PageKey::TEXT);
  else
    setString(record, text, PageKey::TEXT);
  // The language goes with the text just set, so without a filter to determine it the old code is
  // removed rather than left beside a new text.
  if (ctx_.languageFilter_)
    setUnsigned(record, ctx_.languageFilter_->ISOLanguageCodeOfText(text), PageKey::LANG);
  else
    removeUnsignedForKey(record, PageKey::LANG);
}

void StorageCommands::cmdConvert(const QByteArray& stored) {
  const uint32_t type = unsignedForKey(stored, PageKey::TYPE);
  // 0x71 joins the four kinds convertRecord() can read: 0x1, 0x10, 0x20 and 0x40. Without the
  // stored data there is nothing to read again.
  if ((type & 0x71) == 0 || !containsDataForKey(stored, PageKey::DATA)) return;
  QByteArray record = stored;
  QString source;
  // Pages and feeds are stored as UTF-8 text and are decoded here; PDF and PostScript go to
  // convertRecord() as raw bytes with an empty source.
  if (type & 0x41) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    source = utf8.decode(dataForKey(stored, PageKey::DATA));
    if (utf8.hasError()) return;
    // Stripping snippets is worth the work only for pages on which a scanner of the snippet kind
    // found something, which the SCAN bits tell.
    if ((type & 0x1) && (unsignedForKey(stored, PageKey::SCAN) & ctx_.snippetsMask_))
      source = web().stripSnippets(source, web::URLWithStringOrPath(stringForKey(stored, PageKey::URL)));
  }
  // When the helper fails, the stored record is not written and not counted as done.
  if (!convertRecord(record, dataForKey(stored, PageKey::DATA), source, type & 0x71)) return;
  prepareDataForStorage(record);
  ctx_.urlStorage_->updateData(record, stringForKey(record, PageKey::URL));
  ++ctx_.nDone_;
}

void StorageCommands::countRecord(const QByteArray& stored) {
  uint64_t text = 0, meta = 0;
  // Counts stored by an earlier run are taken over, so the words are counted only once. WDCN
  // serves as the sign for this; a record whose metadata count is 0 is therefore counted again
  // each time.
  if (unsignedForKey(stored, PageKey::WDCN) != 0) {
    text = unsignedForKey(stored, PageKey::TXTC);
    meta = unsignedForKey(stored, PageKey::WDCN);
  } else {
    QByteArray record = stored;
    std::tie(text, meta) = countRecordWords(record);
    // Capped before the narrowing, which would otherwise wrap: 4294967300 words would be stored as
    // 4. The running totals below still add the full number.
    setUnsigned(record, uint32_t(std::min<uint64_t>(text, UINT32_MAX)), PageKey::TXTC);
    setUnsigned(record, uint32_t(std::min<uint64_t>(meta, UINT32_MAX)), PageKey::WDCN);
    ctx_.urlStorage_->updateData(record, stringForKey(record, PageKey::URL));
  }
  ctx_.nTextWords_ += text;
  ctx_.nMetaWords_ += meta;
  ++ctx_.nDone_;
}

void StorageCommands::countWords() {
  // 0 means that all content is indexed, so the early return leaves the build without a limit.
  // With a budget, executeCommand() sets the fraction at the end of the count.
  ctx_.textFraction_ = 0;
  if (ctx_.maxWordsInIndex_ == 0) return;
  ctx_.progress_->postIndeterminate(QStringLiteral("Analyzing..."));
  // The counts stored in the records change nothing the index holds: the
  // journal does not hear of them.
  ctx_.journal_->setPaused(true);
  executeCommand(CmdCount);
  ctx_.journal_->setPaused(false);
  ctx_.wordBound_ = ctx_.nTextWords_ + ctx_.nMetaWords_;
}

uint64_t StorageCommands::executeFolderCommand(int32_t command) {
  const double start = RobotContext::now();
  ctx_.botCmd_ = command;
  // Makes storage() handle each record at once on the walking thread, without the queue.
  nCPUs_ = 0;
  ctx_.nDone_ = 0;
  ctx_.nObjects_ = 0;
  ctx_.nFiles_ = 0;
  ctx_.nRemoved_ = 0;
  ctx_.urlStorage_->iterateUsingHandler(this);
  ctx_.logStatsOfCommand(QString::fromLatin1(pastWordOfCommand(command)), start);
  // Saved before the counters are cleared. nDone_ and nFiles_ go back to 0 so that this walk does
  // not add to what the caller counts next.
  const uint64_t done = uint64_t(ctx_.nDone_.load());
  ctx_.nDone_ = 0;
  ctx_.nFiles_ = 0;
  return done;
}
}  // namespace orvix::robot
