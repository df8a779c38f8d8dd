/*
 * Pins down how charset names, header values and markup bytes turn into encoding numbers and text,
 * and how text turns back into bytes. Two number spaces run through the tests: 32-bit CF encodings
 * and 64-bit string encodings, in which 1 is ASCII, 4 UTF-8, 5 Latin-1, 9 Latin-2 and 12
 * Windows-1252. The decoding tests pass a default encoding as the last input and check it against
 * the caller's name, the declared charset and the bytes themselves. Cases for the file decoder go
 * through temporary files, and an out parameter reports the encoding used. Expected texts hold
 * non-ASCII literals, so this source must stay UTF-8.
 */
#include "formats/charsets.h"

#include "platform/log.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "services/property_list.h"

namespace orvix::formats {
namespace {

// Reads a whole file from the charset test data below the source directory. A file that cannot be
// opened fails the test without stopping it, so the caller then goes on with empty bytes; the
// streamed name tells which one it was.
QByteArray fixture(const char* name) {
  QFile f(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/charsets/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

// Captures log lines for the duration of a test.
struct LogCapture {
  QStringList lines;
  LogSink old;
  LogCapture() {
    // The sink keeps a pointer to this object, so a capture has to stay where it was built: a copy
    // or move would leave the sink appending to the old one. The sink installed before is kept for
    // the destructor.
    old = setLogSink([this](const QByteArray& line) { lines.append(QString::fromUtf8(line)); });
  }
  // Puts the earlier sink back before lines goes away; otherwise a later log call would write into
  // a dead list.
  ~LogCapture() { setLogSink(old); }
};

// A table of names and their CF numbers. Names match regardless of case and of several separators,
// and a number in the name counts in its own series: "latin-9" gives the same 0x020F as
// ISO-8859-15, and "latin10" the same 0x0210 as iso-8859-16. Names such as "l" or "macklingon"
// show that a mere prefix of a known name, or a known prefix with an unknown rest, is not enough.
TEST(CharsetNamesTest, NamesFollowTheNumberAndNameRules) {
  struct Case {
    const char* name;
    uint32_t encoding;
  } cases[] = {
      {"ISO-8859-1", 0x0201},  {"iso_8859-1", 0x0201},  {"ISO8859-1", 0x0201},   {"latin1", 0x0201},
      {"latin", 0x0201},       {"l", kInvalidCFStringEncoding}, {"latin10", 0x0210}, {"latin-9", 0x020F},
      {"windows-1252", 0x0500}, {"cp1252", 0x0500},     {"windows-1251", 0x0502}, {"windows-31j", 0x0500},
      {"x-mac-roman", 0x0000}, {"macintosh", 0x0000},   {"x-mac-cyrillic", 7},    {"mac-ce", 29},
      {"x-mac-centraleurroman", 29}, {"macklingon", kInvalidCFStringEncoding},
      {"ISO-2022-KR", 0x0820}, {"iso-2022-jp-2", 0x0821}, {"ISO-2022-JP-3", 0x0823},
      {"utf-7", 0x0600},       {"unicode", 0x08000100}, {"UTF-8", 0x08000100},   {"utf-16le", 0x0100},
      {"en", kInvalidCFStringEncoding}, {"auto", kInvalidCFStringEncoding},
      {"iso-8859-12", kInvalidCFStringEncoding}, {"ISO-8859-15", 0x020F},    {"iso-8859-16", 0x0210},
      {"Shift_JIS", 0x0A01},   {"x-sjis", 0x0A01},      {"EUC-JP", 0x0920},       {"euc-kr", 0x0940},
      {"gb2312", 0x0930},      {"GBK", 0x0631},         {"gb18030", 0x0632},      {"big5", 0x0A03},
      {"ks_c_5601-1987", 0x0640}, {"koi8-r", 0x0A02},   {"KOI8-CS2", 0xA002},     {"csn_369103", 0xA002},
      {"x-kam-cs", 0xA001},    {"ibm850", 0x0410},      {"cp866", 0x041B},        {"none", 0x0600},
      {"en-us", 0x08000100},   {"visual", 0x0208},      {"iso", 0x0201},
  };
  for (const Case& c : cases) {
    // Adds the charset name to a failure message, as the rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(charset2CFStringEncoding(QString::fromLatin1(c.name)), c.encoding);
  }
  // A null name is a legal argument and gives the invalid value, like an unknown name.
  EXPECT_EQ(charset2CFStringEncoding(QString()), kInvalidCFStringEncoding);
}

TEST(CharsetNamesTest, StringEncodingsAreThePlatformNumbersAndUnknownNamesAreLogged) {
  // Has to exist before the first lookup, since the checks below count the lines logged from here
  // on.
  LogCapture log;
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("Shift_JIS")), 8u);
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("utf-8")), 4u);
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("latin1")), 5u);
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("windows-1251")), 11u);
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("macintosh")), 30u);
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("x-kam-cs")), kKamenickyStringEncoding);
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("koi8cs2")), kKoi8cs2StringEncoding);
  // Where no small number exists, the string encoding is the CF number with the top bit set:
  // 0x0A03 for big5 becomes 0x80000A03.
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("big5")), 0x80000A03u);
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("iso-8859-16")), 0x80000210u);  // through iconv
  // Successful lookups must log nothing, including the one that goes through iconv.
  EXPECT_TRUE(log.lines.isEmpty());
  // Placeholders, template leftovers and the empty name are invalid too, but they are expected in
  // real pages and must not reach the log. The check after the loop would catch a line from any of
  // them.
  for (const char* quiet : {"auto", "AUTO", "%charset%", "<?=cs?>", "0", ""})
    EXPECT_EQ(charset2NSStringEncoding(QString::fromLatin1(quiet)), kInvalidStringEncoding);
  EXPECT_TRUE(log.lines.isEmpty());
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("iso-8859-12")), kInvalidStringEncoding);
  // A Mac script without a converter is recognised but not convertible.
  EXPECT_EQ(charset2NSStringEncoding(QStringLiteral("x-mac-japanese")), kInvalidStringEncoding);
  // Stops the test on a wrong count, because the next check indexes the list. The two lines come
  // from iso-8859-12 and x-mac-japanese; the quiet names above added none.
  ASSERT_EQ(log.lines.size(), 2);
  // The logged line carries the name as it was given and ends with its own newline.
  EXPECT_EQ(log.lines[0], QStringLiteral("Unknown/Unsupported encoding: iso-8859-12\n"));
  // Several CF numbers may share one string encoding: 0x0420 gives 8, and so does Shift_JIS, whose
  // CF number is 0x0A01. A round trip therefore need not return the number it started from.
  EXPECT_EQ(stringEncodingForCFStringEncoding(0x0420), 8u);
  // The way back clears the top bit: 0x94000100 becomes 0x14000100.
  EXPECT_EQ(CFStringEncodingForStringEncoding(0x94000100), 0x14000100u);
  // The invalid value has to map to the invalid value of the other number space, not to itself
  // with a bit cleared.
  EXPECT_EQ(CFStringEncodingForStringEncoding(kInvalidStringEncoding), kInvalidCFStringEncoding);
}

// headerCharset is lenient about blanks around "=", the case of the key and either kind of quote.
// headerFieldNamed takes the field name, and optionally a quote character, from its caller.
TEST(HeaderValuesTest, LenientAndStrictRules) {
  EXPECT_EQ(headerCharset(QStringLiteral("text/html; charset = 'UTF-8'")), QStringLiteral("UTF-8"));
  EXPECT_EQ(headerCharset(QStringLiteral("text/html; Charset=\"iso-8859-1\"")), QStringLiteral("iso-8859-1"));
  // An unquoted charset ends at ">", which keeps the rest of a badly closed tag out of the name.
  EXPECT_EQ(headerCharset(QStringLiteral("text/html;charset=utf-8>x")), QStringLiteral("utf-8"));
  // A missing value is null rather than empty, so callers can tell by isNull() that no charset was
  // given.
  EXPECT_TRUE(headerCharset(QStringLiteral("text/html; charset=")).isNull());
  EXPECT_TRUE(headerCharset(QStringLiteral("text/html; charset=''")).isNull());  // empty quoted value
  EXPECT_TRUE(headerCharset(QString()).isNull());
  // Inside quotes the URL keeps its blank; the quotes themselves are dropped.
  EXPECT_EQ(headerRefresh(QStringLiteral("5; URL='http://h/a b'")), QStringLiteral("http://h/a b"));
  EXPECT_EQ(headerRefresh(QStringLiteral("0;url=http://h/x")), QStringLiteral("http://h/x"));
  // Leading blanks are skipped and the number ends at the first non-digit. Text without a leading
  // number gives 0, as the next check shows.
  EXPECT_EQ(refreshInterval(QStringLiteral(" 15; url=x")), 15);
  EXPECT_EQ(refreshInterval(QStringLiteral("url=x")), 0);
  EXPECT_EQ(headerFieldNamed(QStringLiteral("form-data; name=\"a b\"; filename=\"c.txt\""), QStringLiteral("FILENAME"),
                             u'"'),
            QStringLiteral("c.txt"));
  EXPECT_EQ(headerFieldNamed(QStringLiteral("a=1;b=2"), QStringLiteral("b")), QStringLiteral("2"));
  // Without a quote character the value runs to the ";" and may contain blanks: "1 x", not "1".
  EXPECT_EQ(headerFieldNamed(QStringLiteral("a=1 x;b=2"), QStringLiteral("A")), QStringLiteral("1 x"));
  // The HTTP variant ends a value at a comma, so max-age gives "0" and not "0, no-cache".
  EXPECT_EQ(HTTPHeaderFieldNamed(QStringLiteral("max-age=0, no-cache"), QStringLiteral("MAX-AGE")), QStringLiteral("0"));
  EXPECT_TRUE(headerFieldNamed(QStringLiteral("a=1"), QString()).isNull());
}

// The declaration may be a charset attribute, a charset inside a content attribute, or the
// encoding of an XML declaration.
TEST(MarkupCharsetTest, MetaTagsAndTheXMLDeclarationBeforeTheBody) {
  EXPECT_EQ(markupCharset(QStringLiteral("<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>")),
            QStringLiteral("koi8-r"));
  EXPECT_EQ(markupCharset(QStringLiteral("<META charset=\"windows-1250\">")), QStringLiteral("windows-1250"));
  // References in the attribute are resolved before the name is returned: &#45; is the hyphen.
  EXPECT_EQ(markupCharset(QStringLiteral("<meta charset=\"utf&#45;8\">")), QStringLiteral("utf-8"));
  EXPECT_EQ(markupCharset(QStringLiteral("<?xml version='1.0' encoding='ISO-8859-2'?><a/>")), QStringLiteral("ISO-8859-2"));
  // A meta tag after <body> is ignored, so page content cannot set the charset. QString compares
  // null and "" as equal, so this check and the next accept either.
  EXPECT_EQ(markupCharset(QStringLiteral("<body><meta charset=utf-8>")), QStringLiteral(""));
  EXPECT_EQ(markupCharset(QStringLiteral("<p>no declaration")), QStringLiteral(""));
  const QString page = QStringLiteral("<head><title>x</title><meta charset=big5></head>");
  // The range covers the whole tag with its angle brackets: "<head>" (6), "<title>" (7), "x" (1)
  // and "</title>" (8) put its start at 22, and "<meta charset=big5>" is 19 units long.
  EXPECT_EQ(markupCharsetRange(page), (Range{22, 19}));
  EXPECT_EQ(markupCharsetRange(QStringLiteral("<p>x")), RangeNotFound);
  // Without a declaration the default is UTF-8 (4); a declared iso-8859-1 gives 5.
  EXPECT_EQ(defaultURLEncoding(QStringLiteral("<p>x")), 4u);
  EXPECT_EQ(defaultURLEncoding(QStringLiteral("<meta charset=iso-8859-1>")), 5u);
}

TEST(MarkupDecodingTest, TheDecodingMatrix) {
  // Caller says UTF-8, page declares windows-1251, both decode cleanly: the
  // longer Windows-1251 decoding loses to UTF-8.
  const QByteArray cyrillicLabel = fixture("utf8-declares-windows-1251.html");
  // The default of 5 must not matter here, as the caller's name decodes the bytes without loss.
  EXPECT_TRUE(stringWithMarkupData(cyrillicLabel, QStringLiteral("utf-8"), 5).contains(QStringLiteral("café naïve")));
  // Without the caller's name the declared charset wins.
  EXPECT_TRUE(stringWithMarkupData(cyrillicLabel, QString(), 4).contains(QString::fromUtf8("cafГ©")));

  // Caller says Latin-1, META says UTF-8, bytes are Latin-1: Latin-1 wins;
  // without the caller's label the declared UTF-8 decoding is the result.
  const QByteArray latin1 = fixture("latin1-declares-utf8.html");
  EXPECT_TRUE(stringWithMarkupData(latin1, QStringLiteral("ISO-8859-1"), 4).contains(QStringLiteral("Größe über Maß")));
  // The default is Latin-1, which would read these bytes correctly, yet the declared UTF-8 is used
  // and leaves U+FFFD in the text. The file decoder settles the same fixture the other way; see
  // the test on files below.
  const QString declared = stringWithMarkupData(latin1, QString(), 5);
  EXPECT_TRUE(declared.contains(QChar(0xFFFD)));

  // The XML declaration decides for an untrusted page.
  EXPECT_TRUE(stringWithMarkupData(fixture("latin2.xml"), 5).contains(QStringLiteral("Příliš žluťoučký kůň")));
  // Here the caller's charset comes out of a content type header instead of being passed as a bare
  // name.
  EXPECT_TRUE(stringWithMarkupDataContentType(fixture("latin2.xml"), QStringLiteral("text/xml; charset=iso-8859-2"), 4)
                  .contains(QStringLiteral("kůň")));
}

TEST(MarkupDecodingTest, ByteOrderMarksEmptyDataAndUndecodableBytes) {
  EXPECT_EQ(stringWithMarkupData(QByteArray(), 4), QStringLiteral(""));
  // Needed beside the check above, because a null QString also equals "". Empty input must give an
  // empty string that is not null, since null stands for a failure elsewhere.
  EXPECT_FALSE(stringWithMarkupData(QByteArray(), 4).isNull());
  // Three bytes are needed for a byte-order mark: FF FE alone is Latin-1.
  EXPECT_EQ(stringWithMarkupData(QByteArray("\xFF\xFE", 2), 5), QStringLiteral("ÿþ"));
  // The mark picks little-endian and stays in the text as U+FEFF. The literal is split so that the
  // "a" is not read as a further hex digit of \xFE, and the explicit length of 6 keeps the zero
  // bytes.
  EXPECT_EQ(stringWithMarkupData(QByteArray("\xFF\xFE" "a\0b\0", 6), 5), QStringLiteral("\uFEFFab"));
  EXPECT_EQ(stringWithMarkupData(QByteArray("\xFE\xFF\0a", 4), 5), QStringLiteral("\uFEFFa"));
  // Undecodable UTF-8 never fails a decoding.
  EXPECT_EQ(stringWithMarkupData(QByteArray("\xC3\xA9 a\xC3(b"), 4), QStringLiteral("\u00E9 a\uFFFD(b"));
  // The Czech pseudo decoders.
  const QByteArray kam("<meta charset=x-kam-cs>\x87", 24);
  // The tag takes 23 bytes, so the length of 24 ends with the single byte 0x87, which this charset
  // maps to U+010D. Latin-1, the default here, would give a control character instead.
  EXPECT_TRUE(stringWithMarkupData(kam, 5).endsWith(QChar(0x010D)));
}

// Markup that names its charset nowhere and is no UTF-8 is read as
// Windows-1252 where the default is UTF-8; a declared charset, a caller's
// name, another default, valid UTF-8 and UTF-8 with a stray byte are read
// as before. Each through the data and the file decoder (no caller's name
// there).
TEST(MarkupDecodingTest, UndeclaredMarkupThatIsNoUTF8IsWindows1252) {
  // Literals are split after \xDC and \xDF because the letters that follow, "b" and "e", are hex
  // digits and would become part of the escape.
  const QByteArray western = "<html><head><title>\xDC" "berblick</title></head><body>Das Caf\xE9 in K\xF6ln, "
                             "\x93Stra\xDF" "e\x94</body></html>";
  // The quotation marks set Windows-1252 apart from Latin-1: 0x93 and 0x94 are curly quotes in the
  // first and control characters in the second. The last row, with a default of 5, expects U+0093
  // for that reason.
  const QString westernText = QStringLiteral("<html><head><title>Überblick</title></head><body>Das Café in Köln, "
                                             "\u201CStraße\u201D</body></html>");
  // A null callerName means that no name is passed. The file decoder takes no such name, so the
  // row that has one sets used to 0 and is checked through the data decoder only.
  const struct {
    const char* name;
    QByteArray bytes;
    const char* callerName;
    uint64_t defaultEncoding;
    QString text;
    uint64_t used;  // by the file decoder (0: not read as a file)
  } rows[] = {
      {"Windows-1252 without a charset", western, nullptr, 4, westernText, 12},
      {"one accented letter in ASCII", "<p>caf\xE9</p>", nullptr, 4, QStringLiteral("<p>café</p>"), 12},
      {"an unknown charset", "<meta charset=\"x-none-such\"><p>caf\xE9</p>", nullptr, 4,
       QStringLiteral("<meta charset=\"x-none-such\"><p>café</p>"), 12},
      {"UTF-8 with a stray byte", "<p>Gr\xC3\xBC\xC3\x9F" "e \xFF</p>", nullptr, 4,
       QStringLiteral("<p>Grüße \uFFFD</p>"), 4},
      {"valid UTF-8", "<p>Gr\xC3\xBC\xC3\x9F" "e</p>", nullptr, 4, QStringLiteral("<p>Grüße</p>"), 4},
      {"declared UTF-8", "<meta charset=\"utf-8\"><p>caf\xE9</p>", nullptr, 4,
       QStringLiteral("<meta charset=\"utf-8\"><p>caf\uFFFD</p>"), 4},
      {"declared Latin 2", "<meta charset=\"iso-8859-2\"><p>\xB9</p>", nullptr, 4,
       QStringLiteral("<meta charset=\"iso-8859-2\"><p>š</p>"), 9},
      {"a caller's UTF-8", "<p>caf\xE9</p>", "utf-8", 4, QStringLiteral("<p>caf\uFFFD</p>"), 0},
      {"a default of Latin 1", "<p>\x93" "caf\xE9</p>", nullptr, 5, QStringLiteral("<p>\u0093café</p>"), 5},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString name = row.callerName ? QString::fromLatin1(row.callerName) : QString();
    // Compared as UTF-8 std::string values, which gtest can print as readable text when a row
    // fails.
    EXPECT_EQ(stringWithMarkupData(row.bytes, name, row.defaultEncoding).toStdString(), row.text.toStdString());
    if (row.used == 0) continue;
    QFile f(dir.filePath(QString::number(n++)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(row.bytes);
    // Closing flushes the bytes, so the decoder, which opens the file by name, sees the full
    // content.
    f.close();
    // Declared inside the loop so that a decoder that forgets to set it cannot pass with the value
    // of the row before.
    uint64_t used = 0;
    EXPECT_EQ(stringWithMarkupContentsOfFile(f.fileName(), 100, row.defaultEncoding, &used).toStdString(),
              row.text.toStdString());
    EXPECT_EQ(used, row.used);
  }
}

// Markup in UTF-16 without a byte-order mark: the zero bytes beside its
// first "<" and the character after it give the byte order, whatever its
// declaration names (it could only be read in UTF-16).
TEST(MarkupDecodingTest, UTF16WithoutAMarkByTheZeroBytesOfItsFirstTag) {
  const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<notes>Ébauche du tidewarden</notes>\n");
  // The leading line break moves the first "<" away from offset 0, so a check of the first bytes
  // alone would miss it.
  const QString page = QStringLiteral("\r\n<!DOCTYPE html><html><head><meta charset=\"utf-16\"><title>Quay</title></head>"
                                      "<body>Съешь tidewarden</body></html>");
  // Encoded little-endian below although it names UTF-16BE, so the zero bytes have to win over the
  // declaration.
  const QString mismatched = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><a>tidewarden</a>");
  // The used numbers tell the byte orders apart: 0x94000100 is little-endian and 0x90000100
  // big-endian. The last row is the counterpart: its bytes are UTF-8 without zero bytes, so its
  // UTF-16 declaration is disregarded and 4 is reported.
  const struct {
    const char* name;
    QByteArray bytes;
    QString text;
    uint64_t used;
  } rows[] = {
      {"XML, little-endian", text::testing::utf16Bytes(xml, false), xml, 0x94000100},
      {"XML, big-endian", text::testing::utf16Bytes(xml, true), xml, 0x90000100},
      {"page after white space, little-endian", text::testing::utf16Bytes(page, false), page, 0x94000100},
      {"page after white space, big-endian", text::testing::utf16Bytes(page, true), page, 0x90000100},
      {"declaration naming the other order", text::testing::utf16Bytes(mismatched, false), mismatched, 0x94000100},
      {"UTF-8 XML declaring UTF-16", xml.toUtf8(), xml, 4},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(stringWithMarkupData(row.bytes, 4).toStdString(), row.text.toStdString());
    QFile f(dir.filePath(QString::number(n++)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(row.bytes);
    f.close();
    uint64_t used = 0;
    // The file decoder has to agree with the data decoder on the text and also reports the byte
    // order it found.
    EXPECT_EQ(stringWithMarkupContentsOfFile(f.fileName(), 100, 4, &used).toStdString(), row.text.toStdString());
    EXPECT_EQ(used, row.used);
  }
}

TEST(MarkupDecodingTest, AMislabelledShiftJISPagePicksItsCandidate) {
  const QByteArray page = fixture("eucjp-declares-shift_jis.html");
  uint32_t winner = 0;
  // Tries the candidates in the list and reports the one whose decoding is chosen. The page
  // declares Shift_JIS, but its bytes are EUC-JP, so the label must not decide.
  const QString text = stringWithData(page, japaneseEncodings, std::size(japaneseEncodings), &winner);
  EXPECT_EQ(winner, 0x0920u);  // EUC-JP
  EXPECT_TRUE(text.contains(QStringLiteral("日本語の漢字と東京都")));
  // A missing candidate list gives null whatever count comes with it, and so does empty data in
  // the next check. This differs from stringWithMarkupData, which returns "" for empty data.
  EXPECT_TRUE(stringWithData(page, nullptr, 3).isNull());
  EXPECT_TRUE(stringWithData(QByteArray(), japaneseEncodings, 14).isNull());
  // A candidate must give a quarter of the byte count in units.
  const uint32_t utf16[] = {0x0100};
  // The 8 bytes make 4 UTF-16 units, above the required quarter of 8, which is 2.
  EXPECT_FALSE(stringWithData(QByteArray("abcdefgh"), utf16, 1).isNull());
}

TEST(MarkupDecodingTest, FilesReportTheEncodingTheyWereReadWith) {
  QTemporaryDir dir;
  // Writes a file into the temporary directory and returns its path. The QFile closes as the
  // lambda returns, so the bytes are on disk before the caller reads them.
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(QLatin1String(name)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  uint64_t used = 0;
  const QString xml = write("a.xml", fixture("latin2.xml"));
  EXPECT_TRUE(stringWithMarkupContentsOfFile(xml, 100, 4, &used).contains(QStringLiteral("kůň")));
  EXPECT_EQ(used, 9u);  // ISO Latin 2
  const QString utf8 = write("b.html", QByteArray("<p>plain é</p>"));
  EXPECT_EQ(stringWithMarkupContentsOfFile(utf8, 100, 4, &used), QStringLiteral("<p>plain é</p>"));
  EXPECT_EQ(used, 4u);
  // Declared UTF-8 that does convert (with replacements) is weighed against
  // the assumed decoding: fewer replacements win.
  const QString latin1 = write("c.html", fixture("latin1-declares-utf8.html"));
  // The data decoder keeps the declared UTF-8 for this fixture with the same default; only the
  // file decoder compares the two results and so arrives at Latin-1.
  EXPECT_TRUE(stringWithMarkupContentsOfFile(latin1, 100, 5, &used).contains(QStringLiteral("Größe")));
  EXPECT_EQ(used, 5u);
  // Property lists come back as XML text and report no encoding.
  const QString plist = write("d.plist",
                              QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>"
                                         "<string>v</string></dict></plist>"));
  EXPECT_TRUE(stringWithMarkupContentsOfFile(plist, 100, 4, &used).contains(QStringLiteral("<key>k</key>")));
  // The variable still holds 5 from the file before, so this also proves that it is overwritten
  // when no text encoding applies.
  EXPECT_EQ(used, kInvalidStringEncoding);
  // The format asked for decides: a binary list comes back as XML text or
  // as OpenStep text; binary bytes are no UTF-8, so that format reads the
  // file as text (naming no charset: Windows-1252).
  const QString binary = write("e.plist", services::binaryPropertyListFromValue(QVariantMap{{"k", "v"}}));
  EXPECT_TRUE(stringWithMarkupContentsOfFile(binary, kPropertyListXMLFormat, 4, &used).contains(QStringLiteral("<key>k</key>")));
  EXPECT_EQ(used, kInvalidStringEncoding);
  // Asking for the binary format turns the list conversion off for this file, and its raw bytes go
  // through the undeclared markup rule, hence 12 below.
  EXPECT_FALSE(stringWithMarkupContentsOfFile(binary, kPropertyListBinaryFormat, 4, &used).contains(QStringLiteral("<key>")));
  EXPECT_EQ(used, 12u);
  EXPECT_EQ(stringWithMarkupContentsOfFile(plist, kPropertyListOpenStepFormat, 4, &used), QStringLiteral("{\n    k = v;\n}\n"));
  EXPECT_EQ(used, kInvalidStringEncoding);
  // The units are copied in the byte order of the host, so they fit the FF FE mark on a
  // little-endian machine. Twice the size turns units into bytes.
  auto utf16 = [](const char* text) {  // little-endian with its byte-order mark
    const QString s = QString::fromUtf8(text);
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(s.utf16()), 2 * s.size());
  };
  // JSON and OpenStep lists (a strings file in UTF-16 too) are read and
  // written again in the asked form; a .strings file that is no list is
  // read as text.
  const struct {
    const char* name;
    QByteArray bytes;
    uint64_t format;
    const char* expected;
  } lists[] = {
      {"f.plist", "{\"k\": [1, true, \"two words\"]}", kPropertyListXMLFormat, "<string>two words</string>"},
      {"g.plist", "{ k = (a, \"b c\"); d = <0102>; }", kPropertyListXMLFormat, "AQI="},
      {"h.strings", utf16("/* c */ \"Save\" = \"Sichern\";"), kPropertyListOpenStepFormat, "{\n    Save = Sichern;\n}\n"},
      {"i.strings", "\"Open\" = \"\\U00d6ffnen\";", kPropertyListOpenStepFormat, "{\n    Open = \"\u00d6ffnen\";\n}\n"},
      {"j.strings", "just some words", kPropertyListOpenStepFormat, "just some words"},
  };
  for (const auto& c : lists) {
    const QString text = stringWithMarkupContentsOfFile(write(c.name, c.bytes), c.format, 4, &used);
    if (c.format == kPropertyListXMLFormat)
      EXPECT_TRUE(text.contains(QString::fromUtf8(c.expected))) << c.name << ": " << text.toStdString();
    else
      EXPECT_EQ(text, QString::fromUtf8(c.expected)) << c.name;
  }
  // A file that cannot be read gives null, unlike an empty one, and resets the reported encoding
  // to the invalid value.
  EXPECT_TRUE(stringWithMarkupContentsOfFile(dir.filePath("missing"), 100, 4, &used).isNull());
  EXPECT_EQ(used, kInvalidStringEncoding);
  // The extension is compared without regard to case. An empty name falls back to 100, the format
  // number passed in the markup cases above.
  EXPECT_EQ(propertyListFormatOfFile(QStringLiteral("a/Localizable.STRINGS")), 1u);
  EXPECT_EQ(propertyListFormatOfFile(QString()), 100u);
}

TEST(MarkupDataTest, TheDeclaredCharsetOrReferences) {
  uint64_t e = 0;
  // With a declared charset the text is encoded in it: é becomes the single byte E9, and e reports
  // Latin-1.
  EXPECT_EQ(markupData(QStringLiteral("<meta charset=iso-8859-1>é"), &e), QByteArray("<meta charset=iso-8859-1>\xE9"));
  EXPECT_EQ(e, 5u);
  // Without a declaration the output is pure ASCII, with other characters written as references,
  // and e reports 1.
  EXPECT_EQ(markupData(QStringLiteral("<p>é"), &e), QByteArray("<p>&eacute;"));
  EXPECT_EQ(e, 1u);
  // The euro sign does not exist in Latin-1. A declared charset that cannot hold the text gives
  // null, not a reference or a substitute.
  EXPECT_TRUE(markupData(QStringLiteral("<meta charset=iso-8859-1>\u20AC"), &e).isNull());
  EXPECT_EQ(markupData(QString(), &e), QByteArray(""));
  EXPECT_EQ(e, 1u);
}

}  // namespace
}  // namespace orvix::formats
