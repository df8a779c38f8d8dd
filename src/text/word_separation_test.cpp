#include "text/word_separation.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "text/character_tables.h"
#include "text/fast_word_enumerator.h"
#include "text/wildcard.h"

namespace orvix::text {
namespace {

QString s(const char16_t* text) { return QString::fromUtf16(text); }

std::vector<Range> words(const QString& text, const uint8_t* separators, bool withSeparators, uint64_t minLen,
                         bool wildcard) {
  std::vector<Range> ranges(static_cast<size_t>(text.size()) + 1);
  const uint64_t n = wordsOfCharacters(
      reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
      {.separators = separators, .withSeparators = withSeparators, .minLen = minLen, .wildcard = wildcard},
      ranges.data());
  ranges.resize(n);
  return ranges;
}

constexpr uint64_t Sep = SeparatorRangeFlag;

// The index's words of the text with Asian splitting.
QStringList asianPiecesOf(const QString& text) {
  std::vector<Range> ranges(static_cast<size_t>(text.size()) + 1);
  const uint64_t n = wordsOfCharacters(reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
                                       {.minLen = 1, .splitAsianWords = true}, ranges.data());
  QStringList out;
  for (uint64_t i = 0; i < n; ++i) out << text.mid(qsizetype(ranges[i].location), qsizetype(ranges[i].length));
  return out;
}

TEST(WordSeparationTest, WordsOfCharactersCutsAtSeparators) {
  const QString text = QStringLiteral("a, bc  d");
  EXPECT_EQ(words(text, nullptr, false, 1, false), (std::vector<Range>{{0, 1}, {3, 2}, {7, 1}}));
  EXPECT_EQ(words(text, nullptr, false, 0, false), (std::vector<Range>{{0, 1}, {3, 2}, {7, 1}}));  // 0 counts as 1
  EXPECT_EQ(words(text, nullptr, false, 2, false), (std::vector<Range>{{3, 2}}));
  EXPECT_EQ(words(text, nullptr, true, 1, false),
            (std::vector<Range>{{0, 1}, {1, 2 | Sep}, {3, 2}, {5, 2 | Sep}, {7, 1}}));
  // A dropped short word still leaves its separator run reported.
  EXPECT_EQ(words(text, nullptr, true, 2, false), (std::vector<Range>{{1, 2 | Sep}, {3, 2}, {5, 2 | Sep}}));
  // Leading and trailing runs.
  EXPECT_EQ(words(QStringLiteral(" ab "), nullptr, true, 1, false),
            (std::vector<Range>{{0, 1 | Sep}, {1, 2}, {3, 1 | Sep}}));
  EXPECT_EQ(wordsOfCharacters(u"", 0, {.minLen = 1}, nullptr), 0u);
  EXPECT_EQ(wordsOfCharacters(nullptr, 5, {.minLen = 1}, nullptr), 0u);
  // Counting without a ranges array.
  EXPECT_EQ(wordsOfCharacters(u"one two", 7, {.withSeparators = true, .minLen = 1}, nullptr), 3u);
}

// A letter or number beyond the BMP belongs to a word; a symbol there (an
// emoji) and a lone half of a pair separate words, as in every splitter.
TEST(WordSeparationTest, CharactersBeyondTheBmp) {
  FastWordEnumerator::setSplitAsianWords(false);  // the enumerator's words whole
  const struct {
    QString text;
    QStringList words;
  } cases[] = {
      {s(u"x😀y 𝒜lpha"), {s(u"x"), s(u"y"), s(u"𝒜lpha")}},
      {s(u"𠮷野家 電梯𨋢"), {s(u"𠮷野家"), s(u"電梯𨋢")}},
      {s(u"a") + QChar(0xD835) + s(u"b") + QChar(0xDC9C) + s(u"c"), {s(u"a"), s(u"b"), s(u"c")}},
      {s(u"𝟘𝟙 ok"), {s(u"𝟘𝟙"), s(u"ok")}},  // mathematical digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    QStringList split;
    for (const Range& r : words(c.text, nullptr, false, 1, false))
      split << c.text.mid(qsizetype(r.location), qsizetype(r.length));
    EXPECT_EQ(split, c.words);
    EXPECT_EQ(wordsUsingDefaultSeparation(c.text).value_or(QStringList{}), c.words);
    EXPECT_EQ(componentsUsingSeparators(c.text, defaultWordSeparators()).value_or(QStringList{}), c.words);
    QStringList enumerated;
    enumerateWordsInRange(c.text, makeRange(0, c.text.size()),
                          [&](const QString& t, const char16_t*, uint64_t location, uint64_t length) {
                            enumerated << t.mid(qsizetype(location), qsizetype(length));
                            return false;
                          });
    EXPECT_EQ(enumerated, c.words);
  }
  // With Asian splitting each ideograph is a piece, and a wildcard query
  // word keeps its characters whole.
  EXPECT_EQ(asianPiecesOf(s(u"𠮷野家 𝒜lpha")), (QStringList{s(u"𠮷"), s(u"野"), s(u"家"), s(u"𝒜lpha")}));
  EXPECT_EQ(wordsUsingWildcardSeparation(s(u"𠮷* 𝒜?"), nullptr).value_or(QStringList{}), (QStringList{s(u"𠮷*"), s(u"𝒜?")}));
}

TEST(WordSeparationTest, WildcardModeKeepsBracketGroups) {
  const uint8_t* wild = defaultWildcardSeparators();
  EXPECT_EQ(words(QStringLiteral("ab[c d]e f"), wild, false, 1, true), (std::vector<Range>{{0, 8}, {9, 1}}));
  EXPECT_EQ(words(QStringLiteral("x [a b"), wild, false, 1, true), (std::vector<Range>{{0, 1}, {2, 4}}));
  EXPECT_EQ(words(QStringLiteral("a["), wild, false, 1, true), (std::vector<Range>{{0, 2}}));
  // Without wildcard mode the blank inside the brackets separates.
  EXPECT_EQ(words(QStringLiteral("ab[c d]e"), wild, false, 1, false), (std::vector<Range>{{0, 4}, {5, 3}}));
}

// The words of the splitter are the words the enumerator flags, on any text.
TEST(WordSeparationTest, WordRangesEqualEnumeratorFlagsOnRandomText) {
  const char16_t alphabet[] = u"abcXYZ09 ,.-*?[]\u00e9\u00df\t\n\u2014\u00a0";
  const size_t alphabetSize = sizeof alphabet / sizeof alphabet[0] - 1;
  std::mt19937 rng(7);
  FastWordEnumerator::setSplitAsianWords(false);
  for (int round = 0; round < 2000; ++round) {
    const int length = 1 + static_cast<int>(rng() % 40);
    QString text;
    for (int i = 0; i < length; ++i) text.append(QChar(alphabet[rng() % alphabetSize]));
    for (bool wildcard : {false, true}) {
      SCOPED_TRACE(testing::Message() << "text '" << text.toStdString() << "' wildcard " << wildcard);
      auto e = FastWordEnumerator::enumeratorWithString(text, false, wildcard);
      ASSERT_TRUE(e);
      std::vector<Range> expected;
      uint64_t begin = 0;
      for (uint64_t i = 0; i < e->length(); ++i) {
        if (e->isWordBeginningAtIndex(i)) begin = i;
        if (e->isWordEndAtIndex(i)) expected.push_back(makeRange(begin, i - begin + 1));
      }
      const uint8_t* separators = wildcard ? defaultWildcardSeparators() : defaultWordSeparators();
      EXPECT_EQ(words(text, separators, false, 1, wildcard), expected);
      // With separator runs: the word pieces are the same, and pieces tile the text.
      std::vector<Range> all = words(text, separators, true, 1, wildcard);
      std::vector<Range> wordPieces;
      uint64_t next = 0;
      for (Range r : all) {
        const uint64_t len = r.length & ~Sep;
        EXPECT_EQ(r.location, next);
        next = r.location + len;
        if (!(r.length & Sep)) wordPieces.push_back(r);
      }
      EXPECT_EQ(next, static_cast<uint64_t>(text.size()));
      EXPECT_EQ(wordPieces, expected);
    }
  }
}

TEST(WordSeparationTest, ComponentsKeepTheirSeparatorRuns) {
  struct {
    const char16_t* text;
    std::vector<Range> components;
  } cases[] = {
      {u"ab  cd", {{0, 4}, {4, 2}}},
      {u"  ", {{0, 2}}},                  // only separators: one component
      {u" ab", {{0, 1}, {1, 2}}},         // leading separators form their own component
      {u"ab ", {{0, 3}}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    const QString text = s(c.text);
    SCOPED_TRACE(text.toStdString());
    std::vector<Range> ranges(8);
    const uint64_t n = componentsOfCharacters(reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
                                              whiteCharacterSetRep(), ranges.data());
    ranges.resize(n);
    EXPECT_EQ(ranges, c.components);
  }
  const QString sentences = QStringLiteral("One. Two! Three");
  EXPECT_EQ(componentsOfCharacters(reinterpret_cast<const char16_t*>(sentences.utf16()), sentences.size(),
                                   defaultSentenceSeparators(), nullptr),
            3u);
}

TEST(WordSeparationTest, EnumerateComponentsReportsPiecesAndInnerSeparatorRuns) {
  struct Piece {
    uint64_t location, length;
    bool run;
    bool operator==(const Piece&) const = default;
  };
  std::vector<Piece> pieces;
  auto collect = [&](const QString&, const char16_t*, uint64_t location, uint64_t length, bool run) {
    pieces.push_back({location, length, run});
    return false;
  };
  EXPECT_EQ(enumerateComponentsUsingBlock(QStringLiteral(" a  b "), collect, whiteCharacterSetRep()), 4u);
  EXPECT_EQ(pieces, (std::vector<Piece>{{0, 1, true}, {1, 1, false}, {2, 2, true}, {4, 1, false}}));

  pieces.clear();
  EXPECT_EQ(enumerateComponentsInRange(QStringLiteral("ab cd ef"), makeRange(1, 5), collect, whiteCharacterSetRep()),
            3u);
  EXPECT_EQ(pieces, (std::vector<Piece>{{1, 1, false}, {2, 1, true}, {3, 2, false}}));

  // Stopping returns the pieces not stopped; bad ranges and no callee give 0.
  uint64_t calls = 0;
  auto stopSecond = [&](const QString&, const char16_t*, uint64_t, uint64_t, bool) { return ++calls == 2; };
  EXPECT_EQ(enumerateComponentsUsingBlock(QStringLiteral("a b c"), stopSecond, whiteCharacterSetRep()), 1u);
  EXPECT_EQ(enumerateComponentsInRange(QStringLiteral("abc"), makeRange(2, 5), collect, whiteCharacterSetRep()), 0u);
  EXPECT_EQ(enumerateComponentsInRange(QStringLiteral("abc"), makeRange(0, 0), collect, whiteCharacterSetRep()), 0u);
  EXPECT_EQ(enumerateComponentsUsingBlock(QString(), collect, whiteCharacterSetRep()), 0u);
  EXPECT_EQ(enumerateComponentsUsingBlock(QStringLiteral("abc"), ComponentBlock(), whiteCharacterSetRep()), 0u);
}

TEST(WordSeparationTest, ComponentLists) {
  EXPECT_EQ(componentsUsingWhiteSeparation(QStringLiteral(" a  b ")), QStringList({"a", "b"}));
  EXPECT_FALSE(componentsUsingWhiteSeparation(QString()));
  EXPECT_EQ(componentsUsingWhiteSeparation(QStringLiteral("   ")), QStringList());  // empty, not nothing
  EXPECT_EQ(componentsUsingSeparators(QStringLiteral("a,bb,ccc"), defaultWordSeparators(), 2),
            QStringList({"bb", "ccc"}));
  EXPECT_EQ(componentsUsingLineSeparation(QStringLiteral("one\r\ntwo\n\nthree"), 1),
            QStringList({"one", "two", "three"}));
  EXPECT_EQ(componentsUsingCharacters(QStringLiteral("ab")), QStringList({"a", "b"}));
  EXPECT_EQ(componentsUsingCharacters(QString()), QStringList());
  EXPECT_EQ(numberOfComponentsUsingWhiteSeparation(QStringLiteral("a b  c")), 3u);
  EXPECT_EQ(numberOfComponentsUsingLineSeparation(QStringLiteral("a\nb\n")), 2u);
  EXPECT_EQ(numberOfComponentsUsingWhiteSeparation(QString()), 0u);
}

TEST(WordSeparationTest, QuotedTextStaysTogether) {
  EXPECT_EQ(componentsUsingWhiteSeparationHonoringQuotedText(QStringLiteral("find \"new york\" now")),
            QStringList({"find", "\"new york\"", "now"}));
  // An opening quotation mark without a closing one joins everything to the end.
  EXPECT_EQ(componentsUsingWhiteSeparationHonoringQuotedText(QStringLiteral("a \"b c d")),
            QStringList({"a", "\"b c d"}));
  EXPECT_EQ(componentsUsingWhiteSeparationHonoringQuotedText(QStringLiteral("\"x\" y")), QStringList({"\"x\"", "y"}));
  EXPECT_FALSE(componentsUsingWhiteSeparationHonoringQuotedText(QString()));
}

TEST(WordSeparationTest, WordsOfStrings) {
  EXPECT_EQ(wordsUsingDefaultSeparation(QStringLiteral("a bb, ccc")), QStringList({"a", "bb", "ccc"}));
  EXPECT_EQ(wordsUsingDefaultSeparation(QStringLiteral("a bb, ccc"), 2), QStringList({"bb", "ccc"}));
  EXPECT_FALSE(wordsUsingDefaultSeparation(QString()));
  EXPECT_EQ(numberOfWordsUsingDefaultSeparation(QStringLiteral("a bb cccc ddddd"), 4), 2u);
  EXPECT_EQ(numberOfWordsUsingDefaultSeparation(QString()), 0u);

  EXPECT_EQ(getWordRangeAtIndex(QStringLiteral("one two"), NotFound), makeRange(4, 3));
  EXPECT_EQ(getWordRangeAtIndex(QStringLiteral("one two"), 1), makeRange(0, 3));
  EXPECT_EQ(getWordRangeAtIndex(QStringLiteral("one two"), 3), RangeNotFound);  // a separator
  EXPECT_EQ(getWordRangeAtIndex(QStringLiteral("one two"), 7), RangeNotFound);
  EXPECT_EQ(getWordRangeAtIndex(QString(), NotFound), RangeNotFound);
  EXPECT_EQ(lastWord(QStringLiteral("one two")), "two");
  EXPECT_EQ(lastWord(QStringLiteral("one two.")), "");  // the last unit is a separator
  EXPECT_FALSE(lastWord(QStringLiteral("one two.")).isNull());
  EXPECT_EQ(firstWord(QStringLiteral("one two")), "one");
  EXPECT_EQ(firstWord(QStringLiteral(" one")), "");
}

TEST(WordSeparationTest, EnumerateWordsInRangeOfString) {
  const QString text = QStringLiteral("Hello, world!");
  QStringList seen;
  auto collect = [&](const QString& str, const char16_t*, uint64_t location, uint64_t length) {
    seen.append(str.mid(location, length));
    return false;
  };
  EXPECT_EQ(enumerateWordsInRange(text, makeRange(2, 7), collect), 2u);
  EXPECT_EQ(seen, QStringList({"llo", "wo"}));
  seen.clear();
  EXPECT_EQ(enumerateWordsInRange(text, makeRange(2, 5), collect), 1u);
  EXPECT_EQ(seen, QStringList({"llo"}));
  EXPECT_EQ(enumerateWordsInRange(text, makeRange(10, 5), collect), 0u);  // not inside the string
  EXPECT_EQ(enumerateWordsInRange(QString(), makeRange(0, 1), collect), 0u);
  auto stop = [](const QString&, const char16_t*, uint64_t, uint64_t) { return true; };
  EXPECT_EQ(enumerateWordsInRange(text, makeRange(0, 13), stop), 0u);
  struct Count {
    static bool handler(const QString&, const char16_t*, uint64_t, uint64_t, void* context) {
      ++*static_cast<int*>(context);
      return false;
    }
  };
  int calls = 0;
  EXPECT_EQ(enumerateWordsInRange(text, makeRange(0, 13), &Count::handler, &calls), 2u);
  EXPECT_EQ(calls, 2);
}

TEST(WordSeparationTest, StemmingKeepsTheTextAroundWords) {
  EXPECT_EQ(stringByStemmingWords(QStringLiteral("Running houses, connected!")),
            QStringLiteral("Run hous, connect!"));
  EXPECT_EQ(stringByStemmingWords(QStringLiteral("the 42 cats")), QStringLiteral("the 42 cat"));
  EXPECT_EQ(stringByStemmingWords(QStringLiteral("a")), QStringLiteral("a"));
  EXPECT_EQ(stringByStemmingWords(QStringLiteral("  ...  ")), QStringLiteral("  ...  "));
}

TEST(WordSeparationTest, AsianWordsGetBlanksBetweenThem) {
  // "Tokyo is the capital of Japan" in Japanese: the dictionary break
  // iterator divides the run into several words.
  const QString japanese = s(u"東京は日本の首都です");
  const QString separated = stringBySeparatingAsianWords(japanese);
  EXPECT_GT(separated.count(u' '), 1);
  QString joined = separated;
  joined.remove(u' ');
  EXPECT_EQ(joined, japanese);
  // Text around the run is kept; punctuation gets no blank.
  const QString mixed = s(u"abc 東京。日本 xyz");
  QString mixedJoined = stringBySeparatingAsianWords(mixed);
  EXPECT_TRUE(mixedJoined.startsWith(u"abc "));
  EXPECT_TRUE(mixedJoined.endsWith(u" xyz"));
  EXPECT_FALSE(mixedJoined.contains(s(u" 。")));
  EXPECT_FALSE(mixedJoined.contains(s(u"。 ")));
  // Without CJK units the text itself comes back.
  EXPECT_EQ(stringBySeparatingAsianWords(QStringLiteral("plain text")), QStringLiteral("plain text"));
  EXPECT_EQ(stringBySeparatingAsianWords(s(u"東")), s(u"東"));
}

// The index's words with Asian splitting: Chinese, Japanese and Korean text
// becomes one piece per character, and a query word is looked up as the sequence of its pieces. A word
// is found wherever its characters stand together in a text, and only there.
QStringList asianPieces(const QString& text, bool withSeparators, uint64_t minLen) {
  std::vector<Range> ranges(2 * static_cast<size_t>(text.size()) + 1);
  const uint64_t n = wordsOfCharacters(reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
                                       {.withSeparators = withSeparators, .minLen = minLen, .splitAsianWords = true},
                                       ranges.data());
  EXPECT_LE(n, 2 * static_cast<uint64_t>(text.size()));
  QStringList out;
  for (uint64_t i = 0; i < n; ++i) {
    const Range r = ranges[i];
    out << (r.length & Sep ? QStringLiteral("|") : QString()) + text.mid(qsizetype(r.location), qsizetype(r.length & ~Sep));
  }
  return out;
}

// Whether the query word's pieces stand next to each other, in order, among
// the text's pieces (the index's phrase match).
bool indexFinds(const QString& text, const QString& word) {
  const QStringList held = asianPieces(text, false, 1);
  const QStringList wanted = asianQueryPieces(word).value_or(QStringList{word});
  for (qsizetype i = 0; i + wanted.size() <= held.size(); ++i)
    if (held.mid(i, wanted.size()) == wanted) return true;
  return false;
}

TEST(WordSeparationTest, AsianWordsAreFoundWhereverTheyStand) {
  const struct {
    const char16_t* text;
    const char16_t* word;
    bool found;
  } cases[] = {
      {u"上海市", u"上海", true},            // inside a longer dictionary word
      {u"南京市", u"南京", true},
      {u"臺北市", u"臺北", true},
      {u"서울특별시는", u"서울", true},      // Korean words with their particles
      {u"대한민국의", u"대한민국", true},
      {u"nmh目录", u"目录", true},           // touching Latin letters or digits
      {u"nmh目录", u"nmh", true},
      {u"初始化目录dir", u"目录", true},
      {u"4.0软件包中的", u"软件包", true},
      {u"ディレクトリー", u"ディレクトリ", true},  // a variant ICU keeps whole
      {u"東京都に桜が咲いた", u"東京都", true},
      {u"東京都に桜が咲いた", u"桜", true},
      {u"上海市", u"市", true},                  // one character inside a word
      {u"最後に桜の話", u"桜", true},
      {u"2024年发布", u"2024年", true},          // a word after digits
      {u"東京都に桜が咲いた", u"東京都に桜が咲いた", true},
      {u"環境と変数", u"環境変数", false},       // the parts apart are not the word
      {u"変数環境", u"環境変数", false},         // nor the parts in another order
      {u"東京都に桜が咲いた", u"大阪", false},
      {u"𠮷野家で", u"𠮷", true},                 // ideographs beyond the BMP
      {u"𠮷野家で", u"𠮷野家", true},
      {u"電梯𨋢門", u"𨋢", true},
      {u"電梯𨋢門", u"梯𨋢門", true},
      {u"𠮷田", u"𠮷野", false},
      {u"北京是中国的首都", u"東京", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(s(c.text).toStdString() + " / " + s(c.word).toStdString());
    EXPECT_EQ(indexFinds(s(c.text), s(c.word)), c.found);
  }
}

TEST(WordSeparationTest, AsianPiecesAndQueryPieces) {
  EXPECT_EQ(asianPieces(s(u"上海市"), false, 1), (QStringList{s(u"上"), s(u"海"), s(u"市")}));
  EXPECT_EQ(asianPieces(s(u"nmh目录 plain"), false, 1), (QStringList{s(u"nmh"), s(u"目"), s(u"录"), s(u"plain")}));
  EXPECT_EQ(asianPieces(s(u"2024年发布"), false, 1), (QStringList{s(u"2024"), s(u"年"), s(u"发"), s(u"布")}));
  // A surrogate pair is never cut.
  const QString beyond = s(u"𠮷野家");
  QStringList beyondPieces;
  forEachAsianPiece(reinterpret_cast<const char16_t*>(beyond.utf16()), beyond.size(),
                    [&](uint64_t p, uint64_t n) { beyondPieces << beyond.mid(qsizetype(p), qsizetype(n)); });
  EXPECT_EQ(beyondPieces, (QStringList{s(u"𠮷"), s(u"野"), s(u"家")}));
  // The minimum length applies to each piece.
  EXPECT_EQ(asianPieces(s(u"nmh目录"), false, 2), (QStringList{s(u"nmh")}));
  // Text without Asian letters is divided as without the option.
  EXPECT_EQ(asianPieces(QStringLiteral("plain words, only"), true, 1),
            (QStringList{"plain", "| ", "words", "|, ", "only"}));
  // With separator runs the pieces tile the text (summaries read it back).
  for (const char16_t* text : {u"東京都に桜が咲いた", u"abc東京 xyz", u"北京是中国的首都。"})
    EXPECT_EQ(asianPieces(s(text), true, 1).join(QString()).remove(u'|'), s(text));
  // Without the option a CJK run is one word.
  EXPECT_EQ(words(s(u"東京都に桜"), nullptr, false, 1, false), (std::vector<Range>{{0, 5}}));

  const struct {
    const char16_t* word;
    QStringList pieces;  // empty: looked up as it is
  } queries[] = {
      {u"環境変数", {s(u"環"), s(u"境"), s(u"変"), s(u"数")}},
      {u"nmh目录", {s(u"nmh"), s(u"目"), s(u"录")}},
      {u"2024年", {s(u"2024"), s(u"年")}},
      // Wildcards beside Asian characters add nothing; elsewhere they stay.
      {u"東京都*", {s(u"東"), s(u"京"), s(u"都")}},
      {u"*软件包", {s(u"软"), s(u"件"), s(u"包")}},
      {u"桜*", {s(u"桜")}},
      {u"目录dir*", {s(u"目"), s(u"录"), s(u"dir*")}},
      // One piece as it stands, a class, or no Asian text.
      {u"桜", {}},
      {u"[東西]京", {}},
      {u"plain*", {}},
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(s(q.word).toStdString());
    const std::optional<QStringList> pieces = asianQueryPieces(s(q.word));
    EXPECT_EQ(pieces.value_or(QStringList{}), q.pieces);
  }
}

TEST(WordSeparationTest, LinkRangeAroundIndex) {
  struct {
    const char16_t* text;
    uint64_t index;
    const char16_t* link;  // null: not found
  } cases[] = {
      {u"mail john.doe@example.com, please", 13, u"john.doe@example.com"},
      {u"mail john.doe@example.com, please", 8, u"john.doe@example.com"},
      {u"see <http://x.org/a> now", 10, u"http://x.org/a"},
      {u"visit http://x.org/a?b=1.", 8, u"http://x.org/a?b=1"},  // trailing "." dropped
      {u"hi @bob!", 3, u"@bob"},                                  // a mention
      {u"(ann@x.org)", 4, u"ann@x.org"},                          // ")" trimmed after an at sign
      {u"..ann@x.org", 5, u"ann@x.org"},                          // stops at a double dot
      {u"@start", 0, nullptr},                                    // at sign at index 0
      {u"x , y", 2, nullptr},                                     // only trimmed units
      {u"a b", 1, u"b"},                                          // a blank: the link after it
      {u"abc", 3, nullptr},                                       // past the end
  };
  for (const auto& c : cases) {
    const QString text = s(c.text);
    SCOPED_TRACE(testing::Message() << text.toStdString() << " @" << c.index);
    const Range r = getLinkRangeAtIndex(text, c.index);
    if (!c.link) {
      EXPECT_EQ(r, RangeNotFound);
    } else {
      ASSERT_TRUE(r.found());
      EXPECT_EQ(text.mid(r.location, r.length), s(c.link));
    }
  }
}

TEST(WordSeparationTest, Ellipsizing) {
  struct {
    const char16_t* text;
    uint64_t n;
    const char16_t* expected;
  } cases[] = {
      {u"Hello wonderful world", 5, u"Hello ..."},
      {u"abcdefgh", 3, u"abcdefgh"},                       // the walk back reaches the start
      {u"short", 10, u"short"},
      {u"short", 0, u"short"},
      {u"one two threefourfive", 10, u"one two..."},       // no break in n..2n: cut before the partial word
      {u"Hello, wonderful", 8, u"Hello..."},               // back over "w", then over ", "
      {u"Hello😀world", 5, u"Hello😀..."},                 // never half of a pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    EXPECT_EQ(stringByEllipsizingAfterNCharacters(s(c.text), c.n), s(c.expected));
  }
  EXPECT_EQ(stringByEllipsizingMenuItemTitle(QStringLiteral("A short title")), QStringLiteral("A short title"));
  EXPECT_EQ(stringByEllipsizingNLines(QStringLiteral("first line here\r\n\r\nsecond\nthird"), 2, 5),
            QStringLiteral("first ...\nsecond"));
  EXPECT_EQ(stringByEllipsizingNLines(QStringLiteral("abc"), 0, 5), QStringLiteral("abc"));
}

TEST(WordSeparationTest, HashTags) {
  const QString text = QStringLiteral("#tag, #12 #2024 #a/b x#y #");
  EXPECT_EQ(separatedHashTags(text, false), QStringList({"tag", "2024"}));
  EXPECT_EQ(separatedHashTags(text, true), QStringList({"tag", "2024", "a/b"}));
  EXPECT_FALSE(separatedHashTags(QStringLiteral("no tags here"), false));
  // A ";" or "," ends the tag before it.
  EXPECT_EQ(separatedHashTags(QStringLiteral("#one;two #three,"), false), QStringList({"one", "three"}));
  std::vector<Range> seen;
  enumerateHashTagsUsingHandler(
      QStringLiteral("a #b_c-d #e"),
      [&](const QString&, const char16_t*, uint64_t location, uint64_t length) {
        seen.push_back(makeRange(location, length));
        return true;  // stop after the first
      },
      false);
  EXPECT_EQ(seen, (std::vector<Range>{{2, 6}}));

  EXPECT_EQ(stringByPreparingHashTag(QStringLiteral("Hello World!")), QStringLiteral("Hello_World"));
  EXPECT_EQ(stringByPreparingHashTag(QStringLiteral("A+ grade")), QStringLiteral("A_grade"));
  EXPECT_EQ(stringByPreparingHashTag(QStringLiteral("e-mail")), QStringLiteral("e-mail"));
  EXPECT_EQ(stringByPreparingHashTag(QStringLiteral("  #x")), QStringLiteral("x"));
  EXPECT_TRUE(stringByPreparingHashTag(QStringLiteral("+++")).isNull());
  EXPECT_TRUE(stringByPreparingHashTag(QString()).isNull());
  EXPECT_EQ(componentsJoinedAsHashTags({QStringLiteral("New York"), QStringLiteral("A+")}),
            QStringLiteral("#New_York #A"));
  EXPECT_TRUE(componentsJoinedAsHashTags({}).isNull());
}

TEST(WordSeparationTest, DefaultWordSeparationMode) {
  EXPECT_EQ(defaultWordSeparationMode(), 0);
  setDefaultWordSeparationMode(3);
  EXPECT_EQ(defaultWordSeparationMode(), 3);
  setDefaultWordSeparationMode(0);
}

}  // namespace
}  // namespace orvix::text
