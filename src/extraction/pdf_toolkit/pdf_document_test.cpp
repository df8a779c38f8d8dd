/*
 * Tests the PDF document classes through their public interface: page pictures, annotations,
 * writing, working copies, utilities, find, damaged input and deep outlines. Most tests open a
 * fixture file, edit the model, write it to bytes and read those bytes back. The results are
 * cross-checked with Poppler and with qpdf, pdfinfo and pdftotext, which run as child processes
 * and must be installed. Whether a write was appended or a full rewrite is told by whether the new
 * data starts with the old bytes. The find tests need a running event loop, since callbacks and
 * the end of a search arrive as queued events.
 */
#include "extraction/pdf_toolkit/pdf_document.h"

#include <gtest/gtest.h>
#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "platform/log.h"
#include "platform/notification_center.h"

namespace orvix::extraction::pdf {
namespace {

// A file that cannot be opened gives an empty array, so a missing fixture shows up as a document
// that fails to load rather than as a file error. ORVIX_PDF_FIXTURES must be a string literal,
// because it is joined with the slash at compile time.
QByteArray fixture(const char* name) {
  QFile f(QStringLiteral(ORVIX_PDF_FIXTURES "/") + QString::fromLatin1(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a tool; its standard output, or a null array when it cannot run.
QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
  QProcess p;
  p.start(program, arguments);
  // The limit is 60 seconds. A program that cannot be started ends here as well, and exitCode then
  // keeps the value the caller gave it.
  if (!p.waitForFinished(60000)) return QByteArray();
  if (exitCode) *exitCode = p.exitCode();
  return p.readAllStandardOutput();
}

// The file is closed when f goes out of scope, so the data is on disk before a tool is pointed at
// the returned path. The path is valid only as long as the caller's QTemporaryDir lives, since
// that removes its contents on destruction.
QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
  return path;
}

// qpdf --check answers 0 (fine) or 3 (warnings only) for a sound file.
bool qpdfChecks(const QByteArray& data) {
  QTemporaryDir dir;
  // The start value is neither 0 nor 3, so the check fails when qpdf is not installed or does not
  // finish, instead of passing by accident.
  int code = -1;
  run("qpdf", {"--check", writeTemp(dir, "check.pdf", data)}, &code);
  return code == 0 || code == 3;
}

// Data that cannot be read or a page that does not exist gives -1, which keeps a broken file apart
// from a page that simply has no annotations (0).
int popplerAnnotationCount(const QByteArray& data, int page) {
  auto doc = Poppler::Document::loadFromData(data);
  if (!doc) return -1;
  auto p = doc->page(page);
  return p ? int(p->annotations().size()) : -1;
}

// The bounds are in page points with y up, so a larger y is higher on the page. A shared pointer
// is returned because tests add the object to a page and later compare it by identity.
std::shared_ptr<PDFAnnotation> note(const QString& contents, QRectF bounds, QString type = "Text") {
  auto a = std::make_shared<PDFAnnotation>();
  a->type = type;
  a->contents = contents;
  a->bounds = bounds;
  return a;
}

// A document with notes made through Poppler's annotation API.
QByteArray annotatedFixture() {
  auto doc = Poppler::Document::loadFromData(fixture("shared-mime-info-page.pdf"));
  auto page = doc->page(0);
  const char* texts[] = {"first note", "second note", "third note"};
  for (int i = 0; i < 3; ++i) {
    Poppler::TextAnnotation a(Poppler::TextAnnotation::Linked);
    a.setContents(QString::fromLatin1(texts[i]));
    // Poppler wants fractions of the page from the top left. The three notes get left edges at
    // 0.1, 0.3 and 0.5 of the width, all at the same height, so they do not overlap.
    a.setBoundary(QRectF(0.1 + 0.2 * i, 0.1, 0.05, 0.05));
    page->addAnnotation(&a);
  }
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  auto converter = doc->pdfConverter();
  converter->setOutputDevice(&out);
  // Without this option the converter writes the document as it was loaded, and the added notes
  // would be missing from the result.
  converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
  EXPECT_TRUE(converter->convert());
  return out.data();
}

TEST(PDFPage, ThumbnailsAndTIFFFollowTheGeometryAndTheRotation) {
  Error error;
  auto doc = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc) << error.text.toStdString();
  XPDFPage* page = doc->page(0);
  ASSERT_EQ(page->boundsForBox(PDFDisplayBox::CropBox).size(), QSizeF(612, 792));
  const QImage thumb = page->thumbnailWithMaxSize(100);
  // The longer side is brought to the limit and the other follows: 612 * 100 / 792 = 77.3, so 77
  // pixels. The TIFF below works the same way with 64: 612 * 64 / 792 = 49.5, of which 49 remain.
  EXPECT_EQ(thumb.size(), QSize(77, 100));
  EXPECT_EQ(thumb.pixelColor(2, 2), QColor(Qt::white));  // a white margin
  EXPECT_EQ(page->imageRepresentation().size(), QSize(612, 792));

  const QByteArray tiff = page->TIFFRepresentationWithMaxPixelSize(64);
  ASSERT_FALSE(tiff.isEmpty());
  EXPECT_EQ(QImage::fromData(tiff, "tiff").size(), QSize(49, 64));

  // A sideways page swaps the sides.
  ASSERT_TRUE(doc->setRotation(90, 0, &error)) << error.text.toStdString();
  EXPECT_TRUE(doc->page(0)->isRotatedSideways());
  EXPECT_EQ(doc->page(0)->thumbnailWithMaxSize(100).size(), QSize(100, 77));
}

// The rectangle of the picture's clearly red pixels (a red highlight
// multiplied over white paper); empty when there are none.
QRect redArea(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  // A default QRect is null, and uniting it with a rectangle gives that rectangle, so the first
  // red pixel starts the area and no special case is needed.
  QRect area;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Blended edge pixels keep more green and blue than these limits allow and are left out, so
      // the area covers only pixels in nearly full red.
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) area = area.united(QRect(x, y, 1, 1));
    }
  return area;
}

// A highlight not yet written to the file is drawn into the page's picture
// where the reader draws it once it is written, on a page that qpdf turned
// sideways and on one turned upside down alike.
TEST(PDFPage, AnnotationsNotYetWrittenAreDrawnOnRotatedPages) {
  QTemporaryDir dir;
  const QString source = writeTemp(dir, "upright.pdf", fixture("tasn1-pages.pdf"));
  for (const char* turn : {"+90", "+180", "+270"}) {
    SCOPED_TRACE(turn);
    // turn + 1 skips the plus sign, so "+90" gives the file name turned90.pdf.
    const QString turned = dir.filePath(QStringLiteral("turned%1.pdf").arg(QLatin1String(turn + 1)));
    int code = -1;
    // The ":1" limits the turn to the first page, and the plus sign makes it relative to the
    // rotation the page already has.
    run("qpdf", {QStringLiteral("--rotate=%1:1").arg(QLatin1String(turn)), source, turned}, &code);
    ASSERT_EQ(code, 0) << "qpdf could not turn the page";
    QFile file(turned);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Error error;
    auto doc = XPDFDocument::withData(file.readAll(), &error);
    ASSERT_TRUE(doc) << error.text.toStdString();
    XPDFPage* page = doc->page(0);
    ASSERT_EQ(page->rotation(), QByteArray(turn).mid(1).toInt());

    // In the page's space as shown (y up): near the top left corner, wider
    // than high, so a turned or mirrored drawing lands elsewhere.
    auto highlight = note("", {60, page->isRotatedSideways() ? 500.0 : 680.0, 180, 40}, "Highlight");
    highlight->color = QColor(Qt::red);
    page->addAnnotation(highlight);
    const QImage drawn = page->imageRepresentationWithAnnotations();
    const QRect ours = redArea(drawn);
    ASSERT_FALSE(ours.isEmpty()) << "the highlight was not drawn";

    const auto data = doc->dataRepresentation({}, &error);
    ASSERT_TRUE(data) << error.text.toStdString();
    auto reader = Poppler::Document::loadFromData(*data);
    ASSERT_TRUE(reader);
    // At 72 dots per inch one pixel is one point, the same scale as the page's own picture, so
    // both can be compared without conversion.
    const QImage written = reader->page(0)->renderToImage(72, 72);
    ASSERT_EQ(written.size(), drawn.size());
    const QRect theirs = redArea(written);
    ASSERT_FALSE(theirs.isEmpty()) << "the reader drew no highlight from the file";
    // The reader rounds a highlight's ends a little past its box: the two
    // share their centre.
    const auto describe = [](const QRect& r) {
      return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
             std::to_string(r.height()) + ")";
    };
    EXPECT_NEAR(ours.center().x(), theirs.center().x(), 2)
        << "drawn at " << describe(ours) << ", the reader draws it at " << describe(theirs);
    EXPECT_NEAR(ours.center().y(), theirs.center().y(), 2)
        << "drawn at " << describe(ours) << ", the reader draws it at " << describe(theirs);
    // The box is 180 by 40 points, hence as many pixels. Were the drawing turned by a quarter, the
    // sides would be swapped here even if the centres agreed.
    EXPECT_EQ(ours.size(), QSize(180, 40)) << describe(ours);

    // A thumbnail shows it at the same place, scaled.
    const QImage thumb = page->thumbnailWithMaxSize(396, true, PDFDisplayBox::MediaBox);
    const QRect small = redArea(thumb);
    ASSERT_FALSE(small.isEmpty()) << "the thumbnail shows no highlight";
    const double scale = double(thumb.width()) / drawn.width();
    EXPECT_NEAR(small.left(), ours.left() * scale, 2);
    EXPECT_NEAR(small.top(), ours.top() * scale, 2);
  }
}

TEST(PDFPage, AnnotationsSortBySortedPositionAndKind) {
  Error error;
  auto doc = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc);
  XPDFPage* page = doc->page(0);
  auto low = note("low", {100, 100, 10, 10});
  auto highRight = note("high right", {300, 500, 10, 10});
  auto highLeft = note("high left", {50, 500, 10, 10});
  auto coloured = note("coloured", {0, 0, 10, 10});
  coloured->color = QColor(Qt::red);
  // The order of adding differs from each sorted order on purpose, so a sort that does nothing
  // cannot pass the first two checks.
  for (auto& a : {low, highRight, highLeft, coloured}) page->addAnnotation(a);

  using List = std::vector<std::shared_ptr<PDFAnnotation>>;
  // Order 0 goes from the top of the page down and, at equal height, from left to right: the two
  // notes at y 500 come first with x 50 before x 300, then y 100, then y 0.
  EXPECT_EQ(*page->sortedAnnotations(0), (List{highLeft, highRight, low, coloured}));
  // By kind: uncoloured notes first, then by position.
  EXPECT_EQ(*page->sortedAnnotations(1), (List{highLeft, highRight, low, coloured}));
  // Order -1 gives the annotations back as they were added.
  EXPECT_EQ(*page->sortedAnnotations(-1), (List{low, highRight, highLeft, coloured}));
  // An unknown order gives no list at all, which is not the same as an empty list.
  EXPECT_FALSE(page->sortedAnnotations(7));
  auto highlight = note("", {0, 900, 1, 1}, "Highlight");
  page->addAnnotation(highlight);
  EXPECT_EQ(page->sortedAnnotations(1)->front(), highlight);  // "Highlight" < "Text"
}

TEST(PDFPage, AnnotationSearchAnchorsAtWordsAndSkipsPopups) {
  Error error;
  auto doc = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc);
  XPDFPage* page = doc->page(0);
  auto longer = note("a searchable note", {0, 0, 5, 5});
  auto exact = note("search here", {0, 10, 5, 5});
  auto popup = note("search", {0, 20, 5, 5}, "Popup");
  for (auto& a : {longer, exact, popup}) page->addAnnotation(a);

  using List = std::vector<std::shared_ptr<PDFAnnotation>>;
  // Anchored matching wants whole words: "searchable" only begins with the term and is left out.
  // The popup stays out in both modes although its text is exactly the term.
  EXPECT_EQ(*page->annotationsMatchingStrings({"search"}, 0, true), (List{exact}));
  EXPECT_EQ(*page->annotationsMatchingStrings({"search"}, 0, false), (List{longer, exact}));
  // The second argument is 1 here, which ignores case; with 0 the comparisons above are exact.
  EXPECT_EQ(*page->annotationsMatchingStrings({"SEARCH"}, 1, true), (List{exact}));
  EXPECT_TRUE(page->annotationsMatchingStrings({"absent"}, 0, false)->empty());
  // Nothing to search for gives no result, whereas a term that is not found gives an empty list,
  // as in the line before.
  EXPECT_FALSE(page->annotationsMatchingStrings({}, 0, false));
}

// Word boxes of the fixture's first page (pdftotext -bbox, top-left origin;
// the page is 789.041 points high): "Shared MIME-info Database" spans
// x 422.1..538.0, y 49.5..58.1; "information" x 218.3..265.4, y 73.9..82.8.
TEST(PDFPage, MarkupSelectionsFollowTheQuadPoints) {
  Error error;
  auto doc = XPDFDocument::withData(fixture("shared-mime-info-page.pdf"), &error);
  ASSERT_TRUE(doc);
  const XPDFPage* page = doc->page(0);
  PDFAnnotation highlight;
  highlight.type = "Highlight";
  highlight.bounds = QRectF(200, 700, 340, 40);  // page space, y up
  // The points are relative to the lower left corner of the bounds at (200, 700). The first group
  // thus covers x 219.5 to 265 and y 714.04 to 723.04, which is 66.0 to 75.0 from the top of a
  // page 789.041 points high. The word spans 73.9 to 82.8 with its middle near 78.4, and growing
  // the area by 4 points to 79.0 takes that in.
  highlight.quadPoints = {
      // the top sliver of "information": its letters' centres lie only
      // inside the search rectangle once the margin has grown to 4 points
      {19.5, 23.04}, {65, 23.04}, {19.5, 14.04}, {65, 14.04},
      // the heading line, listed second but higher on the page
      {223, 39}, {337, 39}, {223, 31}, {337, 31},
      // the blank left margin: no selection at all
      {-190, 10}, {-180, 10}, {-190, 0}, {-180, 0}};
  const auto selections = page->markupSelections(highlight);
  ASSERT_EQ(selections.size(), 2u);
  // The selections come back ordered from the top of the page down, not in the order of the point
  // groups, and the blank group leaves no entry.
  EXPECT_EQ(selections[0].string, "Shared MIME-info Database");
  EXPECT_EQ(selections[1].string, "information");
  ASSERT_EQ(selections[1].rects.size(), 1u);
  EXPECT_NEAR(selections[1].rects[0].left(), 218.3, 0.6);
  // The strings of the selections are joined with a single space.
  EXPECT_EQ(page->markupString(highlight), "Shared MIME-info Database information");
  EXPECT_EQ(page->markupAttributedString(highlight).string(), "Shared MIME-info Database information");

  // Without points the bounds alone select; an incomplete group counts as none.
  PDFAnnotation plain;
  plain.type = "Underline";
  // The box is given from the top, as pdftotext prints it, and turned over for y up: its lower
  // edge lies 83 points below the top of the page and its upper edge 74.
  plain.bounds = QRectF(119, 789.041 - 83, 46, 9);
  EXPECT_EQ(page->markupString(plain), "directory is");
  // Three points do not make a group of four, so the selection falls back to the bounds and the
  // text stays the same.
  plain.quadPoints = {{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(page->markupString(plain), "directory is");
  // A box in the blank lower left corner selects nothing; both string forms are then empty rather
  // than an error.
  plain.bounds = QRectF(5, 5, 10, 10);
  EXPECT_TRUE(page->markupSelections(plain).empty());
  EXPECT_EQ(page->markupString(plain), "");
  EXPECT_EQ(page->markupAttributedString(plain).length(), 0u);
}

TEST(PDFPage, ATextWidgetsNewValueIsAnnouncedWithItsDocument) {
  Error error;
  auto doc = XPDFDocument::withData(annotatedFixture(), &error);
  ASSERT_TRUE(doc);
  QList<QVariant> objects;
  const auto token = NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PDFFormDidChangeValueNotification), [&](const Notification& n) { objects.append(n.object); });
  PDFAnnotation widget, note;
  widget.type = "Widget";
  // Set beforehand so that the check below can see it cleared: after a new value, the stored
  // appearance would still show the old one.
  widget.hasAppearanceStream = true;
  note.type = "Text";
  doc->page(0)->setStringValue(widget, "filled in");
  // This annotation is not a widget, so the call must neither change its contents nor send a
  // notification. The single object counted below proves the second part.
  doc->page(0)->setStringValue(note, "ignored");
  // The observer writes to the local list by reference and has to be removed before that list goes
  // away.
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(widget.contents, "filled in");
  EXPECT_FALSE(widget.hasAppearanceStream);
  EXPECT_TRUE(note.contents.isEmpty());
  ASSERT_EQ(objects.size(), 1);
  // The notification carries the document as a plain pointer inside a QVariant, so a receiver can
  // tell which document the widget belongs to.
  EXPECT_EQ(objects[0].value<XPDFDocument*>(), doc.get());
}

TEST(PDFPage, ChangeEventOnlyAfterAChange) {
  Error error;
  auto doc = XPDFDocument::withData(annotatedFixture(), &error);
  ASSERT_TRUE(doc);
  XPDFPage* page = doc->page(0);
  QList<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines << line; });
  // Removing an annotation counts as a change in itself, so one change is pending although no
  // annotation was edited.
  page->removeAnnotation(page->annotations().front());
  EXPECT_EQ(page->changedAnnotationsCount(), 1);
  EXPECT_TRUE(page->postAnnotationsChangedNotificationCoalesced());
  // The first call used up the pending change. The second finds none, returns false and logs the
  // warning that is compared below.
  EXPECT_FALSE(page->postAnnotationsChangedNotificationCoalesced());
  // The old sink is put back before the assertions, since a failing ASSERT leaves the function at
  // once and the sink refers to a local list.
  setLogSink(old);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0],
            "WARNING: Suppressing phantom PDFViewAnnotationsDidChange notification -- no changed annotations on page 0\n");
}

TEST(PDFWriting, AnnotationsSurviveAndAttributeChangesAppend) {
  const QByteArray original = annotatedFixture();
  Error error;
  auto doc = XPDFDocument::withData(original, &error);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->page(0)->annotations().size(), 3u);

  // Attributes only: an incremental update behind the unchanged bytes.
  doc->setDocumentAttribute("Title", "A new title");
  ASSERT_TRUE(doc->supportsAppendMode());
  auto data = doc->dataRepresentation({}, &error);
  ASSERT_TRUE(data) << error.text.toStdString();
  // An incremental update leaves the old bytes in place and adds the changed objects behind them,
  // so the old file must be an exact prefix of the new one.
  EXPECT_TRUE(data->startsWith(original));
  EXPECT_GT(data->size(), original.size());
  EXPECT_TRUE(qpdfChecks(*data));
  EXPECT_EQ(popplerAnnotationCount(*data, 0), 3);
  QTemporaryDir dir;
  // The target already exists with other contents, so the write has to replace it.
  const QString path = writeTemp(dir, "out.pdf", QByteArray("old"));
  ASSERT_TRUE(doc->writeToFile(path, {}, &error)) << error.text.toStdString();
  const QString info = QString::fromUtf8(run("pdfinfo", {path}));
  EXPECT_TRUE(info.contains(QRegularExpression("Title:\\s+A new title"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Creator:\\s+ORVIXvesmor Nollet"))) << info.toStdString();

  // An annotation added: still appended, and counted on re-reading.
  doc->page(0)->addAnnotation(note("fourth note", {100, 100, 20, 20}));
  data = doc->dataRepresentation({}, &error);
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->startsWith(original));
  // Three notes from the fixture and the one just added.
  EXPECT_EQ(popplerAnnotationCount(*data, 0), 4);
  EXPECT_TRUE(qpdfChecks(*data));

  // Options that forbid append mode give a full rewrite.
  PDFWriteOptions burn;
  burn.burnInAnnotations = true;
  data = doc->dataRepresentation(burn, &error);
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->startsWith(original));
  // The annotations stay in the file as annotations when they are to be burnt in: the count is
  // still four.
  EXPECT_EQ(popplerAnnotationCount(*data, 0), 4);
  EXPECT_TRUE(qpdfChecks(*data));
}

TEST(PDFWriting, AnAppendWriteThatLostAnAnnotationBecomesAFullRewriteForGood) {
  const QByteArray original = annotatedFixture();
  Error error;
  auto doc = XPDFDocument::withData(original, &error);
  ASSERT_TRUE(doc);
  // The reader cannot create links: the appended data lacks it, and the
  // full rewrite puts it in.
  auto link = note("", {10, 10, 50, 10}, "Link");
  link->url = QUrl("https://example.org/");
  doc->page(0)->addAnnotation(link);
  QList<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines << line; });
  auto data = doc->dataRepresentation({}, &error);
  // The sink is needed only for this one write, whose warning is checked below.
  setLogSink(old);
  ASSERT_TRUE(data);
  // The failure is noticed by the document itself, which then falls back within the same call: the
  // caller still gets complete data and no error.
  EXPECT_TRUE(doc->appendModeDidFail());
  EXPECT_FALSE(data->startsWith(original));
  EXPECT_TRUE(lines.contains("WARNING: PDF saving using append mode failed, using regular mode.\n"));
  EXPECT_TRUE(qpdfChecks(*data));
  EXPECT_EQ(popplerAnnotationCount(*data, 0), 4);
  // Taking the link out again removes the cause but not the memory of the failure: the document
  // goes on refusing append mode, and the next write is a full one too.
  doc->page(0)->removeAnnotation(link);
  EXPECT_FALSE(doc->supportsAppendMode());
  data = doc->dataRepresentation({}, &error);
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->startsWith(original));
}

// A web link turned into a link to a page goes to that page's top left
// corner and no longer to its address; a null page leaves it going nowhere.
TEST(PDFWriting, ALinkSetToAPageGoesToItsTopLeftCorner) {
  Error error;
  auto doc = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc && doc->pageCount() == 2);
  auto link = note("", {72, 700, 100, 12}, "Link");
  link->url = QUrl("https://example.org/away");
  // The zoom and the address are set first so that setDestinationPage has something to reset;
  // otherwise the checks below would also pass if it left them alone.
  link->destinationZoom = 2;
  link->setDestinationPage(doc->page(1));
  // With y up, the top left corner of a page is (0, height), so the height of the media box is the
  // expected y.
  const double top = doc->page(1)->boundsForBox(PDFDisplayBox::MediaBox).height();
  ASSERT_GT(top, 0);
  EXPECT_TRUE(link->url.isEmpty());
  EXPECT_EQ(link->destinationPage, 1);
  EXPECT_EQ(link->destinationPoint, QPointF(0, top));
  EXPECT_EQ(link->destinationZoom, -1);
  doc->page(0)->addAnnotation(link);
  const auto data = doc->dataRepresentation({}, &error);
  ASSERT_TRUE(data) << error.text.toStdString();
  auto back = XPDFDocument::withData(*data, &error);
  ASSERT_TRUE(back);
  std::shared_ptr<PDFAnnotation> read;
  // QRectF calls y + height the bottom, which in a space with y up is the upper edge: 700 + 12 =
  // 712. Positions are compared within a point because they have been through the file.
  for (const auto& a : back->page(0)->annotations())
    if (a->type == u"Link" && std::abs(a->bounds.left() - 72) < 1 && std::abs(a->bounds.bottom() - 712) < 1) read = a;
  ASSERT_TRUE(read) << "the link to the page was not written";
  EXPECT_TRUE(read->url.isEmpty());
  EXPECT_EQ(read->destinationPage, 1);
  EXPECT_NEAR(read->destinationPoint.y(), top, 0.5);

  // A null page is a legal argument. It sets the page to -1 and the point to (-1, -1), the values
  // for no destination, and does not bring the old address back.
  link->setDestinationPage(nullptr);
  EXPECT_TRUE(link->url.isEmpty());
  EXPECT_EQ(link->destinationPage, -1);
  EXPECT_EQ(link->destinationPoint, QPointF(-1, -1));
}

// What the reader cannot write itself goes in through the full rewrite:
// links, popups, the annotations' own keys and an edited outline; page
// edits and page copies keep them.
TEST(PDFWriting, LinksPopupsOwnKeysAndTheOutlineReachTheFile) {
  Error error;
  auto doc = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pageCount(), 2);
  XPDFPage* page = doc->page(0);
  // Counted first so that the later checks hold whether or not the fixture's page has annotations
  // of its own.
  const size_t before = page->annotations().size();
  auto web = note("", {72, 700, 100, 12}, "Link");
  web->url = QUrl("https://example.org/a?b=c");
  auto jump = note("", {72, 680, 100, 12}, "Link");
  jump->destinationPage = 1;
  jump->destinationPoint = QPointF(72, 500);
  auto popup = note("popup text", {300, 600, 120, 60}, "Popup");
  auto freeText = note("boxed", {300, 300, 120, 40}, "FreeText");
  freeText->fontName = "DejaVu Sans";
  freeText->fontSize = 14;
  auto ink = note("", {100, 100, 50, 50}, "Ink");
  ink->inkPaths = {{{0, 0}, {50, 50}}};
  ink->intensities = {0.5};
  ink->variant = "Highlighter";
  for (auto& a : {web, jump, popup, freeText, ink}) page->addAnnotation(a);
  PDFOutlineItem root, first, second, sub;
  first.label = "Début";
  first.destinationPage = 0;
  second.label = "Second";
  second.destinationPage = 1;
  // Only this item has a child; its place in the tree is checked after the file is read back.
  second.open = true;
  sub.label = "Sub";
  sub.destinationPage = 1;
  first.destinationKnown = second.destinationKnown = sub.destinationKnown = true;
  second.children = {sub};
  root.children = {first, second};
  doc->setOutlineRoot(root);

  const auto data = doc->dataRepresentation({}, &error);
  ASSERT_TRUE(data) << error.text.toStdString();
  EXPECT_TRUE(qpdfChecks(*data));
  // The full rewrite was chosen from the start because the outline changed. Append mode was not
  // tried, so it has not failed, unlike in the test with a single link.
  EXPECT_FALSE(doc->appendModeDidFail());
  // The reader lists popups with their parent only: four of the five.
  EXPECT_EQ(popplerAnnotationCount(*data, 0), int(before + 4));
  EXPECT_TRUE(data->contains("/Popup")) << "the popup was not written";

  auto back = XPDFDocument::withData(*data, &error);
  ASSERT_TRUE(back);
  // Annotations are looked up by kind because their order in the file is not part of what is
  // tested. Links get a suffix, "-web" with an address and "-page" without, or the two would
  // overwrite each other in the map.
  std::map<QString, std::shared_ptr<PDFAnnotation>> byKind;
  for (const auto& a : back->page(0)->annotations()) {
    byKind[a->type + (a->type == u"Link" ? (a->url.isEmpty() ? "-page" : "-web") : "")] = a;
  }
  // Presence is checked before the look-ups below, since operator[] would add a null pointer for a
  // missing kind and the test would then crash instead of fail.
  ASSERT_TRUE(byKind.count("Link-web") && byKind.count("Link-page") && byKind.count("FreeText") &&
              byKind.count("Ink"));
  EXPECT_EQ(byKind["Link-web"]->url, web->url);
  // Page indices count from 0, so 1 is the second page. The point is compared with a tolerance of
  // half a point.
  EXPECT_EQ(byKind["Link-page"]->destinationPage, 1);
  EXPECT_NEAR(byKind["Link-page"]->destinationPoint.x(), 72, 0.5);
  EXPECT_NEAR(byKind["Link-page"]->destinationPoint.y(), 500, 0.5);
  EXPECT_EQ(byKind["FreeText"]->fontName, "DejaVu Sans");
  EXPECT_EQ(byKind["FreeText"]->fontSize, 14);
  EXPECT_EQ(byKind["Ink"]->intensities, QList<double>{0.5});
  EXPECT_EQ(byKind["Ink"]->variant, "Highlighter");
  ASSERT_TRUE(back->outlineRoot());
  const PDFOutlineItem& read = *back->outlineRoot();
  ASSERT_EQ(read.children.size(), 2u);
  EXPECT_EQ(read.children[0].label, "Début");
  EXPECT_EQ(read.children[0].destinationPage, 0);
  EXPECT_EQ(read.children[1].destinationPage, 1);
  ASSERT_EQ(read.children[1].children.size(), 1u);
  EXPECT_EQ(read.children[1].children[0].label, "Sub");
  // Read back as written: the next plain write may append again.
  back->setDocumentAttribute("Title", "again");
  const auto appended = back->dataRepresentation({}, &error);
  ASSERT_TRUE(appended);
  EXPECT_TRUE(appended->startsWith(*data));

  // A page edit keeps the annotations only the model held, and a page
  // copied into another document brings its annotations along.
  auto edited = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(edited);
  auto kept = note("", {72, 700, 100, 12}, "Link");
  kept->url = QUrl("https://example.org/kept");
  edited->page(0)->addAnnotation(kept);
  // The link exists only in the model at this time. Swapping the two pages rebuilds the document,
  // and the link must come through that.
  ASSERT_TRUE(edited->exchangePageAtIndex(0, 1, &error)) << error.text.toStdString();
  EXPECT_EQ(edited->annotationLinks(), std::vector<QUrl>{kept->url});
  auto target = XPDFDocument::withData(fixture("shared-mime-info-page.pdf"), &error);
  ASSERT_TRUE(target);
  ASSERT_TRUE(target->insertDataRepresentation(*data, 1, &error)) << error.text.toStdString();
  const auto copied = target->dataRepresentation({}, &error);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(qpdfChecks(*copied));
  // The two pages of the data went in at index 1, so its first page, the one with the annotations,
  // is now page 1. Its four listed annotations come on top of those it had before.
  EXPECT_EQ(popplerAnnotationCount(*copied, 1), int(before + 4));
}

TEST(PDFWorkingCopy, OneChangedAnnotationIsReplacedAloneAndPopupsStay) {
  const QByteArray bytes = annotatedFixture();
  Error error;
  auto original = XPDFDocument::withData(bytes, &error);
  auto copy = XPDFDocument::withData(bytes, &error);
  ASSERT_TRUE(original && copy);
  // From here on, changes made to the working copy are carried over to the original.
  copy->setOriginalDocument(original);
  auto parented = note("popup text", {0, 0, 5, 5}, "Popup");
  // The popup belongs to the original alone; the transfer below must not treat it as deleted
  // because the copy lacks it.
  parented->hasParent = true;
  original->page(0)->addAnnotation(parented);
  const auto before = original->page(0)->annotations();
  ASSERT_EQ(before.size(), 4u);

  copy->page(0)->annotations()[1]->contents = "second note, changed";
  // Setting a field of an annotation tells nobody. This call compares the page with the original
  // and carries the difference over.
  copy->annotationsChangedOnPage(0);
  const auto after = original->page(0)->annotations();
  ASSERT_EQ(after.size(), 4u);
  // The original held first, second, third and popup. Only the second is taken out and its new
  // version is added at the end, so the others move up and remain the very same objects.
  EXPECT_EQ(after[0], before[0]);  // the same objects
  EXPECT_EQ(after[1], before[2]);
  EXPECT_EQ(after[2], parented);
  EXPECT_EQ(after[3]->contents, "second note, changed");
  // The original gets an object of its own, so a later edit of the working copy cannot reach it
  // unannounced.
  EXPECT_NE(after[3], copy->page(0)->annotations()[1]);  // a copy
  EXPECT_TRUE(copy->didChangeAnnotations());

  // Writing the working copy writes the original, appended. (A popup made
  // here has no parent the reader could write: it goes first.)
  original->page(0)->removeAnnotation(parented);
  auto data = copy->dataRepresentation({}, &error);
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->startsWith(bytes));
  auto reread = XPDFDocument::withData(*data, &error);
  ASSERT_TRUE(reread);
  QStringList texts;
  for (const auto& a : reread->page(0)->annotations()) texts << a->contents;
  // The order in the file follows the order in the original: the changed note is now last.
  EXPECT_EQ(texts, QStringList({"first note", "third note", "second note, changed"}));
}

TEST(PDFWorkingCopy, EqualEditsSetNoFlagAndPageEditsForceRewrites) {
  const QByteArray bytes = fixture("tasn1-pages.pdf");
  Error error;
  auto original = XPDFDocument::withData(bytes, &error);
  auto copy = XPDFDocument::withData(bytes, &error);
  ASSERT_TRUE(original && copy);
  copy->setOriginalDocument(original);
  // Setting the rotation and the attributes to the values they already have must not count as a
  // change, or an untouched document would be saved as edited.
  ASSERT_TRUE(copy->setRotation(0, 0, &error));
  copy->setDocumentAttributes(copy->documentAttributes());
  EXPECT_FALSE(copy->didChangePages());
  EXPECT_FALSE(copy->didChangeAttributes());
  copy->setDocumentAttribute("Subject", "changed");
  EXPECT_TRUE(copy->didChangeAttributes());
  // A change of attributes fits into an incremental update, so append mode remains possible.
  EXPECT_TRUE(copy->supportsAppendMode());

  // Pages inserted beyond the end are appended, in both documents.
  auto inserted = copy->insertDataRepresentation(fixture("shared-mime-info-page.pdf"), 99, &error);
  ASSERT_TRUE(inserted) << error.text.toStdString();
  // The result is the number of pages inserted, not their index: the fixture has one page, and it
  // became the third, at index 2.
  EXPECT_EQ(*inserted, 1);
  EXPECT_EQ(copy->pageCount(), 3);
  EXPECT_EQ(original->pageCount(), 3);
  EXPECT_TRUE(original->page(2)->string().contains("Shared MIME-info Database") ||
              original->page(2)->string().contains("MIME"));
  // An edit of the page list rules out append mode for this document.
  EXPECT_FALSE(copy->supportsAppendMode());
  // The inserted page moves to the front and the old first page to the end. Removing index 1 below
  // then drops the old second page, which leaves two.
  ASSERT_TRUE(copy->exchangePageAtIndex(0, 2, &error)) << error.text.toStdString();
  EXPECT_TRUE(original->page(0)->string().contains("MIME"));
  ASSERT_TRUE(copy->removePageAtIndex(1, &error));
  auto data = copy->dataRepresentation({}, &error);
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->startsWith(bytes));
  EXPECT_TRUE(qpdfChecks(*data));
  auto reread = XPDFDocument::withData(*data, &error);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->pageCount(), 2);
  EXPECT_EQ(reread->documentAttributes().value("Subject"), "changed");
  // An index past the end is refused with a false result; the document stays usable.
  EXPECT_FALSE(copy->removePageAtIndex(7, &error));
}

// An outline change is written by a full rewrite: append mode is refused
// from then on, for the working copy and for its original, also after a
// write. Attribute changes alone keep it.
TEST(PDFWorkingCopy, AnOutlineChangeEndsAppendMode) {
  const QByteArray bytes = fixture("tasn1-pages.pdf");
  PDFOutlineItem root, first;
  first.label = "First";
  first.destinationPage = 0;
  first.destinationKnown = true;
  root.children = {first};
  // Each row names an edit, says whether the copy has an original, applies the edit and states
  // whether append mode must remain available.
  const struct {
    const char* edit;
    bool withOriginal;
    std::function<void(XPDFDocument&)> apply;
    bool append;
  } cases[] = {
      {"attribute", true, [](XPDFDocument& d) { d.setDocumentAttribute("Subject", "changed"); }, true},
      {"new outline", true, [&](XPDFDocument& d) { d.setOutlineRoot(root); }, false},
      {"new outline, no original", false, [&](XPDFDocument& d) { d.setOutlineRoot(root); }, false},
      {"outline set, then removed", true,
       [&](XPDFDocument& d) {
         d.setOutlineRoot(root);
         // Removing the outline again does not undo the refusal: once the outline was touched, a
         // full rewrite is required even though no outline is left in the model.
         d.setOutlineRoot(std::nullopt);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    Error error;
    auto original = XPDFDocument::withData(bytes, &error);
    auto copy = XPDFDocument::withData(bytes, &error);
    ASSERT_TRUE(original && copy);
    if (c.withOriginal) copy->setOriginalDocument(original);
    c.apply(*copy);
    EXPECT_EQ(copy->supportsAppendMode(), c.append);
    if (c.withOriginal) {
      // The original refuses or allows append mode just as the copy does, because the edit was
      // passed on to it.
      EXPECT_EQ(original->supportsAppendMode(), c.append);
    }
    const auto data = copy->dataRepresentation({}, &error);
    ASSERT_TRUE(data) << error.text.toStdString();
    EXPECT_EQ(data->startsWith(bytes), c.append);
    EXPECT_TRUE(qpdfChecks(*data));
    // Writing does not reset the state; the answer must be the same as before the write.
    EXPECT_EQ(copy->supportsAppendMode(), c.append) << "after the write";
  }
}

TEST(PDFWorkingCopy, InsertedPagesAreCopiesAndTheOriginalMayGetAnother) {
  const QByteArray bytes = fixture("tasn1-pages.pdf");
  Error error;
  auto original = XPDFDocument::withData(bytes, &error);
  auto copy = XPDFDocument::withData(bytes, &error);
  auto other = XPDFDocument::withData(fixture("shared-mime-info-page.pdf"), &error);
  ASSERT_TRUE(original && copy && other);
  copy->setOriginalDocument(original);
  // Kept for later, because the page that has this text will change its index in both documents.
  const QString first = copy->page(0)->string();
  // The page goes into both documents, as a copy: the source keeps it.
  ASSERT_TRUE(copy->insertPage(other->page(0), 1, &error)) << error.text.toStdString();
  EXPECT_EQ(copy->pageCount(), 3);
  EXPECT_EQ(original->pageCount(), 3);
  EXPECT_TRUE(copy->page(1)->string().contains("MIME"));
  EXPECT_TRUE(original->page(1)->string().contains("MIME"));
  EXPECT_EQ(other->pageCount(), 1);
  // With an original page, the original gets that one.
  ASSERT_TRUE(copy->insertPage(other->page(0), original->page(0), 0, &error)) << error.text.toStdString();
  EXPECT_TRUE(copy->page(0)->string().contains("MIME"));
  // The second argument is the page for the original. The original's own first page is inserted
  // once more at index 0, so its text is the old first text, while the copy got the page from the
  // other document.
  EXPECT_EQ(original->page(0)->string(), first);
  EXPECT_EQ(original->pageCount(), 4);
  // A null page is refused rather than inserted as a blank one.
  EXPECT_FALSE(copy->insertPage(nullptr, 0, &error));
}

TEST(PDFWriting, ValidityChecksRefuseALostTextLayer) {
  Error error;
  auto doc = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc);
  // The document's own bytes must pass; empty data and a bare header must not.
  EXPECT_TRUE(doc->isDataRepresentationValid(fixture("tasn1-pages.pdf")));
  EXPECT_FALSE(doc->isDataRepresentationValid(QByteArray()));
  EXPECT_FALSE(doc->isDataRepresentationValid("%PDF-1.4 nothing"));
  // An image-only page of the same document: letters gone.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps a reference to argc, so the variable must outlive the application object declared
  // after it.
  int argc = 0;
  QGuiApplication app(argc, nullptr);
  QImage white(100, 100, QImage::Format_RGB32);
  white.fill(Qt::white);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    // The painter is destroyed before the writer at the end of this scope. The PDF is complete
    // only then, so the buffer must not be read any earlier.
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawImage(0, 0, white);
  }
  EXPECT_FALSE(doc->isDataRepresentationValid(buffer.data()));
  EXPECT_FALSE(doc->isAnnotationRepresentationValid(buffer.data()));  // page count differs
  EXPECT_TRUE(doc->isAnnotationRepresentationValid(fixture("tasn1-pages.pdf")));
}

TEST(PDFUtilities, AttributesFromHTMLAndCreatorRewrites) {
  const QVariantMap described{{"title", "Page"}, {"description", "About it"}, {"publisher", "Pub"}};
  // The keys of the page are mapped to PDF names: title to Title, description to Subject,
  // publisher to Author.
  EXPECT_EQ(pdfAttributesFromHTMLProperties(described),
            (QVariantMap{{"Title", "Page"}, {"Subject", "About it"}, {"Author", "Pub"}}));
  QVariantMap both = described;
  both.insert("subject", "The subject");
  // An explicit subject takes precedence over the description; the description is used only in its
  // absence.
  EXPECT_EQ(pdfAttributesFromHTMLProperties(both).value("Subject"), "The subject");

  const QByteArray bytes = fixture("shared-mime-info-page.pdf");
  // An empty creator means there is nothing to write, and data that is not a PDF is handed back as
  // it came, so the caller always gets usable bytes in these two cases.
  EXPECT_EQ(dataRepresentationWithCreator(bytes, QString()), bytes);
  EXPECT_EQ(dataRepresentationWithCreator("no pdf", "Me"), "no pdf");
  const QByteArray stamped = dataRepresentationWithHTMLDocumentProperties(bytes, described, "Stamper");
  // The attributes are stamped on as an incremental update, leaving the bytes of the source
  // unchanged in front.
  EXPECT_TRUE(stamped.startsWith(bytes));
  EXPECT_TRUE(qpdfChecks(stamped));
  QTemporaryDir dir;
  const QString info = QString::fromUtf8(run("pdfinfo", {writeTemp(dir, "s.pdf", stamped)}));
  EXPECT_TRUE(info.contains(QRegularExpression("Creator:\\s+Stamper"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Title:\\s+Page"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Subject:\\s+About it"))) << info.toStdString();
  // The same attributes again change nothing: the same data.
  EXPECT_EQ(dataRepresentationWithHTMLDocumentProperties(stamped, described, "Stamper"), stamped);
}

TEST(PDFUtilities, PagesImagesAndHTMLMakeDocuments) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 0;
  QGuiApplication app(argc, nullptr);
  Error error;
  // Pages copied in the asked order, each with its annotations (one here
  // lives only in the model).
  auto doc = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc);
  auto link = note("", {72, 700, 100, 12}, "Link");
  link->url = QUrl("https://example.org/copied");
  doc->page(1)->addAnnotation(link);
  // The pages are asked for in reverse, so page 0 of the result must hold the text of page 1 here.
  // A copy that ignored the order would fail that check.
  const auto pages = XPDFDocument::dataRepresentationOfPages({doc->page(1), doc->page(0)}, &error);
  ASSERT_TRUE(pages) << error.text.toStdString();
  EXPECT_TRUE(qpdfChecks(*pages));
  auto copy = XPDFDocument::withData(*pages, &error);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->pageCount(), 2);
  EXPECT_EQ(copy->page(0)->string(), doc->page(1)->string());
  // The link was never written to the source file, so it can only have come from the model.
  EXPECT_EQ(copy->annotationLinks(), std::vector<QUrl>{link->url});
  // An empty list of pages gives no data instead of a PDF without pages.
  EXPECT_FALSE(XPDFDocument::dataRepresentationOfPages({}, &error));

  // One page per image, a point per pixel.
  QImage red(200, 100, QImage::Format_RGB32), blue(50, 80, QImage::Format_RGB32);
  red.fill(Qt::red);
  blue.fill(Qt::blue);
  // The null image in the middle is passed over: three images go in and two pages come out, so the
  // blue one is page 1.
  auto images = XPDFDocument::withImageRepresentations({red, QImage(), blue}, &error);
  ASSERT_TRUE(images) << error.text.toStdString();
  ASSERT_EQ(images->pageCount(), 2);
  // The 200 pixels of the red image become 200 points; a point of slack allows for rounding of the
  // page size.
  EXPECT_NEAR(images->page(0)->boundsForBox(PDFDisplayBox::CropBox).width(), 200, 1);
  EXPECT_NEAR(images->page(1)->boundsForBox(PDFDisplayBox::CropBox).height(), 80, 1);
  const QImage drawn = images->page(1)->imageRepresentation();
  ASSERT_FALSE(drawn.isNull());
  const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
  // The centre is well away from the blended edges. A few steps of colour are allowed for, so the
  // check does not depend on an exact round trip.
  EXPECT_TRUE(centre.red() < 4 && centre.green() < 4 && centre.blue() > 250) << centre.name().toStdString();
  EXPECT_FALSE(XPDFDocument::withImageRepresentations({}, &error));

  // Attributes straight from a page's HTML; the keyword list joined.
  const QString html =
      "<html><head><title>Page title</title><meta name=\"keywords\" content=\"alpha, beta\">"
      "<meta name=\"description\" content=\"About it\"></head><body>x</body></html>";
  const QByteArray stamped =
      dataRepresentationWithHTMLDocumentProperties(fixture("shared-mime-info-page.pdf"), html, "Maker");
  auto read = XPDFDocument::withData(stamped, &error);
  ASSERT_TRUE(read);
  const QVariantMap a = read->documentAttributes();
  EXPECT_EQ(a.value("Title").toString(), "Page title");
  EXPECT_EQ(a.value("Subject").toString(), "About it");
  EXPECT_EQ(a.value("Keywords").toString(), "alpha, beta");
  EXPECT_EQ(a.value("Creator").toString(), "Maker");
}

TEST(PDFUtilities, LinksOutlinesAndAnnotationWalk) {
  Error error;
  auto doc = XPDFDocument::withData(fixture("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc);
  const char* urls[] = {"http://a.example/", "https://b.example/", "ftp://c.example/", "http://a.example/"};
  for (const char* u : urls) {
    auto link = note("", {0, 0, 1, 1}, "Link");
    link->url = QUrl(QString::fromLatin1(u));
    doc->page(0)->addAnnotation(link);
  }
  // Four links with three different addresses: the repeated one is listed once.
  EXPECT_EQ(doc->annotationLinks().size(), 3u);
  // "web" in any case and "www" are group names that cover http and https together; ftp is not
  // among them.
  for (const char* web : {"web", "WEB", "www"}) {
    EXPECT_EQ(*doc->annotationLinksWithScheme(web),
              (std::vector<QUrl>{QUrl("http://a.example/"), QUrl("https://b.example/")}));
  }
  EXPECT_EQ(*doc->annotationLinksWithScheme("FTP"), std::vector<QUrl>{QUrl("ftp://c.example/")});
  // A real scheme name matches only itself: https is not included under http.
  EXPECT_TRUE(doc->annotationLinksWithScheme("http")->size() == 1);
  EXPECT_FALSE(doc->annotationLinksWithScheme(""));

  // Outline: an item pointing elsewhere goes unless it has children.
  PDFOutlineItem root;
  PDFOutlineItem here{"Here", 1, true, false, {}};
  PDFOutlineItem elsewhere{"Elsewhere", 0, false, false, {}};
  PDFOutlineItem parent{"Parent elsewhere", 0, false, false, {here}};
  root.children = {elsewhere, here, parent};
  // The result says whether anything was removed. "Elsewhere" goes because its destination is not
  // known and it has no children; "Parent elsewhere" has none either but carries "Here". The
  // second call below finds nothing left to remove and returns false.
  EXPECT_TRUE(validateDestinations(root));
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].label, "Here");
  EXPECT_EQ(root.children[1].label, "Parent elsewhere");
  EXPECT_FALSE(validateDestinations(root));
  doc->setOutlineRoot(root);
  EXPECT_EQ(doc->outlineLabelForPage(1), "Here");
  // "Parent elsewhere" holds page number 0, but its destination is not known, so it must not give
  // page 0 a label.
  EXPECT_FALSE(doc->outlineLabelForPage(0));

  // The walk never reports links or popups; an empty note reports its popup.
  auto withPopup = note("", {0, 500, 5, 5});
  // The note's own text is empty, so the text of its popup is used, with outer blanks cut and
  // inner runs reduced to one: "popup text".
  withPopup->popup = note("  popup   text ", {0, 0, 5, 5}, "Popup");
  doc->page(1)->addAnnotation(withPopup);
  QStringList seen;
  doc->enumerateAnnotations(
      [&](XPDFPage*, int index, const QString& label, const std::shared_ptr<PDFAnnotation>&, const QString& text,
          const QString&) {
        seen << QStringLiteral("%1 %2 %3").arg(index).arg(label, text);
        return false;
      },
      0);
  // Page 0 holds only links here, so it adds nothing. The single entry consists of the page index,
  // the page's label and the text.
  EXPECT_EQ(seen, QStringList{"1 " + doc->page(1)->label() + " popup text"});
  EXPECT_EQ(*doc->longestLabel(), "2");
}

// Keeps what the find callbacks deliver so that a test can look at it afterwards. No lock is
// needed: the callbacks are queued to the document's thread and run inside waitFor, on the same
// thread that reads the lists.
class RecordingDelegate : public PDFFindDelegate {
 public:
  void didMatchString(const PDFSelection& s) override { hits.push_back(s); }
  void documentDidBeginPageFind(int i) override { pages << i; }
  void documentDidEndDocumentFind() override { ++ended; }
  std::vector<PDFSelection> hits;
  QList<int> pages;
  int ended = 0;
};

// Runs the event loop until the search is over or 60 seconds have passed; false means it timed
// out. Processing events is essential and sleeping would not do, because the hits and the step
// that lowers the finding counter are both queued events. An application object must exist.
bool waitFor(XPDFDocument& doc) {
  QElapsedTimer t;
  t.start();
  while (doc.isFinding() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return !doc.isFinding();
}

TEST(PDFFind, HitsMatchTheWordBoxesOfPdftotext) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  const QByteArray bytes = fixture("tasn1-pages.pdf");
  Error error;
  auto doc = XPDFDocument::withData(bytes, &error);
  ASSERT_TRUE(doc);
  RecordingDelegate delegate;
  doc->setFindDelegate(&delegate);
  doc->beginFindOccurrencesOfStrings({"asn1Decoding"}, {.caseSensitive = true, .anchored = true});
  // True at once, because the counter is raised before the worker starts and lowered only by an
  // event that cannot run until waitFor is called.
  EXPECT_TRUE(doc->isFinding());
  ASSERT_TRUE(waitFor(*doc));
  EXPECT_EQ(delegate.ended, 1);

  // pdftotext -bbox: the words with their boxes (top-left origin, points).
  QTemporaryDir dir;
  const QString html = QString::fromUtf8(run("pdftotext", {"-bbox", writeTemp(dir, "t.pdf", bytes), "-"}));
  ASSERT_FALSE(html.isEmpty()) << "pdftotext (poppler-utils) is needed";
  QRegularExpression page("<page "), word(
      "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>");
  struct Box {
    int page;
    QRectF rect;
  };
  std::vector<Box> expected;
  // Starts at -1 because the opening tag of the first page raises it to 0, the index the hits use.
  int pageIndex = -1;
  for (const QString& line : html.split('\n')) {
    if (line.contains(page)) ++pageIndex;
    const auto m = word.match(line);
    if (m.hasMatch() && m.captured(5) == "asn1Decoding") {
      expected.push_back({pageIndex, QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
  }
  ASSERT_FALSE(expected.empty());
  // The counts must agree before the loop pairs the two lists by index. The pairing relies on hits
  // arriving in page order and, within a page, in text order.
  ASSERT_EQ(delegate.hits.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const PDFSelection& s = delegate.hits[i];
    EXPECT_EQ(s.pageIndex, expected[i].page);
    EXPECT_EQ(s.string, "asn1Decoding");
    ASSERT_EQ(s.rects.size(), 1u);
    // The rectangles of a hit have their origin at the top left, like the output of pdftotext, so
    // they are compared directly. This differs from the bounds of annotations, where y goes up.
    EXPECT_NEAR(s.rects[0].left(), expected[i].rect.left(), 0.6);
    EXPECT_NEAR(s.rects[0].top(), expected[i].rect.top(), 0.6);
    EXPECT_NEAR(s.rects[0].right(), expected[i].rect.right(), 0.6);
    EXPECT_NEAR(s.rects[0].bottom(), expected[i].rect.bottom(), 0.6);
  }

  // Anchored: a word inside a longer one is no hit; unanchored and
  // wildcards find it.
  delegate.hits.clear();
  doc->beginFindOccurrencesOfStrings({"asn1Decod"}, {.caseSensitive = true, .anchored = true});
  ASSERT_TRUE(waitFor(*doc));
  EXPECT_TRUE(delegate.hits.empty());
  doc->beginFindOccurrencesOfStrings({"asn1Decod"}, {.caseSensitive = true});
  ASSERT_TRUE(waitFor(*doc));
  // Every "asn1Decoding" contains the shorter term, so there are at least as many hits. There may
  // be more, because other words can begin the same way.
  EXPECT_GE(delegate.hits.size(), expected.size());
  delegate.hits.clear();
  // The first number sets the comparison to ignore case, the second is the minimum of characters.
  doc->beginFindOccurrencesOfWildcards({"asn1Decod*"}, 1, 1);
  ASSERT_TRUE(waitFor(*doc));
  EXPECT_GE(delegate.hits.size(), expected.size());

  // A second search stops the first: no more hits and no end callback of it.
  delegate = RecordingDelegate();
  doc->beginFindOccurrencesOfStrings({"the"}, {.anchored = true});
  // No events are processed between the two calls, so whatever the first search has queued runs
  // only after its generation is out of date and is dropped. The delegate therefore sees one end,
  // that of the second search.
  doc->beginFindOccurrencesOfStrings({"zzzznotthere"}, {.anchored = true});
  ASSERT_TRUE(waitFor(*doc));
  EXPECT_TRUE(delegate.hits.empty());
  EXPECT_EQ(delegate.ended, 1);

  // Without a delegate nothing starts.
  doc->setFindDelegate(nullptr);
  doc->beginFindOccurrencesOfStrings({"the"}, {.anchored = true});
  EXPECT_FALSE(doc->isFinding());
}

TEST(PDFFind, DecomposedAccentsMapBackToThePageText) {
  const QString e = QStringLiteral("e\u0301");  // e + combining acute
  const QString cafe = QStringLiteral("caf\u00e9"), resume = QStringLiteral("r\u00e9sum\u00e9");
  const struct {
    QString page;
    QString normalizedHit;
    uint64_t hitLocation;  // in the normalised text
    uint64_t previousEnd;  // in the page text
    Range expected;
  } cases[] = {
      {"caf" + e + " caf" + e, cafe, 0, 0, {0, 5}},
      {"caf" + e + " caf" + e, cafe, 5, 5, {6, 5}},  // after the previous hit
      {"x " + cafe + " caf" + e, cafe, 2, 0, {2, 4}},  // composed on the page
      {"r" + e + "sum\u00e9", resume, 0, 0, {0, 7}},  // both forms in one word
      {"caf" + e, cafe, 0, 5, {NotFound, 0}},         // nothing after the previous hit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.toStdString());
    const QString normalized = c.page.normalized(QString::NormalizationForm_C);
    // Checks the table itself: the hit given in a row must really stand at that place in the
    // normalized text.
    ASSERT_EQ(normalized.mid(qsizetype(c.hitLocation), c.normalizedHit.size()), c.normalizedHit);
    const Range r = pageRangeOfHit(c.page, normalized, Range{c.hitLocation, uint64_t(c.normalizedHit.size())},
                                   c.previousEnd);
    EXPECT_EQ(r.location, c.expected.location);
    EXPECT_EQ(r.length, c.expected.length);
  }
}

TEST(PDFDamagedInput, TruncatedFlippedAndAbsurdFilesGiveErrors) {
  const QByteArray good = fixture("shared-mime-info-page.pdf");
  // Empty data, a header alone, the first third of a good file and its first 200 bytes.
  std::vector<QByteArray> inputs = {QByteArray(), "%PDF-1.4\n", good.left(good.size() / 3), good.left(200)};
  QByteArray flipped = good;
  // Starting at 64 leaves the header alone, so the file is still recognised as a PDF and the
  // damage lies further in. Every 97th byte from there is changed.
  for (qsizetype i = 64; i < flipped.size(); i += 97) flipped[i] = char(flipped[i] ^ 0x5A);
  inputs.push_back(flipped);
  // The page tree names itself as its own child and claims 999,999,999 pages, and there is no
  // cross-reference table. A reader that trusted the count or followed the child without a limit
  // would run out of memory or never finish.
  inputs.push_back("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                   "2 0 obj << /Type /Pages /Count 999999999 /Kids [2 0 R] >> endobj\n"
                   "trailer << /Root 1 0 R /Size 3 >>\n%%EOF\n");
  for (const QByteArray& data : inputs) {
    Error error;
    auto doc = XPDFDocument::withData(data, &error);
    // Both outcomes are accepted: a refusal, which must then set the error, or a document that
    // opened.
    if (!doc) {
      EXPECT_TRUE(error.isError());
      continue;
    }
    // A document the reader repaired must still walk, render and write.
    for (XPDFPage* p : doc->pages()) {
      p->thumbnailWithMaxSize(32);
      p->string();
    }
    // The result is not checked, because a write of damaged data may fail; the point is that the
    // call returns.
    doc->dataRepresentation({}, &error);
  }
}

}  // namespace
}  // namespace orvix::extraction::pdf
namespace orvix::extraction::pdf {
namespace {

// A one-page document whose outline is a chain of `levels` items, each the
// only child of the one before; item k is titled "level k".
QByteArray chainedOutlineDocument(int levels) {
  std::vector<QByteArray> objects{
      "<</Type/Catalog/Pages 2 0 R/Outlines 4 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>", "<</Type/Outlines/First 5 0 R/Last 5 0 R/Count 1>>"};
  for (int k = 1; k <= levels; ++k) {
    // Objects 1 to 4 are the catalog, the page tree, the page and the outline's root, so level k
    // is object 4 + k. Its parent is always the object before it: level 1 is object 5 under the
    // root, object 4.
    const int number = 4 + k;
    QByteArray item = "<</Title(level " + QByteArray::number(k) + ")/Parent " + QByteArray::number(number - 1) +
                      " 0 R/Dest[3 0 R/Fit]";
    // The last level gets no child entries, which ends the chain.
    if (k < levels) {
      const QByteArray child = QByteArray::number(number + 1);
      item += "/First " + child + " 0 R/Last " + child + " 0 R/Count 1";
    }
    objects.push_back(item + ">>");
  }
  QByteArray out = "%PDF-1.4\n";
  // The count includes the free entry 0, hence the + 1: three levels make 7 objects and a table of
  // 8 entries.
  QByteArray table = "xref\n0 " + QByteArray::number(qsizetype(objects.size()) + 1) + "\n0000000000 65535 f \n";
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is added, so it points to the object's first byte: the
    // first one is at 9, right after the header line. Padding to ten digits gives each entry the
    // fixed 20 bytes that the format demands.
    table += QByteArray::number(out.size()).rightJustified(10, '0') + " 00000 n \n";
    out += QByteArray::number(qsizetype(i) + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const QByteArray start = QByteArray::number(out.size());
  return out + table + "trailer\n<</Size " + QByteArray::number(qsizetype(objects.size()) + 1) +
         "/Root 1 0 R>>\nstartxref\n" + start + "\n%%EOF\n";
}

// The levels of an outline below `item`, counted without recursion.
int levelsBelow(const PDFOutlineItem& item) {
  int levels = 0;
  // Following the first child is enough because every item in these documents has at most one. The
  // items are visited in a loop, so the depth costs no stack; a chain of three gives 3.
  for (const PDFOutlineItem* at = &item; !at->children.empty(); at = &at->children.front()) ++levels;
  return levels;
}

}  // namespace

// An outline chained 100,000 levels deep (each item the only child of the
// one before) is read to its 64th level and the document opens; one of 64
// levels is read whole, and so is one of 3.
TEST(PDFDocumentOutline, AnOutlineNestedDeeperThanSixtyFourLevelsKeepsItsFirstSixtyFour) {
  QByteArray logged;
  const LogSink old = setLogSink([&](const QByteArray& line) { logged += line; });
  const struct {
    int levels;
    int kept;
    // Whether the log must mention the limit. The rows cover a short chain, one exactly at the
    // limit, which must still be read without a message, and one far beyond it.
    bool said;
  } cases[] = {{3, 3, false}, {64, 64, false}, {100000, 64, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    // Cleared for each row, or a message from an earlier one would count for the next.
    logged.clear();
    Error error;
    auto doc = XPDFDocument::withData(chainedOutlineDocument(c.levels), &error);
    ASSERT_TRUE(doc) << error.description().toStdString();
    ASSERT_TRUE(doc->outlineRoot());
    EXPECT_EQ(levelsBelow(*doc->outlineRoot()), c.kept);
    // Every item points to the same page, so this also shows that the topmost one supplies the
    // label.
    EXPECT_EQ(doc->outlineLabelForPage(0), QStringLiteral("level 1"));
    EXPECT_EQ(logged.contains("nests more than 64 levels deep"), c.said) << logged.toStdString();
  }
  setLogSink(old);
}

}  // namespace orvix::extraction::pdf
