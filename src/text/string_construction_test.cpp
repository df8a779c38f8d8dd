#include "text/string_construction.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <random>
#include <vector>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::S;
using testing::utf16Bytes;

class StringFiles : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir_.filePath(name); }
  QString write(const QString& name, const QByteArray& bytes) const {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path(name);
  }
  QTemporaryDir dir_;
};

TEST(StringConstruction, Constructors) {
  EXPECT_TRUE(isStringEmpty(QString()));
  EXPECT_TRUE(isStringEmpty(S(u"")));
  EXPECT_FALSE(isStringNotEmpty(QString()));
  EXPECT_FALSE(isStringNotEmpty(S(u"")));
  EXPECT_TRUE(isStringNotEmpty(S(u"x")));

  const QString uuid = uniqueString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(uuid)
                  .hasMatch())
      << uuid.toStdString();
  EXPECT_NE(uuid, uniqueString());

  EXPECT_EQ(stringWithComponents({S(u"a"), S(u"b"), S(u"c")}), S(u"a.b.c"));
  EXPECT_EQ(stringWithComponents({S(u"a"), QString(), S(u"c")}), S(u"a"));
  EXPECT_TRUE(stringWithComponents({QString(), S(u"b")}).isNull());
  EXPECT_EQ(stringWithRepeatedString(S(u"ab"), 3), S(u"ababab"));
  EXPECT_FALSE(stringWithRepeatedString(S(u"ab"), 0).isNull());
  EXPECT_TRUE(stringWithRepeatedString(S(u"ab"), 0).isEmpty());
  EXPECT_EQ(stringWithCharacter(u'\u00E9'), S(u"\u00E9"));
  const char16_t units[] = u"hello";
  EXPECT_EQ(stringWithCharacters(units, {1, 3}), S(u"ell"));
  EXPECT_TRUE(stringWithCharacters(units, {1, 0}).isNull());
  EXPECT_TRUE(stringWithCharacters(nullptr, {0, 3}).isNull());
}

TEST(StringConstruction, DecodingBytes) {
  EXPECT_EQ(stringWithBytes("caf\xC3\xA9", 5, UTF8StringEncoding), S(u"caf\u00E9"));
  EXPECT_TRUE(stringWithBytes("caf\xE9", 4, UTF8StringEncoding).isNull());
  EXPECT_TRUE(stringWithBytes("\xED\xA0\x80", 3, UTF8StringEncoding).isNull());  // encoded surrogate
  EXPECT_TRUE(stringWithBytes("\xC3", 1, UTF8StringEncoding).isNull());          // cut sequence
  EXPECT_EQ(stringWithBytes("caf\xE9", 4, ISOLatin1StringEncoding), S(u"caf\u00E9"));
  EXPECT_TRUE(stringWithBytes("caf\xE9", 4, ASCIIStringEncoding).isNull());
  EXPECT_EQ(stringWithCString("a\0b", 3, ASCIIStringEncoding), QStringView(u"a\0b", 3).toString());
  EXPECT_EQ(stringWithNullTerminatedCString("a\0b", ASCIIStringEncoding), S(u"a"));
  EXPECT_FALSE(stringWithBytes("", 0, UTF8StringEncoding).isNull());
  EXPECT_TRUE(stringWithBytes("abc", 3, 0x7777).isNull());  // unknown encoding
  EXPECT_EQ(stringWithData(QByteArray("\xFF\xFE" "a\0", 4), UnicodeStringEncoding), S(u"a"));
  EXPECT_EQ(stringWithData(QByteArray("\x8A\x9A", 2), WindowsCP1250StringEncoding), S(u"\u0160\u0161"));
}

TEST(StringConstruction, Durations) {
  EXPECT_EQ(stringWithTimeInterval(3661), S(u"1:01:01"));
  EXPECT_EQ(stringWithTimeInterval(59, true), S(u"0:00:59"));
  EXPECT_EQ(stringWithTimeInterval(7260, false), S(u"2:01"));
  EXPECT_EQ(stringWithTimeInterval(-90), S(u"-0:01:30"));
}

TEST(StringConstruction, DetectEncodingValues) {
  EXPECT_TRUE(isDetectEncoding(0));
  EXPECT_TRUE(isDetectEncoding(0xFFFFFFFF));
  EXPECT_TRUE(isDetectEncoding(0xFFFFFFF0));
  EXPECT_TRUE(isDetectEncoding(static_cast<uint64_t>(-1)));
  EXPECT_FALSE(isDetectEncoding(1));
  EXPECT_FALSE(isDetectEncoding(0xFFFFFFEF));
}

TEST_F(StringFiles, ReadingWithAndWithoutEncoding) {
  const QString latin1 = write(QStringLiteral("latin1.txt"), QByteArray("Gr\xFC\xDF" "e"));
  uint64_t used = 99;
  EXPECT_TRUE(stringWithContentsOfFile(latin1, UTF8StringEncoding, &used).isNull());
  EXPECT_EQ(used, UTF8StringEncoding);
  EXPECT_EQ(stringWithContentsOfFile(latin1, ISOLatin1StringEncoding, &used), S(u"Grüße"));
  // Detection: not UTF-8, no BOM: the 8-bit rule reads it (Windows-1252).
  EXPECT_EQ(stringWithContentsOfFile(latin1, 0, &used), S(u"Grüße"));
  EXPECT_EQ(used, WindowsCP1252StringEncoding);
  // Maximum-size read: the encoding fails, then UTF-8, then the 8-bit rule.
  used = 99;
  EXPECT_EQ(stringWithContentsOfFile(latin1, 100, UTF8StringEncoding, &used), S(u"Grüße"));
  EXPECT_EQ(used, WindowsCP1252StringEncoding);
  EXPECT_EQ(stringWithContentsOfFile(latin1, 2, UTF8StringEncoding, &used), S(u"Gr"));
  EXPECT_EQ(used, UTF8StringEncoding);
  EXPECT_TRUE(stringWithContentsOfFile(latin1, 0, UTF8StringEncoding, &used).isNull());

  const QString utf8 = write(QStringLiteral("utf8.txt"), QByteArray("\xC5\xBE" "a"));
  EXPECT_EQ(stringWithContentsOfFile(utf8, 0xFFFFFFFF, &used), S(u"\u017Ea"));
  EXPECT_EQ(used, UTF8StringEncoding);
  // A cut inside a multi-byte sequence of UTF-8 text: the cut sequence is U+FFFD.
  const QString utf8Longer = write(QStringLiteral("utf8-longer.txt"), QByteArray("\xC5\xBE" "a\xC5\xBE"));
  EXPECT_EQ(stringWithContentsOfFile(utf8Longer, 4, 0, &used), S(u"\u017Ea\uFFFD"));
  EXPECT_EQ(used, UTF8StringEncoding);
  EXPECT_EQ(stringWithContentsOfFile(write(QStringLiteral("ascii.txt"), "plain"), 0, &used), S(u"plain"));
  EXPECT_EQ(used, UTF8StringEncoding);

  EXPECT_TRUE(stringWithContentsOfFile(path(QStringLiteral("missing")), 0, &used).isNull());
  EXPECT_TRUE(stringWithContentsOfFile(path(QStringLiteral("missing")), 10, 0, &used).isNull());
  const QString empty = write(QStringLiteral("empty.txt"), QByteArray());
  EXPECT_TRUE(stringWithContentsOfFile(empty, 10, UTF8StringEncoding, &used).isNull());
  EXPECT_EQ(stringWithContentsOfFile(empty, UTF8StringEncoding), S(u""));

  EXPECT_EQ(stringWithContentsOfURL(QUrl::fromLocalFile(utf8), &used), S(u"\u017Ea"));
  EXPECT_TRUE(stringWithContentsOfURL(QUrl(QStringLiteral("http://127.0.0.1/x")), &used).isNull());
}

// One rule for text that is not valid UTF-8: stray bytes in UTF-8 text
// become U+FFFD; 8-bit text is read in its declared or detected code page,
// Windows-1252 last; NULs are characters. No readable text is lost.
TEST_F(StringFiles, EightBitFallback) {
  struct Case {
    const char* name;
    QByteArray bytes;
    uint64_t declared;
    QString expected;
    uint64_t used;
  } cases[] = {
      {"UTF-8 with stray bytes", QByteArray("na\xC3\xAFve caf\xC3\xA9 \xFF word\x80"), 0,
       S(u"naïve café \uFFFD word\uFFFD"), UTF8StringEncoding},
      {"ASCII with NULs", QByteArray("plain\0text\0", 11), 0, QStringView(u"plain\0text\0", 11).toString(),
       UTF8StringEncoding},
      {"Windows-1252 quotes", QByteArray("\x93quoted\x94 \x96 caf\xE9 word"), 0,
       S(u"\u201Cquoted\u201D \u2013 café word"), WindowsCP1252StringEncoding},
      {"declared Latin 2", QByteArray("P\xF8\xEDli\xB9 \xBElu\xBBou\xE8k\xFD"), ISOLatin2StringEncoding,
       S(u"Příliš žluťoučký"), ISOLatin2StringEncoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t used = 0;
    EXPECT_EQ(stringWithEightBitFallback(c.bytes, c.declared, &used), c.expected);
    EXPECT_EQ(used, c.used);
  }
  // A longer Latin-1 text through the file reader: every word survives.
  QByteArray french;
  for (int i = 0; i < 40; ++i) french += "Le th\xE9\xE2tre \xE0 c\xF4t\xE9 de l'\xE9glise est ferm\xE9. ";
  uint64_t used = 0;
  const QString text = stringWithContentsOfFile(write(QStringLiteral("french.txt"), french), 0, &used);
  EXPECT_TRUE(text.startsWith(S(u"Le théâtre à côté de l'église est fermé."))) << text.left(60).toStdString();
  EXPECT_EQ(used, WindowsCP1252StringEncoding);
}

// UTF-16 files: a byte-order mark settles the encoding, so a unit that is
// no character (a lone surrogate, an odd last byte) costs that unit only;
// without a mark, text whose units are mostly a byte beside a zero byte is
// UTF-16 in that order, and so is text in one script beyond Latin
// (Cyrillic, Greek, Japanese) that reads as UTF-16 in one order only. A
// UTF-32 mark that is no UTF-32 is a UTF-16 one. UTF-8 text with UTF-16
// text appended keeps both parts.
TEST_F(StringFiles, DetectsUTF16WithAndWithoutMark) {
  const auto little = [](const QString& s) { return utf16Bytes(s, false); };
  const auto big = [](const QString& s) { return utf16Bytes(s, true); };
  const QString words = S(u"Control of the Tideway");
  const QString loneHigh = S(u"Control of the") + QChar(0xD800) + S(u" Tideway");
  const QString loneLow = S(u"Control") + QChar(0xDC00) + S(u"of the Tideway");
  const QString czech = S(u"Příliš žluťoučký kůň úpěl ďábelské ódy");
  const QString russian = S(u"Съешь же ещё этих мягких французских булок, да выпей чаю.\r\n");
  const QString greek = S(u"Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.\n");
  const QString japanese = S(u"東京都に桜が咲いた。今年の春は早く、公園には多くの人が集まっています。\n");
  const QString mixed = S(u"設定ファイルは config に書いて、それから make を実行します。\n");
  const QString korean = S(u"널에서 활용할 경우 압축 데이터를 표준 압축");
  const QString logHead = S(u"2025-07-01 10:15 started the harbourlog run\n");
  const QString logTail = S(u"Control of the sluice gates\r\n");
  struct Case {
    const char* name;
    QByteArray bytes;
    QString expected;
    uint64_t used;
  } cases[] = {
      {"LE with mark", "\xFF\xFE" + little(words), words, UnicodeStringEncoding},
      {"BE with mark", "\xFE\xFF" + big(words), words, UnicodeStringEncoding},
      {"LE with mark, lone high surrogate", "\xFF\xFE" + little(loneHigh), S(u"Control of the\uFFFD Tideway"),
       UnicodeStringEncoding},
      {"BE with mark, lone low surrogate", "\xFE\xFF" + big(loneLow), S(u"Control\uFFFDof the Tideway"),
       UnicodeStringEncoding},
      {"LE with mark, odd last byte", "\xFF\xFE" + little(words) + "x", words + QChar(0xFFFD), UnicodeStringEncoding},
      {"pair kept beside a lone surrogate", "\xFF\xFE" + little(S(u"a\U0001D49Cb") + QChar(0xDBFF)),
       S(u"a\U0001D49Cb\uFFFD"), UnicodeStringEncoding},
      {"LE without mark", little(words), words, UTF16LittleEndianStringEncoding},
      {"BE without mark", big(words), words, UTF16BigEndianStringEncoding},
      {"LE without mark, letters beyond Latin 1", little(czech), czech, UTF16LittleEndianStringEncoding},
      {"BE without mark, one character", big(S(u"A")), S(u"A"), UTF16BigEndianStringEncoding},
      {"UTF-32 mark that is no UTF-32", "\xFF\xFE" + little(QChar(0) + words), QChar(0) + words,
       UnicodeStringEncoding},
      {"UTF-32 with its mark", QByteArray("\xFF\xFE\0\0" "A\0\0\0", 8), S(u"A"), UTF32StringEncoding},
      // Few zero bytes: UTF-8 with NULs, as before.
      {"ASCII with a few NULs", QByteArray("plain\0text\0", 11), QStringView(u"plain\0text\0", 11).toString(),
       UTF8StringEncoding},
      // One script beyond Latin, few zero bytes (Russian UTF-16 is even
      // valid UTF-8, full of the control byte 04).
      {"LE without mark, Cyrillic", little(russian), russian, UTF16LittleEndianStringEncoding},
      {"BE without mark, Cyrillic", big(russian), russian, UTF16BigEndianStringEncoding},
      {"LE without mark, Greek", little(greek), greek, UTF16LittleEndianStringEncoding},
      {"BE without mark, Greek", big(greek), greek, UTF16BigEndianStringEncoding},
      {"LE without mark, Japanese", little(japanese), japanese, UTF16LittleEndianStringEncoding},
      {"BE without mark, Japanese", big(japanese), japanese, UTF16BigEndianStringEncoding},
      {"LE without mark, Japanese with Latin words", little(mixed), mixed, UTF16LittleEndianStringEncoding},
      {"BE without mark, Japanese with Latin words", big(mixed), mixed, UTF16BigEndianStringEncoding},
      // Both orders read and their high bytes vary alike: the spaces decide.
      {"LE without mark, short Korean", little(korean), korean, UTF16LittleEndianStringEncoding},
      {"BE without mark, short Korean", big(korean), korean, UTF16BigEndianStringEncoding},
      // The same texts in UTF-8 and in code pages stay what they are.
      {"Cyrillic in UTF-8", russian.toUtf8(), russian, UTF8StringEncoding},
      {"Japanese in UTF-8", japanese.toUtf8(), japanese, UTF8StringEncoding},
      {"Greek in UTF-8", greek.toUtf8(), greek, UTF8StringEncoding},
      // (A null text: as the code-page reader alone reads it.)
      {"Cyrillic in Windows-1251", dataUsingEncoding(russian, WindowsCP1251StringEncoding), QString(), 0},
      {"Greek in Windows-1253", dataUsingEncoding(greek, WindowsCP1253StringEncoding), QString(), 0},
      // "я " is FF 20 there, a full-width "＠" in UTF-16: one such unit in
      // a short file is not enough.
      {"short Windows-1251 text", dataUsingEncoding(S(u"я TIME_STYLE"), WindowsCP1251StringEncoding), QString(), 0},
      // Windows-1251 that reads as UTF-16 but for a character no text holds.
      {"Windows-1251 with a parenthesis",
       dataUsingEncoding(S(u"спользуется для определения ширины терминала (смотрите описа"), WindowsCP1251StringEncoding),
       QString(), 0},
      {"Japanese in Shift_JIS", dataUsingEncoding(japanese, ShiftJISStringEncoding), japanese,
       ShiftJISStringEncoding},
      {"Japanese in EUC-JP", dataUsingEncoding(japanese, EUCJPStringEncoding), japanese, EUCJPStringEncoding},
      // Valid UTF-8 is UTF-8: hexadecimal digits read as UTF-16 are kana
      // ("0a" is U+3061).
      {"hexadecimal digits", QByteArray("0a0b0c0d0e0f0a0b"), S(u"0a0b0c0d0e0f0a0b"), UTF8StringEncoding},
      // Terminal colours (ESC [ 0 m reads as kana in UTF-16) in ASCII and
      // in Shift_JIS with a form feed.
      {"ASCII log with terminal colours", QByteArray("rrently \x1B[1;35mvalues\x1B[0m \x1B[1;31mare:\x1B[0m ok"),
       S(u"rrently \x1B[1;35mvalues\x1B[0m \x1B[1;31mare:\x1B[0m ok"), UTF8StringEncoding},
      {"Shift_JIS with colours and a form feed",
       "\x1B[1;35m" + dataUsingEncoding(japanese.left(20), ShiftJISStringEncoding) + "\x1B[0m\f\n",
       S(u"\x1B[1;35m") + japanese.left(20) + S(u"\x1B[0m\f\n"), ShiftJISStringEncoding},
      // A UTF-8 log with a UTF-16 part appended at an odd offset (read
      // whole, big-endian, it would be CJK) or an even one.
      {"UTF-8, then UTF-16 LE", logHead.toUtf8() + " " + little(logTail), logHead + S(u" ") + logTail,
       UTF8StringEncoding},
      {"UTF-8, then UTF-16 BE", logHead.toUtf8() + big(logTail), logHead + logTail, UTF8StringEncoding},
  };
  int n = 0;
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected.isNull()) c.expected = stringWithEightBitFallback(c.bytes, 0, &c.used);
    uint64_t used = 0;
    const QString file = write(QStringLiteral("u%1.txt").arg(n++), c.bytes);
    EXPECT_EQ(stringWithContentsOfFile(file, 0, &used), c.expected);
    EXPECT_EQ(used, c.used);
    used = 0;
    EXPECT_EQ(stringWithContentsOfURL(QUrl::fromLocalFile(file), &used), c.expected);
    EXPECT_EQ(used, c.used);
  }
}

// Both ways over real text: pieces of the manual page of man in seven
// languages (man-db's translations), short and long, in UTF-16 without a
// mark in either byte order read as they were written; the same pieces in
// UTF-8 and in their languages' code pages are never read as UTF-16.
TEST_F(StringFiles, UnmarkedUTF16OfManualPagesBothWays) {
  constexpr uint64_t koi8r = 0x80000A02, eucKR = 0x80000940, gb18030 = 0x80000632, latin2 = ISOLatin2StringEncoding;
  const struct {
    const char* language;
    std::vector<uint64_t> codePages;
  } languages[] = {
      {"ru", {WindowsCP1251StringEncoding, koi8r}}, {"ja", {ShiftJISStringEncoding, EUCJPStringEncoding}},
      {"ko", {eucKR}},  {"zh_CN", {gb18030}}, {"fr", {WindowsCP1252StringEncoding}},
      {"de", {ISOLatin1StringEncoding}}, {"pl", {latin2, WindowsCP1250StringEncoding}},
  };
  int n = 0, pieces = 0;
  for (const auto& language : languages) {
    const QString page = QStringLiteral("/usr/share/man/%1/man1/man.1.gz").arg(QLatin1String(language.language));
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), page});
    ASSERT_TRUE(gzip.waitForFinished(60000));
    ASSERT_EQ(gzip.exitCode(), 0) << page.toStdString() << " is missing (scripts/setup installs man-db)";
    QStringList lines;
    for (const QString& line : QString::fromUtf8(gzip.readAllStandardOutput()).split(u'\n'))
      if (!line.startsWith(u'.') && !line.startsWith(u'\'')) lines << line;
    const QString text = lines.join(u'\n');
    for (const qsizetype length : {qsizetype(40), qsizetype(300), qsizetype(3000)}) {
      for (int k = 0; k < 12; ++k) {
        const QString piece = text.mid((text.size() - length) * k / 12, length);
        SCOPED_TRACE(std::string(language.language) + " at " + std::to_string(k) + ": " + piece.toStdString());
        ++pieces;
        for (const bool big : {false, true}) {
          uint64_t used = 0;
          const QString file = write(QStringLiteral("m%1").arg(n++), utf16Bytes(piece, big));
          EXPECT_EQ(stringWithContentsOfFile(file, 0, &used).toStdString(), piece.toStdString());
          EXPECT_EQ(used, big ? UTF16BigEndianStringEncoding : UTF16LittleEndianStringEncoding);
        }
        uint64_t used = 0;
        EXPECT_EQ(stringWithContentsOfFile(write(QStringLiteral("m%1").arg(n++), piece.toUtf8()), 0, &used), piece);
        EXPECT_EQ(used, UTF8StringEncoding);
        for (const uint64_t codePage : language.codePages) {
          const QByteArray bytes = dataUsingEncoding(piece, codePage);
          if (bytes.isNull()) continue;  // a character the code page lacks
          stringWithContentsOfFile(write(QStringLiteral("m%1").arg(n++), bytes), 0, &used);
          EXPECT_NE(used, UTF16BigEndianStringEncoding) << codePage;
          EXPECT_NE(used, UTF16LittleEndianStringEncoding) << codePage;
        }
      }
    }
  }
  EXPECT_EQ(pieces, 7 * 3 * 12);
}

// Words separated by control bytes (a list that find -print0 writes,
// fields separated by 0x01..0x08 or 0x1F) are valid UTF-8 and read so,
// never as UTF-16 in another script: lists of words, accented UTF-8
// names, and lists of random words. (UTF-16 of Cyrillic, valid UTF-8 too,
// stays UTF-16: above.)
TEST_F(StringFiles, ControlSeparatedWordsAreUTF8) {
  const auto joined = [](const std::vector<const char*>& words, char separator) {
    QByteArray out;
    for (const char* word : words) out += QByteArray(word) + separator;
    return out;
  };
  struct Case {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"NUL-separated list", joined({"damson", "medlar", "zelvantrope", "fig", "plum", "rowan", "sloe"}, '\0')},
      {"0x01-separated fields", joined({"orchard", "gorvineth", "Lyon", "quince", "medlar", "plum", "fig"}, '\x01')},
      {"0x1F-separated fields", joined({"Lyon", "gorvineth", "Paris", "Nantes", "Lille", "Nice", "Metz"}, '\x1F')},
      {"UTF-8 names, NUL-separated",
       joined({"caf\xC3\xA9", "na\xC3\xAFve", "K\xC3\xB6ln", "Stra\xC3\x9F" "e", "Ol"}, '\0')},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t used = 0;
    EXPECT_EQ(stringWithContentsOfFile(write(QStringLiteral("c%1").arg(n++), c.bytes), 0, &used).toStdString(),
              QString::fromUtf8(c.bytes).toStdString());
    EXPECT_EQ(used, UTF8StringEncoding);
  }
  // Fifty lists of 3 to 30 random words of 2 to 9 letters for each
  // separator (a fixed seed).
  std::mt19937 random(7919);
  const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (const char separator : {'\0', '\x01', '\x02', '\x03', '\x04', '\x05', '\x06', '\x07', '\x08', '\x1F'}) {
    for (int list = 0; list < 50; ++list) {
      QByteArray bytes;
      for (int word = between(3, 30); word > 0; --word) {
        for (int letter = between(2, 9); letter > 0; --letter) bytes += char('a' + between(0, 25));
        bytes += separator;
      }
      uint64_t used = 0;
      const QString text = stringWithContentsOfFile(write(QStringLiteral("r%1").arg(n++), bytes), 0, &used);
      EXPECT_EQ(used, UTF8StringEncoding) << "separator " << int(separator) << ": " << text.toStdString();
    }
  }
}

// Text in an 8-bit code page that ICU's detector ranks first is read in
// that code page: a Russian manual page's first 3,000 characters in KOI8-R
// and in Windows-1251, a Greek paragraph in ISO-8859-7.
TEST_F(StringFiles, DetectedCodePagesReadTheirLetters) {
  QProcess gzip;
  gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QStringLiteral("/usr/share/man/ru/man1/man.1.gz")});
  ASSERT_TRUE(gzip.waitForFinished(60000));
  ASSERT_EQ(gzip.exitCode(), 0) << "the Russian manual page of man is missing (scripts/setup installs man-db)";
  QStringList lines;
  for (const QString& line : QString::fromUtf8(gzip.readAllStandardOutput()).split(u'\n'))
    if (!line.startsWith(u'.') && !line.startsWith(u'\'')) lines << line;
  QString russian = lines.join(u'\n').left(3000);
  // Only what both code pages hold: ASCII and the Russian letters.
  for (QChar& c : russian)
    if (c.unicode() > 0x7F && !(c.unicode() >= 0x410 && c.unicode() <= 0x44F) && c != u'\u0451') c = u' ';
  const QString greek =
      S(u"Η Θεσσαλονίκη είναι η δεύτερη μεγαλύτερη πόλη της Ελλάδας και το σημαντικότερο λιμάνι του βορρά. "
        u"Χτισμένη στον μυχό του Θερμαϊκού κόλπου, η πόλη έχει μακρά ιστορία που ξεκινά από την εποχή των "
        u"Μακεδόνων βασιλέων. Στους δρόμους της συναντά κανείς βυζαντινές εκκλησίες, ρωμαϊκά ερείπια και "
        u"οθωμανικά λουτρά, δίπλα σε σύγχρονα κτίρια και πολύβουες αγορές. Το καλοκαίρι οι κάτοικοι περπατούν "
        u"στην παραλία μέχρι τον Λευκό Πύργο, ενώ τον χειμώνα γεμίζουν τα καφενεία και τις ταβέρνες του κέντρου. "
        u"Το πανεπιστήμιο της πόλης είναι το μεγαλύτερο της χώρας και χιλιάδες φοιτητές ζουν εδώ κάθε χρόνο. "
        u"Η κουζίνα της περιοχής είναι φημισμένη για τα γλυκά της, όπως η μπουγάτσα και τα τρίγωνα, αλλά και για "
        u"τα φρέσκα ψάρια που φτάνουν κάθε πρωί στο λιμάνι. Πολλοί επισκέπτες έρχονται για το φεστιβάλ "
        u"κινηματογράφου, που γίνεται κάθε φθινόπωρο, και για τη διεθνή έκθεση. Από τη Θεσσαλονίκη μπορεί "
        u"κανείς εύκολα να ταξιδέψει στη Χαλκιδική, στον Όλυμπο ή στα μοναστήρια του Άθω.\n");
  constexpr uint64_t koi8r = 0x80000A02, greekISO = 0x80000207;
  const struct {
    const char* name;
    QString text;
    uint64_t encoding;
  } cases[] = {
      {"Russian in KOI8-R", russian, koi8r},
      {"Russian in Windows-1251", russian, WindowsCP1251StringEncoding},
      {"Greek in ISO-8859-7", greek, greekISO},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray bytes = dataUsingEncoding(c.text, c.encoding);
    ASSERT_FALSE(bytes.isNull());
    uint64_t used = 0;
    EXPECT_EQ(stringWithContentsOfFile(write(QStringLiteral("d%1.txt").arg(n++), bytes), 0, &used).toStdString(),
              c.text.toStdString());
    EXPECT_EQ(used, c.encoding);
    EXPECT_EQ(stringWithEightBitFallback(bytes, 0, &used).toStdString(), c.text.toStdString());
  }
}

// Files written by iconv and uconv in several encodings decode to one text.
TEST_F(StringFiles, DecodesWhatIconvAndUconvWrite) {
  const QString text = S(u"Příliš žluťoučký kůň");
  const QString japanese = S(u"日本語のテキスト、カタカナ");
  struct Case {
    const char* iconvName;
    uint64_t encoding;
    bool japaneseText;
  } cases[] = {
      {"ISO-8859-2", ISOLatin2StringEncoding, false}, {"WINDOWS-1250", WindowsCP1250StringEncoding, false},
      {"SHIFT_JIS", ShiftJISStringEncoding, true},    {"EUC-JP", EUCJPStringEncoding, true},
      {"UTF-16LE", 0, false},                          {"UTF-16LE", 0, true},
  };
  const QString source = write(QStringLiteral("source.txt"), text.toUtf8());
  const QString sourceJa = write(QStringLiteral("source-ja.txt"), japanese.toUtf8());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iconvName);
    const QString expected = c.japaneseText ? japanese : text;
    const QString input = c.japaneseText ? sourceJa : source;
    for (const char* tool : {"iconv", "uconv"}) {
      QProcess p;
      p.start(QString::fromLatin1(tool), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                          QString::fromLatin1(c.iconvName), input});
      ASSERT_TRUE(p.waitForFinished(60000));
      ASSERT_EQ(p.exitCode(), 0) << tool;
      QByteArray bytes = p.readAllStandardOutput();
      if (c.encoding == 0) bytes.prepend("\xFF\xFE");  // UTF-16LE with a byte-order mark, detected
      const QString file = write(QStringLiteral("f%1").arg(n++), bytes);
      uint64_t used = 0;
      EXPECT_EQ(stringWithContentsOfFile(file, c.encoding, &used), expected) << tool;
      EXPECT_EQ(used, c.encoding ? c.encoding : UnicodeStringEncoding) << tool;
    }
  }
}

// Chinese and Japanese files in their legacy code pages (as iconv writes
// them), read without a declared encoding: the detector names the code
// page, and every character survives.
TEST_F(StringFiles, DetectsChineseAndJapaneseCodePagesWithoutDeclaration) {
  const QString japanese = S(u"東京都に桜が咲いた。今年の春は早く、公園には多くの人が集まっています。"
                              u"私たちは毎日写真を撮りに行きました。");
  const QString chinese = S(u"北京是中国的首都。这个城市有很多历史建筑，每年都有很多游客来这里参观。"
                             u"我们明天去看长城。");
  const QString traditional = S(u"台北是台灣的城市。這個城市有很多美麗的公園，我們每天都去散步和喝茶。");
  struct Case {
    const char* iconvName;
    uint64_t encoding;
    QString text;
  } cases[] = {
      {"SHIFT_JIS", ShiftJISStringEncoding, japanese},
      {"EUC-JP", EUCJPStringEncoding, japanese},
      {"GB18030", 0x80000632, chinese},
      {"BIG5", 0x80000A03, traditional},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iconvName);
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                      QString::fromLatin1(c.iconvName),
                                      write(QStringLiteral("cjk%1.txt").arg(n++), c.text.toUtf8())});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0);
    const QString file = write(QStringLiteral("cjk%1.out").arg(n++), p.readAllStandardOutput());
    uint64_t used = 0;
    EXPECT_EQ(stringWithContentsOfFile(file, 0, &used), c.text);
    EXPECT_EQ(used, c.encoding);
  }
}

TEST_F(StringFiles, Writing) {
  const QString text = S(u"Grüße");
  uint64_t used = 0;
  ASSERT_EQ(defaultEncoding(), UTF8StringEncoding);
  ASSERT_TRUE(writeToFileUsingDefaultEncoding(text, path(QStringLiteral("d.txt")), true, &used));
  EXPECT_EQ(used, UTF8StringEncoding);
  EXPECT_EQ(stringWithContentsOfFile(path(QStringLiteral("d.txt")), UTF8StringEncoding), text);

  ASSERT_TRUE(writeToFileUsingFastestEncoding(text, path(QStringLiteral("f.txt")), false, &used));
  EXPECT_EQ(used, UnicodeStringEncoding);
  EXPECT_EQ(stringWithContentsOfFile(path(QStringLiteral("f.txt")), 0, &used), text);
  EXPECT_EQ(used, UnicodeStringEncoding);

  ASSERT_TRUE(writeToFileUsingSmallestEncoding(S(u"plain"), path(QStringLiteral("s.txt")), true, &used));
  EXPECT_EQ(used, ASCIIStringEncoding);
  ASSERT_TRUE(writeToFileUsingSmallestEncoding(S(u"日本語"), path(QStringLiteral("s.txt")), true, &used));
  EXPECT_EQ(used, UnicodeStringEncoding);
  ASSERT_TRUE(writeToFileUsingSmallestEncoding(text, path(QStringLiteral("s.txt")), true, &used));
  EXPECT_EQ(used, UTF8StringEncoding);

  // The encoding cannot hold the text: nothing is written.
  EXPECT_FALSE(writeToFile(text, path(QStringLiteral("a.txt")), true, ASCIIStringEncoding));
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("a.txt"))));
  // The out-parameter is set even when the write fails.
  setDefaultEncoding(ISOLatin1StringEncoding);
  used = 0;
  EXPECT_FALSE(writeToFileUsingDefaultEncoding(text, path(QStringLiteral("no/such/dir.txt")), true, &used));
  EXPECT_EQ(used, ISOLatin1StringEncoding);
  setDefaultEncoding(UTF8StringEncoding);
}

}  // namespace
}  // namespace orvix::text
