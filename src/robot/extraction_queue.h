// The order in which the extraction workers of a folder crawl or "-update"
// take their files, while the records are stored in the order of the paths.
//
//   ExtractionQueue q(sizes);            // sizes[i]: bytes of file i (0: unknown)
//   // a worker, under the caller's lock:
//   if (std::optional<qsizetype> i = q.take()) … read file *i …  // else wait (or q.allTaken())
//   q.prepared(*i, recordBytes);         // its record waits for the storing
//   // the storing thread, for i = 0, 1, 2 … in turn, once file i is prepared:
//   q.stored(i, recordBytes);
//
// Large files (LargeFileBytes and more) go first, the largest first: one of
// them started last would keep the run waiting for it alone at the end. The
// others go in the order of the paths. Records wait for the storing while
// the workers go on: at most `window` files past the next one to store and
// `windowBytes` of records (with a small share per file) ahead of it. Past
// that bound only the file the storing waits for is handed out, so the run
// always goes on.
//
// Thread-safety: none; the caller holds one lock around every call.
#pragma once

#include <QtGlobal>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace orvix::robot {

class ExtractionQueue {
 public:
  static constexpr uint64_t LargeFileBytes = uint64_t(1) << 20;
  static constexpr qsizetype DefaultWindow = 8192;
  static constexpr int64_t DefaultWindowBytes = int64_t(64) << 20;
  // What a waiting record costs besides its bytes (its path, its lines).
  static constexpr int64_t BytesPerRecord = 512;

  explicit ExtractionQueue(std::vector<uint64_t> sizes, qsizetype window = DefaultWindow,
                           int64_t windowBytes = DefaultWindowBytes);

  // The next file to read; nothing when every file was handed out or the
  // bound holds the workers back until the storing goes on.
  std::optional<qsizetype> take();
  bool allTaken() const { return lowest_ >= n_; }
  // No more files are handed out (a kill, a failure to pass on).
  void stop() { lowest_ = n_; }
  // File `i`'s record of `bytes` waits for the storing.
  void prepared(qsizetype i, int64_t bytes);
  // The storing took file `i` (the one after the last stored).
  void stored(qsizetype i, int64_t bytes);
  qsizetype nextToStore() const { return nextToStore_; }
  int64_t waitingBytes() const { return waitingBytes_; }

 private:
  void admitLargeFiles();

  std::vector<uint64_t> sizes_;
  std::vector<bool> taken_;
  qsizetype n_ = 0;
  qsizetype window_;
  int64_t windowBytes_;
  qsizetype lowest_ = 0;       // the first file not handed out
  qsizetype admitted_ = 0;     // files below this were looked at for `large_`
  qsizetype nextToStore_ = 0;
  int64_t waitingBytes_ = 0;   // prepared records not yet stored
  // Large files within the window not yet handed out: largest first, then
  // in path order.
  std::set<std::pair<uint64_t, qsizetype>, bool (*)(const std::pair<uint64_t, qsizetype>&,
                                                    const std::pair<uint64_t, qsizetype>&)>
      large_;
};

}  // namespace orvix::robot
