/*
 * Hands out file indexes to workers while bounding the records that wait for storing. Two cursors
 * carry this: lowest_ is the first index not handed out, nextToStore_ the next record due. take()
 * advances the first, stored() the second, which moves the window on.
 */
#include "robot/extraction_queue.h"

#include <algorithm>

namespace orvix::robot {

namespace {

bool largerFirst(const std::pair<uint64_t, qsizetype>& a, const std::pair<uint64_t, qsizetype>& b) {
  return a.first != b.first ? a.first > b.first : a.second < b.second;
}

}  // namespace

ExtractionQueue::ExtractionQueue(std::vector<uint64_t> sizes, qsizetype window, int64_t windowBytes)
    : sizes_(std::move(sizes)),
      taken_(sizes_.size(), false),
      n_(qsizetype(sizes_.size())),
      window_(std::max<qsizetype>(window, 1)),
      windowBytes_(windowBytes),
      large_(&largerFirst) {}

// Looks at each index once, when the window reaches it: with a window of 3, a large file at index
// 5 enters after file 2 is stored.
void ExtractionQueue::admitLargeFiles() {
  const qsizetype end = std::min(n_, nextToStore_ + window_);
  for (; admitted_ < end; ++admitted_)
    if (!taken_[size_t(admitted_)] && sizes_[size_t(admitted_)] >= LargeFileBytes)
      large_.insert({sizes_[size_t(admitted_)], admitted_});
}

std::optional<qsizetype> ExtractionQueue::take() {
  if (lowest_ >= n_) return std::nullopt;
  std::optional<qsizetype> pick;
  if (waitingBytes_ < windowBytes_) {
    admitLargeFiles();
    while (!large_.empty() && !pick) {
      const qsizetype i = large_.begin()->second;
      large_.erase(large_.begin());
      // An entry can be stale: past the byte bound a large file goes out as lowest_ and stays in
      // large_.
      if (!taken_[size_t(i)]) pick = i;
    }
    if (!pick && lowest_ < nextToStore_ + window_) pick = lowest_;
  } else if (lowest_ == nextToStore_) {
    pick = lowest_;  // the storing waits for it
  }
  if (!pick) return std::nullopt;
  taken_[size_t(*pick)] = true;
  while (lowest_ < n_ && taken_[size_t(lowest_)]) ++lowest_;
  return pick;
}

void ExtractionQueue::prepared(qsizetype, int64_t bytes) { waitingBytes_ += bytes + BytesPerRecord; }

void ExtractionQueue::stored(qsizetype i, int64_t bytes) {
  // Needs the same `bytes` as prepared() got, or the sum drifts.
  waitingBytes_ -= bytes + BytesPerRecord;
  nextToStore_ = i + 1;
}

}  // namespace orvix::robot
