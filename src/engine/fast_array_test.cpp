/*
 * Checks the growable pointer array with small value items: how its capacity moves, how elements
 * are edited and searched, and how sorting for the k smallest behaves. Items compare by value, so
 * two distinct objects can be equal, which separates the equality searches from the identity
 * searches. Each test keeps its items in locals that outlive the array, because the array stores
 * bare pointers. The editing test is one running sequence, so every expectation depends on the
 * steps before it.
 */
#include "engine/fast_array.h"

#include <gtest/gtest.h>

#include <random>

namespace orvix::engine {
namespace {

struct Item {
  int value;
  bool isEqual(const Item* other) const { return other && other->value == value; }
  QString description() const { return QString::number(value); }
};

// Subtraction cannot overflow here, since the values used lie between 0 and 999.
int ascending(Item* const* a, Item* const* b) { return (*a)->value - (*b)->value; }

TEST(FastArrayTest, CapacityAndGrowth) {
  EXPECT_EQ(FastArray<Item>(5).capacity(), 16u);
  FastArray<Item> custom(100, 10);
  EXPECT_EQ(custom.capacity(), 100u);
  EXPECT_EQ(custom.growBy(), 1024u);

  // 3100 items are just enough to pass 3072 and force the last expected growth.
  std::vector<Item> items(3100);
  FastArray<Item> array;
  std::vector<std::pair<uint64_t, uint64_t>> growths;  // (count before, new capacity)
  for (auto& item : items) {
    uint64_t before = array.capacity();
    array.addObject(&item);
    if (array.capacity() != before) growths.emplace_back(array.count() - 1, array.capacity());
  }
  // A full array of 1024 still doubles, because the step must be below the count to be used; at
  // 2048 it adds 1024 and reaches 3072.
  EXPECT_EQ(growths, (std::vector<std::pair<uint64_t, uint64_t>>{
                         {16, 32}, {32, 64}, {64, 128}, {128, 256}, {256, 512}, {512, 1024}, {1024, 2048},
                         {2048, 3072}, {3072, 4096}}));
  // Adding a known number grows to exactly the size needed.
  FastArray<Item> exact;
  exact.addObjectsFromArray(std::vector<Item*>(20, &items[0]));
  EXPECT_EQ(exact.capacity(), 20u);
  EXPECT_EQ(exact.setCapacity(10), exact.getObjectsPtr());
  EXPECT_EQ(exact.capacity(), 20u);
}

TEST(FastArrayTest, EditingAndSearching) {
  Item one{1}, two{2}, twoAgain{2}, three{3};
  FastArray<Item> array;
  array.addObject(nullptr);
  array.addObject(&one);
  array.addObject(&two);
  array.addObject(&three);
  // Index 50 lies beyond the count of 3, so this appends at index 3.
  array.insertObject(&twoAgain, 50);
  EXPECT_EQ(array.lastObject(), &twoAgain);
  EXPECT_EQ(array.indexOfObject(&twoAgain), 1u);  // equal, first match
  EXPECT_EQ(array.indexOfObjectIdenticalTo(&twoAgain), 3u);
  EXPECT_EQ(array.indexOfObject(nullptr), NotFound);
  array.insertObject(&three, 0);
  EXPECT_EQ(array.firstObject(), &three);
  array.removeObject(&two);  // every equal element goes
  EXPECT_EQ(array.objects(), (std::vector<Item*>{&three, &one, &three}));
  EXPECT_EQ(array.setCount(10), 3u);
  array.removeObjectIdenticalTo(&three);
  EXPECT_EQ(array.objects(), (std::vector<Item*>{&one}));
  array.removeObjectAtIndex(5);
  array.replaceObjectAtIndex(0, nullptr);
  EXPECT_EQ(array.objectAtIndex(0), &one);
  EXPECT_EQ(array.objectAtIndex(1), nullptr);
  EXPECT_EQ(array.description(), QStringLiteral("(\n\t1\n)"));
  array.removeAllObjects();
  EXPECT_EQ(array.description(), QStringLiteral("()"));

  Item* three_items[] = {&one, &two, &three};
  FastArray<Item> small(three_items, 3);
  Item* out[2] = {nullptr, nullptr};
  // Only one element remains from index 2, so a length of 2 copies nothing at all.
  small.getObjects(out, Range{2, 2});
  EXPECT_EQ(out[0], nullptr);
  small.getObjects(out, Range{1, 2});
  EXPECT_EQ(out[1], &three);
  FastArray<Item> copy = small;
  EXPECT_EQ(copy.objects(), small.objects());
  // applyFunction clips its range instead of rejecting it: 1 to 101 becomes 1 to 3, giving 2 + 3 =
  // 5.
  int sum = 0;
  small.applyFunction([](Item* item, void* context) { *static_cast<int*>(context) += item->value; }, &sum,
                      Range{1, 100});
  EXPECT_EQ(sum, 5);
}

TEST(FastArrayTest, PartialSort) {
  std::vector<Item> items = {{10}, {3}, {7}, {1}, {5}};
  FastArray<Item> array;
  for (auto& item : items) array.addObject(&item);
  // The first two sort to 3, 10; then 7 displaces 10 and 1 displaces 7, leaving 1, 3 in front.
  array.sortUsingFunction(ascending, 2);
  EXPECT_EQ(array[0]->value, 1);
  EXPECT_EQ(array[1]->value, 3);

  // The k smallest come first, in order, for both the partial and the full path.
  std::mt19937 random(3);
  for (auto [n, k] : {std::pair<int, int>{4000, 60}, {8000, 60}, {300, 50}, {100, 1}, {100, 100}}) {
    std::vector<Item> values(n);
    for (auto& v : values) v.value = int(random() % 1000);
    FastArray<Item> a;
    for (auto& v : values) a.addObject(&v);
    a.sortUsingFunction(ascending, uint64_t(k));
    std::vector<int> expected;
    for (auto& v : values) expected.push_back(v.value);
    std::sort(expected.begin(), expected.end());
    // Values repeat among thousands of items, so values are compared and not pointers.
    for (int i = 0; i < k; ++i) ASSERT_EQ(a[i]->value, expected[i]) << n << "/" << k << " at " << i;
    // 60 > 4000 / 80: the whole array is sorted; 60 <= 8000 / 80: only the top.
    bool sorted = std::is_sorted(a.begin(), a.end(), [](Item* x, Item* y) { return x->value < y->value; });
    if (n == 4000) {
      EXPECT_TRUE(sorted);
    } else if (n == 8000) {
      EXPECT_FALSE(sorted);
    }
  }
}

}  // namespace
}  // namespace orvix::engine
