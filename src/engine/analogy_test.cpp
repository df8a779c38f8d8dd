/*
 * Checks the similarity scores of single values, strings and arrays of values against figures
 * worked out by hand. The scalar and string cases run as tables through the values' own methods,
 * while the later tests call the analogy functions directly to see side reporting, cleared buffers
 * and identity matching. The expected numbers assume the default class settings: case multiplier
 * 1, diacritic multiplier 0.5 and 5 bits per colour sample.
 */
#include "engine/analogy.h"

#include <gtest/gtest.h>

#include "engine/atomic_string.h"

namespace orvix::engine {
namespace {

Ref<AtomicString> str(const char* text) { return AtomicString::newWithString(QString::fromUtf8(text)); }

TEST(AnalogyTest, ScalarScores) {
  // The less obvious rows: 5/-5 gives 1 - 10/5, which is negative and becomes 0. The vectors (2,0)
  // and (1,0) give 1 - 1/4 = 0.75. The colour row differs by 31 on a scale of 31, hence 0.
  struct Row {
    const char* what;
    Ref<Atomic> a, b;
    float score;
  } rows[] = {
      {"a/A", AtomicCharacter::make(u'a'), AtomicCharacter::make(u'A'), 1.0f},
      {"é/e", AtomicCharacter::make(u'é'), AtomicCharacter::make(u'e'), 0.5f},
      {"É/e", AtomicCharacter::make(u'É'), AtomicCharacter::make(u'e'), 0.5f},
      {"a/b", AtomicCharacter::make(u'a'), AtomicCharacter::make(u'b'), 0.0f},
      {"100/50", AtomicSigned::make(100), AtomicSigned::make(50), 0.5f},
      {"5/-5", AtomicSigned::make(5), AtomicSigned::make(-5), 0.0f},
      {"0/0", AtomicSigned::make(0), AtomicSigned::make(0), 1.0f},
      {"u 3/4", AtomicUnsigned::make(3), AtomicUnsigned::make(4), 0.75f},
      {"d 1/2", AtomicDouble::make(1), AtomicDouble::make(2), 0.5f},
      {"f nan", AtomicFloat::make(NAN), AtomicFloat::make(1), 0.0f},
      {"vec (1,0)/(0,1)", AtomicVector::makeWithX(1, 0), AtomicVector::makeWithX(0, 1), 0.0f},
      {"vec (2,0)/(1,0)", AtomicVector::makeWithX(2, 0), AtomicVector::makeWithX(1, 0), 0.75f},
      {"color", AtomicColor::make(31, 0, 0), AtomicColor::make(0, 0, 0), 0.0f},
      {"color alpha ignored", AtomicColor::make(1, 2, 3, 0), AtomicColor::make(1, 2, 3, 9), 1.0f},
      {"bool", AtomicBool::make(true), AtomicBool::make(true), 1.0f},
      {"other type", AtomicSigned::make(1), AtomicUnsigned::make(1), 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FLOAT_EQ(row.a->analogyToAtomic(row.b.get(), 0), row.score);
    // With the threshold 0.6 the 0.5 rows must come back as 0, while 0.75 and 1 pass through
    // unchanged.
    EXPECT_EQ(row.a->isAnalogyToAtomic(row.b.get(), 0, 0.6f), row.score >= 0.6f ? row.score : 0.0f);
  }
}

TEST(AnalogyTest, StringScores) {
  const uint64_t E = AnalogyExact, P = AnalogyPrefix, S = AnalogySuffix, I = AnalogyInside, U = AnalogyUnordered,
                 F = AnalogyFolded;
  // Scores are relative to the longer length. With options 0 even equal texts give 0, because no
  // position is tried. For bac/abc with P | U the prefix alignment matches just the c, 1/3, and
  // the unordered score is also 1/3.
  struct Row {
    const char* a;
    const char* b;
    uint64_t options;
    float score;
  } rows[] = {
      {"abc", "abcde", E | P, 0.6f},
      {"abc", "abcde", E | S, -1.0f},
      {"cde", "abcde", E | I, 0.6f},
      {"cde", "abcde", E | S, 0.6f},
      {"abcde", "cde", E | I, 0.6f},  // the shorter is the pattern
      {"abc", "ABC", F, 1.0f},
      {"abc", "ABD", F, -1.0f},
      {"abc", "abcd", F, -1.0f},
      {"abc", "ABC", E | P, -1.0f},
      {"ABC", "abcde", F | P, 0.6f},
      {"ébc", "ebcde", F | P, -1.0f},  // a diacritic (0.5) is no folded match
      {"abc", "xyz", P, 0.0f},
      {"abc", "abc", 0, 0.0f},
      {"bac", "abc", P | U, 1.0f / 3},
      {"bac", "abc", U, 1.0f / 3},
      {"abc", "xabcx", I, 0.6f},
      {"abc", "xabcx", P, 0.0f},       // no pair matches in place at the start
      {"éb", "eb", P, 0.75f},          // (0.5 + 1) / 2
  };
  for (const Row& row : rows) {
    // Names the row in a failure message, since the rows share one assertion.
    SCOPED_TRACE(std::string(row.a) + " / " + row.b + " options " + std::to_string(row.options));
    EXPECT_FLOAT_EQ(str(row.a)->analogyToAtomic(str(row.b).get(), row.options), row.score);
  }
}

TEST(AnalogyTest, ThresholdBoundRejectsByLength) {
  auto abcde = str("abcde"), abc = str("abc");
  // The bound for receiver length 5 and other length 3 is -1 in an exact comparison, so the
  // threshold form answers 0 although the plain score on the next line is 0.6.
  EXPECT_EQ(abcde->isAnalogyToAtomic(abc.get(), AnalogyExact | AnalogyInside, 0.5f), 0.0f);
  EXPECT_FLOAT_EQ(abcde->analogyToAtomic(abc.get(), AnalogyExact | AnalogyInside), 0.6f);
  EXPECT_FLOAT_EQ(abc->isAnalogyToAtomic(abcde.get(), AnalogyExact | AnalogyInside, 0.5f), 0.6f);
  EXPECT_EQ(stringAnalogyBound(3, 6, AnalogyPrefix), 0.5f);
  // The bound 3/6 = 0.5 is already below the threshold of 0.6.
  EXPECT_EQ(str("abc")->isAnalogyToAtomic(str("abcabc").get(), AnalogyPrefix, 0.6f), 0.0f);
  EXPECT_EQ(stringAnalogyBound(3, 3, AnalogyFolded), 1.0f);
  EXPECT_EQ(stringAnalogyBound(3, 4, AnalogyFolded), -1.0f);
}

TEST(AnalogyTest, UnorderedMatchingReportsTheLongerSideAndLeavesInputsToCaller) {
  // Writable arrays, because the unordered matching clears the units it uses.
  char16_t a[] = u"bac", b[] = u"abcd";
  int side = 0;
  float score = analogyOfCharacters(a, 3, b, 4, AnalogyUnordered, &side);
  EXPECT_EQ(side, 2);                    // A was not the longer
  EXPECT_EQ(b[0], 0);                    // used units of the text are cleared
  // b, a and c all find partners, a and c away from their expected places, so the sum is 3 and two
  // of four count as misplaced: 0.375.
  EXPECT_FLOAT_EQ(score, (1 - 2.0f / 4) * 3 / 4);
  // The atomic form works on copies.
  auto x = str("bac"), y = str("abc");
  // The result is dropped on purpose. With equal lengths the second text is the one that would be
  // cleared, so y is the string to check.
  x->analogyToAtomic(y.get(), AnalogyUnordered);
  EXPECT_EQ(y->string(), QStringLiteral("abc"));
}

TEST(AnalogyTest, SequencesOfValues) {
  // Makes one atomic per byte, so the helper suits ASCII text.
  auto chars = [](const char* text) {
    std::vector<Ref<AtomicCharacter>> v;
    for (const char* p = text; *p; ++p) v.push_back(AtomicCharacter::make(char16_t(*p)));
    return v;
  };
  // The pointers returned do not own anything; the vector of Refs passed in must outlive them.
  auto raw = [](std::vector<Ref<AtomicCharacter>>& v) {
    std::vector<const Atomic*> out;
    for (auto& c : v) out.push_back(c.get());
    return out;
  };
  auto abc = chars("abc"), abcde = chars("abcde"), ABC = chars("ABC");
  // These arrays are reused by several calls, which works because none of those calls sets the
  // unordered bit that would null out entries.
  auto a1 = raw(abc), a2 = raw(abcde), a3 = raw(ABC);
  EXPECT_FLOAT_EQ(analogyOfCharacterSequences(a1.data(), 3, a3.data(), 3,
                                              {.elementType = CharacterType, .options = AnalogyFolded}),
                  1.0f);
  EXPECT_FLOAT_EQ(analogyOfCharacterSequences(a1.data(), 3, a2.data(), 5,
                                              {.elementType = CharacterType, .options = AnalogyPrefix}),
                  0.6f);
  // Exact compares identities: equal but distinct objects do not match.
  EXPECT_FLOAT_EQ(analogyOfCharacterSequences(a1.data(), 3, a2.data(), 5,
                                              {.elementType = CharacterType, .options = AnalogyExact | AnalogyPrefix}),
                  -1.0f);
  // Takes the first three pointers of a2 itself, so the identities agree and the exact prefix
  // scores 3/5.
  std::vector<const Atomic*> same(a2.begin(), a2.begin() + 3);
  EXPECT_FLOAT_EQ(analogyOfCharacterSequences(same.data(), 3, a2.data(), 5,
                                              {.elementType = CharacterType, .options = AnalogyExact | AnalogyPrefix}),
                  0.6f);
  // Other values use their own analogy: 100 vs 50 scores 0.5 in place.
  auto n1 = AtomicSigned::make(100), n2 = AtomicSigned::make(50);
  std::vector<const Atomic*> s1 = {n1.get()}, s2 = {n2.get()};
  EXPECT_FLOAT_EQ(analogyOfCharacterSequences(s1.data(), 1, s2.data(), 1,
                                              {.elementType = SignedType, .options = AnalogyPrefix}),
                  0.5f);

  // Both pairs differ in case alone and score 1 each, so the folded match holds and the sum is 2.
  std::vector<const AtomicCharacter*> x = {abc[0].get(), abc[1].get()}, y = {ABC[0].get(), ABC[1].get()};
  EXPECT_TRUE(foldedMatchOfCharacterAtomics(x.data(), y.data(), 2));
  EXPECT_FLOAT_EQ(scoreOfCharacterAtomics(x.data(), y.data(), 2), 2.0f);
  // é against e adds 0.5 and e against a adds 0; the sum is not divided by the count.
  EXPECT_FLOAT_EQ(scoreOfCharacters(u"ée", u"ea", 2), 0.5f);
}

}  // namespace
}  // namespace orvix::engine
