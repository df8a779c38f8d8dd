/*
 * Implements a server index together with its two least-recently-used caches, one for query
 * results and one for page data. Both caches keep a list with the newest use at the front: a hit
 * moves its entry there, and eviction takes entries from the back. Process-wide defaults set their
 * sizes and decide whether the server creates them at all. Constructing the server derives the
 * auxiliary file path, stops an earlier instance recorded in the online file, then opens the
 * storages and removes that file, in that order.
 */
#include "storage/server_vesmor.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/log.h"
#include "storage/layered_file.h"
#include "storage/property_list.h"
#include "text/crc32.h"

namespace orvix::storage {
namespace {

// In bytes: 800000 at 8 per neuron gives a new results cache room for 100000 neurons. These
// defaults are read when a cache or server is constructed, so a later change leaves existing ones
// as they are.
std::atomic<uint64_t> gDefaultMemoryCapacity{8 * 100000};
std::atomic<double> gDefaultMinCacheTime{0.0};
std::atomic<uint64_t> gDefaultPagesCapacity{100};

// Wall-clock seconds since the epoch with microsecond steps. Start times passed to cacheResults
// must come from the same clock, as the two are subtracted.
double nowSeconds() {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()) /
         1e6;
}

// Works through the input one character at a time and appends to a separate string, so the
// ampersand of an inserted entity is not escaped again.
QString escapedAttribute(const QString& s) {
  QString r;
  for (QChar c : s) {
    switch (c.unicode()) {
      case '&': r += QStringLiteral("&amp;"); break;
      case '"': r += QStringLiteral("&quot;"); break;
      case '<': r += QStringLiteral("&lt;"); break;
      case '>': r += QStringLiteral("&gt;"); break;
      default: r += c;
    }
  }
  return r;
}

// The executable of a process, or nil.
QString executableOf(pid_t pid) {
  // The link target is empty when the process is gone or its link cannot be read;
  // stopPreviousInstance relies on that to reject the process.
  return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

}  // namespace

// ---- keys ----

CacheKey::CacheKey(const QString& k) : key(k), crc(text::crc32(k)) {}

// The checksum and length reject most different keys cheaply. The final text comparison decides,
// so two texts with the same CRC do not match.
bool CacheKey::matches(const CacheKey& other) const {
  return crc == other.crc && key.size() == other.key.size() && key == other.key;
}

// ---- results ----

CachedResults::CachedResults(const search::RecordSet& results, uint64_t typeMask, uint64_t scannerMask,
                             const QString& key)
    : key_(key), neurons_(results), typeMask_(typeMask), scannerMask_(scannerMask) {
  stimulations_.reserve(results.size());
  // Scores are copied now because later queries can change them in the neurons. Entry i belongs to
  // neuron i, and getResults pairs the two by index.
  for (Neuron* n : results) stimulations_.push_back(n->stimulation());
}

uint64_t ResultsServer::defaultMemoryCapacity() { return gDefaultMemoryCapacity.load(); }
void ResultsServer::setDefaultMemoryCapacity(uint64_t bytes) { gDefaultMemoryCapacity.store(bytes); }
double ResultsServer::defaultMinCacheTime() { return gDefaultMinCacheTime.load(); }
void ResultsServer::setDefaultMinCacheTime(double seconds) { gDefaultMinCacheTime.store(seconds < 0 ? 0 : seconds); }

// The default is in bytes but capacity_ counts neurons. A default below 8 divides to 0, which
// makes cacheResults store nothing.
ResultsServer::ResultsServer() : capacity_(defaultMemoryCapacity() / 8), minCacheTime_(defaultMinCacheTime()) {}
ResultsServer::ResultsServer(uint64_t capacity, double minCacheTime)
    : capacity_(capacity), minCacheTime_(minCacheTime < 0 ? 0 : minCacheTime) {}

// A linear search that leaves the order alone; callers move the entry to the front themselves.
std::list<std::unique_ptr<CachedResults>>::iterator ResultsServer::find(const CacheKey& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if ((*it)->cacheKey().matches(key)) return it;
  return entries_.end();
}

// Drops the least recently used entries until room more neurons fit or the list is empty. With
// capacity 10, held 8 and room 4, a last entry of 3 goes, and 5 + 4 fits. held_ is the sum of the
// entries' sizes, so it is reduced before the entry is destroyed.
void ResultsServer::evictUntil(uint64_t room) {
  while (!entries_.empty() && capacity_ < held_ + room) {
    held_ -= entries_.back()->neurons().size();
    entries_.pop_back();
  }
}

// Takes neurons, while memoryCapacity() reports bytes. Stored results are non-empty, so a capacity
// of 0 evicts every entry.
void ResultsServer::setMemoryCapacity(uint64_t neurons) {
  capacity_ = neurons;
  evictUntil(0);
}

void ResultsServer::cacheResults(const std::optional<search::RecordSet>& results, uint64_t typeMask,
                                 uint64_t scannerMask, const QString& key, double startTime) {
  if (key.isNull() || capacity_ == 0) return;
  const CacheKey k(key);
  auto it = find(k);
  if (results) {
    if (it != entries_.end()) {
      // A known key keeps its old result and just becomes the most recent, even if the new result
      // differs. To replace it, remove the entry first by passing nullopt.
      entries_.splice(entries_.begin(), entries_, it);
      return;
    }
    // Quick queries are cheaper to repeat than to hold: with a minimum of 0.5, one started at
    // 100.0 and finished at 100.2 is not stored. Empty results are not stored either.
    if (nowSeconds() - startTime < minCacheTime_ || results->empty()) return;
    evictUntil(results->size());
    entries_.push_front(std::make_unique<CachedResults>(*results, typeMask, scannerMask, key));
    held_ += results->size();
  } else if (it != entries_.end()) {
    held_ -= (*it)->neurons().size();
    entries_.erase(it);
  }
}

bool ResultsServer::getResults(search::RecordSet* results, uint64_t* typeMask, uint64_t* scannerMask,
                               const QString& key, bool stimulate) {
  if (!key.isNull()) {
    auto it = find(CacheKey(key));
    if (it != entries_.end()) {
      // Splicing relinks the node without copying it, so the entry found is now at the front.
      entries_.splice(entries_.begin(), entries_, it);
      ++hit_;
      const CachedResults& c = *entries_.front();
      // Puts back the scores from the time of caching, overwriting what other queries have since
      // left in the neurons.
      if (stimulate)
        for (size_t i = 0; i < c.neurons().size(); ++i) c.neurons()[i]->setStimulation(c.stimulations()[i]);
      if (results) *results = c.neurons();
      if (typeMask) *typeMask = c.typeMask();
      if (scannerMask) *scannerMask = c.scannerMask();
      return true;
    }
    ++miss_;
  }
  // Reached on a miss and for a null key; the null key is not counted as a miss.
  if (results) results->clear();
  if (typeMask) *typeMask = 0;
  if (scannerMask) *scannerMask = 0;
  return false;
}

// The held count has to be reset along with the list, or evictUntil would work from a stale total.
// Hit and miss counts are kept.
void ResultsServer::removeAllResults() {
  entries_.clear();
  held_ = 0;
}

// ---- pages ----

uint64_t PagesServer::defaultPagesCapacity() { return gDefaultPagesCapacity.load(); }
// A value of 1 is stored as 0, and with 0 the server creates no pages cache.
void PagesServer::setDefaultPagesCapacity(uint64_t pages) { gDefaultPagesCapacity.store(pages < 2 ? 0 : pages); }

PagesServer::PagesServer() : capacity_(defaultPagesCapacity()) {}
PagesServer::PagesServer(uint64_t capacity) : capacity_(capacity) {}

std::list<PagesServer::Entry>::iterator PagesServer::find(const CacheKey& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->key.matches(key)) return it;
  return entries_.end();
}

void PagesServer::setPagesCapacity(uint64_t pages) {
  capacity_ = pages;
  while (entries_.size() > capacity_) entries_.pop_back();
}

void PagesServer::cachePage(const QByteArray& data, const QString& key) {
  if (key.isNull() || capacity_ == 0) return;
  const CacheKey k(key);
  auto it = find(k);
  if (data.isEmpty()) {
    if (it != entries_.end()) entries_.erase(it);
    return;
  }
  if (it != entries_.end()) {
    entries_.splice(entries_.begin(), entries_, it);
    return;
  }
  // The list may exceed the capacity by one until the trim that follows. Since the capacity is at
  // least 1 here, the new page at the front survives it.
  entries_.push_front(Entry{k, data});
  while (entries_.size() > capacity_) entries_.pop_back();
}

// An empty array means no page was found. It cannot be confused with a cached page, because
// cachePage does not store empty data.
QByteArray PagesServer::getPageForKey(const QString& key) {
  if (key.isNull()) return QByteArray();
  auto it = find(CacheKey(key));
  if (it == entries_.end()) {
    ++miss_;
    return QByteArray();
  }
  entries_.splice(entries_.begin(), entries_, it);
  ++hit_;
  return entries_.front().data;
}

// ---- the server index ----

ServerVesmor::ServerVesmor(const QString& name, const QString& configuration, bool quiet) : name_(name) {
  if (!QFileInfo(publicDirectory()).isDir()) {
    const QByteArray line = QStringLiteral("Warning: No public folder at %1\n").arg(publicDirectory()).toUtf8();
    fwrite(line.constData(), 1, size_t(line.size()), stderr);
  }
  if (!configuration.isEmpty()) {
    QString last = QFileInfo(configuration).fileName();
    // A configuration path ending in site.cfg gives the auxiliary file "site" in the base
    // directory, to which onlineFile() adds its extension.
    if (last.endsWith(QStringLiteral(".cfg"), Qt::CaseInsensitive)) last.chop(4);
    auxiliaryFile_ = baseDirectory() + u'/' + last;
  }
  // With a default of 0 the pointer stays null, so users of pagesCache() and resultsCache() must
  // check for it.
  if (PagesServer::defaultPagesCapacity() != 0) pagesCache_ = std::make_unique<PagesServer>();
  if (ResultsServer::defaultMemoryCapacity() != 0) resultsCache_ = std::make_unique<ResultsServer>();
  const QString star = QStringLiteral("<img src=\"/Images/star.gif\"/>");
  // The string at index i holds i + 1 stars, from one to five.
  for (int i = 1; i <= 5; ++i) stars_ << star.repeated(i);
  startTag_ = QStringLiteral(
      "<span style=\"font-weight: bold; border-style: solid; border-width: 1px; border-color: #bbb; "
      "background-color: #eee; color: #000;\">");
  endTag_ = QStringLiteral("</span>");
  if (!quiet) enableConsole();
  // Needs auxiliaryFile_ to find the online file and the console for its messages, so it follows
  // both. It runs before the storages are opened to give the old process time to exit, and before
  // removeAuxiliaryFiles deletes the pid it reads.
  stopPreviousInstance();
  thumbnailsStorage_ = std::make_unique<URLStorage>(indexDirectory(), QStringLiteral("Thumbnails"), false, 0, 1);
  setMetaStorage(openSharedStream(indexDirectory() + QStringLiteral("/Vesmor.meta")));
  setDataStorage(openSharedStream(indexDirectory() + QStringLiteral("/Vesmor.data")));
  removeAuxiliaryFiles();
}

ServerVesmor::~ServerVesmor() = default;

void ServerVesmor::stopPreviousInstance() {
  const QString online = onlineFile();
  if (online.isNull()) return;
  QFile f(online);
  if (!f.open(QIODevice::ReadOnly)) return;
  const std::optional<QVariant> plist = propertyListFromData(f.readAll());
  if (!plist || plist->typeId() != QMetaType::QVariantMap) return;
  // A missing or non-numeric pid converts to 0, which the next check rejects.
  const qint64 pid = plist->toMap().value(QStringLiteral("pid")).toLongLong();
  // Zero and negative values would address process groups, and larger ones would not fit a 32-bit
  // pid_t. Signal 0 sends nothing; it just tests whether the process exists and may be signalled.
  if (pid <= 0 || pid == getpid() || pid > 0x7FFFFFFF || kill(pid_t(pid), 0) != 0) return;
  // A pid read from a file may have been reused by an unrelated process:
  // signal it only when it runs this very program.
  const QString own = executableOf(getpid());
  if (own.isEmpty() || executableOf(pid_t(pid)) != own) {
    orvix::logFormat(LogLevel::Warning, "Not stopping process %lld: it is not this program", (long long)pid);
    return;
  }
  if (FILE* c = console()) fprintf(c, "Killing process %lld...", (long long)pid);
  kill(pid_t(pid), SIGINT);
  // Polls once a millisecond until the process is gone, giving up after about one second so that
  // startup is not blocked.
  for (int i = 0; i < 1001 && kill(pid_t(pid), 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (FILE* c = console()) fprintf(c, "killed.\n");
}

void ServerVesmor::enableLogFile(const QString& path) { openLogForAppending(path); }

void ServerVesmor::enableLogNamed(const QString& name) {
  if (name.isEmpty()) return;
  enableLogFile(baseDirectory() + QStringLiteral("/Logs/orvixvesmord/") + name);
}

void ServerVesmor::didLoadBrain() {
  SimpleVesmor::didLoadBrain();
  // The records' net as it was last written: its newest update layer, if any.
  const LayeredFile::Stamp stamp = LayeredFile::stampOf(indexDirectory() + QStringLiteral("/Vesmor-1.ovIndex"));
  // A stamp of all zeros is taken as no file and gives a null date. Otherwise both parts are
  // combined into milliseconds: 5 seconds and 250000000 nanoseconds become 5250.
  date_ = stamp.size == 0 && stamp.seconds == 0
              ? QDateTime()
              : QDateTime::fromMSecsSinceEpoch(stamp.seconds * 1000 + stamp.nanoseconds / 1000000);
}

// Null without a configuration, which callers test before touching the file system.
QString ServerVesmor::onlineFile() const {
  return auxiliaryFile_.isEmpty() ? QString() : auxiliaryFile_ + QStringLiteral(".online");
}

void ServerVesmor::removeAuxiliaryFiles() {
  const QString online = onlineFile();
  if (!online.isNull()) QFile::remove(online);
}

void ServerVesmor::setEllipsize(const EllipsizeLengths& lengths) {
  // The order is fixed by the ellipsize accessors, which read by index: 0 is the title, 6 the
  // snippet.
  const uint64_t values[7] = {lengths.title,  lengths.abstract,          lengths.details, lengths.url,
                              lengths.object, lengths.thumbnailedObject, lengths.snippet};
  std::copy(values, values + 7, ellipsize_);
}

void ServerVesmor::setMarkupStyle(const QString& css) {
  // Empty CSS keeps the current style. Escaping the quotes keeps the text inside the style
  // attribute; the end tag fits any style and is left alone.
  if (!css.isEmpty()) startTag_ = QStringLiteral("<span style=\"%1\">").arg(escapedAttribute(css));
}

}  // namespace orvix::storage
