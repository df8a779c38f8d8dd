// Every rewrite over real pages (Debian's Python documentation, installed by
// scripts/setup) and over broken copies of them: nothing fails, and the
// invariants that must hold on any page hold. The same binary runs under
// ASan/UBSan with -DORVIX_SANITIZE=ON.
#include "formats/charsets.h"
#include "formats/html_tools/html_cleanup.h"
#include "formats/html_tools/lazy_images.h"
#include "formats/html_tools/link_rewriting.h"
#include "formats/html_tools/link_thumbnails.h"
#include "formats/html_tools/resource_embedding.h"
#include "formats/html_tools/string_markup.h"
#include "formats/markup_scanner.h"

#include "text/testing/string_test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

struct Page {
  QString path;
  QString text;
};

// Every 25th page of the documentation, in path order.
const std::vector<Page>& samplePages() {
  // Filled once, on the first call, by a lambda run in place. Later calls hand out the same
  // vector, so the pages are read from disk a single time.
  static const std::vector<Page> pages = [] {
    QStringList all;
    QDirIterator it(QStringLiteral("/usr/share/doc/python3.11/html"), {QStringLiteral("*.html")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all.append(it.next());
    // The directory iterator promises no order. Sorting makes an index name the same page on each
    // run, which also keeps a page paired with its seed.
    all.sort();
    std::vector<Page> sample;
    // Takes indexes 0, 25, 50 and so on: 51 files give three pages, and the test's demand for more
    // than 15 pages needs at least 376 files.
    for (qsizetype i = 0; i < all.size(); i += 25) {
      QFile f(all[i]);
      // A file that cannot be opened is left out without a failure here; only the page count
      // checked in the test would show a large loss.
      if (f.open(QIODevice::ReadOnly)) sample.push_back({all[i], stringWithMarkupData(f.readAll(), QStringLiteral("utf-8"), 4)});
    }
    return sample;
  }();
  return pages;
}

// Broken copies: cut inside a tag, an opened quote, a lost ">", an unclosed
// comment and script, stray "<" and "&".
std::vector<QString> brokenCopies(const QString& page, quint32 seed) {
  // The same seed gives the same damage, so a failing copy can be made again.
  QRandomGenerator random(seed);
  std::vector<QString> out;
  const qsizetype n = page.size();
  // Shorter pages yield no copies. This also keeps the bounds given to the generator above zero.
  if (n < 100) return out;
  out.push_back(page.left(random.bounded(int(n))));
  QString quote = page;
  quote.insert(random.bounded(int(n)), u'"');
  out.push_back(quote);
  QString lost = page;
  for (int k = 0; k < 20; ++k) {
    // Looks from a random place for the next ">" and overwrites it with a space, so the length
    // stays and the tag runs on into what follows. When none is left behind that place, the round
    // changes nothing.
    const qsizetype at = lost.indexOf(u'>', random.bounded(int(lost.size())));
    if (at >= 0) lost[at] = u' ';
  }
  out.push_back(lost);
  out.push_back(page.left(n / 2) + QStringLiteral("<!-- <script>x(") + page.mid(n / 2));
  // Aims at the first tag after a third of the page. Without one indexOf gives -1, which max turns
  // into 0, and the extra tags go to the very start.
  const qsizetype tag = std::max<qsizetype>(0, page.indexOf(u'<', n / 3));
  out.push_back(page.left(tag) + QStringLiteral("<script src=a.js onload=x()><p onclick=y()>") + page.mid(tag));
  QString stray = page;
  // Even rounds insert "&" and odd ones "<", ten of each. The bound is read anew because the
  // string grows by one unit a round.
  for (int k = 0; k < 20; ++k) stray.insert(random.bounded(int(stray.size())), k % 2 ? u'<' : u'&');
  out.push_back(stray);
  return out;
}

bool hasScriptElement(const QString& s) {
  bool found = false;
  GetTagsOfString(s, [&](const MarkupTag& tag) {
    // Assigned anew for each tag, so the scan has to stop at the first hit or the next tag would
    // overwrite it. The length is tested before the second unit is read, which tells an end tag
    // from a start tag.
    found = (tag.kind == TagKindScript || tag.kind == TagKindScriptOpen) && tag.tagLength >= 3 &&
            tag.buffer[tag.tagStart + 1] != u'/' && tag.nameLength == 6 &&
            tagNameIs(tag.buffer, tag.nameStart, tag.nameLength, "SCRIPT");
    return found;
  });
  return found;
}

// Start tags (as the scanner reports them) with an "on..." attribute.
bool hasEventHandler(const QString& s) {
  // Wants white space, a quotation mark or a slash before "on": " onload = x" matches, "icon=x"
  // does not. It searches the whole tag as text, so a quoted value holding " on=" counts as well.
  static const QRegularExpression handler(QStringLiteral("[\\s\"'/]on[a-z]*\\s*="),
                                          QRegularExpression::CaseInsensitiveOption);
  bool found = false;
  GetTagsOfString(s, [&](const MarkupTag& tag) {
    if (tag.kind != TagKindTag || tag.nameLength == 0 || tag.tagLength < 3 || tag.buffer[tag.tagStart + 1] == u'/')
      return false;
    found = QStringView(tag.buffer + tag.tagStart, qsizetype(tag.tagLength)).toString().contains(handler);
    // Records the tag itself, cut to 300 units, since the caller's EXPECT_FALSE can only name the
    // page.
    if (found)
      ADD_FAILURE() << QStringView(tag.buffer + tag.tagStart, qsizetype(std::min<uint64_t>(tag.tagLength, 300)))
                           .toString()
                           .toStdString();
    return found;
  });
  return found;
}

void rewriteEverything(const Page& page, const QString& text) {
  const QString scriptFree = stripScripts(text);
  EXPECT_FALSE(hasScriptElement(scriptFree)) << page.path.toStdString();
  const QString single = singleFile(text);
  const QString note = formattedNote(text);
  EXPECT_FALSE(hasScriptElement(single)) << page.path.toStdString();
  EXPECT_FALSE(hasScriptElement(note)) << page.path.toStdString();
  EXPECT_FALSE(hasEventHandler(single)) << page.path.toStdString();
  EXPECT_FALSE(hasEventHandler(note)) << page.path.toStdString();
  // With no style option set, nothing may change. The calls after this one drop their results:
  // they show only that the rewrite gets through such input.
  EXPECT_EQ(stripStyles(text, 0), text);
  stripStyles(text);
  stripRemarks(text);
  stripCookieConsentScripts(text);
  stripObjectsAndLinks(
      text, {.objectsAndLinks = true, .styles = StripAllStyles, .scripts = StripAllScripts, .replaceImages = true});
  formattedNoteByAdjustingTables(text);
  stringByLoadingImagesEagerly(text);
  containsLazilyLoadedImages(text);
  stringByStrippingImageLoadingAndDecodingAttributes(text);
  stripTinderBoxDocument(text);
  numberOfHtmlMarkups(text);

  // Broken copies use the address of the page they were made from, so relative links resolve the
  // same way for both.
  const web::URL base = web::URL::fromString(QStringLiteral("file://") + page.path);
  // A handler that answers each address as it is keeps the page unit for unit.
  EXPECT_EQ(convertLinksUsingHandler(
                text,
                [](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const char*, const QString& a) { return a; },
                false),
            text);
  resolveLinksUsingBaseURL(text, base);
  flattenLinksUsingBaseURL(text, base, QStringLiteral("files/"));
  renameLinksUsingHandler(
      text,
      [](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const QString& t, const QString&) {
        return t.toUpper();
      },
      false);
  embedResourcesUsingBaseURL(text, base, true);

  // Marking adds only its own tags.
  if (!text.contains(QLatin1String("<mark"), Qt::CaseInsensitive)) {
    // Pages with MARK tags of their own are passed over, because the removal below would take
    // those too and the comparison would fail.
    QString marked =
        stringByAddingMarkup(text, 0, {QStringLiteral("python"), QStringLiteral("the module")}, {.anchored = true});
    marked.remove(QLatin1String("<mark>")).remove(QLatin1String("</mark>"));
    EXPECT_EQ(marked, text) << page.path.toStdString();
  }
  LinkThumbnailMap thumbnails;
  LinkTextMap titles, texts, tags;
  getLinkThumbnails(text, base,
                    {.thumbnails = &thumbnails,
                     .titles = &titles,
                     .texts = &texts,
                     .tags = &tags,
                     .resolve = true,
                     .googleTags = true});
}

TEST(HtmlToolsCorpus, EveryRewriteOverRealAndBrokenPages) {
  const std::vector<Page>& pages = samplePages();
  // Without the documentation the loop would run over nothing and pass.
  ASSERT_GT(pages.size(), 15u) << "python3.11-doc is missing: run scripts/setup";
  quint32 seed = 38;
  for (const Page& page : pages) {
    rewriteEverything(page, page.text);
    // The seed counts up from 38, one per page, so pages are damaged in different places yet alike
    // on every run.
    for (const QString& broken : brokenCopies(page.text, seed++)) rewriteEverything(page, broken);
  }
}

TEST(HtmlToolsCorpus, RemovedElementsNeverJoinIntoScripts) {
  // Each string hides something removable inside a split script tag. Dropping the inner element of
  // the first one in a single pass would leave "<scr" and "ipt>" side by side, a new script tag,
  // so the results are scanned again.
  for (const char* page : {"<scr<script>x</script>ipt>alert(1)</script>", "<scr<!-- c -->ipt>alert(1)</script>",
                           "<scr<iframe>t</iframe>ipt>alert(1)</script>", "<<script></script>script>a()</script>",
                           "<svg><scr<a-script>ipt>a()</svg>"}) {
    const QString s = QString::fromUtf8(page);
    EXPECT_FALSE(hasScriptElement(stripScripts(s))) << page;
    EXPECT_FALSE(hasScriptElement(singleFile(s))) << page;
    EXPECT_FALSE(hasScriptElement(formattedNote(s))) << page;
    // Remarks go after the scripts here, so a tag joined by the second removal would have no later
    // script pass to catch it.
    EXPECT_FALSE(hasScriptElement(stripRemarks(stripScripts(s)))) << page;
  }
}

}  // namespace
}  // namespace orvix::formats
