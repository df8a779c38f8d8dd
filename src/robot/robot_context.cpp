#include "robot/robot_context.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "extraction/mime_type_helper.h"
#include "platform/install_layout.h"
#include "platform/log.h"
#include "robot/file_types.h"
#include "robot/page_records.h"
#include "robot/scanner_plugin.h"
#include "search/query_matching.h"
#include "services/file_manager_extensions.h"
#include "services/mail_stores.h"
#include "storage/keyed_data.h"
#include "storage/vesmor_settings.h"
#include "text/paths.h"
#include "text/word_separation.h"

namespace orvix::robot {

using namespace storage;

namespace {

const char* const PresentWords[16] = {
    "Applying", "Copying",    "Checking", "Cleaning",   "Scanning",     "Checking",     "Checking", "Indexing",
    "Indexing", "Converting", "Checking", "Optimizing", "Initializing", "Initializing", "Counting", "Linking"};
const char* const PastWords[16] = {"applied",     "copied",      "checked", "cleaned",   "scanned", "checked",
                                   "checked",     "indexed",     "indexed", "converted", "checked", "optimized",
                                   "initialized", "initialized", "counted", "linked"};

}  // namespace

void writeTo(FILE* stream, const QString& text) {
  if (!stream) return;
  const QByteArray bytes = text.toUtf8();
  fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  fflush(stream);
}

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

// ---- life cycle ----

RobotContext::RobotContext(const QString& programFolder, std::unique_ptr<ExtractionService> service,
                           std::unique_ptr<ExtractionHelper> helper)
    : programFolder_(programFolder),
      helperInternal_(service ? std::move(service) : std::make_unique<MIMETypeHelperService>()),
      helper_(helper ? std::move(helper) : std::make_unique<InProcessExtractionHelper>()),
      progress_(std::make_unique<ProgressNotifier>()) {
  urlStorage_ = std::make_unique<URLStorage>(sitesDirectory(), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
  // Every stored or removed page record is noted, so that the next index
  // build can take out and put in only those.
  // The journal names the storage it belongs to: its identifier and its
  // block file.
  journal_ = std::make_unique<IndexJournal>(
      sitesDirectory() + QStringLiteral("/Vesmor.changes"), [storage = urlStorage_.get()] {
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
  // A change the journal cannot note is not made, and a journal that
  // cannot be synced leaves the map unwritten: either fails the run's
  // storing (`storingFailed`).
  urlStorage_->setChangeObserver([journal = journal_.get()](const QString& key) {
    return key.isEmpty() ? journal->noteEverything() : journal->noteChange(key);
  });
  urlStorage_->setFlushObserver([journal = journal_.get()] { return journal->sync(); });
  // Holding the page storage's lock, this robot alone writes beside it.
  if (urlStorage_->isValid()) journal_->removeLeftTemporaries();
  // The stores by the paths the programs keep, and by their real paths
  // (those the crawl walks).
  const services::MailStoreEnvironment mail = services::MailStoreEnvironment::current();
  mailFolders_ = services::messageStoreList(mail);
  existingMailStores_ = services::existingMessageStores(mail);
  for (const QString& store : existingMailStores_)
    if (!mailFolders_.contains(store)) mailFolders_ << store;
  processors_ = std::max(1u, std::thread::hardware_concurrency());
}

RobotContext::~RobotContext() {
  clearSignalReceiver(this);
  unloadScanners();
  if (urlStorage_) {
    urlStorage_->close();
    urlStorage_->setChangeObserver({});
    urlStorage_->setFlushObserver({});
  }
}

bool RobotContext::isValid() const { return urlStorage_ && urlStorage_->isValid(); }

bool RobotContext::flushStorage() { return urlStorage_ && urlStorage_->flush(); }

bool RobotContext::storingFailed() const {
  return (urlStorage_ && urlStorage_->storingFailed()) || (journal_ && journal_->failed());
}

void RobotContext::signal(int signalNumber) {
  if (signalNumber == SIGHUP) return;
  kill();
}

void RobotContext::killHelper() {
  {
    std::lock_guard<std::mutex> lock(helperLock_);
    helper_->interrupt();
  }
  for (const std::unique_ptr<HelperSlot>& slot : extractionPool_) {
    std::lock_guard<std::mutex> lock(slot->lock);
    slot->helper->interrupt();
  }
}

void RobotContext::setMaxDownloadSize(uint64_t size) {
  maxDownloadSize_ = size;
  maxDownloadSizeConfigured_ = true;
  if (maxIndexSize_ > size) maxIndexSize_ = size;
}

void RobotContext::setMatchTerm(const QString& term) {
  matchTerm_.reset();
  if (term.trimmed().isEmpty()) return;
  matchTerm_ = search::QueryTerms::queryTermsWithWildcard(term);
}

void RobotContext::setLanguageFilter(std::shared_ptr<search::LanguageFilter> filter) {
  languageFilter_ = std::move(filter);
  languageCode_ = languageFilter_ ? languageFilter_->ISOLanguageCode() : 0;
}

bool RobotContext::isCompressed() const { return urlStorage_ && urlStorage_->isCompressed(); }
void RobotContext::setCompressed(bool yes) {
  if (urlStorage_) urlStorage_->setCompressed(yes);
}

void RobotContext::setProgressNotifier(std::unique_ptr<ProgressNotifier> notifier) {
  const bool on = progress_->notify();
  progress_ = std::move(notifier);
  progress_->setNotify(on || progress_->notify());
}

// Nanosecond wall-clock time, so that a store time compares exactly with the
// file times of the same moment.
double RobotContext::now() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) - 978307200.0 + double(t.tv_nsec) * 1e-9;
}

// ---- output ----

void RobotContext::enableLogNamed(const QString& name) {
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

void RobotContext::logString(const QString& string) {
  if (!log()) return;
  if (timeStampsEnabled()) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz "));
    Vesmor::logString(stamp + string);
  } else {
    Vesmor::logString(string);
  }
}

void RobotContext::dumpCommand(const QString& name, double seconds) {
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

void RobotContext::logStatsOfCommand(const QString& word, const QString& objectsWord, FILE* stream, double start) {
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

void RobotContext::writeStats(FILE* stream, const QString& line) {
  if (stream == log())
    logString(line);
  else
    writeTo(stream, line);
}

void RobotContext::logStatsOfCommand(const QString& word, double start) {
  logStatsOfCommand(word, QString(), console(), start);
  logStatsOfCommand(word, QString(), log(), start);
}

uint64_t RobotContext::extractionWorkers() const {
  return extractionWorkers_ != 0 ? extractionWorkers_ : std::max<uint64_t>(processors_, 1);
}

bool RobotContext::extractionFailed() const {
  // Files were left unread because no helper could be started to read them
  // (a pool worker whose helper cannot start hands its files to the others
  // and only the last one left reads on without one).
  return nUnreadWithoutHelper_.load() > 0;
}

void RobotContext::logCounts() {
  const QString line = QString::asprintf("%lld added, %lld updated, %lld removed\n", (long long)nAdded_.load(),
                                         (long long)nUpdated_.load(), (long long)nRemoved_.load());
  if (console()) writeStats(console(), line);
  if (log()) writeStats(log(), line);
}

// ---- scanners ----

QString RobotContext::scannersDirectory() const {
  // The installation's folder only (never the configurable base directory):
  // <prefix>/lib/orvixvesmor/Scanners, from libexec/orvixvesmor installed
  // or from the build tree's bin.
  return platform::scannerFolderOfProgram(programFolder_);
}

void RobotContext::loadScannersNamed(const std::optional<QStringList>& names) {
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
    scanners_.push_back(std::make_unique<ScannerPlugin>(handle, slot));
  }
  if (wanted && !wanted->isEmpty())
    writeTo(stderr, QStringLiteral("Warning: Scanners not found: %1\n").arg(wanted->join(QStringLiteral(", "))));
}

void RobotContext::unloadScanners() {
  scanners_.clear();
  scannersMask_ = 0;
  snippetsMask_ = objectExtensionsMask_ = 0;
  thumbnailsMask_ = requiresThumbnailsMask_ = 0;
}

}  // namespace orvix::robot
