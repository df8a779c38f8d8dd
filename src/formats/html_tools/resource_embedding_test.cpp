/*
 * Checks the resource embedding against real files. The fixture builds a temporary book folder
 * with a picture, an empty picture and a style sheet, and puts files beside it that must stay
 * unread, two of them also reachable through symbolic links inside the book. The tests pass short
 * pages through embedResourcesUsingBaseURL and compare the whole result, so a stray newline or a
 * changed attribute fails too. A page that must stay untouched is compared with itself.
 */
#include "formats/html_tools/resource_embedding.h"

#include "text/testing/string_test_support.h"
#include "web/urls/url.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

using text::testing::isSameString;

// A failed ASSERT leaves only this helper: the failure is recorded, but the caller runs on. The
// file is closed when f goes out of scope, so the bytes are on disk before a test reads them.
void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class ResourceEmbedding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    book_ = dir_.path() + "/book";
    // mkpath creates the missing parents too, so this one call makes both the book folder and its
    // img folder, which the writes below need.
    ASSERT_TRUE(QDir().mkpath(book_ + "/img"));
    // These eight bytes are the PNG signature; in base64 they are the "iVBORw0KGgo=" that the
    // tests expect.
    write(book_ + "/img/dot.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    write(book_ + "/empty.png", QByteArray());
    // The sheet holds a STYLE end tag of its own, which would close the embedding element early.
    // The first test expects a backslash in it and the rest of the text unchanged.
    write(book_ + "/style.css", "p { color: red }</style><script>x()</script>");
    write(dir_.path() + "/secret.png", "SECRET");
    write(dir_.path() + "/secret.css", "SECRET");
    // Both links lie inside the book folder but lead out of it, so a check of the path's spelling
    // alone would let them through.
    ASSERT_TRUE(QFile::link(dir_.path() + "/secret.png", book_ + "/link.png"));
    ASSERT_TRUE(QFile::link(dir_.path() + "/secret.css", book_ + "/link.css"));
    // No chapter1.xhtml is written: the tests need only its folder, for resolving addresses, and
    // its name, for the page's anchor.
    base_ = web::URL::fromString("file://" + book_ + "/chapter1.xhtml");
  }
  // Each test gets a fixture of its own, and the folder is deleted with it, so files written by
  // one test never reach another.
  QTemporaryDir dir_;
  QString book_;
  web::URL base_;
};

TEST_F(ResourceEmbedding, ImagesStyleSheetsAndAnchors) {
  // The sheet that does not exist and the empty picture both lose their tags. The ALT text equals
  // the picture's address and must survive, which shows that only the SRC value is replaced. The
  // fragment "p3" is dropped because the joined page has one anchor per file.
  const QString page = QStringLiteral(
      "<html><head><link rel=\"stylesheet\" href=\"style.css\"><link rel=stylesheet href=missing.css>"
      "<link rel=\"alternate\" href=\"x.xml\"></head><body class=b><p><img src=\"img/dot.png\" alt=\"img/dot.png\">"
      "<img src=\"empty.png\"><img src=\"data:image/gif;base64,R0\"><img src=\"https://h/i.png\">"
      "<a href=\"chapter2.xhtml#p3\">next</a> <a href=\"https://h/\">web</a></p></body></html>");
  EXPECT_EQ(embedResourcesUsingBaseURL(page, base_, true),
            "<html><head><style><!--\np { color: red }<\\/style><script>x()</script>\n--></style>\n"
            "<link rel=\"alternate\" href=\"x.xml\"></head><body class=b><a name=\"chapter1.xhtml\"/>\n<p>"
            "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"img/dot.png\">"
            "<img src=\"data:image/gif;base64,R0\"><img src=\"https://h/i.png\">"
            "<a href=\"#chapter2.xhtml\">\nnext</a> <a href=\"https://h/\">web</a></p></body></html>");
  // Without anchors the local link keeps its A element but loses the HREF, and BODY gets no anchor
  // of its own.
  EXPECT_EQ(embedResourcesUsingBaseURL(QStringLiteral("<body><a href=\"c2.html\">n</a>"), base_, false),
            "<body><a>\nn</a>");
}

TEST_F(ResourceEmbedding, NeverReadsOutsideTheBookFolder) {
  const QString secret = dir_.path() + "/secret.png";
  // The same file is named by relative path, absolute path, file URL and link. mid(1) cuts the
  // leading slash so that the absolute path can follow "../../".
  for (const QString& source : {QStringLiteral("../secret.png"), QStringLiteral("../../") + secret.mid(1), secret,
                                "file://" + secret, QStringLiteral("link.png"), QStringLiteral("/etc/passwd"),
                                QStringLiteral("../../etc/passwd"), QStringLiteral("../../../../../../etc/passwd")}) {
    const QString page = "<img src=\"" + source + "\">";
    EXPECT_EQ(embedResourcesUsingBaseURL(page, base_, false), page) << source.toStdString();
  }
  // A style sheet that cannot be read inside the folder is dropped, never read.
  EXPECT_EQ(embedResourcesUsingBaseURL(QStringLiteral("<link rel=stylesheet href=\"link.css\">"
                                                      "<link rel=stylesheet href=\"../secret.css\">x"),
                                       base_, false),
            "x");
}

TEST_F(ResourceEmbedding, ARootFolderReachesSiblingFolders) {
  ASSERT_TRUE(QDir().mkpath(book_ + "/text"));
  const web::URL chapter = web::URL::fromString("file://" + book_ + "/text/c1.xhtml");
  const QString page = QStringLiteral("<img src=\"../img/dot.png\">");
  // With no root given, the chapter's own folder "text" is the limit, so the sibling "img" is out
  // of reach and the page stays as it is.
  EXPECT_EQ(embedResourcesUsingBaseURL(page, chapter, false), page);
  EXPECT_EQ(embedResourcesUsingBaseURL(page, chapter, false, book_), "<img src=\"data:image/png;base64,iVBORw0KGgo=\">");
  // A wider root is still a limit: two steps up from "text" leave the book folder.
  EXPECT_EQ(embedResourcesUsingBaseURL(QStringLiteral("<img src=\"../../secret.png\">"), chapter, false, book_),
            "<img src=\"../../secret.png\">");
}

// An embedded picture carries the type the desktop's MIME database gives its
// extension: an SVG drawing is "image/svg+xml" (a web view draws no
// "application/octet-stream"), whatever the case of its name. A name the
// database does not know still takes its type from the picture's bytes.
TEST_F(ResourceEmbedding, PicturesCarryTheirTypeFromTheMimeDatabase) {
  const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10"/></svg>)";
  write(book_ + "/img/figure.svg", svg);
  write(book_ + "/img/FIGURE2.SVG", svg);
  write(book_ + "/img/dot.zzq", QByteArray("\x89PNG\r\n\x1a\n", 8));
  const struct {
    const char* source;
    QString embedded;
  } cases[] = {
      {"img/figure.svg", "data:image/svg+xml;base64," + QString::fromLatin1(svg.toBase64())},
      {"img/FIGURE2.SVG", "data:image/svg+xml;base64," + QString::fromLatin1(svg.toBase64())},
      {"img/dot.zzq", QStringLiteral("data:image/png;base64,iVBORw0KGgo=")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(embedResourcesUsingBaseURL(QStringLiteral("<img src=\"%1\">").arg(QLatin1String(c.source)), base_, false),
              "<img src=\"" + c.embedded + "\">")
        << c.source;
  }
}

TEST_F(ResourceEmbedding, WebBaseAndNilChangeNothing) {
  const QString page = QStringLiteral("<body><img src=\"img/dot.png\"><a href=\"a.html\">a</a></body>");
  EXPECT_TRUE(isSameString(embedResourcesUsingBaseURL(page, web::URL::fromString(QStringLiteral("https://h/b/c.html")),
                                                      true),
                           page));
  // isNull is checked because an empty string would compare equal to a null one.
  EXPECT_TRUE(embedResourcesUsingBaseURL(QString(), base_, true).isNull());
  EXPECT_TRUE(isSameString(embedResourcesUsingBaseURL(page, web::URL(), true), page));
}

}  // namespace
}  // namespace orvix::formats
