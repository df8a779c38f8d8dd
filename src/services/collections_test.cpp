/*
 * Pins down array helpers that work on vectors of pointers and on string lists, with small fixed
 * inputs and exact expected results. Two ways of matching run through the cases: by address and by
 * operator==, and separate objects holding equal values show which one a helper uses. Several
 * tests change one array step by step, so each expectation is also the starting point of the next
 * call. Ranges, indexes and counts are tried at and beyond the end of the array.
 */
#include "services/collections.h"

#include <gtest/gtest.h>

namespace orvix::services {
namespace {

// Three-way comparison: a negative result puts a first, zero means equal. The unnamed third
// parameter is the context pointer, which this order does not need.
int64_t byValue(int* a, int* b, void*) { return *a - *b; }

TEST(CollectionsTest, IdentityJoinsSortsAndMoves) {
  int v[5] = {5, 3, 4, 1, 2};
  std::vector<int*> a{&v[0], &v[1], &v[2], &v[3]};
  // Equal to v[1] but at another address. The join below must therefore drop &v[1], and its result
  // follows the order of a, not that of the argument.
  int copyOf3 = 3;
  joinWithIdenticalObjectsInArray(a, std::vector<int*>{&v[3], &copyOf3, &v[0]});
  EXPECT_EQ(a, (std::vector<int*>{&v[0], &v[3]}));  // by identity, order kept
  unionWithIdenticalObjects(a, std::vector<int*>{&v[0], &v[4]});
  EXPECT_EQ(a, (std::vector<int*>{&v[0], &v[3], &v[4]}));
  // The values behind the pointers are 5, 1, 2 here and become 1, 2, 5.
  quickSortUsingFunction(a, &byValue);
  EXPECT_EQ(a, (std::vector<int*>{&v[3], &v[4], &v[0]}));
  // The probe is not an element, so the comparison alone decides. Among 1, 2, 5 the value 3 would
  // go in at index 2.
  int probe = 3;
  EXPECT_EQ(indexOfObjectUsingBinarySearch(a, &probe, &byValue, nullptr), 2u);
  // The target index is a position in the finished array: 1, 2, 5 becomes 2, 5, 1. Index 3 equals
  // the size and is refused.
  EXPECT_TRUE(moveObjectAtIndex(a, 0, 2));
  EXPECT_EQ(a, (std::vector<int*>{&v[4], &v[0], &v[3]}));
  EXPECT_FALSE(moveObjectAtIndex(a, 0, 3));
  // setCount shortens but does not grow: asking for 5 leaves 3. Cutting to 1 keeps the first
  // element, &v[4], which the removal below confirms by emptying the array.
  EXPECT_EQ(setCount(a, 5), 3u);
  EXPECT_EQ(setCount(a, 1), 1u);
  removeIdenticalObjectsInArray(a, std::vector<int*>{&v[4]});
  EXPECT_TRUE(a.empty());
}

TEST(CollectionsTest, BinarySearchAndApplyingWithinARange) {
  int v[6] = {10, 20, 30, 40, 50, 60};
  const std::vector<int*> a{&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
  const struct {
    int value;
    // Location and length choose the part to search, but the index counts from the start of the
    // whole array. Location 2 with length 3 covers 30, 40 and 50, so 35 lands at index 3.
    uint64_t location, length, index;
  } searches[] = {
      {40, 2, 3, 3},   // found inside the range
      {35, 2, 3, 3},   // where it would go
      {15, 2, 3, 2},   // below the range: its start
      {70, 2, 3, 5},   // above the range: its end
      {70, 4, 99, 6},  // the range cut at the end of the array
      {10, 9, 1, 6},   // a range beyond the end
  };
  for (const auto& c : searches) {
    int probe = c.value;
    EXPECT_EQ(indexOfObjectUsingBinarySearch(a, &probe, c.location, c.length, &byValue, nullptr), c.index)
        << c.value << " in " << c.location << "+" << c.length;
  }
  std::vector<int> seen;
  // The lambda captures nothing, so results leave it through the context pointer.
  auto collect = [](int* e, void* context) { static_cast<std::vector<int>*>(context)->push_back(*e); };
  applyFunction<int>(a, collect, &seen, 4, 5);
  EXPECT_EQ(seen, (std::vector<int>{50, 60})) << "cut at the end";
  // The vector still holds the two values from the first call, so a size of 2 shows that neither
  // of these calls added anything.
  applyFunction<int>(a, collect, &seen, 6, 1);
  applyFunction<int>(a, nullptr, &seen, 0, 6);
  EXPECT_EQ(seen.size(), 2u) << "nothing from the end on, nothing without a function";
}

TEST(CollectionsTest, MinimumCoverOfPaths) {
  const struct {
    // A path is dropped when an equal path or one of its ancestors is kept. Ancestors match by
    // whole components, so "/Users/a" does not cover "/Users/ab".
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

struct Shape {
  virtual ~Shape() = default;
  int id = 0;
  // Equality looks at the id alone, so two objects at different addresses can be equal.
  bool operator==(const Shape& o) const { return id == o.id; }
};
struct Circle : Shape {};
struct Disc : Circle {};

TEST(CollectionsTest, ContainmentSubarraysAndTypedLookup) {
  Shape s1, s2, s3;
  s1.id = 1, s2.id = 2, s3.id = 3;
  Shape equalToS1;
  equalToS1.id = 1;
  std::vector<Shape*> a{&s1, &s2};
  EXPECT_TRUE(containsObjects(a, {&equalToS1}));  // equal, not identical
  EXPECT_TRUE(containsObjects(a, {&s2, &s1}));
  EXPECT_FALSE(containsObjects(a, {&s1, &s3}));
  // Looking for no objects gives false, not the vacuous true one might expect.
  EXPECT_FALSE(containsObjects(a, {}));
  EXPECT_FALSE(containsObjects(std::vector<Shape*>{}, {&s1}));
  EXPECT_TRUE(containsObjects(QStringList{"a", "b"}, QStringList{"b"}));
  EXPECT_FALSE(containsObjects(QStringList{"a"}, QStringList{}));

  EXPECT_EQ(subarrayWithoutObjectAtIndex(a, 0), (std::vector<Shape*>{&s2}));
  // An index equal to the size removes nothing and gives the array back unchanged.
  EXPECT_EQ(subarrayWithoutObjectAtIndex(a, 2), a);
  EXPECT_EQ(subarrayWithoutObjectAtIndex(QStringList{"x", "y", "z"}, 1), (QStringList{"x", "z"}));

  Disc disc;
  Circle circle;
  std::vector<Shape*> shapes{&s1, &disc, &circle};
  EXPECT_EQ(firstObjectOfClass<Circle>(shapes), &disc);  // a subclass counts
  EXPECT_EQ(firstObjectOfClass<Disc>(shapes), &disc);
  EXPECT_EQ(firstObjectOfClass<Disc>(std::vector<Shape*>{&s1, &circle}), nullptr);
}

// Joins and unions by equality keep equal copies where the identity forms
// tell them apart.
TEST(CollectionsTest, JoinsAndUnionsByEqualityAndByIdentity) {
  Shape s1, s2, s3, copyOf1, copyOf3;
  s1.id = 1, s2.id = 2, s3.id = 3, copyOf1.id = 1, copyOf3.id = 3;

  std::vector<Shape*> joined{&s1, &s2, &s3, &s1};
  // Only the element with id 2 has no equal in the argument, so both entries of &s1 stay.
  joinWithObjectsInArray(joined, {&copyOf3, &copyOf1});
  EXPECT_EQ(joined, (std::vector<Shape*>{&s1, &s3, &s1}));  // order and repeats kept
  std::vector<Shape*> byIdentity{&s1, &s2, &s3};
  // The same argument shares no address with this array, so the identity form empties it.
  joinWithIdenticalObjectsInArray(byIdentity, {&copyOf3, &copyOf1});
  EXPECT_TRUE(byIdentity.empty());
  joinWithObjectsInArray(joined, {});
  EXPECT_TRUE(joined.empty());

  std::vector<Shape*> united{&s1};
  // &copyOf1 equals &s1 and is skipped, and &copyOf3 goes in before &s3 is looked at, which then
  // counts as a duplicate.
  unionWithObjects(united, {&copyOf1, &s2, &s2, &copyOf3, &s3});
  EXPECT_EQ(united, (std::vector<Shape*>{&s1, &s2, &copyOf3}));  // the first of equals is appended
  std::vector<Shape*> identical{&s1};
  unionWithIdenticalObjects(identical, {&copyOf1, &s1, &s2});
  EXPECT_EQ(identical, (std::vector<Shape*>{&s1, &copyOf1, &s2}));
  // A list ends at its first null.
  unionWithObjects(united, {nullptr, &copyOf3});
  unionWithIdenticalObjects(identical, {nullptr, &s3});
  EXPECT_EQ(united.size(), 3u);
  EXPECT_EQ(identical.size(), 3u);
  unionWithObjects(united, {&copyOf1, nullptr, &copyOf3});
  EXPECT_EQ(united.size(), 3u);

  QStringList paths{"/a", "/b", "/c"};
  joinWithObjectsInArray(paths, QStringList{"/c", "/a", "/x"});
  EXPECT_EQ(paths, (QStringList{"/a", "/c"}));
  // The null string ends the list as a null pointer does, so "/e" is not reached.
  unionWithObjects(paths, QStringList{"/c", "/d", "/d", QString(), "/e"});
  EXPECT_EQ(paths, (QStringList{"/a", "/c", "/d"}));
}

TEST(CollectionsTest, NamedSorts) {
  // Length sorts: difference of lengths, equal lengths case-insensitive ascending.
  QStringList words{"ad", "ab", "abcd", "AC"};
  // The helpers return a signed number, while std::stable_sort wants "comes before", hence the
  // test for less than zero.
  std::stable_sort(words.begin(), words.end(),
                   [](const QString& x, const QString& y) { return sortDescendingByLength(x, y) < 0; });
  EXPECT_EQ(words, (QStringList{"abcd", "ab", "AC", "ad"}));
  EXPECT_EQ(sortAscendingByLength("abc", "a"), 2);
  EXPECT_EQ(sortDescendingByLength("abc", "a"), -2);

  struct Case {
    int64_t (*compare)(const QString&, const QString&);
    const char* a;
    const char* b;
    int64_t expected;
  } cases[] = {
      {sortAscending, "B", "a", -1},  // plain: upper case first
      {sortDescending, "B", "a", 1},
      {sortCaseInsensitiveAscending, "B", "a", 1},
      {sortCaseInsensitiveAscending, "abc", "ABC", 0},
      {sortCaseInsensitiveDescending, "B", "a", -1},
      {sortLocalizedCaseInsensitiveAscending, "Zebra", "apple", 1},
      {sortLocalizedCaseInsensitiveAscending, "apple", "APPLE", 0},
      {sortLocalizedCaseInsensitiveAscending, "\u00e9clair", "ezel", -1},  // é sorts with e
      {sortLocalizedCaseInsensitiveDescending, "Zebra", "apple", -1},
  };
  // The localized comparisons take no locale argument, so it has to be set before they run.
  setSortingLocale("en_US");
  for (const Case& c : cases)
    EXPECT_EQ(c.compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
              c.expected)
        << c.a << " " << c.b;
  // Swedish collates ä after z; German with a.
  setSortingLocale("sv_SE");
  EXPECT_EQ(sortLocalizedCaseInsensitiveAscending(QString(QChar(0xe4)) + "r", "zon"), 1);
  setSortingLocale("de_DE");
  EXPECT_EQ(sortLocalizedCaseInsensitiveAscending(QString(QChar(0xc4)) + "r", "zon"), -1);
  setSortingLocale(QString());

  // The difference is 1.5, yet the result is 1: number sorts give the sign, unlike the length
  // sorts above.
  EXPECT_EQ(sortAscending(2.5, 1.0), 1);
  EXPECT_EQ(sortDescending(2.5, 1.0), -1);
  EXPECT_EQ(sortAscending(1.0, 1.0), 0);

  const Range r10{10, 2}, r4{4, 9};
  // The result is the difference of the first fields, 10 - 4 = 6; the second fields, 2 and 9, play
  // no part.
  EXPECT_EQ(compareRanges(&r10, &r4), 6);
  EXPECT_EQ(compareRanges(&r4, &r10), -6);
  EXPECT_EQ(compareRanges(&r4, &r4), 0);
}

}  // namespace
}  // namespace orvix::services
