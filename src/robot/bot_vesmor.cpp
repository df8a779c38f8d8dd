#include "robot/bot_vesmor.h"

#include <dirent.h>
#include <dlfcn.h>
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
#include <cstdarg>
#include <exception>
#include <random>

#include "extraction/directory_walker.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
#include "formats/html/page_links.h"
#include "formats/html/page_resources.h"
#include "platform/install_layout.h"
#include "platform/log.h"
#include "robot/extraction_queue.h"
#include "robot/file_types.h"
#include "robot/page_records.h"
#include "robot/scanner_plugin.h"
#include "search/query_matching.h"
#include "services/file_manager_extensions.h"
#include "storage/keyed_data.h"
#include "storage/vesmor_settings.h"
#include "text/paths.h"
#include "text/word_separation.h"
#include "web/transport/crawl_delays.h"
#include "web/transport/crawl_patterns.h"
#include "web/urls/link_classification.h"
#include "web/transport/robots.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_utilities.h"

namespace orvix::robot {

using namespace storage;

namespace {

const char* const PresentWords[16] = {
    "Applying", "Copying",    "Checking", "Cleaning",   "Scanning",     "Checking",     "Checking", "Indexing",
    "Indexing", "Converting", "Checking", "Optimizing", "Initializing", "Initializing", "Counting", "Linking"};
const char* const PastWords[16] = {"applied",     "copied",      "checked", "cleaned",   "scanned", "checked",
                                   "checked",     "indexed",     "indexed", "converted", "checked", "optimized",
                                   "initialized", "initialized", "counted", "linked"};

void writeToStandardError(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  fflush(stderr);
}

void writeTo(FILE* stream, const QString& text) {
  if (!stream) return;
  const QByteArray bytes = text.toUtf8();
  fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  fflush(stream);
}

bool isInside(const QString& path, const QStringList& folders) { return text::pathIsInDirectories(path, folders); }

// Maildir messages have no extension: inside the mail folder only files in a
// "cur" or "new" folder are messages.
bool isMaildirMessage(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash <= 0) return false;
  const QString folder = lastPathComponent(path.left(slash));
  return folder == u"cur" || folder == u"new";
}

// Extracted values in the order of the file record, with their record keys.
const std::pair<ContentKey, uint32_t> ExtractedKeys[] = {{ContentKey::Keywords, PageKey::KEYS},
                                                         {ContentKey::Tags, PageKey::TAGS},
                                                         {ContentKey::Description, PageKey::DESC},
                                                         {ContentKey::Author, PageKey::AUTH},
                                                         {ContentKey::AuthorAddresses, PageKey::AADR},
                                                         {ContentKey::Recipient, PageKey::RECI},
                                                         {ContentKey::RecipientAddresses, PageKey::RADR},
                                                         {ContentKey::Email, PageKey::MAIL},
                                                         {ContentKey::IM, PageKey::CHAT},
                                                         {ContentKey::Phone, PageKey::FONE},
                                                         {ContentKey::Comment, PageKey::COMM},
                                                         {ContentKey::SpotlightComment, PageKey::FCMM},
                                                         {ContentKey::Copyright, PageKey::COPY},
                                                         {ContentKey::Album, PageKey::ALBM},
                                                         {ContentKey::Composer, PageKey::CMPS},
                                                         {ContentKey::URL, PageKey::FURL}};

// A string of the extraction result after the record-string normalisation.
QString contentString(const ExtractedContent& c, ContentKey key) { return normalizedRecordString(c.string(key)); }

std::optional<double> contentDate(const ExtractedContent& c, ContentKey key) {
  const QDateTime d = c.date(key);
  if (!d.isValid()) return std::nullopt;
  return timeIntervalSinceReferenceDate(d);
}

// Bounds of reading one file. Plain files (text, markup, contacts …) are read
// inside the robot only up to InProcessReadLimit; larger ones go to the
// extraction helper, whose memory is limited (where the plain-text route
// skips text files of 4 MiB and more by the service's own rule). No file
// larger than FileReadLimit (mail messages: MessageReadLimit, the mail
// reader's bound) is handed to any reader, and no record keeps more than
// StoredTextLimit characters of text (the service's own cut; kept here for
// services that do not cut).
constexpr uint64_t InProcessReadLimit = 4ull << 20;
constexpr uint64_t FileReadLimit = 256ull << 20;
constexpr uint64_t MessageReadLimit = 64ull << 20;
constexpr qsizetype StoredTextLimit = extraction::kMaximumTextLength;

QString megabytes(uint64_t bytes) { return QString::number(double(bytes) / double(1 << 20), 'f', 1); }

// Why a path cannot be read, or nothing when it can.
QString unreadableReason(const QString& path, bool folder) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    if (path.contains(QChar::ReplacementCharacter)) return QStringLiteral("the file name is not valid UTF-8");
    return QString::fromLocal8Bit(strerror(errno));
  }
  if (::access(native.constData(), folder ? R_OK | X_OK : R_OK) != 0)
    return QString::fromLocal8Bit(strerror(errno));
  return QString();
}

// Whether the file changed since the record was stored: any difference of
// its date (also an older one: a restored file), its size or its inode, or
// a pending retry.
bool fileChanged(double storedDate, const std::optional<uint64_t>& storedSize,
                 const std::optional<uint64_t>& storedInode, const FileAttributes& a) {
  if (a.fileDate() != storedDate) return true;
  if (storedInode && *storedInode != a.inode) return true;
  return !a.isDirectory && storedSize && *storedSize != a.size;
}

std::optional<uint64_t> optionalUnsignedLongLong(const QByteArray& record, uint32_t key) {
  if (!containsUnsignedLongLongForKey(record, key)) return std::nullopt;
  return unsignedLongLongForKey(record, key);
}

bool stringsDiffer(const QByteArray& a, const QByteArray& b) {
  return !isEqualToKeyedData(a, b, KeyedTag::VXst) || !isEqualToKeyedData(b, a, KeyedTag::VXst);
}

}  // namespace

// ---- plug-in scanners ----

namespace {
const char* const ScannerIdentifiers[ScannerSlots] = {
    "com.halvenor.linked-audio.scanner", "com.halvenor.linked-video.scanner",
    "com.halvenor.recipe.scanner",       "com.halvenor.thumbnailgallery.scanner",
    "com.halvenor.wallpaper.scanner",    "com.halvenor.webcam.scanner",
    "com.halvenor.downloads.scanner",    "com.halvenor.docs.scanner",
    "com.halvenor.sheets.scanner",       "com.halvenor.tex.scanner",
    "com.halvenor.vcard.scanner",        "com.halvenor.feeds.scanner",
    "com.halvenor.mail.scanner",         "com.halvenor.password.scanner",
    "com.halvenor.code.scanner",         "com.halvenor.scripts.scanner",
    "com.halvenor.twitter.scanner"};

// A plug-in file is loaded only when it is a regular file owned by us or by
// root and writable by nobody else.
bool isTrustedPlugin(const QString& path) {
  struct stat st;
  if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != getuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
}  // namespace

const char* presentWordOfCommand(int32_t command) { return command >= 0 && command < 16 ? PresentWords[command] : ""; }
const char* pastWordOfCommand(int32_t command) { return command >= 0 && command < 16 ? PastWords[command] : ""; }

uint64_t handlerSlotsForCommand(int32_t command, uint64_t processors) {
  if (command != CmdScan && command != CmdThumbs && command != CmdConvert && command != CmdComplete &&
      command != CmdLink)
    return 0;
  uint64_t k = std::max<uint64_t>(processors, 1);
  if (k >= 4) k /= 2;
  if (command == CmdThumbs && k == 2) k = 3;
  return k;
}

double textFractionFor(uint64_t maxWords, uint64_t metaWords, uint64_t textWords) {
  if (maxWords == 0 || metaWords + textWords <= maxWords || textWords == 0) return 0;
  double share = metaWords >= maxWords ? 0 : double(maxWords - metaWords) / double(textWords);
  return std::max(share, 0.05);
}

// ---- life cycle ----

BotVesmor::BotVesmor(const QString& programFolder, std::unique_ptr<ExtractionService> service,
                     std::unique_ptr<ExtractionHelper> helper)
    : programFolder_(programFolder),
      helperInternal_(service ? std::move(service) : std::make_unique<MIMETypeHelperService>()),
      helper_(helper ? std::move(helper) : std::make_unique<InProcessExtractionHelper>()),
      progress_(std::make_unique<ProgressNotifier>()),
      random_(uint32_t(clock())) {
  urlStorage_ = std::make_unique<URLStorage>(sitesDirectory(), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
  // Every stored or removed page record is noted, so that the next index
  // build can take out and put in only those.
  // The journal names the storage it belongs to: its identifier and its
  // block file.
  journal_ = std::make_unique<IndexJournal>(sitesDirectory() + QStringLiteral("/Vesmor.changes"),
                                            [storage = urlStorage_.get()] {
                                              IndexJournal::StorageIdentity identity;
                                              identity.identifier = storage->identifier();
                                              struct stat st {};
                                              if (::stat(QFile::encodeName(storage->storagePath()).constData(), &st) == 0) {
                                                identity.device = uint64_t(st.st_dev);
                                                identity.inode = uint64_t(st.st_ino);
                                              }
                                              return identity;
                                            });
  // A run that ends before the storage's flush (a kill, a power loss)
  // leaves it marked as changed, and the next open rebuilds its map from the
  // blocks;
  // the journal then says that every record may have changed. Before the
  // map is written, the journal is on the disk: a flushed storage never
  // holds a change its journal does not name.
  urlStorage_->setChangesMarked(true);
  urlStorage_->setChangeObserver([journal = journal_.get()](const QString& key) {
    if (key.isEmpty())
      journal->noteEverything();
    else
      journal->noteChange(key);
  });
  urlStorage_->setFlushObserver([journal = journal_.get()] { journal->sync(); });
  const QByteArray maildir = qgetenv("MAILDIR");
  mailFolder_ =
      maildir.isEmpty() ? text::homeDirectory() + QStringLiteral("/Maildir") : QString::fromLocal8Bit(maildir);
  processors_ = std::max(1u, std::thread::hardware_concurrency());
  setDocumentTypes(types_);
}

BotVesmor::~BotVesmor() {
  clearSignalReceiver(this);
  // Crawl threads are joined by their drivers; nothing may outlive the
  // robot.
  for (std::thread& t : crawlThreads_)
    if (t.joinable()) t.join();
  unloadScanners();
  if (urlStorage_) {
    urlStorage_->close();
    urlStorage_->setChangeObserver({});
    urlStorage_->setFlushObserver({});
  }
}

bool BotVesmor::isValid() const { return urlStorage_ && urlStorage_->isValid(); }

void BotVesmor::signal(int signalNumber) {
  if (signalNumber == SIGHUP) return;
  kill();
}

void BotVesmor::killHelper() {
  {
    std::lock_guard<std::mutex> lock(helperLock_);
    helper_->interrupt();
  }
  for (const std::unique_ptr<HelperSlot>& slot : extractionPool_) {
    std::lock_guard<std::mutex> lock(slot->lock);
    slot->helper->interrupt();
  }
}

void BotVesmor::setMaxDownloadSize(uint64_t size) {
  maxDownloadSize_ = size;
  maxDownloadSizeConfigured_ = true;
  if (maxIndexSize_ > size) maxIndexSize_ = size;
}

void BotVesmor::setMatchTerm(const QString& term) {
  matchTerm_.reset();
  if (term.trimmed().isEmpty()) return;
  matchTerm_ = search::QueryTerms::queryTermsWithWildcard(term);
}

void BotVesmor::setLanguageFilter(std::shared_ptr<search::LanguageFilter> filter) {
  languageFilter_ = std::move(filter);
  languageCode_ = languageFilter_ ? languageFilter_->ISOLanguageCode() : 0;
}

bool BotVesmor::isCompressed() const { return urlStorage_ && urlStorage_->isCompressed(); }
void BotVesmor::setCompressed(bool yes) {
  if (urlStorage_) urlStorage_->setCompressed(yes);
}

void BotVesmor::setLinkLists(const QStringList& ignoreHosts, const QStringList& ignoreLinks,
                             const QStringList& allowLinks, const QStringList& ignoreThumbs,
                             const QStringList& dontIndexHosts, const QStringList& dontIndexLinks,
                             const QStringList& indexLinks) {
  ignoreHosts_ = ignoreHosts;
  ignoreLinks_ = ignoreLinks;
  allowLinks_ = allowLinks;
  ignoreThumbs_ = ignoreThumbs;
  dontIndexHosts_ = dontIndexHosts;
  dontIndexLinks_ = dontIndexLinks;
  indexLinks_ = indexLinks;
}

void BotVesmor::setProgressNotifier(std::unique_ptr<ProgressNotifier> notifier) {
  const bool on = progress_->notify();
  progress_ = std::move(notifier);
  progress_->setNotify(on || progress_->notify());
}

// Nanosecond wall-clock time, so that a store time compares exactly with the
// file times of the same moment.
double BotVesmor::now() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) - 978307200.0 + double(t.tv_nsec) * 1e-9;
}

// ---- output ----

void BotVesmor::enableLogNamed(const QString& name) {
  if (name.isEmpty() || log()) return;
  const QString logs = baseDirectory() + QStringLiteral("/Logs");
  // A stale "orvixbot" entry is removed only when it is a regular file or an
  // empty folder; anything else there is left alone.
  const QByteArray old = QFile::encodeName(logs + QStringLiteral("/orvixbot"));
  struct stat st;
  if (lstat(old.constData(), &st) == 0) {
    if (S_ISREG(st.st_mode))
      unlink(old.constData());
    else if (S_ISDIR(st.st_mode))
      rmdir(old.constData());
  }
  const QString path = logs + QStringLiteral("/orvixbot.log");
  if (!QFile::exists(path)) services::createPathAndFile(path);
  openLogForAppending(path);
}

void BotVesmor::logString(const QString& string) {
  if (!log()) return;
  if (timeStampsEnabled()) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz "));
    Vesmor::logString(stamp + string);
  } else {
    Vesmor::logString(string);
  }
}

void BotVesmor::dumpCommand(const QString& name, double seconds) {
  FILE* c = console();
  if (!c) return;
  static int remembered = 0;
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::lock_guard<std::mutex> lock(logLock_);
  if (t - lastDump_ <= seconds) return;
  QString line = QStringLiteral("%1: %2 done...").arg(name).arg(nFiles_.load());
  const int length = int(line.size());
  if (line.size() < remembered) line = line.leftJustified(remembered, u' ');
  if (line.size() >= 80) line.truncate(79);
  remembered = length;
  writeTo(c, line + u'\r');
  lastDump_ = t;
}

void BotVesmor::logStatsOfCommand(const QString& word, const QString& objectsWord, FILE* stream, double start) {
  if (!stream) return;
  const double seconds = std::round((now() - start) * 10) / 10;
  const int64_t d = nDone_, o = nObjects_, r = nRemoved_;
  QString line;
  if (o <= 0 && r <= 0)
    line = QString::asprintf("\n%lld files %s in %.1f seconds...\n", (long long)d, qPrintable(word), seconds);
  else if (o <= 0)
    line = QString::asprintf("\n%lld files %s, %lld removed in %.1f seconds...\n", (long long)d, qPrintable(word),
                             (long long)r, seconds);
  else if (r <= 0)
    line = QString::asprintf("\n%lld files with %lld %s %s in %.1f seconds...\n", (long long)d, (long long)o,
                             qPrintable(objectsWord), qPrintable(word), seconds);
  else
    line = QString::asprintf("\n%lld files with %lld %s %s, %lld removed in %.1f seconds...\n", (long long)d,
                             (long long)o, qPrintable(objectsWord), qPrintable(word), (long long)r, seconds);
  writeStats(stream, line);
}

void BotVesmor::writeStats(FILE* stream, const QString& line) {
  if (stream == log())
    logString(line);
  else
    writeTo(stream, line);
}

void BotVesmor::logStatsOfCommand(const QString& word, double start) {
  logStatsOfCommand(word, QString(), console(), start);
  logStatsOfCommand(word, QString(), log(), start);
}

bool BotVesmor::extractionFailed() const {
  // Files were left unread because no helper could be started to read them
  // (a pool worker whose helper cannot start hands its files to the others
  // and only the last one left reads on without one).
  return nUnreadWithoutHelper_.load() > 0;
}

void BotVesmor::logCounts() {
  const QString line = QString::asprintf("%lld added, %lld updated, %lld removed\n", (long long)nAdded_.load(),
                                         (long long)nUpdated_.load(), (long long)nRemoved_.load());
  if (console()) writeStats(console(), line);
  if (log()) writeStats(log(), line);
}

// ---- scanners ----

QString BotVesmor::scannersDirectory() const {
  // The installation's folder only (never the configurable base directory):
  // <prefix>/lib/orvixvesmor/Scanners, from libexec/orvixvesmor installed
  // or from the build tree's bin.
  return platform::scannerFolderOfProgram(programFolder_);
}

void BotVesmor::loadScannersNamed(const std::optional<QStringList>& names) {
  std::optional<QStringList> wanted = names;
  const std::optional<QStringList> paths =
      services::pathsAtPathMatchingExtension(scannersDirectory(), QStringLiteral("so"));
  for (const QString& path : paths.value_or(QStringList())) {
    const QString file = lastPathComponent(path);
    const QString base = file.left(file.size() - 3);
    if (wanted) {
      qsizetype at = -1;
      for (qsizetype i = 0; i < wanted->size(); ++i) {
        const QString& n = wanted->at(i);
        if (n.compare(file, Qt::CaseInsensitive) == 0 || n.compare(base, Qt::CaseInsensitive) == 0 ||
            n.compare(base + QStringLiteral(".bundle"), Qt::CaseInsensitive) == 0) {
          at = i;
          break;
        }
      }
      if (at < 0) continue;
      wanted->removeAt(at);
    }
    if (!isTrustedPlugin(path)) continue;
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    auto identifier = reinterpret_cast<const char* (*)()>(dlsym(handle, "orvixScannerIdentifier"));
    auto capabilities = reinterpret_cast<unsigned (*)()>(dlsym(handle, "orvixScannerCapabilities"));
    int slot = -1;
    if (identifier && capabilities) {
      const char* id = identifier();
      for (int i = 0; id && i < ScannerSlots; ++i)
        if (strcmp(id, ScannerIdentifiers[i]) == 0) slot = i;
    }
    const unsigned caps = slot >= 0 ? capabilities() : 0;
    if (slot < 0 || (caps & 3) == 0 || (scannersMask_ & (1ULL << slot))) {
      dlclose(handle);
      continue;
    }
    scannersMask_ |= 1ULL << slot;
    if (caps & 2) snippetsMask_ |= 1u << slot;
    if (caps & 16) objectExtensionsMask_ |= 1u << slot;
    if ((caps & 1) && (caps & 4)) {
      thumbnailsMask_ |= 1ULL << slot;
      if (caps & 8) requiresThumbnailsMask_ |= 1ULL << slot;
    }
    scanners_.push_back(std::make_unique<Scanner>(handle, slot));
  }
  if (wanted && !wanted->isEmpty())
    writeToStandardError(QStringLiteral("Warning: Scanners not found: %1\n").arg(wanted->join(QStringLiteral(", "))));
}

void BotVesmor::unloadScanners() {
  scanners_.clear();
  scannersMask_ = 0;
  snippetsMask_ = objectExtensionsMask_ = 0;
  thumbnailsMask_ = requiresThumbnailsMask_ = 0;
}

// ---- storage commands ----

uint64_t BotVesmor::numberOfHandleThreads(int delta) {
  std::lock_guard<std::mutex> lock(threadsLock_);
  nHandleThreads_ = uint64_t(int64_t(nHandleThreads_) + delta);
  return nHandleThreads_;
}

uint64_t BotVesmor::executeCommand(int32_t command) {
  if (killed()) return 0;
  const double start = now();
  botCmd_ = command;
  nDone_ = 0;
  nObjects_ = 0;
  nFiles_ = 0;
  nRemoved_ = 0;
  averageInterval_ = 0;
  numIntervals_ = 0;
  nTextWords_ = 0;
  nMetaWords_ = 0;
  nIndexFiles_ = command == CmdIndexFiles ? int64_t(urlStorage_->count()) : 0;
  if (log()) {
    if (command == CmdIndexFiles)
      logString(QStringLiteral("\n%1...").arg(QLatin1StringView(PresentWords[command])));
    else if (command != CmdCount)
      logString(QStringLiteral("%1...\n").arg(QLatin1StringView(PresentWords[command])));
  }
  const uint64_t k = handlerSlotsForCommand(command, processors_);
  nCPUs_ = k;
  if (k >= 2) {
    storageQueueLimit_ = 4 * k;
    for (uint64_t i = 0; i + 1 < k; ++i) handlerThreads_.emplace_back([this] { handleQueue(); });
  }
  if (command == CmdBackup)
    urlStorage_->backupUsingHandler(this, KeyedKey::URL);
  else if (command == CmdOptimize)
    urlStorage_->optimizeUsingHandler(this, KeyedKey::URL);
  else if (command == CmdIndexFiles)
    urlStorage_->iterateUsingHandler(this, true, KeyedKey::URL);
  else
    urlStorage_->iterateUsingHandler(this);
  if (command == CmdIndexFiles && !killed() && indexDatabases_) cmdIndexDatabases();
  if (command == CmdCount) {
    textFraction_ = textFractionFor(maxWordsInIndex_, nMetaWords_, nTextWords_);
    if (textFraction_ > 0)
      logString(QString::asprintf("Stats: %llu metadata words, %llu content words, %.2f fraction\n",
                                  (unsigned long long)nMetaWords_.load(), (unsigned long long)nTextWords_.load(),
                                  textFraction_));
  }
  const bool wasKilled = killed();
  if (!wasKilled) {
    // Help drain the queue, then let the handlers end.
    while (!killed() && nCPUs_ >= 2 && handleNextQueuedItem(false)) {
    }
  }
  nCPUs_ = 0;
  storageQueueChanged_.notify_all();
  // Handler threads end after their current record; they are always joined
  // before the storage is flushed.
  for (std::thread& t : handlerThreads_) t.join();
  handlerThreads_.clear();
  {
    std::lock_guard<std::mutex> lock(storageLock_);
    storageQueue_.clear();
  }
  if (!killed()) {
    const QString objects = command == CmdLink ? QStringLiteral("links") : QStringLiteral("objects");
    logStatsOfCommand(QString::fromLatin1(PastWords[command]), objects, log(), start);
    logStatsOfCommand(QString::fromLatin1(PastWords[command]), objects, console(), start);
  }
  cleaned_.clear();
  urlStorage_->flush();
  journal_->sync();
  return uint64_t(nDone_.load());
}

bool BotVesmor::storage(IterableStorage*, const QByteArray& data, std::optional<uint64_t>) {
  dumpCommand(QString::fromLatin1(presentWordOfCommand(botCmd_)), 0.2);
  const int64_t n = ++nFiles_;
  // A record that is no well-formed keyed data is skipped (the check
  // removes it; copies keep it as it is).
  const int32_t command = botCmd_;
  if (command != CmdCheck && command != CmdBackup && command != CmdOptimize && !storage::isValid(data)) {
    logString(QStringLiteral("Skipped an undecodable record (%1 bytes)\n").arg(data.size()));
    return true;
  }
  const uint64_t k = nCPUs_;
  if (k > 1 && uint64_t(n) % k != 0)
    queueForHandler(data);
  else
    handleCommand(data);
  return true;
}

bool BotVesmor::shouldCancelIterationOfStorage(IterableStorage*) { return killed(); }

void BotVesmor::queueForHandler(const QByteArray& data) {
  std::unique_lock<std::mutex> lock(storageLock_);
  // Back-pressure: wait while the queue is full. The wait polls, so that a
  // kill ends it even when no handler is left to take an entry.
  while (storageQueue_.size() >= storageQueueLimit_ && !killed() && nCPUs_ >= 2)
    storageQueueChanged_.wait_for(lock, std::chrono::milliseconds(10));
  if (killed() || nCPUs_ < 2) return;
  storageQueue_.push_back(data);
  storageQueueChanged_.notify_all();
}

bool BotVesmor::handleNextQueuedItem(bool wait) {
  QByteArray data;
  {
    std::unique_lock<std::mutex> lock(storageLock_);
    if (wait)
      storageQueueChanged_.wait_for(lock, std::chrono::milliseconds(10),
                                    [&] { return !storageQueue_.empty() || killed() || nCPUs_ < 2; });
    if (storageQueue_.empty()) return false;
    data = std::move(storageQueue_.front());
    storageQueue_.pop_front();
  }
  storageQueueChanged_.notify_all();
  handleCommand(data);
  return true;
}

void BotVesmor::handleQueue() {
  numberOfHandleThreads(+1);
  while (!killed() && nCPUs_ > 1) handleNextQueuedItem(true);
  numberOfHandleThreads(-1);
}

void BotVesmor::handleCommand(const QByteArray& record) {
  const int32_t command = botCmd_;
  switch (command) {
    case CmdBackup:
    case CmdOptimize:
      ++nDone_;
      return;
    case CmdApply:
    case CmdCheck:
    case CmdClean: {
      const bool remove = command == CmdApply   ? cmdApply(record)
                          : command == CmdCheck ? cmdCheck(record)
                                                : cmdClean(record);
      if (remove) {
        const QString url = stringForKey(record, PageKey::URL);
        if (!url.isEmpty() && urlStorage_->removeDataForURL(url)) ++nRemoved_;
      }
      return;
    }
    case CmdIndexWeb:
    case CmdIndexFiles: {
      QByteArray copy = record;
      if (cmdIndex(copy)) {
        const QString url = stringForKey(record, PageKey::URL);
        if (!url.isEmpty() && urlStorage_->removeDataForURL(url)) ++nRemoved_;
      }
      return;
    }
    case CmdLink:
      cmdLink(record);
      return;
    case CmdScan:
      cmdScan(record);
      return;
    case CmdUpdate:
      cmdUpdate(record);
      return;
    case CmdConvert:
      cmdConvert(record);
      return;
    case CmdThumbs:
      cmdThumbs(record);
      return;
    case CmdComplete:
      cmdComplete(record);
      return;
    case CmdChangedFolderScan:
      scanRecordOfChangedFolder(record);
      return;
    case CmdFolderScan:
      scanRecordOfFolder(record);
      return;
    case CmdCount:
      countRecord(record);
      return;
    default:
      return;  // thumbnails, completion and linking belong to the web crawl and index build
  }
}

bool BotVesmor::cmdApply(const QByteArray& record) {
  const QString url = record.isEmpty() ? QString() : stringForKey(record, PageKey::URL);
  if (url.isEmpty()) return false;
  if (recordSize(record) > maxDownloadSize_) return true;
  if (!url.startsWith(u'/') &&
      (web::stringURLIsBookmarklet(url) || web::isSearchEngine(web::URLWithNormalizedStringURL(url)) ||
       web::stringURLIsAdvertisementIncludingCommonHosts(url, false) || web::stringURLIsCached(url) ||
       web::stringURLIsTranslation(url) || web::stringURLIsRecaptcha(url)))
    return true;
  ++nDone_;
  return false;
}

bool BotVesmor::cmdCheck(const QByteArray& record) {
  if (record.isEmpty()) {
    ++nDone_;
    return false;
  }
  if (storage::isValid(record) && unsignedForKey(record, PageKey::TYPE) != 0 &&
      containsDateForKey(record, PageKey::DATE) && !stringForKey(record, PageKey::URL).isEmpty()) {
    ++nDone_;
    return false;
  }
  return true;
}

bool BotVesmor::cmdClean(const QByteArray& record) {
  if (record.isEmpty()) return false;
  if (!ignoreNoIndex_ && boolForKey(record, PageKey::NIDX)) return true;
  if (minObjects_ != 0 && unsignedForKey(record, PageKey::SCAN) == 0) return true;
  if ((unsignedForKey(record, PageKey::TYPE) & types_) == 0) return true;
  if (recordSize(record) > maxIndexSize_) return true;
  const uint32_t lang = unsignedForKey(record, PageKey::LANG);
  if (languageCode_ != 0 && lang != 0 && lang != languageCode_) return true;
  const QString url = stringForKey(record, PageKey::URL);
  if (url.isEmpty()) return true;
  const QString simplified = url.startsWith(u'/') ? url : web::simplifiedStringURL(url);
  if (cleaned_.contains(simplified)) return true;
  const QString text = stringForKey(record, PageKey::TEXT);
  if (matchTerm_) {
    const QString title = stringForKey(record, PageKey::TITL);
    if (!search::matchesStringUsingComparison(*matchTerm_, title, 1) &&
        !search::matchesStringUsingComparison(*matchTerm_, text, 1))
      return true;
  }
  if (maxIndexWords_ < uint64_t(INT64_MAX) && text::numberOfWordsUsingDefaultSeparation(text) > maxIndexWords_)
    return true;
  cleaned_.insert(simplified);
  ++nDone_;
  return false;
}

void BotVesmor::cmdUpdate(const QByteArray& record) {
  if (record.isEmpty()) return;
  const QString url = stringForKey(record, PageKey::URL);
  if (url.isEmpty()) return;
  double interval = doubleForKey(record, PageKey::INTL);
  interval = std::clamp(interval, 86400.0, 7776000.0);
  averageInterval_ += interval;
  ++numIntervals_;
  std::optional<double> lastCheck;
  for (uint32_t key : {PageKey::LSCH, PageKey::ADDE, PageKey::DATE}) {
    if (containsDateForKey(record, key)) {
      lastCheck = timeIntervalSinceReferenceDateForKey(record, key);
      break;
    }
  }
  const QString simplified = web::simplifiedStringURL(url);
  std::unique_lock<std::mutex> queuedLock(queuedLock_);
  if (!queued_.contains(simplified)) {
    if (lastCheck) {
      const double elapsed = now() - *lastCheck;
      const bool due = days_ != 0 ? elapsed >= double(days_) * 86400.0 : elapsed >= interval;
      if (due) {
        QueueEntry entry;
        entry.link = url;
        entry.referrer = stringForKey(record, PageKey::REF);
        std::lock_guard<std::mutex> lock(pagesQueueLock_);
        insertIntoQueue(std::move(entry));
      }
    }
    queued_.insert(simplified);
  }
  ++nDone_;
}

uint64_t BotVesmor::updatePagesOfStorage() {
  const uint64_t n = executeCommand(CmdUpdate);
  if (numIntervals_ != 0) {
    const QString line = QString::asprintf("...average interval of %d files is %.1f days\n", int(numIntervals_),
                                           averageInterval_ / double(numIntervals_) / 86400.0);
    logString(line);
    writeTo(console(), line);
  }
  return n;
}

uint64_t BotVesmor::scanAndConvertPagesOfStorage(bool convert) {
  convert_ = convert;
  const uint64_t n = executeCommand(CmdScan);
  convert_ = false;
  return n;
}

uint64_t BotVesmor::completePagesAndThumbnailsOfStorage(bool thumbnails) {
  thumbnails_ = thumbnails;
  complete_ = true;
  const uint64_t n = executeCommand(CmdComplete);
  thumbnails_ = complete_ = false;
  return n;
}

void BotVesmor::cmdScan(const QByteArray& stored) {
  const uint32_t type = unsignedForKey(stored, PageKey::TYPE);
  if ((type & 0x1) == 0) {
    if (convert_) cmdConvert(stored);
    return;
  }
  const QString urlString = stringForKey(stored, PageKey::URL);
  if (urlString.isEmpty() || !containsDataForKey(stored, PageKey::DATA)) return;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString page = utf8.decode(dataForKey(stored, PageKey::DATA));
  if (utf8.hasError()) return;
  // The page's links, favicon and scanner objects are found again.
  const web::URL url = web::URLWithStringOrPath(urlString);
  web::URL base;
  const QStringList links = formats::filteredHtmlLinksContaining(page, QString(), !ignoreNoFollow_, &base);
  const web::URL against = base ? base : url;
  QHash<QString, QString> thumbnails, texts;
  if (linkThumbnailsReader_)
    linkThumbnailsReader_(page, against, googleTagSupport_, &thumbnails, &texts);
  else
    readLinkThumbnails(page, against, googleTagSupport_, &thumbnails, &texts);
  QByteArray record = stored;
  const uint64_t previous = unsignedForKey(stored, PageKey::SCAN);
  for (int slot = 0; slot < ScannerSlots; ++slot) {
    removeStringsForKey(record, scannerObjectsKey(slot));
    removeURLsForKey(record, scannerThumbnailsKey(slot));
  }
  removeURLsForKey(record, PageKey::ICON);
  removeUnsignedForKey(record, PageKey::SCAN);
  removeStringsForKey(record, PageKey::LINK);
  addPageLinks(links, texts, url, base, record);
  addFavIcon(formats::htmlFavIcon(page), url, url.absoluteString(), base, record);
  const QString source = addScanners(page, url, url.absoluteString(), base, &thumbnails, &record, previous, convert_);
  if (convert_) convertRecord(record, QByteArray(), source, type & 0x71);
  prepareDataForStorage(record);
  if (record != stored) urlStorage_->updateData(record, urlString);
  ++nDone_;
}

void BotVesmor::convertRecord(QByteArray& record, const QByteArray& data, const QString& source, uint32_t mask) {
  if (mask & 0x41) {
    // Pages and feeds: their fields from the decoded source.
    QString title, keywords, description, author, text;
    if (mask & 0x1) {
      std::optional<double> date;
      text = htmlFields(source, &title, &keywords, &description, &author, &date);
    } else {
      text = feedText(feedItemsReader_ ? feedItemsReader_(source, web::URLWithStringOrPath(stringForKey(record, PageKey::URL)))
                                       : readFeedItems(source, web::URLWithStringOrPath(stringForKey(record, PageKey::URL))));
      title = stringForKey(record, PageKey::TITL);
    }
    for (const auto& [value, key] : {std::pair{&title, PageKey::TITL}, std::pair{&keywords, PageKey::KEYS},
                                     std::pair{&description, PageKey::DESC}, std::pair{&author, PageKey::AUTH},
                                     std::pair{&text, PageKey::TEXT}}) {
      if (value->isEmpty())
        removeStringForKey(record, key);
      else
        setString(record, *value, key);
    }
    return;
  }
  if ((mask & 0x30) == 0) return;
  ExtractionHelper::Reply reply;
  {
    std::lock_guard<std::mutex> lock(helperLock_);
    reply = helper_->openData(
        data, QString(), mask & 0x10 ? QStringLiteral("application/pdf") : QStringLiteral("application/postscript"));
    if (reply.status == ExtractionHelper::Status::Unavailable) helper_->interrupt();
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
  if (!date) date = contentDate(c, ContentKey::Creation);
  if (date) setTimeIntervalSinceReferenceDate(record, *date, PageKey::DATE);
  if (text.isEmpty())
    removeStringForKey(record, PageKey::TEXT);
  else
    setString(record, text, PageKey::TEXT);
  if (languageFilter_)
    setUnsigned(record, languageFilter_->ISOLanguageCodeOfText(text), PageKey::LANG);
  else
    removeUnsignedForKey(record, PageKey::LANG);
}

void BotVesmor::cmdConvert(const QByteArray& stored) {
  const uint32_t type = unsignedForKey(stored, PageKey::TYPE);
  if ((type & 0x71) == 0 || !containsDataForKey(stored, PageKey::DATA)) return;
  QByteArray record = stored;
  QString source;
  if (type & 0x41) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    source = utf8.decode(dataForKey(stored, PageKey::DATA));
    if (utf8.hasError()) return;
    if ((type & 0x1) && (unsignedForKey(stored, PageKey::SCAN) & snippetsMask_))
      source = stripSnippets(source, web::URLWithStringOrPath(stringForKey(stored, PageKey::URL)));
  }
  convertRecord(record, dataForKey(stored, PageKey::DATA), source, type & 0x71);
  prepareDataForStorage(record);
  urlStorage_->updateData(record, stringForKey(record, PageKey::URL));
  ++nDone_;
}

void BotVesmor::countRecord(const QByteArray& stored) {
  uint64_t text = 0, meta = 0;
  if (unsignedForKey(stored, PageKey::WDCN) != 0) {
    text = unsignedForKey(stored, PageKey::TXTC);
    meta = unsignedForKey(stored, PageKey::WDCN);
  } else {
    QByteArray record = stored;
    std::tie(text, meta) = countRecordWords(record);
    setUnsigned(record, uint32_t(std::min<uint64_t>(text, UINT32_MAX)), PageKey::TXTC);
    setUnsigned(record, uint32_t(std::min<uint64_t>(meta, UINT32_MAX)), PageKey::WDCN);
    urlStorage_->updateData(record, stringForKey(record, PageKey::URL));
  }
  nTextWords_ += text;
  nMetaWords_ += meta;
  ++nDone_;
}

void BotVesmor::countWords() {
  textFraction_ = 0;
  if (maxWordsInIndex_ == 0) return;
  progress_->postIndeterminate(QStringLiteral("Analyzing..."));
  // The counts stored in the records change nothing the index holds: the
  // journal does not hear of them.
  journal_->setPaused(true);
  executeCommand(CmdCount);
  journal_->setPaused(false);
  wordBound_ = nTextWords_ + nMetaWords_;
}

// ---- folder commands ----

namespace {

// The head of a file record read when a changed folder is crawled.
constexpr qsizetype FileRecordHeadBytes = 1024;

// A file record begins with the items a crawl compares with the disk (type,
// path, dates, device, inode, size, then the title); a record of a file
// that could not be read has its retry mark right after the title. So the
// items up to the title, and the retry mark when it follows, hold them all:
// answers those, from the first bytes of a record (`head`), or nothing when
// the head ends before the item after the title begins.
std::optional<QByteArray> fileRecordHead(const QByteArray& head) {
  const auto word = [&](qsizetype at) { return qFromBigEndian<quint32>(head.constData() + at); };
  bool titled = false;
  for (qsizetype at = 0; head.size() - at >= 16;) {
    const uint32_t tag = word(at), key = word(at + 4);
    if (!storage::isKeyedTag(tag)) return std::nullopt;
    if (titled && key != PageKey::RTRY) return head.left(at);
    const qsizetype length = 16 + (storage::isKeyedPayloadTag(tag) ? qsizetype(word(at + 8)) : 0);
    if (length > head.size() - at) return std::nullopt;
    at += length;
    if (titled) return head.left(at);
    titled = key == PageKey::TITL;
  }
  return std::nullopt;
}

}  // namespace

void BotVesmor::scanRecordOfChangedFolder(const QByteArray& record) {
  if (!containsSignedLongLongForKey(record, PageKey::FSNO)) return;
  const QString path = stringNoCopyForKey(record, PageKey::URL);
  if (!changedFolders_.isEmpty() && !isInside(path, changedFolders_)) {
    ++nDone_;
    return;
  }
  // A record waiting for a retry is taken as older than any file date.
  if (boolForKey(record, PageKey::RTRY))
    modifiedPaths_.insert(path, -1e300);
  else if (containsDateForKey(record, PageKey::DATE))
    modifiedPaths_.insert(path, timeIntervalSinceReferenceDateForKey(record, PageKey::DATE));
  else
    modifiedPaths_.remove(path);
  storedFiles_.insert(path, StoredFile{optionalUnsignedLongLong(record, PageKey::SZ64),
                                       optionalUnsignedLongLong(record, PageKey::INOD),
                                       unsignedForKey(record, PageKey::TYPE)});
  if (containsDateForKey(record, PageKey::ADDE))
    changedPaths_.insert(path, timeIntervalSinceReferenceDateForKey(record, PageKey::ADDE));
  else
    changedPaths_.remove(path);
  ++nDone_;
}

void BotVesmor::scanRecordOfFolder(const QByteArray& record) {
  if (!containsSignedLongLongForKey(record, PageKey::FSNO)) return;
  const QString path = stringNoCopyForKey(record, PageKey::URL);
  const std::optional<FileAttributes> a = attributesOfItemAtPath(path);
  const double stored = timeIntervalSinceReferenceDateForKey(record, PageKey::DATE);
  const double added = timeIntervalSinceReferenceDateForKey(record, PageKey::ADDE);
  if (a) {
    const double fileDate = a->fileDate();
    if (fileChanged(stored, optionalUnsignedLongLong(record, PageKey::SZ64),
                    optionalUnsignedLongLong(record, PageKey::INOD), *a) ||
        boolForKey(record, PageKey::RTRY)) {
      modifiedPaths_.insert(path, fileDate);
    } else if (a->attributeModification > added) {
      changedPaths_.insert(path, a->attributeModification);
    } else if (const std::optional<double> ds = finderCommentModificationDateAtPath(path); ds && *ds > added) {
      changedPaths_.insert(path, *ds);
    }
  }
  ++nDone_;
}

uint64_t BotVesmor::executeFolderCommand(int32_t command) {
  const double start = now();
  botCmd_ = command;
  nCPUs_ = 0;
  nDone_ = 0;
  nObjects_ = 0;
  nFiles_ = 0;
  nRemoved_ = 0;
  urlStorage_->iterateUsingHandler(this);
  logStatsOfCommand(QString::fromLatin1(PastWords[command]), start);
  const uint64_t done = uint64_t(nDone_.load());
  nDone_ = 0;
  nFiles_ = 0;
  return done;
}

struct BotVesmor::CrawlContext {
  QStringList exclusions;
  QStringList newOrModified;
  QStringList attributeChanged;
  QSet<QString> seen;
  QString mailFolder;
  bool inMail = false;
};

void BotVesmor::iteratePath(const QString& path, CrawlContext& c) {
  // A file stored before and unchanged since keeps the type its record was
  // stored with: its name and contents are the same, so detecting its type
  // again (the MIME database's patterns, for every file of the folder) would
  // give the same answer, and it was most of the work of an update's crawl.
  const auto stored = modifiedPaths_.constFind(path);
  std::optional<FileAttributes> a;
  StoredFile known;
  if (stored != modifiedPaths_.cend()) {
    a = attributesOfItemAtPath(path);
    known = storedFiles_.value(path);
    if (a && known.type != 0 && *stored != -1e300 && !fileChanged(*stored, known.size, known.inode, *a)) {
      if ((known.type & types_) == 0) return;
      if (!c.exclusions.isEmpty() && isInside(path, c.exclusions)) return;
      noteAttributeChange(path, *a, c);
      c.seen.insert(path);
      return;
    }
  }
  const QString uti = typeIdentifierOfFile(path);
  if (uti.isEmpty()) {
    const QString why = unreadableReason(path, false);
    if (path.contains(QChar::ReplacementCharacter) && !why.isEmpty())
      writeToStandardError(QStringLiteral("Skipped: %1 (%2)\n").arg(path, why));
    else
      writeToStandardError(why.isEmpty() ? QStringLiteral("No UTI: %1\n").arg(path)
                                         : QStringLiteral("No UTI: %1 (%2)\n").arg(path, why));
    return;
  }
  if ((typeForUTI(uti, path) & types_) == 0) return;
  if (!c.exclusions.isEmpty() && isInside(path, c.exclusions)) return;
  if (stored == modifiedPaths_.cend()) {
    c.newOrModified.append(path);
    ++nDone_;
  } else if (a && (*stored == -1e300 || fileChanged(*stored, known.size, known.inode, *a))) {
    c.newOrModified.append(path);
    ++nDone_;
  } else if (a) {
    noteAttributeChange(path, *a, c);
  }
  c.seen.insert(path);
}

// An unchanged stored file whose attributes or file comment changed since
// its record was refreshed gets its attributes stored again.
void BotVesmor::noteAttributeChange(const QString& path, const FileAttributes& a, CrawlContext& c) {
  const auto added = changedPaths_.constFind(path);
  if (added == changedPaths_.cend()) return;
  bool changed = a.attributeModification > *added;
  if (!changed) {
    const std::optional<double> ds = finderCommentModificationDateAtPath(path);
    changed = ds && *ds > *added;
  }
  if (changed) {
    c.attributeChanged.append(path);
    ++nDone_;
  }
}

// The directory walk's callbacks: enter a folder unless killed or excluded;
// classify every folder (outside the mail folder) and every file.
struct BotVesmor::CrawlWalk : extraction::FileIterationHandler {
  BotVesmor& bot;
  CrawlContext& c;
  CrawlWalk(BotVesmor& b, CrawlContext& context) : bot(b), c(context) {}

  bool enterDirectory(const QString& path, const QString&, uint64_t, void*) override {
    if (bot.killed()) return false;
    return c.exclusions.isEmpty() || !isInside(path, c.exclusions);
  }
  bool iterateDirectory(const QString& path, const QString&, uint64_t, void*) override {
    if (bot.killed()) return true;
    bot.dumpCommand(QStringLiteral("Searching Files"), 0.5);
    ++bot.nFiles_;
    if (!c.inMail) bot.iteratePath(path, c);
    // Nothing below a folder that cannot be listed is indexed (its stored
    // files are removed as gone): say so.
    if (const QString why = unreadableReason(path, true); !why.isEmpty() && QFileInfo(path).isDir() &&
        (c.exclusions.isEmpty() || !isInside(path, c.exclusions)))
      writeToStandardError(QStringLiteral("Failed: %1 (%2: its contents are not indexed)\n").arg(path, why));
    return false;
  }
  bool iterateContent(const QString& path, const QString&, uint64_t, void*) override {
    if (bot.killed()) return true;
    bot.dumpCommand(QStringLiteral("Searching Files"), 0.5);
    ++bot.nFiles_;
    if (c.inMail && !(path.endsWith(QStringLiteral(".emlx"), Qt::CaseInsensitive) || isMaildirMessage(path)))
      return false;
    for (const char* s : {".webhistory", ".webbookmarks", ".abcdp", ".sas7bdat"})
      if (path.endsWith(QLatin1StringView(s), Qt::CaseInsensitive)) return false;
    bot.iteratePath(path, c);
    return false;
  }
};

std::optional<ExtractedContent> BotVesmor::extractForRecord(const QString& path, const QString&, uint32_t type,
                                                            ExtractionHelper& helper, std::mutex& helperLock,
                                                            QString* messages, bool* helperFailed,
                                                            bool* notSupported, bool* skipped) {
  if (type == DocumentType::Folder) return helperInternal_->openDirectory(path);
  bool plain = false;
  if (helperInternal_->isPlainFile(path)) {
    // Small plain files are read here; larger ones where the helper's
    // memory limit applies.
    const std::optional<FileAttributes> a = attributesOfItemAtPath(path);
    if (!a || a->size <= InProcessReadLimit) return helperInternal_->openFile(path);
    plain = true;
    if (helper.runsInProcess()) {
      *messages += QStringLiteral("Skipped: %1 (%2 MB; plain files over %3 MB are read only by the "
                                  "extraction helper)\n")
                       .arg(path, megabytes(a->size), megabytes(InProcessReadLimit));
      *skipped = true;
      return std::nullopt;
    }
  }
  std::lock_guard<std::mutex> lock(helperLock);
  const ExtractionHelper::Reply reply = plain ? helper.openPlainFile(path) : helper.openFile(path);
  switch (reply.status) {
    case ExtractionHelper::Status::Ok:
      return reply.content;
    case ExtractionHelper::Status::NotSupported:
      *notSupported = true;
      return std::nullopt;
    case ExtractionHelper::Status::Unavailable:
      // The helper did not answer: stop it (the next call starts a new one)
      // and let the next crawl try this file again.
      if (helper.isGivenUp()) ++nUnreadWithoutHelper_;
      helper.interrupt();
      *helperFailed = true;
      ++nUnread_;
      return std::nullopt;
    case ExtractionHelper::Status::Failed:
      return std::nullopt;
  }
  return std::nullopt;
}

struct BotVesmor::PreparedFile {
  bool store = false;  // false: skipped or unchanged, nothing to store
  QString path;
  QByteArray record;
  std::optional<QByteArray> previous;
  // Lines for standard error, written when the record is stored, so that
  // they come in the order of the paths whichever worker read the file.
  QString messages;
  std::exception_ptr failure;  // thrown on the storing thread
};

BotVesmor::PreparedFile BotVesmor::prepareFile(const QString& path, ExtractionHelper& helper, std::mutex& helperLock) {
  PreparedFile out;
  out.path = path;
  const QString uti = typeIdentifierOfFile(path);
  const uint32_t type = typeForUTI(uti, path);
  if ((type & types_) == 0) return out;
  const std::optional<FileAttributes> a = attributesOfItemAtPath(path);
  if (!a) return out;
  const double fileDate = a->fileDate();
  out.previous = urlStorage_->dataForURL(path);
  const std::optional<QByteArray>& previous = out.previous;
  if (previous && !boolForKey(*previous, PageKey::RTRY) &&
      !fileChanged(timeIntervalSinceReferenceDateForKey(*previous, PageKey::DATE),
                   optionalUnsignedLongLong(*previous, PageKey::SZ64),
                   optionalUnsignedLongLong(*previous, PageKey::INOD), *a))
    return out;

  QByteArray& record = out.record;
  record.reserve(16384);
  addUnsigned(record, type, PageKey::TYPE);
  addString(record, path, PageKey::URL);
  addTimeIntervalSinceReferenceDate(record, now(), PageKey::ADDE);
  addTimeIntervalSinceReferenceDate(record, fileDate, PageKey::DATE);
  addSignedLongLong(record, a->fileSystemNumber, PageKey::FSNO);
  addUnsignedLongLong(record, a->inode, PageKey::INOD);

  // Files that no reader may take: unreadable ones and ones over the size
  // bound get a record with their name, and a line that says why.
  // (An unreadable folder still gets its record; the walk reports it.)
  bool helperFailed = false, notSupported = false, skipped = false, retry = false;
  const bool folder = type == DocumentType::Folder;
  const uint64_t limit = (type & DocumentType::Message) ? MessageReadLimit : FileReadLimit;
  std::optional<ExtractedContent> c;
  if (const QString why = folder ? QString() : unreadableReason(path, false); !why.isEmpty()) {
    // Read again at the next crawl: a change of its permissions moves
    // neither its date nor its size.
    out.messages += QStringLiteral("Failed: %1 (%2)\n").arg(path, why);
    ++nFailed_;
    skipped = true;
    retry = true;
  } else if (!folder && !a->isDirectory && a->size > limit) {
    out.messages +=
        QStringLiteral("Skipped: %1 (%2 MB, over the %3 MB limit)\n").arg(path, megabytes(a->size), megabytes(limit));
    skipped = true;
  } else {
    c = extractForRecord(path, uti, type, helper, helperLock, &out.messages, &helperFailed, &notSupported, &skipped);
    // What the reader gave up on or cut, one line each.
    if (c) {
      for (const extraction::ReadingNote& note : c->notes()) {
        out.messages += extraction::readingNoteLine(note, path) + u'\n';
        if (note.kind == extraction::ReadingNoteKind::Failed) ++nFailed_;
      }
    }
    // A text beyond the bound is cut before it is normalised and stored.
    if (c) {
      QString raw = c->string(ContentKey::Text);
      if (raw.size() > StoredTextLimit) {
        qsizetype cut = StoredTextLimit;
        if (raw.at(cut - 1).isHighSurrogate()) --cut;
        out.messages +=
            QStringLiteral("Truncated: %1 (text of %2 characters cut to %3)\n").arg(path).arg(raw.size()).arg(cut);
        raw.truncate(cut);
        c->setString(ContentKey::Text, raw);
      }
    }
  }
  if (c) {
    if (c->fileSize()) addUnsignedLongLong(record, *c->fileSize(), PageKey::SZ64);
    const QString title = contentString(*c, ContentKey::Title);
    addString(record, title.isEmpty() ? normalizedRecordString(lastPathComponent(path)) : title, PageKey::TITL);
    for (const auto& [from, key] : ExtractedKeys) {
      const QString s = contentString(*c, from);
      if (!s.isEmpty()) addString(record, s, key);
    }
    const QString text = contentString(*c, ContentKey::Text);
    if (!text.isEmpty()) addString(record, text, PageKey::TEXT);
    if (const std::optional<double> d = contentDate(*c, ContentKey::Creation))
      addTimeIntervalSinceReferenceDate(record, *d, PageKey::CREA);
    if (const std::optional<double> d = contentDate(*c, ContentKey::Modification))
      addTimeIntervalSinceReferenceDate(record, *d, PageKey::MODI);
    if (languageFilter_) addUnsigned(record, languageFilter_->ISOLanguageCodeOfText(text), PageKey::LANG);
  } else {
    if (skipped) {
      // said above
    } else if (notSupported) {
      out.messages += QStringLiteral("Not supported: %1\n").arg(path);
      ++nUnsupported_;
    } else {
      out.messages += QStringLiteral("Failed: %1\n").arg(path);
      ++nFailed_;
    }
    if (type != DocumentType::Folder) addUnsignedLongLong(record, a->size, PageKey::SZ64);
    addString(record, normalizedRecordString(lastPathComponent(path)), PageKey::TITL);
    if (helperFailed || retry) addBool(record, true, PageKey::RTRY);
  }
  prepareDataForStorage(record);
  out.store = true;
  return out;
}

bool BotVesmor::storePreparedFile(PreparedFile& file) {
  if (file.failure) std::rethrow_exception(file.failure);
  if (!file.messages.isEmpty()) writeToStandardError(file.messages);
  if (!file.store) return false;
  const QString& path = file.path;
  const QByteArray& record = file.record;
  if (!file.previous) {
    if (!urlStorage_->addDataKnownAbsent(record, path)) return false;
    ++nAdded_;
    return true;
  }
  const QByteArray& previous = *file.previous;
  if (record == previous) return false;
  if (!urlStorage_->updateData(record, path)) return false;
  if (!stringsDiffer(record, previous)) return false;
  ++nUpdated_;
  return true;
}

bool BotVesmor::handleFile(const QString& path) {
  PreparedFile file = prepareFile(path, *helper_, helperLock_);
  return storePreparedFile(file);
}

bool BotVesmor::handleAttributes(const QString& path) {
  const std::optional<QByteArray> stored = urlStorage_->dataForURL(path);
  if (!stored) return false;
  ExtractionHelper::Reply reply;
  {
    std::lock_guard<std::mutex> lock(helperLock_);
    reply = helper_->openAttributes(path);
    if (reply.status == ExtractionHelper::Status::Unavailable) helper_->interrupt();
  }
  if (reply.status != ExtractionHelper::Status::Ok) return false;
  QByteArray record = *stored;
  setTimeIntervalSinceReferenceDate(record, now(), PageKey::ADDE);
  for (const auto& [from, key] :
       {std::pair{ContentKey::Tags, PageKey::TAGS}, std::pair{ContentKey::SpotlightComment, PageKey::FCMM},
        std::pair{ContentKey::URL, PageKey::FURL}}) {
    const QString s = contentString(reply.content, from);
    if (s.isEmpty())
      removeStringForKey(record, key);
    else
      setString(record, s, key);
  }
  prepareDataForStorage(record);
  if (!urlStorage_->updateData(record, path)) return false;
  if (!stringsDiffer(record, *stored)) return false;
  ++nUpdated_;
  return true;
}

uint64_t BotVesmor::extractionWorkers() const {
  return extractionWorkers_ != 0 ? extractionWorkers_ : std::max<uint64_t>(processors_, 1);
}

bool BotVesmor::ensureExtractionPool(uint64_t workers) {
  if (!helperInternal_->allowsConcurrentCalls()) return false;
  while (extractionPool_.size() + 1 < workers) {
    std::unique_ptr<ExtractionHelper> member = helper_->poolMember(int(extractionPool_.size() + 1));
    if (!member) break;
    auto slot = std::make_unique<HelperSlot>();
    slot->helper = std::move(member);
    extractionPool_.push_back(std::move(slot));
  }
  return !extractionPool_.empty();
}

// The files of `paths` read by `workers` threads, each with its own helper,
// and stored here in the order of the paths: the page storage gets the same
// records in the same order as from the plain loop, whichever file is read
// first. The largest files are read first (`ExtractionQueue`), so that the
// run does not end waiting for one of them alone; the records read ahead of
// the storing are bounded in number and bytes.
void BotVesmor::storeFilesInParallel(const QStringList& paths, const QString& command, int64_t total,
                                     uint64_t workers) {
  const qsizetype n = paths.size();
  // A path listed twice (folders inside folders of the list) is read once:
  // the plain loop finds it unchanged the second time.
  std::vector<bool> repeated(size_t(n), false);
  std::vector<uint64_t> sizes(size_t(n), 0);
  {
    QSet<QString> seen;
    for (qsizetype i = 0; i < n; ++i) {
      if (seen.contains(paths[i])) {
        repeated[size_t(i)] = true;
        continue;
      }
      seen.insert(paths[i]);
      struct stat st {};
      if (::stat(QFile::encodeName(paths[i]).constData(), &st) == 0 && S_ISREG(st.st_mode))
        sizes[size_t(i)] = uint64_t(st.st_size);
    }
  }
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::optional<PreparedFile>> ready(static_cast<size_t>(n));
  ExtractionQueue queue(std::move(sizes));
  const auto tick = std::chrono::milliseconds(50);  // kills are seen by polling
  const auto heldBytes = [](const PreparedFile& f) {
    return int64_t(f.record.size() + (f.previous ? f.previous->size() : 0) + f.messages.size() * 2);
  };

  // Workers, each with its helper, start one after another as work reaches
  // them: the next one only once the last one's helper answered and while
  // files are left, so that the robot's own start does not make the load
  // that keeps its helpers from starting. A worker whose helper cannot be
  // started leaves the pool to the others; after two such workers in a row
  // the pool grows no more. The last worker left reads on whatever its
  // helper does, so that every file gets its record.
  std::vector<std::thread> threads;
  threads.reserve(workers);
  uint64_t running = 0;        // workers started and not ended
  bool starting = false;       // the newest worker's helper is starting
  bool growing = true;         // more workers may be started
  uint64_t failedInARow = 0;   // workers whose helper could not be started
  const auto canGrow = [&] { return growing && threads.size() < workers && !queue.allTaken() && !killed(); };

  const auto work = [&](uint64_t slot) {
    ExtractionHelper& helper = slotHelper(slot);
    std::mutex& lock = slotLock(slot);
    bool first = true;
    for (;;) {
      // The helper runs (or is started) before a file is taken, so that a
      // file never waits on a helper that cannot start while others could
      // read it.
      bool usable;
      {
        std::lock_guard<std::mutex> helperGuard(lock);
        usable = helper.ensureStarted();
      }
      qsizetype i = 0;
      {
        std::unique_lock<std::mutex> guard(m);
        if (first) {
          first = false;
          starting = false;
          failedInARow = usable ? 0 : failedInARow + 1;
          if (failedInARow >= 2) growing = false;
          changed.notify_all();
        }
        if (!usable && (running > 1 || canGrow())) {
          writeToStandardError(QStringLiteral("Warning: Extraction worker %1 stops: its helper could not be "
                                              "started; the others read its files\n")
                                   .arg(slot + 1));
          --running;
          changed.notify_all();
          return;
        }
        std::optional<qsizetype> taken;
        while (!killed() && !queue.allTaken() && !(taken = queue.take())) changed.wait_for(guard, tick);
        if (!taken) {
          --running;
          changed.notify_all();
          return;
        }
        i = *taken;
      }
      PreparedFile file;
      file.path = paths[i];
      if (!repeated[size_t(i)]) {
        try {
          file = prepareFile(paths[i], helper, lock);
        } catch (...) {
          file.failure = std::current_exception();
        }
      }
      std::lock_guard<std::mutex> guard(m);
      queue.prepared(i, heldBytes(file));
      ready[size_t(i)] = std::move(file);
      changed.notify_all();
    }
  };
  // Under `m`: starts the next worker when the last one's helper is up.
  const auto grow = [&] {
    if (starting || !canGrow()) return;
    starting = true;
    ++running;
    const uint64_t slot = threads.size();
    threads.emplace_back(work, slot);
  };

  std::exception_ptr failure;
  for (qsizetype i = 0; i < n && !killed(); ++i) {
    dumpCommand(command, 1.0);
    const int64_t count = ++nFiles_;
    progress_->postDeterminate(paths[i], QStringLiteral("Storing"), count, total, false);
    std::optional<PreparedFile> file;
    {
      std::unique_lock<std::mutex> guard(m);
      for (;;) {
        grow();
        if (ready[size_t(i)] || killed() || running == 0) break;
        changed.wait_for(guard, tick);
      }
      if (!ready[size_t(i)]) break;  // killed
      file = std::move(ready[size_t(i)]);
      ready[size_t(i)].reset();
      queue.stored(i, heldBytes(*file));
      changed.notify_all();
    }
    try {
      if (storePreparedFile(*file)) ++nDone_;
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  {
    // Stopped early (killed, or a failure to pass on): the workers take no
    // more files.
    std::lock_guard<std::mutex> guard(m);
    queue.stop();
    changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void BotVesmor::handleModifiedPaths(const QStringList& paths, const QStringList& changed, const QString& command) {
  const int64_t total = paths.size() + changed.size();
  nDone_ = 0;
  nFiles_ = 0;
  nAdded_ = 0;
  nUpdated_ = 0;
  const uint64_t workers = std::min<uint64_t>(extractionWorkers(), uint64_t(paths.size()));
  if (workers > 1 && ensureExtractionPool(workers)) {
    storeFilesInParallel(paths, command, total, workers);
    if (killed()) return;
  } else {
    for (const QString& path : paths) {
      if (killed()) return;
      dumpCommand(command, 1.0);
      const int64_t n = ++nFiles_;
      progress_->postDeterminate(path, QStringLiteral("Storing"), n, total, false);
      if (handleFile(path)) ++nDone_;
    }
  }
  for (const QString& path : changed) {
    if (killed()) return;
    dumpCommand(command, 1.0);
    const int64_t n = ++nFiles_;
    progress_->postDeterminate(path, QStringLiteral("Storing"), n, total, false);
    if (handleAttributes(path)) ++nDone_;
  }
}

uint64_t BotVesmor::addFoldersToStorage(const QStringList& folders, const QStringList& changed,
                                        const QStringList& excluded) {
  CrawlContext c;
  c.exclusions = excluded;
  c.mailFolder = mailFolder_;
  QStringList missing;
  logString(QStringLiteral("\nUpdating storage..."));
  progress_->postIndeterminate(QStringLiteral("Initializing..."));
  changedFolders_ = changed;
  if (changed.isEmpty()) {
    executeFolderCommand(CmdChangedFolderScan);
  } else {
    // Only the records inside the changed folders matter: they are found by
    // their keys (file records are filed under their paths) and read alone,
    // so a run over a few changed folders does not read the whole storage.
    const double scanStart = now();
    botCmd_ = CmdChangedFolderScan;
    nDone_ = 0;
    QStringList inside;
    for (const QString& key : urlStorage_->existingURLs())
      if (key.startsWith(u'/') && isInside(key, changed)) inside.append(key);
    // Read together, on every processor, and only their heads: inflating
    // whole records (with their texts) was most of the work.
    const std::vector<std::optional<QByteArray>> heads =
        urlStorage_->dataForURLs(inside, unsigned(processors_), FileRecordHeadBytes);
    for (size_t i = 0; i < heads.size(); ++i) {
      const std::optional<QByteArray>& head = heads[i];
      if (!head) continue;
      if (head->size() < FileRecordHeadBytes) {
        if (storage::isValid(*head)) scanRecordOfChangedFolder(*head);
      } else if (const std::optional<QByteArray> items = fileRecordHead(*head)) {
        scanRecordOfChangedFolder(*items);
      } else if (const std::optional<QByteArray> whole = urlStorage_->dataForURL(inside[qsizetype(i)]);
                 whole && storage::isValid(*whole)) {
        scanRecordOfChangedFolder(*whole);
      }
    }
    logStatsOfCommand(QString::fromLatin1(PastWords[CmdChangedFolderScan]), scanStart);
    nDone_ = 0;
  }
  changedFolders_.clear();
  double start = now();
  const QStringList& traverse = changed.isEmpty() ? folders : changed;
  for (const QString& f : folders)
    if (!QFileInfo::exists(f)) missing.append(f);
  for (qsizetype i = 0; i < traverse.size() && !killed(); ++i) {
    const QString& folder = traverse[i];
    c.inMail = text::pathIsInDirectory(folder, mailFolder_);
    logString(QString::fromLatin1(i == 0 ? "\nTraversing %1... " : "Traversing %1... ").arg(folder));
    progress_->postDeterminate(folder, QStringLiteral("Traversing"), i + 1, traverse.size(), true);
    nFiles_ = 0;
    // A changed folder below an indexed folder has a record of its own (the
    // walk of its parent made it); the walk below reports only its contents.
    const auto bare = [](const QString& p) {
      QString s = text::standardizedPath(p);
      while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
      return s;
    };
    const QString self = bare(folder);
    if (!changed.isEmpty() && !c.inMail && QFileInfo(folder).isDir() &&
        std::any_of(folders.cbegin(), folders.cend(),
                    [&](const QString& f) { return text::pathIsInDirectory(self, f) && self != bare(f); })) {
      ++nFiles_;
      iteratePath(self, c);
    }
    CrawlWalk walk(*this, c);
    extraction::iterateSubpathsAtPath(folder, c.inMail, c.inMail, &walk, nullptr);
    logString(QStringLiteral("%1 items\n").arg(nFiles_.load()));
  }
  logStatsOfCommand(QStringLiteral("to add/update found"), start);
  start = now();
  handleModifiedPaths(c.newOrModified, c.attributeChanged, QStringLiteral("Adding/Updating"));
  nRemoved_ = 0;
  const QStringList known = modifiedPaths_.keys();
  for (const QString& path : known) {
    if (killed()) break;
    if (c.seen.contains(path) || isInside(path, missing)) continue;
    if (!changed.isEmpty() && !isInside(path, changed)) continue;
    if (urlStorage_->removeDataForURL(path)) ++nRemoved_;
  }
  urlStorage_->flush();
  logStatsOfCommand(QStringLiteral("added/updated"), start);
  logCounts();
  modifiedPaths_.clear();
  changedPaths_.clear();
  storedFiles_.clear();
  return uint64_t(nDone_.load() + nRemoved_.load());
}

uint64_t BotVesmor::updateFilesInStorage(const QStringList&) {
  executeFolderCommand(CmdFolderScan);
  const double start = now();
  handleModifiedPaths(modifiedPaths_.keys(), changedPaths_.keys(), QStringLiteral("Updating Files"));
  urlStorage_->flush();
  nRemoved_ = 0;
  logStatsOfCommand(QStringLiteral("updated"), start);
  logCounts();
  modifiedPaths_.clear();
  changedPaths_.clear();
  storedFiles_.clear();
  return uint64_t(nDone_.load());
}

}  // namespace orvix::robot
