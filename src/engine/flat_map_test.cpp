#include "engine/flat_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace orvix::engine {
namespace {

// Random inserts and erases agree with std::unordered_map, with keys drawn
// from a small range so that probe runs collide, wrap and shift back.
TEST(FlatMapTest, AgreesWithAReferenceMap) {
  for (uint64_t range : {40ull, 5000ull, ~0ull}) {
    std::mt19937_64 random(range);
    FlatMap map;
    std::unordered_map<uint64_t, uintptr_t> reference;
    for (int step = 0; step < 60000; ++step) {
      uint64_t key = range == ~0ull ? random() : random() % range;
      if (random() % 3 == 0) {
        EXPECT_EQ(map.erase(key), reference.erase(key) == 1);
      } else {
        uintptr_t value = random() | 1;
        auto [slot, inserted] = map.emplace(key, value);
        auto [it, refInserted] = reference.emplace(key, value);
        ASSERT_EQ(inserted, refInserted);
        ASSERT_EQ(*slot, it->second);
      }
      if (step % 997 == 0) {
        ASSERT_EQ(map.size(), reference.size());
        for (auto& [k, v] : reference) ASSERT_TRUE(map.find(k) && *map.find(k) == v) << k;
      }
    }
    uint64_t seen = 0;
    map.forEach([&](uint64_t k, uintptr_t v) {
      ++seen;
      EXPECT_EQ(reference.at(k), v);
    });
    EXPECT_EQ(seen, reference.size());
    map.clear();
    EXPECT_EQ(map.find(1), nullptr);
    EXPECT_FALSE(map.erase(1));
  }
}

}  // namespace
}  // namespace orvix::engine
