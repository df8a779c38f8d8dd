// The help book the application ships (resources/help): every anchor the
// application opens is on a page, every link between pages lands, and the
// query language's examples give the answers the page shows.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocumentFragment>

#include "app/preferences/preferences_panel.h"
#include "app/support/help_actions.h"
#include "search/query_matching.h"
#include "search/query_terms.h"
#include "ui/tables/beep.h"

namespace orvix::app {
namespace {

// ORVIX_SOURCE_DIR must expand to a string literal, as it is joined to the path at compile time.
// The tests therefore read the pages in the source tree and not an installed copy.
QString bookFolder() { return QStringLiteral(ORVIX_SOURCE_DIR "/resources/help"); }

// A file that cannot be read gives a null string, so the caller's own check on the text fails and
// reports it.
QString readPage(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Text of an HTML fragment with its entities decoded.
QString plainText(const QString& html) { return QTextDocumentFragment::fromHtml(html).toPlainText().trimmed(); }

// Takes over "file" URLs while it exists and keeps them in the order they were opened, so no
// browser starts. QDesktopServices calls open by name, which is why it has to be a slot. The
// handler table belongs to the whole process, so the destructor must take this object out again.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

// The anchors the application opens: the release notes and the help button
// of each preferences pane.
TEST(HelpBook, EveryAnchorTheApplicationOpensIsOnAPage) {
  // The release notes come first and the panes follow in their own order. The pages are opened in
  // the same order below, so that recorder.urls[i] belongs to anchors[i].
  QStringList anchors{QString::fromLatin1(ReleaseNotesAnchor)};
  const PreferencesPanelOptions options = PreferencesPanelOptions::application();
  ASSERT_TRUE(options.orderedIdentifiers.has_value());
  for (const QString& identifier : *options.orderedIdentifiers) {
    const QString anchor = options.helpAnchorForIdentifier(identifier);
    EXPECT_FALSE(anchor.isEmpty()) << identifier.toStdString();
    anchors << anchor;
  }
  UrlRecorder recorder;
  int beeps = 0;
  // The handler counts beeps because the help actions signal a failed open that way; the earlier
  // handler is put back before the checks.
  auto previous = ui::setBeepHandler([&] { ++beeps; });
  setHelpBookFolder(bookFolder());
  HelpActions help;
  help.releaseNotes();
  // mid(1) leaves out the release notes anchor, which the releaseNotes action has just opened.
  for (const QString& anchor : anchors.mid(1)) help.openHelpAnchor(anchor);
  help.openHelp();
  // Both process-wide settings are restored before the assertions, since a failing ASSERT returns
  // at once and would leave them changed for later tests.
  setHelpBookFolder(QString());
  ui::setBeepHandler(previous);
  EXPECT_EQ(beeps, 0);
  // The extra URL is the start page opened by openHelp, which has no anchor of its own.
  ASSERT_EQ(recorder.urls.size(), anchors.size() + 1);
  for (qsizetype i = 0; i < anchors.size(); ++i) {
    SCOPED_TRACE(anchors[i].toStdString());
    const QUrl& url = recorder.urls[i];
    EXPECT_EQ(url.fragment(), anchors[i]);
    const QString page = readPage(url.toLocalFile());
    // An anchor that no page holds would still open the start page without a beep, so the text of
    // the opened page must be searched for the id itself.
    EXPECT_TRUE(page.contains(QStringLiteral("id=\"%1\"").arg(anchors[i])));
  }
  EXPECT_EQ(recorder.urls.last().toLocalFile(), QDir(bookFolder()).filePath(QStringLiteral("index.html")));
}

TEST(HelpBook, EveryLinkBetweenPagesLands) {
  const QDir book(bookFolder());
  const QStringList pages = book.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
  ASSERT_TRUE(pages.contains(QStringLiteral("index.html")));
  // Group 1 is the file and group 2 the anchor: "queries.html#sample-text" gives "queries.html"
  // and "sample-text". The first group admits no colon, so links with a scheme such as https: or
  // mailto: do not match and are not checked.
  static const QRegularExpression link(QStringLiteral("href=\"([^\"#:]*)(?:#([^\"]*))?\""));
  int links = 0;
  for (const QString& name : pages) {
    const QString text = readPage(book.filePath(name));
    EXPECT_TRUE(text.startsWith(QLatin1String("<!DOCTYPE html>"))) << name.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("<meta charset=\"utf-8\">"))) << name.toStdString();
    for (auto it = link.globalMatch(text); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      // A link like "#top" has no file part and points into the page it stands on.
      const QString target = m.captured(1).isEmpty() ? name : m.captured(1);
      SCOPED_TRACE((name + QStringLiteral(" -> ") + m.captured(0)).toStdString());
      ASSERT_TRUE(book.exists(target));
      if (!m.captured(2).isEmpty()) {
        // Going through helpPageForAnchor also reveals an anchor that occurs twice: if a page
        // earlier in the search order holds it as well, that page is returned and the comparison
        // fails.
        EXPECT_EQ(helpPageForAnchor(book.path(), m.captured(2)), book.filePath(target));
      }
      ++links;
    }
  }
  // Guards against a pattern that no longer fits the pages, in which case the loop would check
  // nothing and still pass.
  EXPECT_GT(links, 20);
}

// Each example row: the query in a "query" cell, "matches" or "no match" in
// the next; the page's sample text is the language's own test text.
TEST(HelpBook, QueryExamplesGiveTheAnswersShown) {
  const QString page = readPage(QDir(bookFolder()).filePath(QStringLiteral("queries.html")));
  // The dot has to match line breaks because the sample paragraph may be wrapped; simplified()
  // below folds each break into a single space before the comparison.
  static const QRegularExpression sample(QStringLiteral("<p class=\"sample\" id=\"sample-text\">(.*?)</p>"),
                                         QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch s = sample.match(page);
  ASSERT_TRUE(s.hasMatch());
  EXPECT_EQ(plainText(s.captured(1)).simplified(), search::QueryTerms::testString());

  // Here the dot does not match line breaks, so the query must stay on one line with the result
  // cell directly after it. A row laid out differently is not counted as an example.
  static const QRegularExpression row(
      QStringLiteral("<td class=\"query\"><code>(.*?)</code></td><td class=\"result\">(matches|no match)</td>"));
  int examples = 0;
  QSet<QString> operators;
  QStringList queries;
  for (auto it = row.globalMatch(page); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // Decoding comes before parsing: the page has to write the operator "&" as "&amp;", and the
    // query language must see the plain sign.
    const QString query = plainText(m.captured(1));
    SCOPED_TRACE(query.toStdString());
    const bool matches = search::matchesStringUsingComparison(search::QueryTerms::queryTermsWithWildcard(query),
                                                              search::QueryTerms::testString(), 1);
    EXPECT_EQ(matches, m.captured(2) == u"matches");
    // Cutting at the slash reduces an operator with a distance, such as "NEAR/5", to "NEAR".
    // Ordinary search words enter the set too, which does no harm as only operators are looked up.
    for (const QString& word : query.split(QLatin1Char(' '))) operators << word.section(QLatin1Char('/'), 0, 0);
    queries << query;
    ++examples;
  }
  EXPECT_GE(examples, 30);
  // Every operator word and sign of the language has an example.
  for (const char* op : {"AND", "&", "BUT", "OR", "|", "XOR", "^", "EOR", "NOT", "OPT", "NEAR", "BEFORE", "AFTER",
                         "NEXT"})
    EXPECT_TRUE(operators.contains(QString::fromLatin1(op))) << op;
  // These signs can be attached to a word, as in "-word", and would not show up as words of their
  // own, so they are searched for inside the whole queries.
  for (const char* sign : {"-", "!", "+", "~", "*", "?", "\"", "("}) {
    const bool used = std::any_of(queries.begin(), queries.end(),
                                  [&](const QString& q) { return q.contains(QString::fromLatin1(sign)); });
    EXPECT_TRUE(used) << sign;
  }
}

}  // namespace
}  // namespace orvix::app

#include "help_book_test.moc"
