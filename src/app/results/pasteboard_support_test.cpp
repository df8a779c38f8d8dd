/*
 * Checks the pasteboard helpers by writing flavours into local QMimeData objects and reading them
 * back, so no test here needs the system clipboard. The writers for URLs, styled text, indexes and
 * images are compared both by the raw flavours they leave and through the matching readers.
 * Refused input is checked too: empty lists, null images and empty text must return false. The
 * tests share no state, except that one swaps the process-wide log sink and has to put it back.
 */
#include "app/results/pasteboard_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include "platform/log.h"
#include "services/defaults.h"
#include "services/property_list.h"

namespace orvix::app {
namespace {

// A flavour that does not parse becomes an invalid QVariant, so the comparison fails with a
// message instead of an empty optional being dereferenced.
QVariant plistOf(const QMimeData& data, const char* type) {
  return services::propertyListFromData(data.data(QString::fromLatin1(type))).value_or(QVariant());
}

TEST(Pasteboard, OneURLWritesEveryURLFlavour) {
  QMimeData data;
  ASSERT_TRUE(copyURLsToPasteboard({QUrl(u"https://www.h.org/a?b=1"_qs)}, {u"A [draft]"_qs}, &data));
  EXPECT_EQ(data.text(), u"https://www.h.org/a?b=1"_qs);
  EXPECT_EQ(data.urls(), QList<QUrl>{QUrl(u"https://www.h.org/a?b=1"_qs)});
  EXPECT_EQ(URL(&data), u"https://www.h.org/a?b=1"_qs);
  EXPECT_EQ(URLName(&data), u"A [draft]"_qs);
  // The property list holds two parallel lists, the addresses first and the titles second, matched
  // by index.
  EXPECT_EQ(plistOf(data, kMimeURLsWithTitles),
            QVariant(QVariantList{QVariantList{u"https://www.h.org/a?b=1"_qs}, QVariantList{u"A [draft]"_qs}}));
  // Only the title is escaped: its brackets would end the link text early, while the address keeps
  // its ? and = as they are.
  EXPECT_EQ(QString::fromUtf8(data.data(u"text/markdown"_qs)), u"[A \\[draft\\]](https://www.h.org/a?b=1)"_qs);
  EXPECT_TRUE(containsURLs(&data));

  // Without a title the display string names the URL, as a file name in
  // the name flavour.
  QMimeData untitled;
  copyURLToPasteboard(QUrl(u"https://www.h.org/a/"_qs), QString(), &untitled);
  EXPECT_EQ(URLName(&untitled), u"h.org-a"_qs);
  EXPECT_EQ(QString::fromUtf8(untitled.data(u"text/markdown"_qs)), u"[h.org/a](https://www.h.org/a/)"_qs);
}

// Link titles in Markdown: the system's escape, with line ends as blanks.
TEST(Pasteboard, MarkdownLinkTitlesAreEscapedOnOneLine) {
  // In the case with \r\n each of the two characters becomes its own blank, which is why two
  // blanks follow "Two". The dot of "1." is escaped only where the number opens the title.
  const struct {
    const char16_t* title;
    const char16_t* markdown;
  } cases[] = {
      {u"~~x~~", u"[\\~\\~x\\~\\~](https://h.org/)"},          // no strikethrough
      {u"$x^2$ *y* _z_", u"[\\$x\\^2\\$ \\*y\\* \\_z\\_](https://h.org/)"},
      {u"<b> #1 {a} `c`", u"[\\<b\\> \\#1 \\{a\\} \\`c\\`](https://h.org/)"},
      {u"1. Intro", u"[1\\. Intro](https://h.org/)"},              // no list
      {u"Two\r\nlines\n2. x", u"[Two  lines 2. x](https://h.org/)"},  // one line: no list there
      {u"a(b)! c-d+e|f", u"[a(b)! c-d+e|f](https://h.org/)"},
  };
  for (const auto& c : cases) {
    QMimeData data;
    ASSERT_TRUE(copyURLToPasteboard(QUrl(u"https://h.org/"_qs), QString::fromUtf16(c.title), &data));
    EXPECT_EQ(data.data(u"text/markdown"_qs).toStdString(), QString::fromUtf16(c.markdown).toStdString());
  }
}

TEST(Pasteboard, SeveralURLsWriteTheListPlainLinesAndMarkdownLines) {
  QMimeData data;
  // The title list may be shorter than the URL list: the second URL has no title and is named by
  // its path.
  ASSERT_TRUE(copyURLsToPasteboard({QUrl(u"https://a.org/"_qs), QUrl::fromLocalFile(u"/tmp/x y.txt"_qs)},
                                   {u"A"_qs}, &data));
  // Comparing the whole list also proves that the flavours for a single URL are absent, and fixes
  // the order of those written.
  EXPECT_EQ(data.formats(), (QStringList{QString::fromLatin1(kMimeURLsWithTitles), u"text/plain"_qs, u"text/markdown"_qs}));
  EXPECT_EQ(data.text(), u"https://a.org/\n/tmp/x y.txt\n"_qs);  // paths for file URLs
  EXPECT_EQ(QString::fromUtf8(data.data(u"text/markdown"_qs)),
            u"[A](https://a.org/)\n[/tmp/x y.txt](file:///tmp/x%20y.txt)\n"_qs);
  EXPECT_EQ(plistOf(data, kMimeURLsWithTitles).toList().value(1), QVariant(QVariantList{u"A"_qs, u"/tmp/x y.txt"_qs}));
  QMimeData none;
  EXPECT_FALSE(copyURLsToPasteboard({}, {}, &none));
}

TEST(Pasteboard, URLPropertyListsWithABaseAreRefused) {
  QByteArray log;
  // The sink captures the local log by reference, so the old sink must be back before this
  // function ends. The checks in between are EXPECT rather than ASSERT, because a failed ASSERT
  // would return early and skip the restore.
  const LogSink old = setLogSink([&](const QByteArray& line) { log += line; });
  auto urlOf = [](const QVariant& plist) {
    QMimeData data;
    data.setData(QString::fromLatin1(kMimeURLPlist), services::xmlPropertyListFromValue(plist));
    return getURL(&data, false);
  };
  // A lone address and an address with an empty base both pass without a log line; a base with
  // text in it makes the reader refuse the whole entry, even though the two could be joined.
  EXPECT_EQ(urlOf(QVariantList{u"https://h.org/"_qs}), u"https://h.org/"_qs);
  EXPECT_EQ(urlOf(QVariantList{u"https://h.org/"_qs, u""_qs}), u"https://h.org/"_qs);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_TRUE(urlOf(QVariantList{u"page.html"_qs, u"https://h.org/"_qs}).isNull());
  setLogSink(old);
  EXPECT_TRUE(log.startsWith("Unsupported URL data (application/x-orvixvesmor-url): ")) << log.constData();
  EXPECT_TRUE(log.contains("https://h.org/"));
}

TEST(Pasteboard, Readers) {
  QMimeData text;
  text.setText(u"not a location at all"_qs);
  EXPECT_FALSE(containsURLs(&text));
  EXPECT_FALSE(URLsFromPasteboard(&text, u"text/plain"_qs));
  text.setText(u"www.h.org/page"_qs);
  EXPECT_TRUE(containsURLs(&text));
  // ASSERT stops the test here, since the next line dereferences the optional.
  ASSERT_TRUE(URLsFromPasteboard(&text, u"text/plain"_qs));
  EXPECT_EQ(URLsFromPasteboard(&text, u"text/plain"_qs)->value(0), QUrl(u"http://www.h.org/page"_qs));
  // The requested type decides: the same object yields nothing when asked for an image type.
  EXPECT_FALSE(URLsFromPasteboard(&text, u"image/png"_qs));

  QMimeData files;
  writeFilePaths({u"/a/b.txt"_qs}, &files);
  EXPECT_EQ(fileURLPath(&files), u"/a/b.txt"_qs);
  EXPECT_TRUE(containsFileURL(&files));
  QMimeData web;
  copyURLToPasteboard(QUrl(u"https://h.org/"_qs), &web);
  EXPECT_FALSE(containsFileURL(&web));
  EXPECT_EQ(web.text(), u"https://h.org/"_qs);

  QMimeData data;
  // This flavour carries the address on its first line and the title on its second.
  data.setData(u"text/x-moz-url"_qs, QByteArray("https://h.org/\ndata:text/plain,x"));
  EXPECT_TRUE(URLName(&data).isNull());  // a data URL is no name
  EXPECT_TRUE(getURL(nullptr, false).isNull());
}

TEST(Pasteboard, InternetLocationFilesResolveToTheirAddresses) {
  QTemporaryDir folder;
  QFile link(folder.filePath(u"page.url"_qs));
  ASSERT_TRUE(link.open(QIODevice::WriteOnly));
  link.write("[InternetShortcut]\r\nURL=https://h.org/page\r\n");
  // Closing flushes the buffered text to disk, where the reader has to find it.
  link.close();
  QMimeData files;
  // plain.txt is never created. The result holds just the address from the .url file, so the
  // ordinary path is left out of it.
  writeFilePaths({link.fileName(), folder.filePath(u"plain.txt"_qs)}, &files);
  ASSERT_TRUE(URLsFromPasteboard(&files, u"text/uri-list"_qs));
  EXPECT_EQ(*URLsFromPasteboard(&files, u"text/uri-list"_qs), QList<QUrl>{QUrl(u"https://h.org/page"_qs)});
}

TEST(Pasteboard, StringsIndexesImagesAndTypes) {
  QMimeData tabular;
  ASSERT_TRUE(copyStringToPasteboard(u"a\tb"_qs, QString::fromLatin1(kMimeTabularText), &tabular));
  EXPECT_EQ(stringFromPasteboard(&tabular), u"a\tb"_qs);  // also plain text
  EXPECT_EQ(tabular.text(), u"a\tb"_qs);
  QMimeData none;
  EXPECT_FALSE(copyStringToPasteboard(QString(), u"text/plain"_qs, &none));

  QMimeData rich;
  EXPECT_FALSE(attributedStringFromPasteboard(&rich));
  rich.setData(u"text/rtf"_qs, QByteArray("{\\rtf1\\ansi Hello {\\b bold}}"));
  ASSERT_TRUE(attributedStringFromPasteboard(&rich));
  EXPECT_EQ(attributedStringFromPasteboard(&rich)->string(), u"Hello bold"_qs);

  // Styled text goes out as RTF and HTML (an attachment that is no picture
  // left out) with its plain text, and comes back through the reader; empty
  // text writes nothing.
  text::AttributedString styledText(u"Plain "_qs);
  // "Plain " fills indexes 0 to 5, "bold" 6 to 9, and the attachment character sits at 10.
  styledText.append(text::AttributedString(u"bold"_qs, {{text::FontAttributeName, text::Font{u"DejaVu Sans"_qs, 13, 700}}}));
  styledText.append(text::AttributedString(QString(QChar(text::AttachmentCharacter))));
  QMimeData copied;
  // This stale flavour must be gone after the copy, or the format list below would contain a
  // fourth entry.
  copied.setData(u"text/markdown"_qs, "old");
  ASSERT_TRUE(copyAttributedStringToPasteboard(styledText, &copied));
  EXPECT_EQ(copied.formats(), (QStringList{u"text/rtf"_qs, u"text/html"_qs, u"text/plain"_qs}));
  EXPECT_EQ(copied.text(), u"Plain bold"_qs);
  const auto pasted = attributedStringFromPasteboard(&copied);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->string(), u"Plain bold"_qs);
  // Index 6 is the first letter of "bold", so its weight of 700 has survived the round trip.
  EXPECT_TRUE(text::attributeValue<text::Font>(pasted->attributesAtIndex(6), text::FontAttributeName)->isBold());
  QMimeData untouched;
  untouched.setText(u"kept"_qs);
  EXPECT_FALSE(copyAttributedStringToPasteboard(text::AttributedString(), &untouched));
  EXPECT_EQ(untouched.text(), u"kept"_qs);

  QMimeData rows;
  EXPECT_FALSE(writeIndexesToPasteboard({}, u"application/x-rows"_qs, &rows));
  EXPECT_TRUE(rows.formats().isEmpty());
  // The indexes go in unordered and come back ascending.
  ASSERT_TRUE(writeIndexesToPasteboard({7, 2, 5}, u"application/x-rows"_qs, &rows));
  EXPECT_EQ(rows.formats(), QStringList{u"application/x-rows"_qs});
  EXPECT_EQ(readIndexesFromPasteboard(&rows, u"application/x-rows"_qs), (std::vector<uint64_t>{2, 5, 7}));

  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QMimeData picture;
  ASSERT_TRUE(copyImageToPasteboard(image, &picture));
  // A TIFF file starts with II or MM depending on its byte order, and either is accepted.
  EXPECT_TRUE(picture.data(u"image/tiff"_qs).startsWith("II*") || picture.data(u"image/tiff"_qs).startsWith("MM"));
  EXPECT_FALSE(copyImageToPasteboard(QImage(), &picture));

  // A null extension marks a type without a mapping, for which an empty string is expected.
  struct {
    const char* type;
    const char* extension;
  } types[] = {{"image/tiff", "tiff"}, {"image/png", "png"}, {"image/jpeg", "jpg"}, {"application/pdf", "pdf"},
               {"text/html", "html"},  {"text/plain", "txt"}, {"text/tab-separated-values", "csv"},
               {"text/vcard", "vcf"},  {"text/uri-list", "url"}, {"text/markdown", nullptr}};
  for (const auto& t : types) {
    EXPECT_EQ(fileTypeForPboardType(QString::fromLatin1(t.type)), t.extension ? QString::fromLatin1(t.extension) : QString())
        << t.type;
  }
}

TEST(Pasteboard, TheFindStringLivesOnlyInTheSettings) {
  QTemporaryDir folder;
  // Keeping the settings in the temporary folder leaves the user's own untouched.
  services::Defaults defaults(u"com.halvenor.vesmor.test"_qs, folder.path());
  EXPECT_FALSE(useFindPboard(defaults));
  copyToFindPboard(u"last search"_qs, defaults);
  EXPECT_EQ(findPboardString(defaults), u"last search"_qs);
  // Even with this setting on, the next copy replaces "last search" with "kept".
  defaults.setBool(true, u"DontSetFindPboard"_qs);
  copyToFindPboard(u"kept"_qs, defaults);
  EXPECT_EQ(findPboardString(defaults), u"kept"_qs);
  clearFindPboard(defaults);
  EXPECT_TRUE(findPboardString(defaults).isNull());
}

}  // namespace
}  // namespace orvix::app
