/*
 * Checks the annotation model and the thumbnail sizing against fixed expected values. Annotations
 * are filled in field by field, without reading a PDF. Tests that handle fonts first select the
 * offscreen platform and then build a QGuiApplication, and that order matters. Drawing is checked
 * by painting on a small image and reading pixels back, font changes by recording what the
 * callbacks and the change notification receive.
 */
#include "extraction/pdf_toolkit/pdf_annotation.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <tuple>
#include <vector>

#include "extraction/pdf_toolkit/pdf_document.h"
#include "platform/notification_center.h"

namespace orvix::extraction::pdf {
namespace {

TEST(PDFThumbnailGeometry, FitsTheSquareAndCropsTallPagesToTheirTopSquare) {
  // Page width and height, the side of the square, then the expected picture size and whether a
  // crop is set. For 600 × 800 in a square of 100 the height is the limit, so the width is 100 /
  // 800 × 600 = 75.
  struct Case {
    double w, h;
    int max;
    int ew, eh;
    bool cropped;
  } cases[] = {
      {600, 800, 100, 75, 100, false},  // scaled down
      {50, 40, 100, 50, 40, false},     // never enlarged
      {200, 1000, 100, 100, 100, true}, // more than twice as tall: top square
      {80, 1000, 100, 8, 100, false},   // narrower than the square: no crop
      {800, 600, 100, 100, 75, false},
      {100, 300, 100, 100, 100, true},  // W equals M: W × W
      {0.4, 0.4, 100, 1, 1, false},     // sizes of 0 become 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const ThumbnailGeometry g = thumbnailGeometry(c.w, c.h, c.max);
    EXPECT_EQ(g.width, c.ew);
    EXPECT_EQ(g.height, c.eh);
    EXPECT_EQ(g.crop.has_value(), c.cropped);
    if (g.crop) {
      // The crop is in page points with y upwards, so the top square of the 200 × 1000 page starts
      // at y = 1000 - 200 = 800.
      EXPECT_EQ(*g.crop, QRectF(0, c.h - c.w, c.w, c.w));
    }
  }
}

TEST(PDFAnnotationLine, ArrowsAndTheirLength) {
  PDFAnnotation a;
  a.type = "Line";
  // The argument works as two bits: 1 puts style 5 at the start, 2 at the end, 3 at both. One
  // annotation serves all the cases, so 0 right after 3 also proves that earlier line ends are
  // cleared.
  const struct {
    int arrows, start, end;
  } cases[] = {{3, 5, 5}, {0, 0, 0}, {2, 0, 5}, {1, 5, 0}};
  for (const auto& c : cases) {
    a.setArrows(c.arrows);
    EXPECT_EQ(a.startLineStyle, c.start) << c.arrows;
    EXPECT_EQ(a.endLineStyle, c.end) << c.arrows;
  }
  // The result is no fixed share of the first argument: 20 gives 5, a quarter, while 6 gives 3, a
  // half.
  EXPECT_DOUBLE_EQ(lineArrowLength(20, 1), 5);
  EXPECT_DOUBLE_EQ(lineArrowLength(6, 1), 3);
  EXPECT_DOUBLE_EQ(lineArrowLength(100, 2), 10);
}

// The points count from the origin of the bounds, so (40, 30) is the far corner of this 40 × 30
// box and lies at (50, 40) on the page.
PDFAnnotation highlight(std::vector<QPointF> points) {
  PDFAnnotation a;
  a.type = "Highlight";
  a.bounds = QRectF(10, 10, 40, 30);
  a.color = QColor(255, 255, 0);
  a.quadPoints = std::move(points);
  return a;
}

TEST(PDFAnnotationHighlight, QuadrilateralsAreDrawnMultiplied) {
  // Eight points: two quadrilaterals; six: one (the incomplete group is skipped).
  const std::vector<QPointF> two = {{0, 30}, {40, 30}, {0, 20}, {40, 20}, {0, 10}, {40, 10}, {0, 0}, {40, 0}};
  EXPECT_EQ(highlightPolygons(highlight(two)).size(), 2u);
  EXPECT_EQ(highlightPolygons(highlight({two.begin(), two.begin() + 6})).size(), 1u);
  const auto polygons = highlightPolygons(highlight(two));
  // Points 1, 2, 4, 3 offset by the bounds' origin: a rectangle, not a bow tie.
  EXPECT_EQ(polygons[0], QPolygonF({{10, 40}, {50, 40}, {50, 30}, {10, 30}}));
  // Without points the bounds themselves serve as the polygon.
  EXPECT_EQ(highlightPolygons(highlight({})).at(0).boundingRect(), QRectF(10, 10, 40, 30));

  // Over mid grey, yellow multiplies: red and green stay, blue goes.
  QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(128, 128, 128));
  {
    // The painter has its own block so that it is finished with the image before the pixels are
    // read.
    QPainter painter(&image);
    // With the offset this covers x 10 to 50 and y 10 to 20, so (20, 15) is inside and (20, 45)
    // outside. Red becomes 128 × 255 / 255 = 128 and blue 128 × 0 = 0; the tolerance of 1 allows
    // for rounding.
    PDFAnnotation a = highlight({{0, 10}, {40, 10}, {0, 0}, {40, 0}});
    ASSERT_TRUE(drawAnnotation(a, painter, 0));
  }
  const QColor inside = image.pixelColor(20, 15), outside = image.pixelColor(20, 45);
  EXPECT_NEAR(inside.red(), 128, 1);
  EXPECT_NEAR(inside.blue(), 0, 1);
  EXPECT_EQ(outside, QColor(128, 128, 128));
}

TEST(PDFAnnotationModel, CopiesSummariesAndCapabilities) {
  // Qt reads this variable while the application object is built, so it has to be set before. The
  // offscreen plugin needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 0;
  QGuiApplication app(argc, nullptr);
  PDFAnnotation plain;
  plain.type = "Text";
  plain.contents = "note";
  auto copy = plain.copyAnnotation();
  ASSERT_TRUE(copy);
  ASSERT_TRUE(copy->color.has_value());
  EXPECT_EQ(copy->color->alpha(), 0);  // an uncoloured source stays clear
  EXPECT_EQ(copy->contents, "note");
  // An annotation whose type was never set yields no copy.
  EXPECT_FALSE(PDFAnnotation().copyAnnotation());

  PDFAnnotation link;
  link.type = "Link";
  link.destinationPage = 2;
  link.destinationPoint = QPointF(0, 792);
  // The summary holds the page index as stored, 2, not a 1-based number.
  // XPDFDocument::annotationsChangedOnPage compares these summaries, so a change to their content
  // changes which annotations count as equal.
  EXPECT_EQ(link.normalizedAnnotationKeyValues().value("/Dest").toString(),
            "Page = 2, Left = 0.000000, Top = 792.000000, Zoom = -1.000000");

  PDFAnnotation freeText;
  freeText.type = "FreeText";
  QFont font("DejaVu Sans");
  font.setPointSizeF(14);
  freeText.setOrvixFont(font);
  ASSERT_TRUE(freeText.orvixFont());
  EXPECT_EQ(freeText.orvixFont()->pointSizeF(), 14);
  freeText.setOrvixFont(std::nullopt);
  EXPECT_FALSE(freeText.orvixFont());
  EXPECT_FALSE(freeText.verticallyResizable());
  EXPECT_TRUE(freeText.supportsFont());
  // A highlight takes its key from a markup group, not from its own type name.
  EXPECT_EQ(highlight({}).preferencesKey("Color"), "PDFAnnotationMarkup-0-Color");

  PDFAnnotation popup;
  popup.type = "Popup";
  QImage image(10, 10, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // True does not mean that something was painted: the white pixel read below is unchanged.
  EXPECT_TRUE(drawAnnotation(popup, painter, 0));  // draws nothing
  painter.end();
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
}

TEST(PDFAnnotationModel, TitlesByKind) {
  // Text uses its contents, then its tool tip, and otherwise stays empty. Squiggly tries the same
  // two and then falls back to the text under it. The remaining kinds in the table use that text
  // even when contents or a tool tip are set.
  const struct {
    const char* type;
    const char* contents;
    const char* toolTip;
    const char* title;  // with "under" as the text under the annotation
  } cases[] = {
      {"Text", "note", "tip", "note"},
      {"Text", "", "tip", "tip"},
      {"Text", "", "", ""},
      {"Squiggly", "note", "tip", "note"},
      {"Squiggly", "", "tip", "tip"},
      {"Squiggly", "", "", "under"},
      {"Highlight", "note", "tip", "under"},
      {"StrikeOut", "note", "", "under"},
      {"Underline", "", "tip", "under"},
      {"Link", "note", "tip", "under"},
  };
  for (const auto& c : cases) {
    PDFAnnotation a;
    a.type = QString::fromLatin1(c.type);
    a.contents = QString::fromLatin1(c.contents);
    a.toolTip = QString::fromLatin1(c.toolTip);
    EXPECT_EQ(a.title(QStringLiteral("under")).toStdString(), c.title)
        << c.type << " contents '" << c.contents << "' tip '" << c.toolTip << "'";
  }
}

TEST(PDFAnnotationFreeText, SizeToFitGrowsTheTextSideAndKeepsTheCentre) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 0;
  QGuiApplication app(argc, nullptr);
  PDFAnnotation box;
  box.type = "FreeText";
  box.setOrvixFont(QFont("DejaVu Sans", 10));
  box.hasAppearanceStream = true;
  box.contents = "several words that need more than one line in a narrow box";
  // The box is far too low for its text. Growing around the centre keeps the middle near y = 100 +
  // 10 / 2 = 105.
  box.bounds = QRectF(100, 100, 80, 10);
  const QRectF upright = box.sizeToFitInView(0);
  EXPECT_EQ(upright.width(), 80);
  EXPECT_GT(upright.height(), 30);  // wrapped onto several lines
  EXPECT_NEAR(upright.center().y(), 105, 1);
  EXPECT_FALSE(box.hasAppearanceStream);
  // Fitted bounds stay as they are; sideways, the width follows the text.
  box.hasAppearanceStream = true;
  EXPECT_EQ(box.sizeToFitInView(0), upright);
  // The flag survives because this call changed nothing, which also shows that the first call
  // stored its result in the box.
  EXPECT_TRUE(box.hasAppearanceStream);
  // On a page turned by 90 degrees the lines run along the height, so 80 is kept there and the
  // width takes the value the height had upright.
  box.bounds = QRectF(100, 100, 10, 80);
  const QRectF sideways = box.sizeToFitInView(90);
  EXPECT_EQ(sideways.height(), 80);
  EXPECT_EQ(sideways.width(), upright.height());
  // Empty contents measure one line ("0"); other kinds keep their bounds.
  box.contents.clear();
  box.bounds = QRectF(0, 0, 80, 100);
  // Starting from a height of 100, this also shows that fitting can shrink a box.
  EXPECT_LT(box.sizeToFitInView(0).height(), 20);
  PDFAnnotation square;
  square.type = "Square";
  square.bounds = QRectF(1, 2, 3, 4);
  EXPECT_EQ(square.sizeToFitInView(0), QRectF(1, 2, 3, 4));
}

TEST(PDFAnnotationResizing, SidewaysPagesExchangeWidthAndHeight) {
  // Free text can be stretched only along its lines: the width at 0 and 180 degrees, the height at
  // 90 and 270. Square and Ink allow both directions.
  struct Case {
    const char* type;
    int rotation;
    bool width, height;
  } cases[] = {
      {"FreeText", 0, true, false},   {"FreeText", 180, true, false}, {"FreeText", 90, false, true},
      {"FreeText", 270, false, true}, {"Square", 90, true, true},     {"Ink", 0, true, true},
  };
  for (const Case& c : cases) {
    PDFAnnotation a;
    a.type = c.type;
    EXPECT_TRUE(a.horizontallyResizable());
    EXPECT_EQ(a.isWidthResizable(c.rotation), c.width) << c.type << " " << c.rotation;
    EXPECT_EQ(a.isHeightResizable(c.rotation), c.height) << c.type << " " << c.rotation;
  }
}

TEST(PDFAnnotationFonts, ChangeFontRemembersPerKindFitsAndAnnounces) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 0;
  QGuiApplication app(argc, nullptr);
  // Declared before the observer and so destroyed after it, which keeps the reference captured by
  // the callback valid.
  std::vector<const PDFAnnotation*> announced;
  ScopedObserver observer(NotificationCenter::defaultCenter(), QString::fromLatin1(PDFAnnotationChangedNotification),
                          [&](const Notification& n) {
                            EXPECT_TRUE(n.userInfo.isEmpty());
                            announced.push_back(n.object.value<PDFAnnotation*>());
                          });
  std::vector<std::tuple<QString, QString, QString, double>> stored;
  std::vector<QFont> asked;
  // The first callback acts as the font chooser and doubles the size it is given. The second
  // records what is to be remembered: family, both keys and the size.
  FontManager larger{[&](const QFont& f) -> std::optional<QFont> {
                       asked.push_back(f);
                       QFont bigger(f);
                       bigger.setPointSizeF(f.pointSizeF() * 2);
                       return bigger;
                     },
                     [&](const QFont& f, const QString& nameKey, const QString& sizeKey) {
                       stored.emplace_back(f.family(), nameKey, sizeKey, f.pointSizeF());
                     }};

  PDFAnnotation box;
  box.type = "FreeText";
  box.contents = "several words that need more than one line in a narrow box";
  box.bounds = QRectF(100, 100, 80, 10);
  box.hasAppearanceStream = true;
  box.changeFont(larger, 0);
  // Without an annotation font the current one is 12 points.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].pointSizeF(), 12);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::get<1>(stored[0]), "XPDFAnnotationFreeText-TextFont");
  EXPECT_EQ(std::get<2>(stored[0]), "XPDFAnnotationFreeText-TextSize");
  // The chosen size is stored, 12 × 2 = 24, not the size the chooser was asked about.
  EXPECT_EQ(std::get<3>(stored[0]), 24);
  ASSERT_TRUE(box.orvixFont());
  EXPECT_EQ(box.orvixFont()->pointSizeF(), 24);
  EXPECT_GT(box.bounds.height(), 10);  // fitted to the larger text
  EXPECT_FALSE(box.hasAppearanceStream);
  // Font and bounds have both changed, yet the whole operation posts a single announcement.
  EXPECT_EQ(announced, std::vector<const PDFAnnotation*>{&box});

  // A chooser that gives no font, and a kind without fonts, change nothing.
  FontManager none{[](const QFont&) -> std::optional<QFont> { return std::nullopt; }, larger.setFont};
  // This manager shares the storing callback of the first one, so an unwanted store would show in
  // the count below.
  box.changeFont(none, 0);
  PDFAnnotation square;
  square.type = "Square";
  square.changeFont(larger, 0);
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_EQ(announced.size(), 1u);
  EXPECT_EQ(box.orvixFont()->pointSizeF(), 24);

  // didChange alone: the appearance stream goes and the change is posted.
  square.hasAppearanceStream = true;
  square.didChange();
  EXPECT_FALSE(square.hasAppearanceStream);
  EXPECT_EQ(announced.back(), &square);
}

}  // namespace
}  // namespace orvix::extraction::pdf
