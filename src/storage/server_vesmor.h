// ServerVesmor: a SimpleVesmor meant to answer requests over a web
// interface, with its result-page settings, request statistics, a
// thumbnail store, the meta and data files opened read-only and two
// least-recently-used caches: ResultsServer for query results and
// PagesServer for page data. The request handling itself is not part of the
// library.
//
// Cache keys match when their CRC-32, length and characters are equal.
// Thread-safety: the caches are not locked; they are used under the index
// lock.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <list>
#include <memory>
#include <vector>

#include "storage/simple_vesmor.h"
#include "storage/url_storage.h"

namespace orvix::storage {

// A cache key: the text with its CRC-32.
struct CacheKey {
  QString key;
  uint32_t crc = 0;
  explicit CacheKey(const QString& k);
  bool matches(const CacheKey& other) const;
};

// One cached result: the records with their scores and masks.
class CachedResults {
 public:
  CachedResults(const search::RecordSet& results, uint64_t typeMask, uint64_t scannerMask, const QString& key);
  const QString& key() const { return key_.key; }
  uint64_t typeMask() const { return typeMask_; }
  uint64_t scannerMask() const { return scannerMask_; }
  const search::RecordSet& neurons() const { return neurons_; }
  const std::vector<float>& stimulations() const { return stimulations_; }
  const CacheKey& cacheKey() const { return key_; }

 private:
  CacheKey key_;
  search::RecordSet neurons_;
  std::vector<float> stimulations_;
  uint64_t typeMask_, scannerMask_;
};

class ResultsServer {
 public:
  // Bytes; one neuron counts 8.
  static uint64_t defaultMemoryCapacity();
  static void setDefaultMemoryCapacity(uint64_t bytes);
  static double defaultMinCacheTime();
  static void setDefaultMinCacheTime(double seconds);

  ResultsServer();
  // capacity in neurons
  ResultsServer(uint64_t capacity, double minCacheTime);

  uint64_t hits() const { return hit_; }
  uint64_t misses() const { return miss_; }
  uint64_t usedMemory() const { return 8 * held_; }
  uint64_t memoryCapacity() const { return 8 * capacity_; }
  void setMemoryCapacity(uint64_t neurons);
  double minCacheTime() const { return minCacheTime_; }
  void setMinCacheTime(double seconds) { minCacheTime_ = seconds < 0 ? 0 : seconds; }
  uint64_t count() const { return entries_.size(); }

  // Caches a result that took at least the minimum cache time (start time t
  // in seconds since the epoch); nullopt results remove the key's entry.
  void cacheResults(const std::optional<search::RecordSet>& results, uint64_t typeMask, uint64_t scannerMask,
                    const QString& key, double startTime);
  // A hit copies the result out (writing the cached scores back into the
  // records with `stimulate`); a miss clears the outs.
  bool getResults(search::RecordSet* results, uint64_t* typeMask, uint64_t* scannerMask, const QString& key,
                  bool stimulate);
  void removeAllResults();

 private:
  std::list<std::unique_ptr<CachedResults>>::iterator find(const CacheKey& key);
  void evictUntil(uint64_t room);
  std::list<std::unique_ptr<CachedResults>> entries_;  // most recently used first
  uint64_t held_ = 0, capacity_ = 0, hit_ = 0, miss_ = 0;
  double minCacheTime_ = 0;
};

class PagesServer {
 public:
  static uint64_t defaultPagesCapacity();
  // Values below 2 are stored as 0.
  static void setDefaultPagesCapacity(uint64_t pages);

  PagesServer();
  explicit PagesServer(uint64_t capacity);
  uint64_t hits() const { return hit_; }
  uint64_t misses() const { return miss_; }
  uint64_t pagesCount() const { return entries_.size(); }
  uint64_t pagesCapacity() const { return capacity_; }
  void setPagesCapacity(uint64_t pages);
  // Non-empty data is cached (a cached key keeps its data and moves to the
  // front); nil or empty data removes the key.
  void cachePage(const QByteArray& data, const QString& key);
  QByteArray getPageForKey(const QString& key);
  void removeAllPages() { entries_.clear(); }

 private:
  struct Entry {
    CacheKey key;
    QByteArray data;
  };
  std::list<Entry>::iterator find(const CacheKey& key);
  std::list<Entry> entries_;
  uint64_t capacity_ = 0, hit_ = 0, miss_ = 0;
};

struct RequestStatistics {
  double minTime = 0, maxTime = 0, totalTime = 0;
  uint64_t numRequests = 0;
};

// The lengths the server ellipsizes each part of a result to.
struct EllipsizeLengths {
  uint64_t title = 0;              // the title
  uint64_t abstract = 0;           // the abstract
  uint64_t details = 0;            // the details line
  uint64_t url = 0;                // the URL
  uint64_t object = 0;             // the object name
  uint64_t thumbnailedObject = 0;  // the object name under a thumbnail
  uint64_t snippet = 0;            // the snippet
};

class ServerVesmor : public SimpleVesmor {
 public:
  // name, configuration path (may be nil), quiet (no console).
  ServerVesmor(const QString& name, const QString& configuration, bool quiet);
  ~ServerVesmor() override;

  static uint64_t nonceMaxAge() { return 1800; }
  void enableLogFile(const QString& path);
  void enableLogNamed(const QString& name) override;
  void didLoadBrain() override;
  const QDateTime& date() const { return date_; }
  // The auxiliary file with the extension "online", or nil.
  QString onlineFile() const;
  void removeAuxiliaryFiles();

  const QString& name() const { return name_; }
  void setName(const QString& name) { name_ = name; }
  const QString& user() const { return user_; }
  const QString& password() const { return password_; }
  void setUser(const QString& user, const QString& password) {
    user_ = user;
    password_ = password;
  }
  bool favIcons() const { return favIcons_; }
  void setFavIcons(bool yes) { favIcons_ = yes; }
  bool archivedPages() const { return archivedPages_; }
  void setArchivedPages(bool yes) { archivedPages_ = yes; }
  bool strippedPages() const { return strippedPages_; }
  void setStrippedPages(bool yes) { strippedPages_ = yes; }
  bool addObjects2Thumbnails() const { return addObjects2Thumbnails_; }
  void setAddObjects2Thumbnails(bool yes) { addObjects2Thumbnails_ = yes; }
  void setEllipsize(const EllipsizeLengths& lengths);
  uint64_t ellipsizeTitle() const { return ellipsize_[0]; }
  uint64_t ellipsizeAbstract() const { return ellipsize_[1]; }
  uint64_t ellipsizeDetails() const { return ellipsize_[2]; }
  uint64_t ellipsizeURL() const { return ellipsize_[3]; }
  uint64_t ellipsizeObject() const { return ellipsize_[4]; }
  uint64_t ellipsizeThumbObject() const { return ellipsize_[5]; }
  uint64_t ellipsizeSnippet() const { return ellipsize_[6]; }
  uint64_t maxObjects() const { return maxObjects_; }
  void setMaxObjects(uint64_t n) { maxObjects_ = n; }
  uint64_t maxSnippets() const { return maxSnippets_; }
  void setMaxSnippets(uint64_t n) { maxSnippets_ = n; }
  int32_t abstractPriority() const { return abstractPriority_; }
  void setAbstractPriority(int32_t p) { abstractPriority_ = p; }
  uint64_t maxResults() const { return maxResults_; }
  void setMaxResults(uint64_t n) { maxResults_ = std::clamp<uint64_t>(n, 10, 500); }
  // The CSS text is escaped for the attribute.
  void setMarkupStyle(const QString& css);
  const QString& markupStart() const { return startTag_; }
  const QString& markupEnd() const { return endTag_; }
  const QStringList& stars() const { return stars_; }

  ResultsServer* resultsCache() { return resultsCache_.get(); }
  PagesServer* pagesCache() { return pagesCache_.get(); }
  URLStorage* thumbnailsStorage() { return thumbnailsStorage_.get(); }
  RequestStatistics see, search, more;
  uint64_t numHits = 0, numRequests = 0, numBytes = 0;

 private:
  void stopPreviousInstance();
  QDateTime date_;
  QString name_, user_, password_, auxiliaryFile_;
  QString startTag_, endTag_;
  QStringList stars_;
  std::unique_ptr<ResultsServer> resultsCache_;
  std::unique_ptr<PagesServer> pagesCache_;
  std::unique_ptr<URLStorage> thumbnailsStorage_;
  uint64_t ellipsize_[7] = {};
  uint64_t maxObjects_ = 0, maxSnippets_ = 0, maxResults_ = 100;
  int32_t abstractPriority_ = 0;
  bool favIcons_ = true, archivedPages_ = false, strippedPages_ = false, addObjects2Thumbnails_ = true;
};

}  // namespace orvix::storage
