/*
 * Turns an image name into a pixmap for the panel: artwork from the Qt resources if a file of that
 * name loads, otherwise a simple drawing made in code. For a drawing, the name is first sorted
 * into a piece of a three-part image (cap or stretch) or a self-contained icon; its prefix and
 * suffix then choose size, colours and the pressed look. Results stay in a cache keyed by name,
 * and tinting works on a copy of the cached pixmap. The three-part painter takes pixmaps already
 * fetched and lays them across a rectangle.
 */
#include "app/findpanel/panel_images.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <cmath>

namespace orvix::app {
namespace {

// Only the prefix counts, so the left cap, stretch and right cap of one family get the same fill
// and join without a change of colour. An unknown family gets the light grey at the end.
QColor familyColor(const QString& name, bool pressed) {
  QColor c;
  if (name.startsWith(u"SearchField") || name.startsWith(u"LookUpSwitch")) c = QColor(250, 250, 250);
  else if (name.startsWith(u"DropZone") || name.startsWith(u"SeeAlsoSwitch")) c = QColor(52, 92, 140);
  else if (name.startsWith(u"ProgressBar")) c = QColor(96, 160, 230);
  else if (name.startsWith(u"SortByPopup")) c = QColor(70, 84, 98);
  else if (name.startsWith(u"RelevanceSlider")) c = QColor(140, 170, 200);
  else c = QColor(200, 205, 210);
  return pressed ? c.darker(130) : c;
}

// Caps and stretches of the three-part images.
QPixmap drawPiece(const QString& name, bool pressed) {
  const bool left = name.contains(u"CapLeft") || name.contains(u"LeftCap");
  const bool right = name.contains(u"CapRight") || name.contains(u"RightCap");
  // The height depends on the family alone. drawThreePartImage scales each piece to the same
  // target height, so pieces of unequal height would have outlines of unequal thickness that don't
  // meet.
  const int height = name.startsWith(u"RelevanceSlider") ? 10 : name.startsWith(u"SortByPopup") ? 19
                     : name.startsWith(u"ProgressBar")   ? 22
                                                         : 26;
  const bool popUpArrows = name.startsWith(u"SortByPopupCapRight");
  // A stretch is one pixel wide because it is the same in every column and can be scaled to any
  // width. The pop-up's right cap is wider than other caps to hold its arrows.
  const int width = popUpArrows ? 16 : left || right ? 10 : 1;
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  if (name.endsWith(u"LeftCapMask")) {
    // Rounds the left end of the slider's track and filled part: the
    // balloon's colour outside a rounded end, clear inside it.
    p.fillRect(pixmap.rect(), QColor::fromRgbF(0.355f, 0.419f, 0.487f));
    // Clear mode erases to transparent whatever the brush colour, so the black passed below is
    // never seen. The fill has to come first, as this step cuts the rounded end out of it.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPainterPath end;
    // The shape is three times the pixmap's width, so its right end falls outside and only the
    // left end is rounded. At height 10 the radius is 4.5, half of the shape's height of 9, which
    // gives a full half circle.
    end.addRoundedRect(QRectF(0.5, 0.5, width * 3, height - 1), height / 2.0 - 0.5, height / 2.0 - 0.5);
    p.fillPath(end, Qt::black);
    return pixmap;
  }
  QPainterPath path;
  const double r = std::min(9.0, height / 2.0);
  // Each cap is one end of a shape three times as wide, and the pixmap's edge cuts off the rest.
  // For a right cap of width 10 the shape runs from x -20 to 9.5. The inner side therefore has no
  // rounding and no outline, and the cap meets the stretch without a seam.
  if (left) path.addRoundedRect(QRectF(0.5, 0.5, width * 3, height - 1), r, r);
  else if (right) path.addRoundedRect(QRectF(-width * 2, 0.5, width * 3 - 0.5, height - 1), r, r);
  else path.addRect(QRectF(0, 0.5, width, height - 1));
  p.fillPath(path, familyColor(name, pressed));
  p.setPen(QPen(QColor(0, 0, 0, 70), 1));
  if (left || right) p.drawPath(path);
  else {
    // Only the top and bottom edges are drawn; outlining the whole rectangle would put vertical
    // lines into the stretch and darken it when scaled. The half-pixel offsets centre the lines on
    // the first and last pixel rows, level with the caps' outlines.
    p.drawLine(QPointF(0, 0.5), QPointF(width, 0.5));
    p.drawLine(QPointF(0, height - 0.5), QPointF(width, height - 0.5));
  }
  if (popUpArrows) {
    // The pop-up's arrows, one up and one down, in the right cap.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 240, 245));
    const double cx = width / 2.0 - 1, cy = height / 2.0;
    // With width 16 and height 19 the centre is (7, 9.5): the upper triangle runs from its base at
    // y 8 to its tip at 4.5, the lower one from 11 to 14.5.
    p.drawPolygon(QPolygonF{{cx - 3, cy - 1.5}, {cx + 3, cy - 1.5}, {cx, cy - 5}});
    p.drawPolygon(QPolygonF{{cx - 3, cy + 1.5}, {cx + 3, cy + 1.5}, {cx, cy + 5}});
  }
  return pixmap;
}

// Picks the size from the name first, since the pixmap must exist before painting, then draws the
// first branch whose prefix matches. The order of the branches matters where one prefix contains
// another: the slider's knob and segment are tested before the general RelevanceSlider case. An
// unknown name still gets a visible rounded square.
QPixmap drawIcon(const QString& name) {
  const bool pressed = name.endsWith(u"Pressed");
  QSize size(16, 16);
  static const QRegularExpression tab(QStringLiteral("^(SeeAlso|LookUp)SwitchTab(\\d)"));
  const QRegularExpressionMatch tabMatch = tab.match(name);
  // The digit in the name sets how far the tab is unfolded: 0 gives a width of 12, 3 gives 27.
  if (tabMatch.hasMatch()) size = QSize(12 + 5 * tabMatch.captured(2).toInt(), 24);
  if (name.startsWith(u"AutoHide")) size = QSize(47, 15);
  if (name == u"RelevanceSliderKnob") size = QSize(16, 20);
  if (name.startsWith(u"RelevanceSliderGradient") || name.startsWith(u"RelevanceSliderSegment")) size = QSize(4, 6);
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = pressed ? QColor(20, 20, 20) : QColor(90, 90, 90);
  const QColor light = pressed ? QColor(170, 200, 230) : QColor(235, 240, 245);
  p.setPen(QPen(ink, 1.5));
  const QRectF box(2, 2, 12, 12);
  if (tabMatch.hasMatch() && tabMatch.captured(2) == u"0") {
    // The folded tab shows nothing over the mode icon.
  } else if (tabMatch.hasMatch()) {
    const bool lookUp = tabMatch.captured(1) == u"LookUp";
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 9, 9);
    p.fillPath(path, lookUp ? QColor(250, 250, 250, 230) : QColor(52, 92, 140, 230));
  } else if (name.startsWith(u"SearchFieldLoupeIcon")) {
    p.drawEllipse(QRectF(2, 2, 8, 8));
    p.drawLine(QPointF(9, 9), QPointF(14, 14));
  } else if (name.startsWith(u"DropZoneAlmostEqualIcon")) {
    p.setPen(QPen(QColor(230, 240, 255), 1.5));
    for (double y : {6.0, 10.0}) {
      QPainterPath wave;
      wave.moveTo(2, y);
      wave.cubicTo(5, y - 3, 9, y + 3, 14, y);
      p.drawPath(wave);
    }
  } else if (name.startsWith(u"SearchFieldClear")) {
    p.setBrush(pressed ? QColor(110, 110, 110) : QColor(160, 160, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(box);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
  } else if (name.startsWith(u"LiveUpdateRadar")) {
    // The frame number is the two characters after the 15 of "LiveUpdateRadar". Each frame turns
    // the hand 10 degrees counterclockwise, so 36 frames make a full turn: 01 points right and 10
    // points straight up. The sine is subtracted below because y grows downward in the pixmap.
    const int frame = name.mid(15, 2).toInt();
    p.setPen(QPen(QColor(200, 230, 255), 1));
    p.drawEllipse(box);
    const double angle = (frame - 1) * 10.0 * M_PI / 180.0;
    p.setPen(QPen(QColor(120, 255, 160), 1.5));
    p.drawLine(QPointF(8, 8), QPointF(8 + 6 * std::cos(angle), 8 - 6 * std::sin(angle)));
  } else if (name.startsWith(u"LiveUpdatePause")) {
    p.fillRect(QRectF(4, 3, 3, 10), light);
    p.fillRect(QRectF(9, 3, 3, 10), light);
  } else if (name.startsWith(u"LiveUpdateActivate")) {
    p.setPen(QPen(light, 1.5));
    p.drawEllipse(box);
    p.drawPoint(QPointF(8, 8));
  } else if (name.startsWith(u"Back") || name.startsWith(u"Forward")) {
    const bool back = name.startsWith(u"Back");
    if (name.contains(u"Disabled")) p.setPen(QPen(QColor(150, 150, 150, 120), 1.5));
    else p.setPen(QPen(light, 1.5));
    QPolygonF arrow;
    if (back) arrow << QPointF(10, 3) << QPointF(5, 8) << QPointF(10, 13);
    else arrow << QPointF(6, 3) << QPointF(11, 8) << QPointF(6, 13);
    p.drawPolyline(arrow);
  } else if (name.startsWith(u"FilterOptions")) {
    p.setPen(QPen(name.contains(u"Locked") ? QColor(150, 150, 150) : light, 1.5));
    for (double y : {4.0, 8.0, 12.0}) p.drawLine(QPointF(3, y), QPointF(13, y));
  } else if (name.startsWith(u"ActionMenu")) {
    p.setPen(QPen(light, 1.5));
    p.drawEllipse(QRectF(3, 3, 10, 10));
    p.drawPoint(QPointF(8, 8));
  } else if (name.startsWith(u"Close")) {
    p.setPen(QPen(light, 1.5));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
  } else if (name.startsWith(u"Attach")) {
    p.setPen(QPen(light, 1.5));
    p.drawLine(QPointF(3, 4), QPointF(13, 4));
    p.drawLine(QPointF(8, 13), QPointF(8, 6));
    p.drawLine(QPointF(5, 9), QPointF(8, 6));
    p.drawLine(QPointF(11, 9), QPointF(8, 6));
  } else if (name.startsWith(u"AutoHide")) {
    const bool on = name.startsWith(u"AutoHideOn");
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, 46, 14), 7, 7);
    p.fillPath(path, on ? QColor(80, 150, 90) : QColor(110, 110, 110));
    p.setBrush(light);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(on ? 33 : 2, 2, 11, 11));
  } else if (name.startsWith(u"ViewFilterCheckbox")) {
    p.setPen(QPen(light, 1));
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    // "PartiallyChecked" also ends with "Checked", so it must be tested first or it would get the
    // tick. The match is case-sensitive: a name ending in "Unchecked" matches neither and leaves
    // the box empty.
    if (name.endsWith(u"PartiallyChecked")) p.drawLine(QPointF(5, 8), QPointF(11, 8));
    else if (name.endsWith(u"Checked")) p.drawPolyline(QPolygonF{{5, 8}, {7, 11}, {11, 5}});
  } else if (name == u"RelevanceSliderKnob") {
    p.setBrush(QColor(235, 240, 245));
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.drawEllipse(QRectF(2, 4, 12, 12));
  } else if (name.startsWith(u"RelevanceSliderSegment")) {
    // One segment of the filled part: its colour with a darker seam at
    // the right, so the tiling shows.
    p.fillRect(pixmap.rect(), QColor(120, 200, 140));
    p.fillRect(QRectF(size.width() - 1, 0, 1, size.height()), QColor(70, 140, 90));
  } else if (name.startsWith(u"RelevanceSlider")) {
    p.fillRect(pixmap.rect(), QColor(120, 200, 140));
  } else if (name.startsWith(u"empty-doc-icon")) {
    p.setBrush(QColor(245, 245, 245));
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawRect(QRectF(3.5, 1.5, 9, 13));
  } else if (name.startsWith(u"MenubarIcon")) {
    p.setPen(QPen(pressed ? Qt::white : QColor(60, 60, 60), 2));
    // The highlight covers the whole pixmap, so it has to be painted before the magnifier.
    if (pressed) p.fillRect(pixmap.rect(), QColor(40, 90, 160));
    p.drawEllipse(QRectF(2, 2, 8, 8));
    p.drawLine(QPointF(9, 9), QPointF(14, 14));
  } else {
    p.setBrush(light);
    p.drawRoundedRect(box, 3, 3);
  }
  return pixmap;
}

// The preview's picture area: a faint vertical shade over the pane's dark
// ground, wide enough for any pane (the preview draws the part it needs).
QPixmap drawPreviewAreaBackground() {
  QPixmap pixmap(4096, 250);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  QLinearGradient shade(0, 0, 0, 250);
  shade.setColorAt(0, QColor(255, 255, 255, 16));
  shade.setColorAt(1, QColor(255, 255, 255, 4));
  p.fillRect(pixmap.rect(), shade);
  return pixmap;
}

// The slider's knob, gradient and segment are ruled out first, so that a "Cap" or "Stretch"
// elsewhere in their names can't send them to drawPiece, which has no drawing for them.
bool isPiece(const QString& name) {
  if (name == u"RelevanceSliderKnob" || name.startsWith(u"RelevanceSliderGradient") ||
      name.startsWith(u"RelevanceSliderSegment"))
    return false;
  return name.contains(u"Cap") || name.contains(u"Stretch") || name.endsWith(u"LeftCapMask");
}

}  // namespace

// An empty name gives a null pixmap. The cache has no lock and no eviction: call this from the GUI
// thread, where QPixmap belongs, and expect artwork changed at run time to go unnoticed for names
// already asked for.
QPixmap panelImage(const QString& name) {
  static QHash<QString, QPixmap> cache;
  if (name.isEmpty()) return {};
  auto it = cache.find(name);
  if (it != cache.end()) return *it;
  QPixmap pixmap;
  // The first file that both exists and loads ends the search; one that exists but fails to load
  // lets the next suffix be tried, and after that the drawing.
  for (const char* suffix : {"", ".png"}) {
    const QString path = QStringLiteral(":/images/") + name + QString::fromLatin1(suffix);
    if (QFile::exists(path) && pixmap.load(path)) break;
  }
  // The preview's overlay has no drawn stand-in: without artwork nothing is
  // laid over the preview.
  if (pixmap.isNull() && name == u"Preview-area-background") pixmap = drawPreviewAreaBackground();
  else if (pixmap.isNull() && name != u"Preview-area-overlay")
    pixmap = isPiece(name) ? drawPiece(name, name.endsWith(u"Pressed")) : drawIcon(name);
  // A null result is stored too, so an overlay without artwork is not searched for again on every
  // call.
  cache.insert(name, pixmap);
  return pixmap;
}

// SourceAtop paints the tint only where the image has coverage and keeps its alpha, so the shape
// and its soft edges survive. An opaque tint replaces the colours entirely, a translucent one
// mixes with them. An invalid tint returns the image as it is. Tinted results are not cached, so
// each call paints again.
QPixmap tintedPanelImage(const QString& name, const QColor& tint) {
  QPixmap pixmap = panelImage(name);
  if (!tint.isValid() || pixmap.isNull()) return pixmap;
  QPixmap tinted = pixmap.copy();
  QPainter p(&tinted);
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  p.fillRect(tinted.rect(), tint);
  return tinted;
}

// Caps keep their own width and are scaled only in height; the stretch fills what is left. In a
// rectangle 100 wide with caps of 10 and 16 the stretch is 74 wide and starts at 10. A null cap
// has width 0, so the stretch takes its room.
void drawThreePartImage(QPainter& painter, const QRectF& rect, const QPixmap& left, const QPixmap& stretch,
                        const QPixmap& right) {
  const double lw = left.width(), rw = right.width();
  if (!left.isNull()) painter.drawPixmap(QRectF(rect.x(), rect.y(), lw, rect.height()), left, left.rect());
  const double middle = rect.width() - lw - rw;
  // In a rectangle no wider than both caps together the stretch is left out; if it is narrower,
  // the caps overlap, with the right one on top because it is drawn last.
  if (middle > 0 && !stretch.isNull())
    painter.drawPixmap(QRectF(rect.x() + lw, rect.y(), middle, rect.height()), stretch, stretch.rect());
  if (!right.isNull())
    painter.drawPixmap(QRectF(rect.right() - rw, rect.y(), rw, rect.height()), right, right.rect());
}

}  // namespace orvix::app
