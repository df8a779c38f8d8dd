/*
 * Tests the wildcard matchers and the similarity score in three ways: fixed tables of cases,
 * random inputs compared with a recursive matcher or with fnmatch, and long inputs that would
 * stall a backtracking matcher. Thin wrappers turn QStrings into unit pointers and go through the
 * table forms, where a null table leads to the untabled functions. The recursive matcher is itself
 * checked against the fixed class cases, so the random comparison rests on expectations written by
 * hand. Both random generators have fixed seeds, so a failing round repeats.
 */
#include "text/wildcard_match.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <QString>
#include <random>
#include <string>

#include "text/character_tables.h"

namespace orvix::text {
namespace {

// The pointer leads into the string's own storage, so it must not outlive the QString. The
// wrappers below hold their arguments by reference for the whole call, which also keeps
// temporaries alive long enough.
const char16_t* u16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

bool plain(const QString& subject, const QString& pattern, ConversionTable table = nullptr) {
  return stringMatchesWildcardUsingUnicharTable(u16(subject), u16(subject) + subject.size(), u16(pattern),
                                                u16(pattern) + pattern.size(), table);
}
bool unix(const QString& subject, const QString& pattern, ConversionTable table = nullptr) {
  return stringMatchesUnixWildcardUsingUnicharTable(u16(subject), u16(subject) + subject.size(), u16(pattern),
                                                    u16(pattern) + pattern.size(), table);
}
double fuzzy(const QString& a, const QString& b, ConversionTable table = nullptr) {
  return stringMatchesUnixWildcardFuzzyUsingUnicharTable(u16(a), a.size(), u16(b), b.size(), table);
}

// The matching rules written out as plain recursion, one rule per pattern
// unit, for checking the linear-time matcher on small inputs.
bool reference(const char16_t* s, const char16_t* se, const char16_t* p, const char16_t* pe, bool classes) {
  // Success needs both sides to run out together: pattern "ab" against "abc" arrives here with "c"
  // left over and fails.
  if (p == pe) return s == se;
  const char16_t c = *p;
  if (c == u'*') {
    // With no units left, a "*" succeeds only if the rest of the pattern is stars too.
    if (s == se) {
      for (const char16_t* q = p; q < pe; ++q) {
        if (*q != u'*') return false;
      }
      return true;
    }
    if (p + 1 == pe) return true;
    // Tries each place where the rest of the pattern could start. Stopping before se loses
    // nothing: only a rest made of stars matches an empty remainder, and that already succeeds at
    // t = s.
    for (const char16_t* t = s; t < se; ++t) {
      if (reference(t, se, p + 1, pe, classes)) return true;
    }
    return false;
  }
  // Every element from here on consumes one unit, so this check also guards the reads of *s below.
  if (s == se) return false;
  if (c == u'?') return reference(s + 1, se, p + 1, pe, classes);
  // With classes off, "[" drops through to the literal comparison at the end, which lets the same
  // function stand for the plain form.
  if (c == u'[' && classes) {
    if (p + 1 == pe) return false;
    const char16_t* q = p + 1;
    bool negated = false;
    if (*q == u'^') {
      negated = true;
      if (++q == pe) return reference(s + 1, se, q, pe, classes);
    }
    bool matched = false;
    // Members are tried from left to right up to the first hit. When none hits, matched stays
    // false and q ends after the "]" or at the end of the pattern.
    while (q < pe) {
      if (*q == u']') {
        ++q;
        break;
      }
      if (*q == u'-') {
        // A "-" in last place has no upper end to read, so it is stepped over and the loop ends.
        if (q + 1 == pe) {
          ++q;
          continue;
        }
        // The low end is simply the unit before the "-", even if it closed an earlier range: in
        // "[a-c-e]" the unit "d" misses a..c but hits c..e. The high end may be the "]" itself, as
        // in "[a-]", and the step of two then passes the end of the class.
        matched = q[-1] <= *s && *s <= q[1];
        q += 2;
      } else if (*q == u'|') {
        ++q;
      } else {
        matched = *q == *s;
        ++q;
      }
      // A hit ends the class at the next "]", so later members are never read. In "a[b-]" the "b"
      // hits before the "-" could take the "]" as its high end.
      if (matched) {
        while (q < pe && *q != u']') ++q;
        if (q < pe) ++q;
        break;
      }
    }
    // Fails for a negated class with a hit and for an ordinary class without one.
    if (matched == negated) return false;
    return reference(s + 1, se, q, pe, classes);
  }
  return *s == c && reference(s + 1, se, p + 1, pe, classes);
}

TEST(WildcardMatchTest, PlainPatterns) {
  struct {
    const char* subject;
    const char* pattern;
    bool match;
  } cases[] = {
      {"abc", "a*", true}, {"abc", "*c", true}, {"abc", "a?c", true}, {"abc", "**", true},
      {"ab", "a?c", false}, {"", "", true},     {"", "*", true},      {"", "?", false},
      {"a", "", false},     {"abc", "abc", true}, {"abc", "ab", false}, {"abc", "*b*", true},
      {"abc", "*d*", false}, {"aXbXc", "a*b*c", true}, {"[x]", "[x]", true},  // no classes here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subject << " ~ " << c.pattern);
    EXPECT_EQ(plain(QString::fromLatin1(c.subject), QString::fromLatin1(c.pattern)), c.match);
  }
}

TEST(WildcardMatchTest, UnixPatterns) {
  struct {
    const char* subject;
    const char* pattern;
    bool match;
  } cases[] = {
      {"bx", "[a-c]x", true},   {"dx", "[a-c]x", false}, {"dx", "[^a-c]x", true}, {"bx", "[^a-c]x", false},
      {"b", "[abc", true},      {"d", "[abc", false},    {"d", "[^abc", true},    // open classes
      {"z", "[^", true},        {"z", "[", false},       {"|", "[a|]", false},     // "|" matches nothing
      {"-", "[a-]", false},     // "-]" is the range a..] (empty)
      {"[", "[-a]", true},      {"]", "[-a]", true},      // "-" first: the range from "[" to "a"
      {"c", "[a-c-e]", true},   {"x", "*[xyz]", true},   {"ax", "a[", false},
      {"ab", "a[b-]", true},    {"abc", "a[bc]c", true}, {"bbc", "*[bc]c", true},
  };
  // Each row is checked against the matcher and the recursive rules, so a mistake shared by the
  // two still shows up against the expected value.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subject << " ~ " << c.pattern);
    const QString subject = QString::fromLatin1(c.subject), pattern = QString::fromLatin1(c.pattern);
    EXPECT_EQ(unix(subject, pattern), c.match);
    EXPECT_EQ(reference(u16(subject), u16(subject) + subject.size(), u16(pattern), u16(pattern) + pattern.size(),
                        true),
              c.match);
  }
}

// The subject "abc" becomes "ABC" before the comparison while the pattern is taken as it stands,
// so a lower-case pattern cannot match through the upper-case table.
TEST(WildcardMatchTest, TableFormsMapOnlyTheSubject) {
  ConversionTable upper = initUpperCharsTable();
  EXPECT_TRUE(plain(QStringLiteral("abc"), QStringLiteral("ABC"), upper));
  EXPECT_FALSE(plain(QStringLiteral("abc"), QStringLiteral("abc"), upper));
  EXPECT_TRUE(unix(QStringLiteral("abc"), QStringLiteral("A[A-C]?"), upper));
  EXPECT_FALSE(unix(QStringLiteral("abc"), QStringLiteral("a[a-c]?"), upper));
  EXPECT_TRUE(plain(QStringLiteral("abc"), QStringLiteral("abc"), nullptr));
}

// Random subjects and patterns over a small alphabet, including every odd
// class form: the linear-time matchers agree with the recursive rules.
TEST(WildcardMatchTest, AgreesWithRecursiveRulesOnRandomPatterns) {
  // The moduli 7 and 10 below equal the number of units in these alphabets, which keeps the
  // terminating zero out of the strings. Change them together.
  const char16_t subjectAlphabet[] = u"abc-^|]";
  const char16_t patternAlphabet[] = u"abc*?[]-^|";
  std::mt19937 rng(11);
  for (int round = 0; round < 50000; ++round) {
    std::u16string subject, pattern;
    // The length is drawn once, in the loop's initializer: 0 to 6 units here and 0 to 7 for the
    // pattern. Short inputs keep the recursion cheap, and empty ones are included.
    for (int i = rng() % 7; i > 0; --i) subject += subjectAlphabet[rng() % 7];
    for (int i = rng() % 8; i > 0; --i) pattern += patternAlphabet[rng() % 10];
    const char16_t* s = subject.data();
    const char16_t* se = s + subject.size();
    const char16_t* p = pattern.data();
    const char16_t* pe = p + pattern.size();
    ASSERT_EQ(stringMatchesUnixWildcard(s, se, p, pe), reference(s, se, p, pe, true))
        << QString::fromStdU16String(subject).toStdString() << " ~ "
        << QString::fromStdU16String(pattern).toStdString();
    ASSERT_EQ(stringMatchesWildcard(s, se, p, pe), reference(s, se, p, pe, false))
        << QString::fromStdU16String(subject).toStdString() << " ~ "
        << QString::fromStdU16String(pattern).toStdString();
  }
}

// The shared subset of glibc's fnmatch (no escapes, C locale): "*", "?",
// "[a-c]" and "[^...]" with closed classes whose first member is not "-" or
// "]". Known differences outside it: "|" is skipped in our classes, fnmatch
// also negates with "!", and a leading "-" is a range from "[" here.
TEST(WildcardMatchTest, AgreesWithFnmatchOnSharedSubset) {
  std::mt19937 rng(3);
  auto randomClass = [&] {
    std::string c = "[";
    if (rng() % 3 == 0) c += '^';
    const int members = 1 + rng() % 3;
    // A range runs from a letter up to at most two letters further, so it is never reversed, and a
    // letter always comes first in the class.
    for (int i = 0; i < members; ++i) {
      const char a = static_cast<char>('a' + rng() % 5);
      c += a;
      if (rng() % 2) {
        c += '-';
        c += static_cast<char>(a + rng() % 3);
      }
    }
    return c + "]";
  };
  for (int round = 0; round < 20000; ++round) {
    std::string subject, pattern;
    for (int i = rng() % 10; i > 0; --i) subject += static_cast<char>('a' + rng() % 6);
    for (int i = rng() % 7; i > 0; --i) {
      switch (rng() % 6) {
        case 0: pattern += '*'; break;
        case 1: pattern += '?'; break;
        case 2: pattern += randomClass(); break;
        default: pattern += static_cast<char>('a' + rng() % 6);
      }
    }
    // fnmatch returns 0 for a match, hence the comparison.
    const bool expected = fnmatch(pattern.c_str(), subject.c_str(), FNM_NOESCAPE) == 0;
    ASSERT_EQ(unix(QString::fromLatin1(subject), QString::fromLatin1(pattern)), expected)
        << subject << " ~ " << pattern;
    // The plain matcher reads "[" as a literal, so it can only be compared with fnmatch on
    // patterns without classes.
    if (pattern.find('[') == std::string::npos) {
      ASSERT_EQ(plain(QString::fromLatin1(subject), QString::fromLatin1(pattern)), expected)
          << subject << " ~ " << pattern;
    }
  }
}

// Patterns that make a backtracking matcher take exponential time finish at
// once here (a blow-up would hang this test).
TEST(WildcardMatchTest, AdversarialPatternsStayLinear) {
  // Without a "b" in the subject, naive recursion would try every way to share 5000 units among
  // ten stars before giving up.
  const QString subject(5000, QChar(u'a'));
  const QString stars = QStringLiteral("a*a*a*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(plain(subject, stars));
  EXPECT_FALSE(unix(subject, stars));
  EXPECT_FALSE(unix(subject, QStringLiteral("*[a]*[a]*[a]*[a]*[a]*[a]*[a]*[b]")));
  EXPECT_TRUE(plain(subject + u'b', stars));
  EXPECT_TRUE(unix(subject + u'b', QStringLiteral("*[a]*[a]*[a]*[a]*[a]*[a]*[a]*[b]")));
  // At 1000 units the pattern exceeds the 256 states held on the stack, so these two calls run the
  // automaton on its heap buffer.
  QString longPattern;
  for (int i = 0; i < 500; ++i) longPattern += QStringLiteral("*a");
  EXPECT_TRUE(unix(subject, longPattern));
  EXPECT_FALSE(unix(subject, longPattern + u'b'));
}

TEST(WildcardMatchTest, FuzzySimilarity) {
  EXPECT_DOUBLE_EQ(fuzzy(QStringLiteral("house"), QStringLiteral("houses")), 5.0 / 6.0);
  EXPECT_DOUBLE_EQ(fuzzy(QStringLiteral("houses"), QStringLiteral("house")), 5.0 / 6.0);
  // Four of six positions agree, which gives 4/6. The alignment finds all five letters of "color"
  // with one shift, at the "r": 5 x (1 - 1/6) / 6 = 25/36, the larger value.
  EXPECT_DOUBLE_EQ(fuzzy(QStringLiteral("color"), QStringLiteral("colour")), 25.0 / 36.0);
  EXPECT_LT(fuzzy(QStringLiteral("color"), QStringLiteral("colour")), 0.75);
  EXPECT_DOUBLE_EQ(fuzzy(QStringLiteral("same"), QStringLiteral("same")), 1.0);
  EXPECT_DOUBLE_EQ(fuzzy(QStringLiteral("abc"), QStringLiteral("xyz")), 0.0);
  // Two empty strings return 0 early, before any division by the longer length.
  EXPECT_DOUBLE_EQ(fuzzy(QString(), QString()), 0.0);
  EXPECT_DOUBLE_EQ(fuzzy(QString(), QStringLiteral("ab")), 0.0);
  // Swapped neighbours: positional 2/4, alignment 4 x (1 - 2/4) / 4.
  EXPECT_DOUBLE_EQ(fuzzy(QStringLiteral("abdc"), QStringLiteral("abcd")), 0.5);
  // Here the table maps both strings, unlike in the matchers, so neither has to be prepared first.
  EXPECT_DOUBLE_EQ(fuzzy(QStringLiteral("HOUSE"), QStringLiteral("houses"), initUpperCharsTable()), 5.0 / 6.0);
  // Longer than the stack buffer.
  const QString longA(5000, QChar(u'x'));
  // The longer string has 5001 units, above the 4096 flags held on the stack, and its length is
  // the divisor.
  EXPECT_DOUBLE_EQ(fuzzy(longA, longA + u'y'), 5000.0 / 5001.0);
}

}  // namespace
}  // namespace orvix::text
