// The HTML readers over real pages: the Python documentation that Debian
// ships (python3.11-doc, installed by scripts/setup), and broken copies of
// it. Links are compared with Python's html.parser as a peer.
#include "formats/charsets.h"
#include "formats/html/error_pages.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_links.h"
#include "formats/html/page_metadata.h"
#include "formats/html/page_resources.h"
#include "formats/html/tag_stripping.h"
#include "formats/link_normalization.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSet>

namespace orvix::formats {
namespace {

const char kCorpus[] = "/usr/share/doc/python3.11/html";

// Every seventh page of the corpus, in path order.
QStringList samplePages() {
  QStringList all;
  QDirIterator it(QString::fromLatin1(kCorpus), {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) all.append(it.next());
  // QDirIterator promises no order, so without the sort the sample could differ from one machine
  // to the next.
  all.sort();
  QStringList sample;
  for (qsizetype i = 0; i < all.size(); i += 7) sample.append(all[i]);
  return sample;
}

// Gives a null string when the file cannot be opened; in the link test such a page then shows up
// as a difference from the peer.
QString readPage(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return stringWithMarkupData(f.readAll(), QStringLiteral("utf-8"), 4);
}

TEST(HTMLCorpusTest, LinksEqualThoseOfPythonsParserNormalisedInFirstOccurrenceOrder) {
  const QStringList pages = samplePages();
  // One page in seven is taken, so more than 50 pages means at least 351 files in the corpus.
  ASSERT_GT(pages.size(), 50) << "python3.11-doc is missing: run scripts/setup";
  QProcess python;
  // One interpreter gets all the paths as arguments, which saves a start per page.
  python.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(ORVIX_SOURCE_DIR "/src/formats/html/html_links_peer.py")} + pages);
  // Also false when the process could not be started, not just after the 60 seconds.
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  // The peer's output holds one block per page, closed or parted by a form feed; empty parts are
  // skipped so that a feed at the end adds no block.
  const QStringList blocks = QString::fromUtf8(python.readAllStandardOutput()).split(u'\f', Qt::SkipEmptyParts);
  ASSERT_EQ(blocks.size(), pages.size());
  uint64_t total = 0;
  for (const QString& block : blocks) {
    QStringList lines = block.split(u'\n');
    // A final newline leaves an empty last item. The block itself is not empty, so a first line
    // remains for the path.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    const QString path = lines.takeFirst();
    QStringList expected;
    QSet<QString> seen;
    for (const QString& raw : lines) {
      // The peer prints links as written in the page. They get the same normalisation as ours
      // here, and null results and repeats are dropped while the first place is kept.
      const QString link = normalizedStringURL(raw);
      if (link.isNull() || seen.contains(link)) continue;
      seen.insert(link);
      expected.append(link);
    }
    // The page is read by the path named in the block, so the comparison does not lean on the
    // order of the blocks.
    const QStringList links = filteredHtmlLinksContaining(readPage(path), QString(), true, nullptr);
    if (links != expected) {
      // Stops at the first unequal pair, or at the end of the shorter list, which is then printed
      // as "(end)". The failure is not fatal, so the remaining pages are still compared.
      qsizetype i = 0;
      while (i < links.size() && i < expected.size() && links[i] == expected[i]) ++i;
      ADD_FAILURE() << path.toStdString() << ": " << links.size() << " links, " << expected.size()
                    << " from the peer; first difference at " << i << ": "
                    << (i < links.size() ? links[i].toStdString() : "(end)") << " vs "
                    << (i < expected.size() ? expected[i].toStdString() : "(end)");
    }
    total += static_cast<uint64_t>(links.size());
  }
  // Guards against a pass in which both sides found next to nothing.
  EXPECT_GT(total, 1000u);
}

// Every reader over the sample and over broken copies (cut in the middle of
// a tag, an attribute or an entity, markup bytes replaced by undecodable
// ones): nothing may fail or crash (the sanitizer build checks the reads).
TEST(HTMLCorpusTest, EveryReaderTakesRealAndBrokenPages) {
  const QStringList pages = samplePages();
  ASSERT_FALSE(pages.isEmpty());
  // A quarter of the sample, thus every 28th page of the corpus, keeps the many readers
  // affordable.
  for (qsizetype i = 0; i < pages.size(); i += 4) {
    QFile f(pages[i]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The last copy ends two bytes after the first "href=", usually the quote and one character of
    // the value. Without a match indexOf gives -1 and six bytes remain.
    QList<QByteArray> variants{bytes, bytes.left(bytes.size() / 3), bytes.left(bytes.indexOf("href=") + 7)};
    QByteArray garbled = bytes;
    // The values run from 0xC0 to 0xFF: k = 0 writes 0xFF, k = 97 writes 0xDE. Before an ASCII
    // byte none of them forms valid UTF-8.
    for (qsizetype k = 0; k < garbled.size(); k += 97) garbled[k] = static_cast<char>(0xFF - (k & 0x3F));
    variants.append(garbled);
    for (const QByteArray& v : variants) {
      const QString s = stringWithMarkupData(v, QString(), 4);
      ASSERT_FALSE(s.isNull());
      const QString text = stringByConvertingHTMLtoPlainTextNonUmlauted(
          s, {.reformat = true, .onlyBody = true, .removeJunk = true, .googleTags = true});
      // Just the unbroken page must yield text; a cut copy may end before its body has any.
      if (v == bytes) {
        EXPECT_FALSE(text.isEmpty()) << pages[i].toStdString();
      }
      QString favIcon, title, refresh, robots, revisit;
      htmlLinksAndFramesSet(s, PageFacts{nullptr, nullptr, &favIcon, &title, &refresh, &robots, &revisit, nullptr});
      htmlDocumentProperties(s);
      QString k, d, t, x, dt;
      htmlMetaKeywords(s, &k, &d, &t, &x, &dt);
      htmlImages(s);
      htmlStylesheetsAndScripts(s);
      htmlCSSTexts(s);
      stripTags(s);
      stripTagBodies(s, {QStringLiteral("<div class=\"sphinxsidebar\""), QStringLiteral("<nav")});
      stringByStrippingHtmlArticleWithURL(s, QStringLiteral("https://docs.python.org/3/x.html"));
      stringByConvertingHTMLtoSimplifiedPlainText(s);
      isErrorPageTitle(normalizedHtmlTitle(s), text, pages[i]);
    }
  }
}

}  // namespace
}  // namespace orvix::formats
