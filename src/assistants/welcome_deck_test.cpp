/*
 * Pins down how deck files, slides, links and the shared text helpers treat good, odd and broken
 * input. Tests that need a file on disk use a fixture with a temporary folder; the rest parse
 * short JSON literals and call the readers or constructors directly. Many tests walk a table of
 * cases and print or trace the input, so a failure names the row it came from.
 */
#include "assistants/welcome_deck.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace orvix::assistants {
namespace {

// A literal that does not parse, or is not an object, gives an empty object without complaint, so
// a typing mistake in a case shows up as wrong values further on.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// GoogleTest makes a new fixture for each test, so each has its own folder, which QTemporaryDir
// removes at the end.
class DeckFileTest : public ::testing::Test {
 protected:
  // Writing again under the same name replaces the content, which lets a loop of cases share one
  // file. The file is closed when the function returns, so the data is on disk before the caller
  // reads it. The default name also appears in the expected messages.
  QString write(const QByteArray& data, const QString& name = QStringLiteral("Welcome.json")) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(DeckFileTest, FailuresGiveTheirCodeAndNoDeck) {
  // A negative code and a null message mean "do not compare".
  struct Case {
    const char* json;
    const char* domain;
    qint64 code;
    const char* message;
  };
  // The cut-off JSON fails in the parser, whose own domain is expected and whose code is left
  // open. In the last two rows "slides" yields nothing usable: a bare string is no list, an empty
  // title counts as none, and 4 and "x" are not objects.
  const Case cases[] = {
      {R"([{"title":"A"}])", "VXWelcomeAssistant", 2, "Welcome.json is not a JSON object"},
      {R"({"slides":[{"title":"A"})", "QJsonParseError", -1, nullptr},
      {R"({"slides":[{"body":"no title"},{"subtitle":"x"}]})", "VXWelcomeAssistant", 3,
       "Welcome.json describes no usable slide — every slide needs a \"title\""},
      {R"({"slides":"Hello"})", "VXWelcomeAssistant", 3, nullptr},
      {R"({"slides":[{"title":""}, 4, "x"]})", "VXWelcomeAssistant", 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WelcomeError error;
    EXPECT_EQ(VXWelcomeDeck::deckWithContentsOfFile(write(c.json), &error), nullptr);
    EXPECT_EQ(error.domain, QString::fromUtf8(c.domain));
    if (c.code >= 0) {
      EXPECT_EQ(error.code, c.code);
    }
    if (c.message) {
      EXPECT_EQ(error.localizedDescription, QString::fromUtf8(c.message));
    }
    // Checked for each row, so even failures whose exact text is left open must explain
    // themselves.
    EXPECT_FALSE(error.localizedDescription.isEmpty());
  }
}

TEST_F(DeckFileTest, MissingFilesAndResources) {
  WelcomeError error;
  EXPECT_EQ(VXWelcomeDeck::deckWithContentsOfFile(dir_.filePath("none.json"), &error), nullptr);
  // The reason comes from the file reader here, so only its presence is checked, not its wording.
  EXPECT_FALSE(error.localizedDescription.isEmpty());
  // deckNamed looks for the file itself, which is why this failure, unlike the one above, has a
  // fixed domain and code.
  EXPECT_EQ(VXWelcomeDeck::deckNamed(QStringLiteral("Tour"), dir_.path(), &error), nullptr);
  EXPECT_EQ(error.domain, u"VXWelcomeAssistant");
  EXPECT_EQ(error.code, 1);
  // The message starts with the name of the temporary folder, which differs from run to run, so
  // only its end is compared.
  EXPECT_TRUE(error.localizedDescription.endsWith(u" bundles no Tour.json"));
}

TEST_F(DeckFileTest, ReadsADeckBesideItsFolder) {
  // Several lenient readings in one file: "600px" counts as 600, the boolean height as 0, "YES" as
  // true under the second spelling of the key, and a single object as the list of slides.
  const QString path = write(R"({"identifier":"7","windowTitle":"Hi","size":{"width":"600px","height":true},
    "showAtStartupOption":"YES","slides":{"title":"One","image":"symbol:star"}})");
  // Starts with an error already set, so that the zero code below proves that success clears it.
  WelcomeError error = welcomeError(9, QStringLiteral("stale"));
  const auto deck = VXWelcomeDeck::deckWithContentsOfFile(path, &error);
  ASSERT_NE(deck, nullptr);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(deck->slides().size(), 1);  // one object counts as a list of one
  EXPECT_EQ(deck->identifier(), u"7");
  EXPECT_EQ(deck->baseURL(), dir_.path());
  EXPECT_EQ(deck->preferredSize(), QSizeF(600, 0));
  EXPECT_TRUE(deck->showsStartupOption());
  EXPECT_EQ(deck->description(), u"<VXWelcomeDeck 7: 1 slides>");
  EXPECT_EQ(deck->slides()[0].description(), u"<VXWelcomeSlide One (hero) image:symbol:star>");
}

TEST(WelcomeDeckTest, IdentifierComesFromTheVersion) {
  const QJsonObject empty;
  EXPECT_EQ(VXWelcomeDeck(empty, {}, QStringLiteral("3.2.1")).identifier(), u"3");
  EXPECT_EQ(VXWelcomeDeck(empty, {}, QString()).identifier(), u"1");
  // Nothing stands before the first point, so the default "1" applies, as with no version at all.
  EXPECT_EQ(VXWelcomeDeck(empty, {}, QStringLiteral(".5")).identifier(), u"1");
  // An identifier in the deck wins over the version, and the number 12 is taken as the text "12".
  EXPECT_EQ(VXWelcomeDeck(object(R"({"identifier":12})"), {}, QStringLiteral("3.2")).identifier(), u"12");
}

TEST(WelcomeDeckTest, StartupFlagSpellings) {
  struct Case {
    const char* json;
    bool expected;
  };
  // The second key counts only when the first gives no answer: "no" is an answer and wins, "maybe"
  // is not and lets the 1 through. The last row shows that a fraction counts as true.
  const Case cases[] = {
      {"{}", false},
      {R"({"showAtStartupOption":true})", true},
      {R"({"showsStartupOption":"no","showAtStartupOption":true})", false},
      {R"({"showsStartupOption":"maybe","showAtStartupOption":1})", true},
      {R"({"showsStartupOption":0.5})", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VXWelcomeDeck(object(c.json), {}, {}).showsStartupOption(), c.expected) << c.json;
}

TEST(WelcomeDeckTest, ValueReaders) {
  const QJsonObject o = object(R"({"n":2,"r":2.5,"t":true,"f":false,"e":"","a":[1],"o":{},"s":"12.5kg","x":"abc"})");
  EXPECT_EQ(welcomeStringValue(o, "n"), u"2");
  EXPECT_EQ(welcomeStringValue(o, "r"), u"2.5");
  EXPECT_EQ(welcomeStringValue(o, "t"), u"1");
  EXPECT_EQ(welcomeStringValue(o, "f"), u"0");
  // The empty string must come back null and not merely empty, since the fallbacks between keys
  // test for null.
  for (const char* absent : {"e", "a", "o", "missing"}) EXPECT_TRUE(welcomeStringValue(o, absent).isNull()) << absent;
  EXPECT_EQ(welcomeDoubleValue(o, "s"), 12.5);
  EXPECT_EQ(welcomeDoubleValue(o, "x"), 0);
  // A boolean is text "1" to the string reader but no number to this one.
  EXPECT_EQ(welcomeDoubleValue(o, "t"), 0);
  // "abc" is no flag word, so the fallback is returned; the false in the next line is a real value
  // and must beat its fallback.
  EXPECT_TRUE(welcomeBoolValue(o, "x", true));
  EXPECT_FALSE(welcomeBoolValue(o, "f", true));
}

TEST(WelcomeDeckTest, SlidesReadForgivingly) {
  // Of the four features, the one with only a symbol and the bare string are dropped; of the four
  // links, the one without a target and the one without a title. The second link names both "help"
  // and "action" to test which comes first.
  const auto slide = VXWelcomeSlide::fromDictionary(object(R"({
    "title": 2, "text": "Body from text", "imageAlignment": "TRAILING", "layout": "LIST",
    "features": [{"title":"A","symbol":"star"}, {"symbolName":"x"}, {"text":"only text"}, "junk"],
    "links": [{"title":"No target"}, {"title":"Help","help":"intro","action":"x","prominent":"yes"},
              {"url":"https://x.example"}, {"title":"Act","action":"installExtras:","symbol":"gear"}]})"));
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->title(), u"2");
  EXPECT_EQ(slide->body(), u"Body from text");
  EXPECT_TRUE(slide->imageOnTrailingEdge());
  EXPECT_EQ(slide->layout(), VXWelcomeSlideLayout::Features);
  ASSERT_EQ(slide->features().size(), 2);
  // The row given under "symbol" must be stored under "symbolName", so readers of the map have one
  // key to look for.
  EXPECT_EQ(slide->features()[0], (WelcomeFeature{{"title", "A"}, {"symbolName", "star"}}));
  EXPECT_EQ(slide->features()[1], (WelcomeFeature{{"description", "only text"}}));
  ASSERT_EQ(slide->links().size(), 2);
  EXPECT_EQ(slide->links()[0].description(), u"<VXWelcomeLink Help → help:intro>");
  EXPECT_TRUE(slide->links()[0].prominent());
  EXPECT_EQ(slide->links()[1].kind(), VXWelcomeLinkKind::Action);
  EXPECT_EQ(slide->links()[1].symbolName(), u"gear");
}

TEST(WelcomeDeckTest, LayoutAndImageStyleDefaults) {
  struct Case {
    const char* json;
    VXWelcomeSlideLayout layout;
    VXWelcomeImageStyle style;
  };
  using L = VXWelcomeSlideLayout;
  using S = VXWelcomeImageStyle;
  // The second and third rows differ only in the image, which turns the default layout from
  // Features to Hero. "SYMBOL:star" is an icon in any case, but "appicon" is not "AppIcon"; its
  // unknown layout "wavy" falls back to the default. In the last row the stated style beats what
  // the name suggests.
  const Case cases[] = {
      {R"({"title":"t"})", L::Hero, S::Screenshot},
      {R"({"title":"t","features":{"title":"f"}})", L::Features, S::Screenshot},
      {R"({"title":"t","features":{"title":"f"},"image":"shot.png"})", L::Hero, S::Screenshot},
      {R"({"title":"t","image":"SYMBOL:star"})", L::Hero, S::Icon},
      {R"({"title":"t","image":"AppIcon","layout":"Split"})", L::Split, S::Icon},
      {R"({"title":"t","image":"appicon","layout":"wavy"})", L::Hero, S::Screenshot},
      {R"({"title":"t","image":"a.png","imageStyle":"Window"})", L::Hero, S::Screenshot},
      {R"({"title":"t","image":"symbol:x","imageStyle":"none"})", L::Hero, S::Plain},
  };
  for (const Case& c : cases) {
    const auto slide = VXWelcomeSlide::fromDictionary(object(c.json));
    ASSERT_TRUE(slide) << c.json;
    EXPECT_EQ(slide->layout(), c.layout) << c.json;
    EXPECT_EQ(slide->imageStyle(), c.style) << c.json;
  }
}

TEST(WelcomeColorTest, ColourStrings) {
  struct Case {
    const char* text;
    QRgb rgba;  // 0 for none
  };
  // Expected values have alpha first, as QRgb does, while the text has it last, so "#11223380"
  // stands against 0x80112233. "#+12345" has six characters after the "#" and would pass as a
  // number if the digits were not checked one by one.
  const Case cases[] = {
      {"#f80", 0xffff8800},       {"f80", 0xffff8800},        {" #FF8800\n", 0xffff8800},
      {"#11223380", 0x80112233},  {"systemBlue", 0xff007aff}, {"systemBlueColor", 0xff007aff},
      {"#12345", 0},              {"", 0},                    {"systemNoSuch", 0},
      {"#12345g", 0},             {"#+12345", 0},             {"blue", 0},
  };
  for (const Case& c : cases) {
    const auto color = welcomeColorFromString(QString::fromUtf8(c.text));
    if (c.rgba == 0) {
      EXPECT_FALSE(color) << c.text;
    } else {
      ASSERT_TRUE(color) << c.text;
      EXPECT_EQ(color->rgba(), c.rgba) << c.text;
    }
  }
  EXPECT_EQ(welcomeColorFromString(QStringLiteral("#00000080"))->alpha(), 128);
  // The accent may come from the desktop's palette, so the test asks only that there is a colour.
  EXPECT_TRUE(welcomeColorFromString(QStringLiteral("controlAccentColor")));
}

TEST(WelcomeStringsTest, TruncatedAtWordBoundary) {
  // Both texts are 250 units long. With limit 240 a space must lie beyond 120 to be used, so the
  // one at 100 is ignored and the one at 130 is where the text is cut.
  const QString spaceAt100 = QString(100, u'a') + u' ' + QString(149, u'b');
  const QString spaceAt130 = QString(130, u'a') + u' ' + QString(119, u'b');
  EXPECT_EQ(truncatedAtWordBoundary(spaceAt100, 240), spaceAt100.left(240) + QChar(0x2026));
  EXPECT_EQ(truncatedAtWordBoundary(spaceAt130, 240), spaceAt130.left(130) + QChar(0x2026));
  // A text of exactly the limit stays whole and gets no ellipsis.
  EXPECT_EQ(truncatedAtWordBoundary(QString(240, u'x'), 240), QString(240, u'x'));
  // A character outside the basic plane counts as two units.
  const QString smiles = QString::fromUtf8("😀😀");  // 4 units
  EXPECT_EQ(truncatedAtWordBoundary(smiles, 4), smiles);
  EXPECT_EQ(truncatedAtWordBoundary(smiles, 2), QString::fromUtf8("😀…"));
  // A cut that would fall between the halves of a pair falls before it.
  const QString grin = QString::fromUtf8("😀");
  // The leading "a" puts the first half of each pair at an odd index. A cut at 240 would fall
  // inside a pair and moves to 239, which is 1 + 2 × 119; 300 moves to 299 in the same way, while
  // 241 already lies between two pairs.
  const QString grins = u'a' + grin.repeated(200);
  EXPECT_EQ(truncatedAtWordBoundary(grins, 240), u'a' + grin.repeated(119) + QChar(0x2026));
  EXPECT_EQ(truncatedAtWordBoundary(grins, 300), u'a' + grin.repeated(149) + QChar(0x2026));
  EXPECT_EQ(truncatedAtWordBoundary(grins, 241), u'a' + grin.repeated(120) + QChar(0x2026));
  EXPECT_EQ(truncatedAtWordBoundary(smiles, 3), QString::fromUtf8("😀…"));
  // Stepping back from 1 leaves nothing of the text, so the ellipsis stands alone.
  EXPECT_EQ(truncatedAtWordBoundary(smiles, 1), QString(QChar(0x2026)));
}

TEST(WelcomeStringsTest, MatchesIgnoringCaseAndAccents) {
  // Accents are removed from both sides, so it makes no difference whether the text or, as in the
  // next line, the query carries them.
  EXPECT_TRUE(stringMatchesQuery(QString::fromUtf8("Crème Brûlée recipes"), QStringLiteral("creme brulee")));
  EXPECT_TRUE(stringMatchesQuery(QStringLiteral("Smart Rules"), QString::fromUtf8("RÛLES")));
  // Case folding turns "ß" into "ss"; plain lower-casing would leave the two spellings different.
  EXPECT_TRUE(stringMatchesQuery(QStringLiteral("STRASSE"), QString::fromUtf8("straße")));
  EXPECT_FALSE(stringMatchesQuery(QStringLiteral("Smart Rules"), QStringLiteral("rulez")));
  // Empty text and empty query both mean no match, although an empty string is formally contained
  // in any other.
  EXPECT_FALSE(stringMatchesQuery(QString(), QStringLiteral("a")));
  EXPECT_FALSE(stringMatchesQuery(QStringLiteral("a"), QString()));
}

}  // namespace
}  // namespace orvix::assistants
