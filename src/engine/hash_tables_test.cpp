/*
 * Runs the value and ID hash tables with hand-picked keys, so that collisions happen on purpose.
 * One key is taken from a lone entry through a bucket and back to nothing, a bucket is then driven
 * on its own, strings are searched through a conversion table, and the unique table is tried with
 * the ID key function. The tables are handed raw pointers, so local references keep the stored
 * values alive for the length of a test.
 */
#include "engine/hash_tables.h"

#include <gtest/gtest.h>

namespace orvix::engine {
namespace {

using StringTable = NonUniqueHashTable<AtomicString>;

TEST(HashTablesTest, BucketsKeepInsertionOrderAndShrink) {
  auto a = AtomicString::newWithString(QStringLiteral("a"));
  auto b = AtomicString::newWithString(QStringLiteral("b"));
  auto c = AtomicString::newWithString(QStringLiteral("c"));
  auto stranger = AtomicString::newWithString(QStringLiteral("d"));
  StringTable table;
  const uint64_t key = 42;  // the same key for all three, as for equal CRCs
  table.addObjectToNonUniqueHash(a.get(), key);
  // A lone object sits under its key without a bucket; the second one added under the same key
  // brings the bucket.
  EXPECT_FALSE(table.lookupNonUniqueHashValue(key).bucket);
  EXPECT_EQ(table.neuronsWithHashValue(key), std::vector<AtomicString*>{a.get()});
  table.addObjectToNonUniqueHash(b.get(), key);
  table.addObjectToNonUniqueHash(c.get(), key);
  auto entry = table.lookupNonUniqueHashValue(key);
  ASSERT_TRUE(entry.bucket);
  EXPECT_EQ(entry.bucket->array(), (std::vector<AtomicString*>{a.get(), b.get(), c.get()}));
  EXPECT_EQ(entry.bucket->size(), 3u);  // grew by exactly one slot
  // The probe comes from a separate call, and the answer must be the middle of three members, so
  // the key alone cannot decide it.
  EXPECT_EQ(table.lookupNeuronEqualToAtomic(key, AtomicString::newWithString(QStringLiteral("b")).get()), b.get());

  table.removeObjectFromNonUniqueHash(stranger.get(), key);  // not a member: nothing changes
  EXPECT_EQ(table.neuronsWithHashValue(key)->size(), 3u);
  table.removeObjectFromNonUniqueHash(a.get(), key);
  EXPECT_EQ(table.neuronsWithHashValue(key), (std::vector<AtomicString*>{b.get(), c.get()}));
  table.removeObjectFromNonUniqueHash(b.get(), key);
  EXPECT_TRUE(table.lookupNonUniqueHashValue(key).bucket);  // a bucket of one stays a bucket
  // Taking out the last member must drop the key too, which the bucket count of zero confirms.
  table.removeObjectFromNonUniqueHash(c.get(), key);
  EXPECT_FALSE(table.lookupNonUniqueHashValue(key));
  EXPECT_FALSE(table.neuronsWithHashValue(key));
  EXPECT_EQ(table.numberOfBuckets(), 0u);
}

TEST(HashTablesTest, HashArrayEdges) {
  auto x = AtomicString::newWithString(QStringLiteral("x"));
  auto y = AtomicString::newWithString(QStringLiteral("y"));
  HashArray<AtomicString> bucket(7, x.get(), y.get());
  EXPECT_FALSE(bucket.removeObject(AtomicString::newWithString(QString()).get()));
  // The result tells whether the bucket is now empty: y is still inside here, so the answer is
  // false.
  EXPECT_FALSE(bucket.removeObject(x.get()));
  EXPECT_TRUE(bucket.removeObject(y.get()));
  EXPECT_TRUE(bucket.removeObject(y.get()));  // already empty
  HashArray<AtomicString> empty;
  EXPECT_TRUE(empty.array().empty());
  // A default-made bucket has no first member to grow from. The death test runs the call in a
  // child process.
  EXPECT_DEATH(empty.addObject(x.get()), "size_ > 0");
}

TEST(HashTablesTest, LookupThroughTheConversionTable) {
  auto table = text::initUpperCharsTable();
  StringTable strings;
  std::vector<Ref<AtomicString>> words;
  for (const char* w : {"apple", "Äpfel", "", "straße"}) {
    auto atomic = AtomicString::newWithString(QString::fromUtf8(w), table);
    // Stored under the value's own hash, while the lookups below derive the key from raw
    // characters; both ways must agree.
    strings.addObjectToNonUniqueHash(atomic.get(), atomic->hash());
    words.push_back(atomic);
  }
  EXPECT_EQ(strings.lookupNeuronWithCharacters(u"apple", 5, table), words[0].get());
  EXPECT_EQ(strings.lookupNeuronWithString(QStringLiteral("äPFEL"), table), words[1].get());
  EXPECT_EQ(strings.lookupNeuronWithString(QString(), table), words[2].get());
  EXPECT_EQ(strings.lookupNeuronWithString(QStringLiteral("STRAßE"), table), words[3].get());
  // The table folds case but keeps the umlaut, so "apfel" does not reach "Äpfel".
  EXPECT_EQ(strings.lookupNeuronWithString(QStringLiteral("apfel"), table), nullptr);
  EXPECT_EQ(strings.lookupNeuronWithString(QStringLiteral("apples"), table), nullptr);
  EXPECT_TRUE(atomicStringEqualToStringUsingTable(words[0].get(), QStringLiteral("ApPlE"), table));
  // Without a table, even the spelling the value was made from does not match.
  EXPECT_FALSE(atomicStringEqualToStringUsingTable(words[0].get(), QStringLiteral("apple"), nullptr));
}

TEST(HashTablesTest, UniqueTablesAndIdKeys) {
  EXPECT_EQ(neuronIDHashKey(1), 16u);
  // 2^31 times 16 is 2^35, and the added 8 equals the top four bits of the ID.
  EXPECT_EQ(neuronIDHashKey(0x80000000u), (uint64_t(1) << 35) + 8);
  auto a = AtomicString::newWithString(QStringLiteral("a"));
  auto b = AtomicString::newWithString(QStringLiteral("b"));
  UniqueHashTable<AtomicString> unique;
  EXPECT_TRUE(unique.insert(5, a.get()));
  // The first object under a key stays; a second insert is refused and replaces nothing.
  EXPECT_FALSE(unique.insert(5, b.get()));
  EXPECT_EQ(unique.lookupHashValue(5), a.get());
  unique.remove(5, b.get());  // not the member under the key
  EXPECT_EQ(unique.lookupHashValue(5), a.get());
  unique.remove(5, a.get());
  EXPECT_EQ(unique.lookupHashValue(5), nullptr);
}

}  // namespace
}  // namespace orvix::engine
