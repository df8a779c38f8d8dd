/*
 * Draws a list row: the icon at the left, the count badge at the right, and the title in the room
 * between, as plain text or on a coloured pill. drawWithFrame hands one rectangle from step to
 * step and each step cuts its part off, so icon, badge and title must come in that order. The icon
 * comes from a cached render, which the image, tint and grey setters drop and prepareCachedImage
 * rebuilds. The delegate fills a new cell from the model for each row, so it keeps the tinted and
 * greyed renders in a cache of its own.
 */
#include "ui/widgets/image_and_text_cell.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainterPath>
#include <QPaintDevice>
#include <QStyle>
#include <QWidget>
#include <cmath>

#include "ui/imaging/image_effects.h"
#include "ui/widgets/appearance_monitor.h"
#include "ui/widgets/cell_geometry.h"
#include "ui/widgets/interface_style.h"

namespace orvix::ui {

// Sets only what the painter can tell; selection, focus and the other flags keep their defaults
// until the caller fills them in.
CellDrawingContext CellDrawingContext::forPainter(const QPainter& painter) {
  CellDrawingContext context;
  context.screen = drawsToScreen(&painter);
  // Output that does not go to the screen never counts as dark, so prints and images get the light
  // colours.
  context.dark = context.screen && colorsUseDarkInterfaceStyle();
  if (painter.device()) context.backingScale = painter.device()->devicePixelRatioF();
  return context;
}

ImageAndTextCell::ImageAndTextCell() : textColor_(controlTextColor()) {}

// Compares references, not pixels: setting the same image object again keeps the render, even if
// its contents were changed in between.
void ImageAndTextCell::setImage(const ImageRef& image) {
  if (image == rawImage_) return;
  rawImage_ = image;
  cachedImage_.reset();
}

void ImageAndTextCell::setGrayScaleImage(bool grey) {
  if (grey == grayScale_) return;
  grayScale_ = grey;
  cachedImage_.reset();
}

void ImageAndTextCell::setTintColor(const Color& color) {
  if (color == tintColor_) return;
  tintColor_ = color;
  cachedImage_.reset();
}

// Works before and after the first draw: prepareCachedImage gives a render the size of the raw
// image, so the layout does not shift once the cache is filled.
QSizeF ImageAndTextCell::imageBounds() const {
  if (cachedImage_) return cachedImage_->size();
  if (rawImage_) return rawImage_->size();
  return QSizeF();
}

// With the default insets, a 16 wide icon in a frame at x 0 and 200 wide takes a slice of 3 + 16 =
// 19, so the text frame starts at 19 and is 181 wide. The badge is not taken off here.
QRectF ImageAndTextCell::textFrameForFrame(const QRectF& frame, const CellDrawingContext& context) const {
  const double slice = imageInset(context) + imageBounds().width();
  QRectF rest(frame.x() + slice, frame.y(), frame.width() - slice, frame.height());
  const double inset = textInset(context);
  return QRectF(rest.x() + inset, rest.y(), rest.width() - inset, rest.height());
}

// What a row needs in width besides its title; sizeHint adds the text's own width to it.
double ImageAndTextCell::widthOffset(const CellDrawingContext& context) const {
  return badgeSizeWithCount(count_, bezeled_).width() + imageBounds().width() + imageInset(context);
}

QFont ImageAndTextCell::badgeFont() const {
  QFont bold = font_;
  bold.setBold(true);
  return bold;
}

// Measures with the font the badge is drawn in, bold when bezeled, so that the room reserved fits
// the digits painted later.
QSizeF ImageAndTextCell::badgeSizeWithCount(uint64_t count, bool bezeled) const {
  if (count == 0) return QSizeF();
  const QString text = QString::number(count);
  return badgeSize(count, sizeWithFont(text, bezeled ? badgeFont() : font_), bezeled);
}

// Does nothing while a render exists, so calling it before each draw is cheap. The scale counts
// only when a render is built: a later call with another scale keeps the old one until a setter
// drops it.
void ImageAndTextCell::prepareCachedImage(double backingScale) {
  if (!rawImage_ || cachedImage_) return;
  if (tintColor_.isValid() || grayScale_) {
    ImageRef bitmap = rawImage_->bitmapImageForScreen(backingScale);
    if (bitmap) {
      // The tint wins when both are set; the grey flag is then not looked at.
      if (tintColor_.isValid()) {
        cachedImage_ = tintedImageWithColor(bitmap, tintColor_.toQColor());
      } else {
        // Greys the bitmap in place, so the bitmap itself becomes the cached image.
        grayScale(*bitmap, false, 0);
        cachedImage_ = bitmap;
      }
    }
    // When no render could be made, the raw image stands in and later draws do not try again. A
    // render gets the raw image's size, as its pixel count may follow the screen scale while the
    // layout counts in points.
    if (!cachedImage_) cachedImage_ = rawImage_;
    else cachedImage_->setSize(rawImage_->size());
    ++builds_;
  } else {
    // An untouched icon shares the raw image and does not count as a build.
    cachedImage_ = rawImage_;
  }
}

// Chooses in two steps: the row's state gives an interior style, and the style with screen, dark
// and tool tip flags gives the colour. An invalid colour means that none was set.
Color ImageAndTextCell::cellTextColor(const Color& color, const CellDrawingContext& context) const {
  InteriorState interior;
  interior.highlighted = context.highlighted;
  interior.screen = context.screen;
  interior.firstResponderInKeyWindow = context.firstResponderInKeyWindow;
  TextColorState state;
  state.style = interiorTextStyle(interior, !color.isValid());
  state.screen = context.screen;
  state.dark = context.dark;
  state.toolTipWindow = context.toolTipWindow;
  // The member hides the free function of the same name, so the call needs the namespace; without
  // it the name would find the member.
  const Color chosen = ui::cellTextColor(color, state);
  return chosen.isValid() ? chosen : controlTextColor();
}

void ImageAndTextCell::drawWithFrame(QPainter& painter, const QRectF& frame, const CellDrawingContext& context) {
  const double inset = imageInset(context);
  // Has to come before the size is read below, since a changed icon has no cached image until
  // then.
  prepareCachedImage(context.backingScale);
  QRectF rest = frame;
  if (cachedImage_) {
    const QSizeF size = cachedImage_->size();
    // The slice is as wide as imageBounds says, while the icon is drawn at its own size; a
    // subclass can override the first to reserve other room.
    const ImageSliceLayout layout = imageSliceLayout(frame, inset, imageBounds().width(), size, context.flipped);
    cachedImage_->drawInRect(painter, QRectF(layout.imageTop, size));
    if (borderedImage()) {
      painter.save();
      painter.setPen(QPen(QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f), 1));
      painter.setBrush(Qt::NoBrush);
      // The border centres itself in the frame and rounds up: a 15 high image in a frame of 20
      // gives an offset of 2.5, drawn at 3.
      painter.drawRect(QRectF(layout.imageTop.x(), frame.y() + std::ceil((frame.height() - size.height()) / 2),
                              size.width(), size.height()));
      painter.restore();
    }
    const double textInsetWidth = textInset(context);
    rest = QRectF(layout.remaining.x() + textInsetWidth, layout.remaining.y(), layout.remaining.width() - textInsetWidth,
                  layout.remaining.height());
  }
  // The badge is cut off before the title is drawn, so a long title is shortened in front of it
  // instead of running under it.
  rest = drawBadgeWithFrame(painter, rest, context, count_, bezeled_);
  drawTextWithFrame(painter, rest, context);
}

void ImageAndTextCell::drawTextWithFrame(QPainter& painter, const QRectF& frame, const CellDrawingContext& context) {
  // The pill needs both a colour and a title; an empty title falls back to the plain path.
  if (!badgeColor_.isValid() || string_.isEmpty()) {
    // A text field cell's own drawing: two points of padding at each side.
    const QRectF textRect = frame.adjusted(2, 0, -2, 0);
    drawInRect(painter, string_, textRect, lineBreakMode_,
               StringAttributes{cellTextColor(textColor_, context), font_, false, false},
               {.alignment = TextAlignment::Left, .centred = centersText()});
    return;
  }
  const QSizeF size = sizeWithFont(string_, font_);
  const QRectF pill = titlePillRect(frame, size, strokeColor_.isValid());
  QPainterPath path;
  // A radius of half the height makes the ends full half circles.
  path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillPath(path, badgeColor_.toQColor());
  if (strokeColor_.isValid()) painter.strokePath(path, QPen(strokeColor_.toQColor(), 1));
  painter.restore();
  // The title's colour follows the pill's, not the row's state, so selecting the row does not
  // change it.
  drawInRect(painter, string_, titlePillTextRect(frame), lineBreakMode_,
             StringAttributes{badgeColor_.textColor(), font_, false, false}, {.centred = true});
}

// Works from the count and style passed in, not from the cell's fields. When nothing is drawn, the
// frame comes back whole and the title may use all of it.
QRectF ImageAndTextCell::drawBadgeWithFrame(QPainter& painter, const QRectF& frame, const CellDrawingContext& context,
                                            uint64_t count, bool bezeled) {
  if (count == 0) return frame;
  const QString text = QString::number(count);
  if (!bezeled)
    return drawInfoWithString(
        painter, text, frame,
        {.font = font_,
         .centred = true,
         .left = 4,
         .right = 4,
         .color = context.highlighted ? (context.firstResponderInKeyWindow ? alternateSelectedControlTextColor()
                                                                           : selectedControlTextColor())
                                      : cellTextColor(Color::calibratedWhite(0.5), context)});
  const QFont font = badgeFont();
  // Measured in the same bold font that draws the digits, so the pill fits them.
  const BadgeLayout layout = badgeLayout(frame, count, sizeWithFont(text, font), true);
  if (!layout.drawn) return frame;
  // Selection moves the pill away from the middle greys: darker in the light appearance (0.4 to
  // 0.35), lighter in the dark one (0.6 to 0.75).
  const double level = context.highlighted ? (context.dark ? 0.75 : 0.35) : (context.dark ? 0.6 : 0.4);
  QPainterPath pill;
  const double h = layout.badge.height();
  pill.addRoundedRect(layout.badge, h / 2, h / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillPath(pill, Color::calibratedWhite(level, 1.0).toQColor());
  painter.restore();
  drawInRect(painter, text, layout.badge, StringAttributes{controlBackgroundColor(), font, false, false},
             {.alignment = TextAlignment::Center, .centred = true});
  return layout.remaining;
}

// --- Cell pieces for any cell -----------------------------------------------------------------

void drawIndicator(QPainter& painter, const QRectF& rect, double value, bool shaded) {
  const QRectF bar = indicatorRect(rect, value);
  if (bar.isNull()) return;
  if (!shaded) {
    painter.fillRect(bar, QColor::fromRgbF(float(kIndicatorRed), float(kIndicatorGreen), float(kIndicatorBlue)));
    return;
  }
  // Written as a negated comparison so that a height that is not a number also stops here, before
  // it is turned into a row count.
  if (bar.width() < 1 || !(bar.height() > 0)) return;
  const int rows = int(std::ceil(bar.height()));
  // Shades the bar in rows one point high; a bar 12 high gets rows 0 to 11, each coloured by its
  // place among the 12.
  for (int i = 0; i < rows; ++i)
    painter.fillRect(QRectF(bar.x(), bar.y() + i, bar.width(), 1), indicatorRowColor(i, rows));
}

void drawProgress(QPainter& painter, double value, const QRectF& rect, bool dark, double fieldHeight) {
  // A finished value of 1 draws nothing, and neither does a negative one or one that is not a
  // number.
  if (!(value >= 0 && value < 1) || rect.isEmpty()) return;
  QRectF r = rect;
  // A field lower than the rect is centred in it: 20 in 30 moves y down by floor(10 / 2) = 5.
  // Zero, the default, keeps the whole height.
  if (fieldHeight > 0 && fieldHeight < r.height())
    r = QRectF(r.x(), r.y() + std::floor((r.height() - fieldHeight) / 2), r.width(), fieldHeight);
  r = r.adjusted(1, 1, -1, -1);
  if (r.isEmpty()) return;
  QPainterPath clip;
  clip.addRoundedRect(r, 2.5, 2.5);
  QColor color = controlAccentColor().toQColor();
  color.setAlphaF(dark ? 0.38f : 0.22f);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The fill is a plain rectangle, and the clip gives it the round corners. Intersecting keeps the
  // clip the view has already set.
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.fillRect(progressFillRect(r, value), color);
  painter.restore();
}

void drawProgressBar(QPainter& painter, double value, const QRectF& rect, bool highlightedOnScreen) {
  if (rect.isEmpty()) return;
  QPainterPath track;
  track.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
  QColor color = highlightedOnScreen ? alternateSelectedControlTextColor().toQColor() : controlAccentColor().toQColor();
  QColor trackColor = color;
  trackColor.setAlphaF(highlightedOnScreen ? 0.35f : 0.25f);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The track is painted for any value, so a bar at 0 still shows, unlike drawProgress.
  painter.fillPath(track, trackColor);
  if (value > 0) {
    painter.setClipPath(track, Qt::IntersectClip);
    painter.fillRect(progressBarFillRect(rect, value), color);
  }
  painter.restore();
}

QRectF drawBadgeWithFrame(QPainter& painter, const QRectF& frame, uint64_t count, const BadgeStyle& style) {
  const auto& [bezeled, font, fill, textColor] = style;
  if (count == 0) return frame;
  const QString text = QString::number(count);
  const QSizeF size = sizeWithFont(text, font);
  const BadgeLayout layout = badgeLayout(frame, count, size, bezeled);
  if (!layout.drawn) return frame;
  // Fill and text are checked apart: without a fill colour the count is still drawn, and the
  // returned frame gives up the badge's room either way.
  if (bezeled) {
    if (fill.isValid()) {
      QPainterPath pill;
      pill.addRoundedRect(layout.badge, layout.badge.height() / 2, layout.badge.height() / 2);
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.fillPath(pill, fill.toQColor());
      painter.restore();
    }
    if (textColor.isValid())
      drawInRect(painter, text, layout.badge, StringAttributes{textColor, font, false, false},
                 {.alignment = TextAlignment::Center, .centred = true});
  } else {
    drawInRect(painter, text, layout.badge, LineBreakMode::WordWrapping,
               StringAttributes{textColor, font, false, false}, {.centred = true});
  }
  return layout.remaining;
}

QRectF drawInfoWithString(QPainter& painter, const QString& string, const QRectF& frame, const InfoStringStyle& style) {
  const auto& [font, centred, left, right, color] = style;
  if (string.isEmpty()) return frame;
  // Only the string's width goes into the layout; left and right are the room kept at its sides.
  const InfoLayout layout = infoLayout(frame, sizeWithFont(string, font).width(), left, right);
  if (!layout.drawn) return frame;
  drawInRect(painter, string, layout.text, LineBreakMode::WordWrapping, StringAttributes{color, font, false, false},
             {.centred = centred});
  return layout.remaining;
}

void drawBackground(QPainter& painter, const QRectF& frame, const CellDrawingContext& context, const Color& color,
                    bool regularSelectionStyle) {
  if (!context.screen) return;
  // A highlighted row returns here even when it paints nothing, so its own colour never covers a
  // selection drawn by someone else.
  if (context.highlighted) {
    if (regularSelectionStyle) painter.fillRect(frame, selectedContentBackgroundColor().toQColor());
    return;
  }
  if (color.isValid()) painter.fillRect(frame, color.toQColor());
}

void drawFocusRing(QPainter& painter, const QRectF& rect) {
  painter.save();
  QColor ring = controlAccentColor().toQColor();
  ring.setAlphaF(0.5f);
  painter.setPen(QPen(ring, 2));
  painter.setBrush(Qt::NoBrush);
  // The 2 point pen is centred on a path one point outside the rect, so the ring covers the points
  // from 0 to 2 outside and leaves the content alone.
  painter.drawRect(rect.adjusted(-1, -1, 1, 1));
  painter.restore();
}

// --- The delegate -------------------------------------------------------------------------------------

ImageAndTextDelegate::ImageAndTextDelegate(QObject* parent, bool centred)
    : QStyledItemDelegate(parent), centred_(centred) {}

namespace {

ImageRef imageForIndex(const QModelIndex& index) {
  const QVariant decoration = index.data(Qt::DecorationRole);
  // The exact type is asked for as well, so a value that could merely be converted is not taken
  // for an image.
  if (decoration.canConvert<ImageRef>() && decoration.typeId() == qMetaTypeId<ImageRef>())
    return decoration.value<ImageRef>();
  return nullptr;
}

// A missing role or an unusable colour gives an invalid Color, which the cell reads as not set.
Color colorForRole(const QModelIndex& index, int role) {
  const QVariant v = index.data(role);
  if (!v.isValid()) return Color();
  const QColor c = v.value<QColor>();
  return c.isValid() ? Color::fromQColor(c) : Color();
}

}  // namespace

// The cell lives for one row only, so a render kept in it alone would be made again at each
// repaint; the cache of the delegate carries it over.
void ImageAndTextDelegate::paintRow(QPainter& painter, const QRectF& frame, const QModelIndex& index, const QFont& font,
                                    const CellDrawingContext& context) const {
  ImageAndTextCell plain;
  CenteredImageAndTextCell centredCell;
  // A reference, not a copy: copying the centred cell into the base type would lose its override.
  ImageAndTextCell& cell = centred_ ? static_cast<ImageAndTextCell&>(centredCell) : plain;
  cell.setStringValue(index.data(Qt::DisplayRole).toString());
  cell.setFont(font);
  cell.setCount(index.data(CountRole).toULongLong());
  const QVariant bezeled = index.data(BezeledRole);
  // A model without this role gets the bezeled badge.
  cell.setBezeled(!bezeled.isValid() || bezeled.toBool());
  cell.setBadgeColor(colorForRole(index, BadgeColorRole));
  cell.setStrokeColor(colorForRole(index, StrokeColorRole));
  const Color tint = colorForRole(index, TintColorRole);
  const bool grey = index.data(GrayScaleRole).toBool();
  cell.setTintColor(tint);
  cell.setGrayScaleImage(grey);
  const ImageRef image = imageForIndex(index);
  // Image, tint and grey must all be set before setCachedImage below, because each of these
  // setters drops the cached image when its value changes.
  cell.setImage(image);
  // A plain icon is drawn from the raw image, so there is no render worth keeping.
  if (image && (tint.isValid() || grey)) {
    // The tinted flag tells no tint apart from a fully transparent black one, whose rgba value is
    // 0 as well.
    const CacheKey key{image.get(), tint.isValid() ? tint.toQColor().rgba() : 0u, tint.isValid(), grey};
    auto it = cache_.find(key);
    // The key holds a bare address, which a new image can get after the old one is freed. The weak
    // reference shows whether the entry was made from this very image.
    if (it != cache_.end() && it->source.lock() == image) {
      cell.setCachedImage(it->rendered);
    } else {
      cell.prepareCachedImage(context.backingScale);
      ++builds_;
      // Bounds the cache by emptying it whole at 1024 entries; the rows on show then render their
      // icons once more.
      if (cache_.size() >= 1024) cache_.clear();
      cache_.insert(key, CacheEntry{image, cell.cachedImage()});
    }
  }
  cell.drawWithFrame(painter, frame, context);
}

void ImageAndTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  painter->save();
  // The row's background and selection as the style draws them; the cell
  // draws everything else.
  opt.text.clear();
  // The panel is drawn without text or icon, so a style that looks at them does not make room for
  // or paint what the cell draws itself.
  opt.icon = QIcon();
  opt.features &= ~QStyleOptionViewItem::HasDecoration;
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
  CellDrawingContext context = CellDrawingContext::forPainter(*painter);
  context.highlighted = opt.state.testFlag(QStyle::State_Selected);
  context.firstResponderInKeyWindow =
      widget && widget->hasFocus() && widget->window() && widget->window()->isActiveWindow();
  // The widget's scale replaces the one read from the painter's device.
  if (widget) context.backingScale = widget->devicePixelRatioF();
  paintRow(*painter, QRectF(opt.rect), index, opt.font, context);
  painter->restore();
}

void ImageAndTextDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
  ImageAndTextCell cell;
  cell.setImage(imageForIndex(index));
  // A default context gives the usual icon inset of 3. The raw image's size is enough here, so
  // nothing is rendered.
  editor->setGeometry(cell.textFrameForFrame(QRectF(option.rect), CellDrawingContext{}).toRect());
}

QSize ImageAndTextDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  ImageAndTextCell cell;
  cell.setFont(option.font);
  cell.setImage(imageForIndex(index));
  cell.setCount(index.data(CountRole).toULongLong());
  const QVariant bezeled = index.data(BezeledRole);
  cell.setBezeled(!bezeled.isValid() || bezeled.toBool());
  const QFontMetricsF metrics(option.font);
  // The 4 matches the two points of padding that drawTextWithFrame leaves at each side of a plain
  // title.
  const double textWidth = metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 4;
  // The taller of text and icon decides: a font 15 high gives 19 and a 16 high icon gives 18, so
  // the row is 19.
  const double height = std::max(metrics.height() + 4, cell.imageBounds().height() + 2);
  // Rounded up, because a width cut down to whole points could shorten a title that just fits.
  return QSize(int(std::ceil(textWidth + cell.widthOffset(CellDrawingContext{}))), int(std::ceil(height)));
}

}  // namespace orvix::ui
