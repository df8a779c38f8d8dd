// The crawl's queues of links and images: a sequence where new entries go in
// at random positions and are taken from the front, so that consecutive
// downloads seldom hit the same host.
//
// The entries live in chunks of at most kChunk entries, so an insertion
// costs a walk over the chunks plus a shift inside one chunk instead of a
// shift of the whole queue; the order of the entries (and so the order in
// which they are taken) is exactly that of one array with the same
// insertions.
//
//   LinkQueue<Entry> q;
//   q.insert(position, entry);   // 0 … size()
//   Entry first = q.takeFirst();
//
// Not thread-safe: the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace orvix::robot {

template <typename T>
class LinkQueue {
 public:
  static constexpr size_t kChunk = 128;

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    chunks_.clear();
    sizes_.clear();
    size_ = 0;
  }

  // Inserts before the entry at `position` (size() appends).
  void insert(uint64_t position, T value) {
    if (position > size_) position = size_;
    ++size_;
    if (chunks_.empty()) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunk);
      chunks_.back().push_back(std::move(value));
      sizes_.push_back(1);
      return;
    }
    // The chunk sizes lie in one small array, so the walk stays in cache;
    // it starts from the nearer end.
    size_t c = 0;
    const size_t last = sizes_.size() - 1;
    if (position > (size_ - 1) / 2) {
      uint64_t after = (size_ - 1) - position;  // entries behind the position
      c = last;
      while (c > 0 && after > sizes_[c]) after -= sizes_[c--];
      position = sizes_[c] - after;
    } else {
      while (c < last && position > sizes_[c]) position -= sizes_[c++];
    }
    std::vector<T>& chunk = chunks_[c];
    chunk.insert(chunk.begin() + std::ptrdiff_t(position), std::move(value));
    ++sizes_[c];
    if (chunk.size() >= 2 * kChunk) {
      // Split the full chunk in two halves.
      std::vector<T> tail(std::make_move_iterator(chunk.begin() + std::ptrdiff_t(kChunk)),
                          std::make_move_iterator(chunk.end()));
      chunk.erase(chunk.begin() + std::ptrdiff_t(kChunk), chunk.end());
      sizes_[c] = uint32_t(kChunk);
      sizes_.insert(sizes_.begin() + std::ptrdiff_t(c + 1), uint32_t(tail.size()));
      chunks_.insert(chunks_.begin() + std::ptrdiff_t(c + 1), std::move(tail));
    }
  }
  void pushBack(T value) { insert(size_, std::move(value)); }

  // The first entry, taken out; the queue must not be empty.
  T takeFirst() {
    std::vector<T>& chunk = chunks_.front();
    T value = std::move(chunk.front());
    chunk.erase(chunk.begin());
    if (--sizes_.front() == 0) {
      chunks_.pop_front();
      sizes_.erase(sizes_.begin());
    }
    --size_;
    return value;
  }

  template <typename F>
  void forEach(F&& f) const {
    for (const std::vector<T>& chunk : chunks_)
      for (const T& v : chunk) f(v);
  }

 private:
  std::deque<std::vector<T>> chunks_;
  std::vector<uint32_t> sizes_;
  uint64_t size_ = 0;
};

}  // namespace orvix::robot
