#include "robot/extraction_queue.h"

#include <gtest/gtest.h>

#include <deque>

namespace orvix::robot {
namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

// Everything a queue hands out while nothing is stored.
std::vector<qsizetype> takeAll(ExtractionQueue& q) {
  std::vector<qsizetype> out;
  while (std::optional<qsizetype> i = q.take()) out.push_back(*i);
  return out;
}

TEST(ExtractionQueue, LargeFilesFirstLargestFirstThenThePathOrder) {
  ExtractionQueue q({10, 3 * MiB, 20, MiB, 7 * MiB, 0, 3 * MiB, MiB - 1});
  EXPECT_EQ(takeAll(q), (std::vector<qsizetype>{4, 1, 6, 3, 0, 2, 5, 7}));
  EXPECT_TRUE(q.allTaken());
  EXPECT_FALSE(q.take());
}

TEST(ExtractionQueue, TheWindowBoundsTheFilesReadAheadOfTheStoring) {
  // Three files past the next one to store; the large file at 5 waits until
  // it is inside the window.
  ExtractionQueue q({1, 1, 1, 1, 1, 9 * MiB, 1}, 3);
  EXPECT_EQ(takeAll(q), (std::vector<qsizetype>{0, 1, 2}));
  q.prepared(1, 100);
  q.prepared(0, 100);
  q.stored(0, 100);
  EXPECT_EQ(takeAll(q), (std::vector<qsizetype>{3}));
  q.stored(1, 100);
  q.prepared(2, 100);
  q.stored(2, 100);
  EXPECT_EQ(takeAll(q), (std::vector<qsizetype>{5, 4}));
  q.prepared(3, 0);
  q.stored(3, 0);
  EXPECT_EQ(takeAll(q), (std::vector<qsizetype>{6}));
  EXPECT_TRUE(q.allTaken());
}

TEST(ExtractionQueue, PastTheByteBoundOnlyTheFileTheStoringWaitsForIsHandedOut) {
  ExtractionQueue q({5 * MiB, 1, 1, 1, 1}, 100, 1000);
  EXPECT_EQ(q.take(), 0);
  EXPECT_EQ(q.take(), 1);
  q.prepared(1, 2000);  // over the bound while file 0 is read
  EXPECT_FALSE(q.take());
  q.prepared(0, 10);
  q.stored(0, 10);
  EXPECT_FALSE(q.take()) << "file 1's record still waits";
  q.stored(1, 2000);
  EXPECT_EQ(q.waitingBytes(), 0);
  EXPECT_EQ(q.take(), 2);

  // Over the bound with the next file to store not handed out yet: that one
  // goes, so the storing never waits for nothing.
  ExtractionQueue r({1, 9 * MiB, 1}, 100, 1000);
  EXPECT_EQ(r.take(), 1);
  r.prepared(1, 5000);
  EXPECT_EQ(r.take(), 0);
  EXPECT_FALSE(r.take());
}

// Workers and one storing loop, simulated with files that take their size
// in steps: every file is handed out once, stored in path order, and the
// run ends, for several bounds.
TEST(ExtractionQueue, EveryFileIsReadOnceAndTheStoringAlwaysGoesOn) {
  std::vector<uint64_t> sizes;
  for (int i = 0; i < 200; ++i) sizes.push_back(i % 17 == 3 ? (2 + uint64_t(i % 5)) * MiB : uint64_t(i % 7) * 1000);
  for (qsizetype window : {1, 2, 5, 64, 8192}) {
    for (int64_t bytes : {int64_t(1), int64_t(5000), int64_t(64) << 20}) {
      SCOPED_TRACE(testing::Message() << window << " " << bytes);
      ExtractionQueue q(sizes, window, bytes);
      struct Work {
        qsizetype file;
        uint64_t left;
      };
      std::vector<std::optional<Work>> workers(4);
      std::vector<bool> ready(sizes.size(), false), seen(sizes.size(), false);
      qsizetype stored = 0;
      for (int step = 0; stored < qsizetype(sizes.size()); ++step) {
        ASSERT_LT(step, 1000000) << "no progress";
        for (std::optional<Work>& w : workers) {
          if (!w) {
            if (std::optional<qsizetype> i = q.take()) {
              ASSERT_FALSE(seen[size_t(*i)]);
              seen[size_t(*i)] = true;
              w = Work{*i, sizes[size_t(*i)] / MiB + 1};
            }
          } else if (--w->left == 0) {
            q.prepared(w->file, int64_t(w->file));
            ready[size_t(w->file)] = true;
            w.reset();
          }
        }
        while (stored < qsizetype(sizes.size()) && ready[size_t(stored)]) {
          q.stored(stored, int64_t(stored));
          ++stored;
        }
      }
      EXPECT_TRUE(q.allTaken());
      EXPECT_EQ(q.waitingBytes(), 0);
    }
  }
}

}  // namespace
}  // namespace orvix::robot
