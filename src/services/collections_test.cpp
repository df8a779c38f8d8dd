#include "services/collections.h"

#include <gtest/gtest.h>

namespace orvix::services {
namespace {

int64_t byValue(int* a, int* b, void*) { return *a - *b; }

TEST(CollectionsTest, IdentityJoinsSortsAndMoves) {
  int v[5] = {5, 3, 4, 1, 2};
  std::vector<int*> a{&v[0], &v[1], &v[2], &v[3]};
  int copyOf3 = 3;
  joinWithIdenticalObjectsInArray(a, std::vector<int*>{&v[3], &copyOf3, &v[0]});
  EXPECT_EQ(a, (std::vector<int*>{&v[0], &v[3]}));  // by identity, order kept
  unionWithIdenticalObjects(a, std::vector<int*>{&v[0], &v[4]});
  EXPECT_EQ(a, (std::vector<int*>{&v[0], &v[3], &v[4]}));
  quickSortUsingFunction(a, &byValue);
  EXPECT_EQ(a, (std::vector<int*>{&v[3], &v[4], &v[0]}));
  int probe = 3;
  EXPECT_EQ(indexOfObjectUsingBinarySearch(a, &probe, &byValue, nullptr), 2u);
  EXPECT_TRUE(moveObjectAtIndex(a, 0, 2));
  EXPECT_EQ(a, (std::vector<int*>{&v[4], &v[0], &v[3]}));
  EXPECT_FALSE(moveObjectAtIndex(a, 0, 3));
  EXPECT_EQ(setCount(a, 5), 3u);
  EXPECT_EQ(setCount(a, 1), 1u);
  removeIdenticalObjectsInArray(a, std::vector<int*>{&v[4]});
  EXPECT_TRUE(a.empty());
}


TEST(CollectionsTest, MinimumCoverOfPaths) {
  const struct {
    QStringList in, out;
  } cases[] = {
      {{}, {}},
      {{"/b/"}, {"/b/"}},
      {{"/Users/a/Docs", "/Users/a", "/Users/ab", "/Users/a/Docs/x"}, {"/Users/a", "/Users/ab"}},
      {{"/x", "/x"}, {"/x"}},
      // A sibling that sorts between a folder and its descendant.
      {{"/a/c", "/a b", "/a", "/a-b/d"}, {"/a", "/a b", "/a-b/d"}},
      {{"/a/", "/a/b", "/a"}, {"/a/"}},
      {{"/home/u/Documents", "/", "/tmp"}, {"/"}},
      {{"/Home/x", "/home/x"}, {"/Home/x", "/home/x"}},  // case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.join(u',').toStdString());
    EXPECT_EQ(minimumCoverOfPaths(c.in), c.out);
  }
}

}  // namespace
}  // namespace orvix::services
