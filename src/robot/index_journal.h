// The change journal of the page storage: which page records were stored or
// removed since the index was last built. An update of the index takes out
// and puts in only those records; the journal is what makes that safe.
//
// The journal "Vesmor.changes" lies beside the page storage. It starts with
// a token that names the index built from the storage as it was then; the
// index keeps the same token in its build file (docs/formats/index-build.md).
// An update trusts the journal only when both tokens agree, so a lost or
// restarted journal, an index from elsewhere or a run of an earlier version
// gives a full build instead of a wrong update.
//
//   IndexJournal journal(sitesFolder + "/Vesmor.changes");
//   journal.noteChange(url);              // at every store or removal
//   IndexJournal::Snapshot s = journal.read();
//   ... build or update the index, swap it in ...
//   journal.restart(newToken, s.length);  // keeps what came in meanwhile
//
// Thread-safety: noteChange may be called from any thread (it takes a lock);
// read and restart belong to the index build.
#pragma once

#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace orvix::robot {

class IndexJournal {
 public:
  // A journal grown past `sizeLimit` bytes (crawls without an index run) is
  // replaced by one "everything" entry: the next build is whole anyway.
  explicit IndexJournal(QString path, int64_t sizeLimit = 16 << 20) : path_(std::move(path)), sizeLimit_(sizeLimit) {}
  ~IndexJournal();
  IndexJournal(const IndexJournal&) = delete;
  IndexJournal& operator=(const IndexJournal&) = delete;

  const QString& path() const { return path_; }

  // One page record stored, replaced or removed (its storage key). A journal
  // that does not exist yet is started with token 0, which matches no index.
  void noteChange(const QString& key);
  // Every record may have changed (the storage was emptied or rebuilt).
  void noteEverything();
  // While paused, changes are not noted (rewrites that change nothing an
  // index holds, such as stored word counts).
  void setPaused(bool yes) { paused_ = yes; }
  // Puts the entries written so far on the disk (after a crawl, with the
  // page storage's own flush).
  void sync();

  struct Snapshot {
    bool valid = false;       // the file exists and reads cleanly
    uint64_t token = 0;       // the index the journal starts from
    bool everything = false;  // an update cannot follow it
    QSet<QString> keys;       // the changed records' storage keys
    uint64_t length = 0;      // bytes read: what restart() drops
  };
  Snapshot read() const;

  // Starts the journal again for the index named by `token`, keeping the
  // entries written after the first `readLength` bytes (changes made while
  // the index was built). Written to a temporary file and renamed into place.
  bool restart(uint64_t token, uint64_t readLength);

  // A new random token for an index build.
  static uint64_t newToken();

 private:
  void append(uint8_t kind, const QByteArray& bytes);
  void closeFile();

  QString path_;
  std::mutex lock_;
  int fd_ = -1;
  bool failed_ = false;
  bool everythingNoted_ = false;  // later entries add nothing
  int64_t size_ = 0;
  int64_t sizeLimit_;
  std::atomic<bool> paused_{false};
};

}  // namespace orvix::robot
