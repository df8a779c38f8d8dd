// The change journal of the page storage: which page records were stored or
// removed since the index was last built. An update of the index takes out
// and puts in only those records; the journal is what makes that safe.
//
// The journal "Vesmor.changes" lies beside the page storage. It starts with
// a token that names the index built from the storage as it was then; the
// index keeps the same token in its build file (docs/formats/index-build.md).
// It also names the page storage it belongs to (the storage's identifier and
// its block file), so that a journal copied from another base folder, or
// one left from before the storage was rebuilt, is refused. Each entry
// carries a check over its place in the journal and its bytes, and the
// header counts the entries: a journal cut short, even at an entry's end,
// or changed in any byte, is never taken for a shorter list of changes. An
// update trusts the journal only when all of that holds; anything else gives
// a full build instead of a wrong update.
//
//   IndexJournal journal(sitesFolder + "/Vesmor.changes", identityOfStorage);
//   journal.noteChange(url);              // at every store or removal
//   IndexJournal::Snapshot s = journal.read();
//   ... build or update the index, swap it in ...
//   journal.restart(newToken, s.length);  // keeps what came in meanwhile
//
// The journal is this user's regular file: it is opened without following
// links and without blocking, and a link, a FIFO, a device or another
// user's file in its place is never read (and is replaced when written).
//
// Thread-safety: noteChange may be called from any thread (it takes a lock);
// read and restart belong to the index build.
#pragma once

#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orvix::robot {

class IndexJournal {
 public:
  // What the journal says about the page storage it follows.
  struct StorageIdentity {
    uint64_t identifier = 0;  // the storage's own identifier
    uint64_t device = 0;      // its block file's device and inode
    uint64_t inode = 0;
    bool operator==(const StorageIdentity&) const = default;
  };

  // A journal grown past `sizeLimit` bytes (crawls without an index run) is
  // replaced by one "everything" entry: the next build is whole anyway.
  // `identity` tells the page storage's identity now (none: all zero).
  explicit IndexJournal(QString path, std::function<StorageIdentity()> identity = {},
                        int64_t sizeLimit = 16 << 20)
      : path_(std::move(path)), identity_(std::move(identity)), sizeLimit_(sizeLimit) {}
  ~IndexJournal();
  IndexJournal(const IndexJournal&) = delete;
  IndexJournal& operator=(const IndexJournal&) = delete;

  const QString& path() const { return path_; }

  // One page record stored, replaced or removed (its storage key). A journal
  // that does not exist yet is started with token 0, which matches no index.
  // False when the entry is not in the journal (the journal could not be
  // opened or written; it is then removed, and every later note fails too):
  // the change must not be made.
  bool noteChange(const QString& key);
  // Every record may have changed (the storage was emptied or rebuilt).
  bool noteEverything();
  // While paused, changes are not noted (rewrites that change nothing an
  // index holds, such as stored word counts).
  void setPaused(bool yes) { paused_ = yes; }
  // Puts the entries written so far on the disk (before the page storage
  // writes the map that makes its changes count). False when they may not
  // be there: the journal is then removed, and it has failed.
  bool sync();
  // A note or sync of this session failed (until the next restart).
  bool failed() const { return failed_; }

  struct Snapshot {
    bool valid = false;       // the file exists, reads cleanly and belongs to the storage
    QString problem;          // why it is not valid (empty: there is no journal)
    uint64_t token = 0;       // the index the journal starts from
    bool everything = false;  // an update cannot follow it
    QSet<QString> keys;       // the changed records' storage keys
    uint64_t length = 0;      // bytes read: what restart() drops
    uint64_t entries = 0;     // entries read
  };
  Snapshot read() const;

  // Starts the journal again for the index named by `token`, keeping the
  // entries written after the first `readLength` bytes (changes made while
  // the index was built). Written to a temporary file and renamed into place.
  bool restart(uint64_t token, uint64_t readLength);

  // Removes the hidden temporary files that an atomic write of the journal
  // ended by a kill or a power loss left beside it ("." + its name +
  // ".tmp-" and six characters). Only for a caller that holds the page
  // storage's exclusive lock: no other robot writes this journal meanwhile.
  void removeLeftTemporaries() const;

  // A new random token for an index build.
  static uint64_t newToken();

  // The layout's sizes (docs/formats/index-build.md).
  static constexpr int HeaderSize = 56;
  static constexpr int EntryOverhead = 9;  // kind, length, check

 private:
  bool append(uint8_t kind, const QByteArray& bytes);
  bool openForAppending();
  bool startFresh(uint64_t token);
  bool writeCount();
  void closeFile();
  StorageIdentity currentIdentity() const { return identity_ ? identity_() : StorageIdentity(); }

  QString path_;
  std::function<StorageIdentity()> identity_;
  std::mutex lock_;
  int fd_ = -1;
  std::atomic<bool> failed_{false};
  bool everythingNoted_ = false;  // later entries add nothing
  int64_t size_ = 0;
  uint64_t count_ = 0;
  int64_t sizeLimit_;
  std::atomic<bool> paused_{false};
};

}  // namespace orvix::robot
