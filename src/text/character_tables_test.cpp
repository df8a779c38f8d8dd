// The tables are checked unit by unit against the Unicode Character Database
// files that Debian's unicode-data package installs: an independent source
// for the categories, case mappings and decompositions that ICU supplies to
// the code under test.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "text/character_tables.h"

namespace orvix::text {
namespace {

// Tests the character sets, the case and fold tables and the encoding converters. UnicodeData
// parses two database files into one record per basic-plane code point, and the fixture-based
// tests recompute from those records what each set bit or table entry must be, then compare it
// with the built table over U+0000..U+FFFF. Those tests skip themselves when the data cannot be
// opened. The edge and converter tests use hand-written values instead and run regardless. The
// sets are shared by the whole process, so the one test that changes them does so in a child
// process.
const char* kUnicodeDataDir = "/usr/share/unicode";

// The defaults describe a code point that the data file does not list: category Cn, no mappings,
// no decomposition. Zero can mean "no mapping" because no letter maps to U+0000.
struct CharInfo {
  std::string category = "Cn";  // unassigned unless listed
  uint32_t upper = 0, lower = 0;  // simple mappings; 0 = none
  std::vector<uint32_t> decomposition;  // canonical only
};

// std::getline yields nothing after a final separator, so "a;b;" would give two fields. The extra
// push restores the empty third one, which keeps field counts and positions right for records that
// end in an empty column.
std::vector<std::string> splitFields(const std::string& line, char sep) {
  std::vector<std::string> fields;
  std::stringstream ss(line);
  std::string field;
  while (std::getline(ss, field, sep)) fields.push_back(field);
  if (!line.empty() && line.back() == sep) fields.emplace_back();
  return fields;
}

// Stream extraction skips blanks, so the leading space in a field such as " 0053 0053" does no
// harm and the result is {0x53, 0x53}. An empty or blank field gives an empty vector.
std::vector<uint32_t> parseCodePoints(const std::string& text) {
  std::vector<uint32_t> cps;
  std::stringstream ss(text);
  std::string hex;
  while (ss >> hex) cps.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
  return cps;
}

// The basic plane from UnicodeData.txt, with the full case mappings of
// SpecialCasing.txt that hold in every context and language.
class UnicodeData {
 public:
  // The files are parsed on the first call only; later calls share the same read-only object.
  static const UnicodeData& get() {
    static const UnicodeData data;
    return data;
  }
  bool available() const { return available_; }
  // There is no range check: c must be at most 0xFFFF, so callers holding a decomposed code point
  // test it first.
  const CharInfo& operator[](uint32_t c) const { return info_[c]; }
  // Full mapping when SpecialCasing has an unconditional one, else simple.
  std::vector<uint32_t> fullLower(uint32_t c) const { return full(c, specialLower_, info_[c].lower); }
  std::vector<uint32_t> fullUpper(uint32_t c) const { return full(c, specialUpper_, info_[c].upper); }

 private:
  // One record per basic-plane code point is allocated before any file is opened, so indexing
  // stays valid even after the early return below, where each record keeps its defaults.
  UnicodeData() : info_(0x10000) {
    std::ifstream in(std::string(kUnicodeDataDir) + "/UnicodeData.txt");
    if (!in) return;
    std::string line;
    uint32_t rangeStart = 0;
    while (std::getline(in, line)) {
      auto f = splitFields(line, ';');
      // Fields 0 to 13 are read below, so shorter lines are dropped before they can be indexed.
      if (f.size() < 14) continue;
      uint32_t cp = static_cast<uint32_t>(std::stoul(f[0], nullptr, 16));
      // UnicodeData.txt is sorted by code point, so the first one beyond the basic plane ends the
      // useful part.
      if (cp > 0xFFFF) break;
      // Large blocks are listed as a pair of lines, "<..., First>" and "<..., Last>". The first
      // only records where the range begins; the second then fills every code point from there up
      // to and including its own. For an ordinary line, from equals cp and the loop runs once.
      if (f[1].find(", First>") != std::string::npos) {
        rangeStart = cp;
        continue;
      }
      uint32_t from = f[1].find(", Last>") != std::string::npos ? rangeStart : cp;
      for (uint32_t c = from; c <= cp; ++c) {
        CharInfo& info = info_[c];
        info.category = f[2];
        // A field that begins with "<" is a compatibility decomposition, as for U+00BD with its
        // <fraction> tag. Leaving it out keeps the expected fold canonical, so U+00BD has no
        // decomposition here.
        if (!f[5].empty() && f[5][0] != '<') info.decomposition = parseCodePoints(f[5]);
        if (!f[12].empty()) info.upper = static_cast<uint32_t>(std::stoul(f[12], nullptr, 16));
        if (!f[13].empty()) info.lower = static_cast<uint32_t>(std::stoul(f[13], nullptr, 16));
      }
    }
    std::ifstream special(std::string(kUnicodeDataDir) + "/SpecialCasing.txt");
    while (std::getline(special, line)) {
      // Cutting at "#" removes the trailing remark and turns pure comment lines into empty ones,
      // which the field count then rejects.
      line = line.substr(0, line.find('#'));
      auto f = splitFields(line, ';');
      if (f.size() < 5) continue;
      // An unconditional line has five fields, the last one blank; a condition such as Final_Sigma
      // or a language code takes the fifth place and pushes the blank to a sixth. Without this
      // test the Turkish line for U+0130 would overwrite its general lowercase mapping, since both
      // use the same map key.
      if (f.size() > 5 && f[4].find_first_not_of(' ') != std::string::npos) continue;  // conditional
      uint32_t cp = static_cast<uint32_t>(std::stoul(f[0], nullptr, 16));
      if (cp > 0xFFFF) continue;
      // Column 1 is lowercase, column 2 titlecase and column 3 uppercase; titlecase is not needed.
      // U+00DF gets the uppercase {0x53, 0x53}.
      specialLower_[cp] = parseCodePoints(f[1]);
      specialUpper_[cp] = parseCodePoints(f[3]);
    }
    // Reached only when UnicodeData.txt could be opened; the fixture reads this flag to decide
    // between running and skipping.
    available_ = true;
  }

  // The special entry wins even when a simple mapping exists. U+0130 has the simple lowercase
  // U+0069 but the full one {0x69, 0x307}, and the case-table test relies on seeing both units.
  // With neither entry, the code point maps to itself.
  static std::vector<uint32_t> full(uint32_t c, const std::map<uint32_t, std::vector<uint32_t>>& special,
                                    uint32_t simple) {
    auto it = special.find(c);
    if (it != special.end()) return it->second;
    return {simple ? simple : c};
  }

  std::vector<CharInfo> info_;
  std::map<uint32_t, std::vector<uint32_t>> specialLower_, specialUpper_;
  bool available_ = false;
};

// rfind with position 0 matches only at the start, so "L" accepts Lu, Ll and Lo, while a
// two-letter prefix accepts exactly that category.
bool inCategories(const std::string& category, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes) {
    if (category.rfind(p, 0) == 0) return true;
  }
  return false;
}

// The control characters need explicit ranges because their category is Cc, not Z.
bool isUnicodeWhiteOrNewline(uint32_t c, const std::string& gc) {
  return gc[0] == 'Z' || (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

// GTEST_SKIP in SetUp keeps the test body from running. Tests that need no database use plain TEST
// under other suite names, because googletest does not let TEST and TEST_F share a suite.
class CharacterTablesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!UnicodeData::get().available()) GTEST_SKIP() << "unicode-data is not installed";
  }
  const UnicodeData& ucd = UnicodeData::get();
};

TEST_F(CharacterTablesTest, ClassSetsFollowTheirCategories) {
  // Units that the category rule misses. Some entries of the longer list, such as U+00A0, already
  // qualify by category; the two conditions are joined with "or", so the overlap changes nothing.
  const std::array<uint32_t, 3> spaceExtra{0x0000, 0x0008, 0x0009};
  const std::array<uint32_t, 12> whiteExtra{0x0000, 0x0003, 0x0008, 0x0009, 0x000A, 0x000C,
                                            0x000D, 0x00A0, 0x2028, 0x2029, 0xFEFF, 0xFFFC};
  auto has = [](auto& list, uint32_t c) { return std::find(list.begin(), list.end(), c) != list.end(); };
  struct SetCase {
    const char* name;
    const uint8_t* set;
    // std::function gives lambdas of different types, some with captures, one common type for the
    // array. The captures refer to locals of this test, which outlive the loop below.
    std::function<bool(uint32_t, const std::string&)> rule;
  } cases[] = {
      {"space", spaceCharacterSetRep(), [&](uint32_t c, const std::string& gc) { return gc == "Zs" || has(spaceExtra, c); }},
      {"white", whiteCharacterSetRep(),
       [&](uint32_t c, const std::string& gc) { return isUnicodeWhiteOrNewline(c, gc) || has(whiteExtra, c); }},
      {"alpha", alphaCharacterSetRep(), [](uint32_t, const std::string& gc) { return inCategories(gc, {"L", "M"}); }},
      {"alnum", alphaNumCharacterSetRep(), [](uint32_t, const std::string& gc) { return inCategories(gc, {"L", "M", "N"}); }},
      {"digit", digitCharacterSetRep(), [](uint32_t, const std::string& gc) { return gc == "Nd"; }},
      {"lower", lowerCharacterSetRep(), [](uint32_t, const std::string& gc) { return gc == "Ll"; }},
      {"upper", upperCharacterSetRep(), [](uint32_t, const std::string& gc) { return gc == "Lu" || gc == "Lt"; }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_NE(test.set, nullptr);
    int mismatches = 0;
    // The counter is 32 bits wide because a char16_t would wrap from 0xFFFF to 0 and never end the
    // loop. Stopping after five mismatches keeps a wholly wrong set from printing thousands of
    // failures.
    for (uint32_t c = 0; c <= 0xFFFF && mismatches < 5; ++c) {
      bool expected = test.rule(c, ucd[c].category);
      if (characterIsMember(test.set, static_cast<char16_t>(c)) != expected) {
        ADD_FAILURE() << std::hex << "U+" << c << " (" << ucd[c].category << ") expected " << expected;
        ++mismatches;
      }
    }
  }
}

// Rebuilds the word-separator rule from the literal list, the white set and the categories, and
// checks the wildcard set in the same pass, since it must differ in four characters only. The
// white set is taken from the code under test; its own contents are checked in
// ClassSetsFollowTheirCategories.
TEST_F(CharacterTablesTest, SeparatorSetsFollowTheirRules) {
  const std::u16string list =
      u" ,.;:'\"!?()=/\\*+-_%\u2030&{}[]|<>#@^\u00B4`\u2018\u2019\u201A\u201C\u201D\u00A8\u201E\u00A7"
      u"\u00AB\u00BB\u00A9\u00AE\u2039\u203A\u00B1\u2014\u02C6\u2122\u00BD\u00BC\u00B9\u00B2\u00B3"
      u"\u00B0\u00A6~\uFFFD\u00A4\u000C\u00A0\u000A\u000D\u2028\u2029\u0003\uFFFC\u0009\uFEFF\u2013";
  ASSERT_EQ(list.size() + 1, 73u);  // the list ends with U+0000
  const uint8_t* words = defaultWordSeparators();
  const uint8_t* wildcards = defaultWildcardSeparators();
  int mismatches = 0;
  for (uint32_t c = 0; c <= 0xFFFF && mismatches < 5; ++c) {
    const std::string& gc = ucd[c].category;
    // The upper bounds matter. U+FFFF is unassigned and would match Cn, but the category rule
    // stops at U+FFFE. U+DFFF and U+F8FF lie just past their ranges, and their categories, Cs and
    // Co, are not in the list, so neither is expected as a separator.
    bool expected = characterIsMember(whiteCharacterSetRep(), static_cast<char16_t>(c)) || c == 0 ||
                    list.find(static_cast<char16_t>(c)) != std::u16string::npos ||
                    (c >= 0xD800 && c <= 0xDFFE) || (c >= 0xF400 && c <= 0xF8FE) ||
                    (c <= 0xFFFE && (inCategories(gc, {"P", "S"}) || gc == "Cc" || gc == "Cf" || gc == "Cn"));
    bool wildcardExpected = expected && c != '*' && c != '?' && c != '[' && c != ']';
    if (characterIsMember(words, static_cast<char16_t>(c)) != expected ||
        characterIsMember(wildcards, static_cast<char16_t>(c)) != wildcardExpected) {
      ADD_FAILURE() << std::hex << "U+" << c << " (" << gc << ") expected " << expected;
      ++mismatches;
    }
  }
  // The string lists members by ascending unit value, so the expected text is in code order:
  // U+0021, U+002E, U+003A, U+003F. An exact comparison also catches surplus members.
  EXPECT_EQ(characterSetRepString(defaultSentenceSeparators()), QStringLiteral("!.:?"));
  EXPECT_EQ(characterSetRepString(defaultLineSeparators()),
            QString::fromUtf16(u"\u0003\n\u000C\r\u0085\u2028\u2029\uFFFC"));
}

TEST_F(CharacterTablesTest, CaseTablesKeepOnlyOneUnitMappings) {
  ConversionTable lower = initLowerCharsTable();
  ConversionTable upper = initUpperCharsTable();
  int mismatches = 0;
  for (uint32_t c = 0; c <= 0xFFFF && mismatches < 5; ++c) {
    const std::string& gc = ucd[c].category;
    // Falls back to c when the full mapping has several characters or lies beyond the basic plane,
    // since a table entry holds one unit. U+00DF with {0x53, 0x53} therefore stays U+00DF.
    auto oneUnit = [c](const std::vector<uint32_t>& m) {
      return m.size() == 1 && m[0] <= 0xFFFF ? m[0] : c;
    };
    // The category decides before the mapping is looked at. U+24D0, a circled letter of category
    // So, has an uppercase in the database yet must stay unchanged, and the titlecase U+01C5
    // changes in the lower table but not in the upper one.
    uint32_t expectedLower = (gc == "Lu" || gc == "Lt") ? oneUnit(ucd.fullLower(c)) : c;
    uint32_t expectedUpper = gc == "Ll" ? oneUnit(ucd.fullUpper(c)) : c;
    if (lower[c] != expectedLower || upper[c] != expectedUpper) {
      ADD_FAILURE() << std::hex << "U+" << c << " lower " << uint32_t(lower[c]) << " (expected " << expectedLower
                    << ") upper " << uint32_t(upper[c]) << " (expected " << expectedUpper << ")";
      ++mismatches;
    }
  }
}

// The canonical decomposition of c, applied until nothing decomposes further.
void decomposeFully(const UnicodeData& ucd, uint32_t c, std::vector<uint32_t>* out) {
  // The range test guards the index, as a decomposition may lead beyond the basic plane; such a
  // code point is emitted as it is. U+1EA4 gives U+00C2 U+0301, and U+00C2 splits again, so the
  // output is U+0041 U+0302 U+0301.
  if (c <= 0xFFFF && !ucd[c].decomposition.empty()) {
    for (uint32_t d : ucd[c].decomposition) decomposeFully(ucd, d, out);
  } else {
    out->push_back(c);
  }
}

TEST_F(CharacterTablesTest, FoldTableDropsNonspacingMarks) {
  ConversionTable fold = initUmlautsCharsTable();
  int mismatches = 0, folded = 0;
  for (uint32_t c = 0; c <= 0xFFFF && mismatches < 5; ++c) {
    uint32_t expected = c;
    // Other categories must map to themselves, even when they decompose.
    if (inCategories(ucd[c].category, {"L", "M"})) {
      std::vector<uint32_t> full, base;
      decomposeFully(ucd, c, &full);
      for (uint32_t d : full) {
        // Code points beyond the basic plane have no record to consult, so they are kept as base
        // characters.
        if (d > 0xFFFF || ucd[d].category != "Mn") base.push_back(d);
      }
      // Several remaining characters may recompose into one; that path is
      // the normaliser's and is not modelled here.
      if (base.size() > 1) continue;
      // A lone mark such as U+0301 leaves base empty and must fold to itself, not to nothing. A
      // single base beyond the basic plane does not fit an entry, so c is expected to stay there
      // too.
      if (base.size() == 1 && base[0] <= 0xFFFF) expected = base[0];
    }
    if (fold[c] != c) ++folded;
    if (fold[c] != expected) {
      ADD_FAILURE() << std::hex << "U+" << c << " folds to " << uint32_t(fold[c]) << ", expected " << expected;
      ++mismatches;
    }
  }
  // If no decompositions were parsed and the table mapped everything to itself, both sides would
  // agree everywhere; this floor rules that out.
  EXPECT_GT(folded, 500);  // accented Latin, Greek, Cyrillic …
}

// Fixed expectations that hold without the database. Many sit on a boundary, such as U+DFFE
// against U+DFFF, where an off-by-one in a range would show.
TEST(CharacterTablesEdgeTest, DocumentedMembersAndMappings) {
  struct {
    const char* what;
    const uint8_t* set;
    char16_t unit;
    bool member;
  } members[] = {
      {"white", whiteCharacterSetRep(), 0x0003, true},
      {"white", whiteCharacterSetRep(), 0x00A0, true},
      {"white", whiteCharacterSetRep(), 0xFEFF, true},
      {"white", whiteCharacterSetRep(), 0xFFFC, true},
      {"space", spaceCharacterSetRep(), 0x0000, true},
      {"space", spaceCharacterSetRep(), 0x0008, true},
      {"space", spaceCharacterSetRep(), 0x000A, false},
      {"words", defaultWordSeparators(), 0xD800, true},
      {"words", defaultWordSeparators(), 0xDFFE, true},
      {"words", defaultWordSeparators(), 0xDFFF, false},  // the last surrogate is not added
      {"words", defaultWordSeparators(), 0xF400, true},
      {"words", defaultWordSeparators(), 0xF8FF, false},  // nor the last private-use unit
      {"words", defaultWordSeparators(), 0x2030, true},
      {"words", defaultWordSeparators(), 0x00B4, true},
      {"words", defaultWordSeparators(), 0xFFFD, true},
      {"words", defaultWordSeparators(), u'a', false},
      {"words", defaultWordSeparators(), u'7', false},
      {"wildcards", defaultWildcardSeparators(), u'*', false},
      {"wildcards", defaultWildcardSeparators(), u'?', false},
      {"wildcards", defaultWildcardSeparators(), u'[', false},
      {"wildcards", defaultWildcardSeparators(), u']', false},
      {"wildcards", defaultWildcardSeparators(), u'(', true},
      {"wildcards", defaultWildcardSeparators(), u'-', true},
      {"wildcards", defaultWildcardSeparators(), u',', true},
      {"sentences", defaultSentenceSeparators(), u';', false},
      {"lines", defaultLineSeparators(), 0x0085, true},
      {"lines", defaultLineSeparators(), 0x000B, false},
  };
  for (const auto& m : members) {
    SCOPED_TRACE(testing::Message() << m.what << " U+" << std::hex << int(m.unit));
    EXPECT_EQ(characterIsMember(m.set, m.unit), m.member);
  }

  struct {
    const char* table;
    ConversionTable map;
    char16_t from, to;
  } mappings[] = {
      {"upper", initUpperCharsTable(), 0x00DF, 0x00DF},  // sharp s: uppercase is two units
      {"upper", initUpperCharsTable(), u'a', u'A'},
      {"lower", initLowerCharsTable(), u'A', u'a'},
      {"upper fold", initUpperUmlautsCharsTable(), 0x00E9, u'E'},
      {"lower fold", initLowerUmlautsCharsTable(), 0x00C9, u'e'},
      {"fold", initUmlautsCharsTable(), 0x00E9, u'e'},
      {"fold", initUmlautsCharsTable(), 0x00C9, u'E'},  // case kept
  };
  for (const auto& m : mappings) {
    SCOPED_TRACE(testing::Message() << m.table << " U+" << std::hex << int(m.from));
    EXPECT_EQ(m.map[m.from], m.to);
  }
  // A digit has no case or marks, and U+FFFF is the last index, so this also reads the final entry
  // of all five tables.
  for (ConversionTable t : {initLowerCharsTable(), initUpperCharsTable(), initUmlautsCharsTable(),
                            initLowerUmlautsCharsTable(), initUpperUmlautsCharsTable()}) {
    EXPECT_EQ(t[u'5'], u'5');
    EXPECT_EQ(t[0xFFFF], 0xFFFF);
  }
  EXPECT_EQ(toUpper(u'z'), u'Z');
  EXPECT_EQ(toLower(u'Z'), u'z');
  EXPECT_TRUE(characterSetRepString(digitCharacterSetRep()).startsWith(QStringLiteral("0123456789")));
}

// The child reports through its exit status because its memory is separate from the parent's. It
// checks one removed symbol in each set, and "%" as a control that must remain.
TEST(CharacterTablesEdgeTest, RemovedSymbolsBelongToWordsForTheRestOfTheProcess) {
  // The change is process-wide, so it runs in a child process.
  EXPECT_EXIT(
      {
        removeSymbolsFromWordSeparators(QStringLiteral("#@"));
        bool ok = !characterIsMember(defaultWordSeparators(), u'#') &&
                  !characterIsMember(defaultWildcardSeparators(), u'@') &&
                  characterIsMember(defaultWordSeparators(), u'%');
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // Confirms that the removal did not reach this process, so other tests still see the full sets.
  EXPECT_TRUE(characterIsMember(defaultWordSeparators(), u'#'));
}

TEST(ConvertersTest, Utf8AndUtf16RoundTrip) {
  const std::u16string text = u"Stra\u00DFe \u65E5\u672C \U0001F600 end";
  // Three bytes per unit always suffice: a basic-plane unit needs at most three, and a surrogate
  // pair needs four for its two units. The zero fill matters as well, because the converter does
  // not return a length.
  std::string utf8(text.size() * 3, '\0');
  ASSERT_EQ(convertUnicodeToUTF8(text.data(), text.size(), utf8.data(), utf8.size()), 0);
  // The text holds no U+0000, so the first zero byte marks the end: 23 bytes for these 16 units.
  utf8.resize(std::strlen(utf8.c_str()));
  EXPECT_EQ(QString::fromUtf8(utf8.c_str()), QString::fromStdU16String(text));

  // The capacity is exactly the expected length, so a converter that demanded spare room would
  // fail here.
  std::u16string back(text.size(), u'\0');
  ASSERT_EQ(convertUTF8ToUnicode(utf8.data(), utf8.size(), back.data(), back.size()), 0);
  EXPECT_EQ(back, text);
}

TEST(ConvertersTest, FailuresReportAStatus) {
  char16_t out[16];
  char bytes[16];
  const char invalid[] = "ab\xC3";  // truncated sequence
  EXPECT_NE(convertUTF8ToUnicode(invalid, 3, out, 16), 0);
  // C0 AF would decode to U+002F in two bytes, where UTF-8 permits only the one-byte form.
  const char overlong[] = "\xC0\xAF";
  EXPECT_NE(convertUTF8ToUnicode(overlong, 2, out, 16), 0);
  EXPECT_NE(convertUTF8ToUnicode("abcdef", 6, out, 3), 0);  // output too small
  // A high surrogate followed by an ordinary letter instead of a low surrogate.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_NE(convertUnicodeToUTF8(lone, 3, bytes, 16), 0);
}

TEST(ConvertersTest, OtherEncodingsDecodeOrReportZeroUnits) {
  char16_t out[32];
  // Starts at a value no case expects, so a call that left it untouched would be noticed.
  uint64_t written = 99;

  const uint8_t latin2[] = {0x50, 0xF8, 0xED, 0x6C, 0x69, 0xB9};  // "Příliš" in ISO-8859-2
  EXPECT_EQ(convertEncodingToUnicode(latin2, sizeof latin2, 0x0202, out, 32, &written), 1);
  EXPECT_EQ(QString::fromUtf16(out, static_cast<qsizetype>(written)), QString::fromUtf16(u"P\u0159\u00EDli\u0161"));

  const uint8_t sjis[] = {0x93, 0xFA, 0x96, 0x7B};  // 日本
  EXPECT_EQ(convertEncodingToUnicode(sjis, sizeof sjis, 0x0A01, out, 32, &written), 1);
  EXPECT_EQ(QString::fromUtf16(out, static_cast<qsizetype>(written)), QString::fromUtf16(u"\u65E5\u672C"));

  const uint8_t badSjis[] = {0x41, 0x85, 0x40, 0x42};  // 0x8540 is unassigned
  EXPECT_EQ(convertEncodingToUnicode(badSjis, sizeof badSjis, 0x0A01, out, 32, &written), 1);
  // "A", one U+FFFD for the whole pair 85 40, then "B". Replacing the lead byte alone would leave
  // 0x40 to decode as "@" and give four units.
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(out[1], 0xFFFD);

  // Output full: the part that fits is counted, the conversion fails.
  const uint8_t ascii[] = "abcdefgh";
  EXPECT_EQ(convertEncodingToUnicode(ascii, 8, 0x0600, out, 5, &written), 0);
  EXPECT_EQ(written, 5u);

  // An encoding without a converter yields no units.
  EXPECT_NE(convertEncodingToUnicode(ascii, 8, 0x7777, out, 32, &written), 1);
  // The previous call left 5 here, so zero shows that the failing call resets the count.
  EXPECT_EQ(written, 0u);
}

TEST(ConvertersTest, CodePagesBeyondICUComeFromIconvAndOurOwnTables) {
  char16_t out[32];
  uint64_t written = 0;
  struct Case {
    uint32_t encoding;
    std::vector<uint8_t> bytes;
    std::u16string text;
  };
  // The Shift_JISX0213 case shows that one double-byte code can yield two units: 82 F5 becomes
  // U+304B U+309A, so four bytes give three units. Callers cannot assume at most one unit per
  // code.
  const Case cases[] = {
      {0x0210, {0x41, 0xA1, 0xAA}, u"A\u0104\u0218"},          // ISO-8859-16 (iconv)
      {0x0628, {0x82, 0xA0, 0x82, 0xF5}, u"\u3042\u304B\u309A"},  // Shift_JISX0213: a, ka + handakuten
      {0x0641, {0x88, 0x61}, u"\uAC00"},                         // Johab
      {kamenickyEncoding, {0x41, 0x87}, u"A\u010D"},              // Kamenický
      {koi8cs2Encoding, {0x41}, u"A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.encoding);
    ASSERT_TRUE(canConvertEncoding(c.encoding));
    ASSERT_EQ(convertEncodingToUnicode(c.bytes.data(), c.bytes.size(), c.encoding, out, 32, &written), 1);
    EXPECT_EQ(std::u16string(out, written), c.text);
  }
  // An invalid byte in an iconv code page becomes U+FFFD and decoding goes on.
  const uint8_t bad[] = {0x41, 0xFF, 0x42};
  ASSERT_EQ(convertEncodingToUnicode(bad, 3, 0x0641, out, 32, &written), 1);
  EXPECT_EQ(std::u16string(out, written), u"A\uFFFDB");
  // Japanese candidates that no library offers yield no units.
  EXPECT_FALSE(canConvertEncoding(0x0621));
  EXPECT_NE(convertEncodingToUnicode(bad, 3, 0x0621, out, 32, &written), 1);
  EXPECT_EQ(written, 0u);
}

// The four encodings may split the malformed bytes differently, so the exact text is not compared.
// What must hold for each is that at least one U+FFFD appears and that U+001A, the substitute
// control character, does not.
TEST(ConvertersTest, DoubleByteErrorsBecomeReplacementCharactersNotSubstitutes) {
  char16_t out[32];
  uint64_t written = 0;
  for (uint32_t encoding : {0x0A01u, 0x0940u, 0x0920u, 0x0A03u}) {
    SCOPED_TRACE(testing::Message() << std::hex << encoding);
    const uint8_t bytes[] = {0x41, 0x81, 0x20, 0xFF, 0xFE, 0x42};
    ASSERT_EQ(convertEncodingToUnicode(bytes, sizeof bytes, encoding, out, 32, &written), 1);
    const std::u16string text(out, written);
    EXPECT_EQ(text.find(u'\x1A'), std::u16string::npos);
    EXPECT_NE(text.find(u'\uFFFD'), std::u16string::npos);
  }
}

// Lists only numbers that ICU itself serves; those decoded by iconv or the Czech tables have no
// ICU name and would fail the first assertion. Apart from the UTF-16 forms, which are checked by
// name only, each must decode the byte 0x41 to exactly one "A".
TEST(ConvertersTest, EveryKnownEncodingHasAConverter) {
  const uint32_t encodings[] = {0x0000, 0x0100, 0x0201, 0x0202, 0x020F, 0x0400, 0x041B,
                                0x0420, 0x0500, 0x0501, 0x0502, 0x0600, 0x0631, 0x0632, 0x0820,
                                0x0920, 0x0940, 0x0A01, 0x0A02, 0x0A03, 0x0A08, utf8Encoding,
                                0x10000100, 0x14000100};
  char16_t out[4];
  uint64_t written = 0;
  const uint8_t a[] = {0x41};
  for (uint32_t e : encodings) {
    SCOPED_TRACE(testing::Message() << std::hex << e);
    ASSERT_NE(icuConverterNameForEncoding(e), nullptr);
    if (e == 0x0100 || e == 0x10000100 || e == 0x14000100) continue;  // one byte is no UTF-16
    EXPECT_EQ(convertEncodingToUnicode(a, 1, e, out, 4, &written), 1);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(out[0], u'A');
  }
}

}  // namespace
}  // namespace orvix::text
