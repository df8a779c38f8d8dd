// The list cell of the system: an icon at the left, the title, and either a
// count badge at the right or a coloured pill behind the title.
//
// ImageAndTextCell holds one cell's state and draws it with a QPainter into
// a frame of a flipped (top-down) view; ImageAndTextDelegate is the
// QStyledItemDelegate that item views use: it reads each row's values from
// the model's roles into a cell and draws it. The tinted or greyed icon is
// rendered once per image change and reused for every draw (the delegate
// keeps one per image, tint and grey flag).
#pragma once

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QStyledItemDelegate>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/imaging/colors.h"
#include "ui/imaging/image.h"
#include "ui/widgets/string_drawing.h"

Q_DECLARE_METATYPE(orvix::ui::ImageRef)

namespace orvix::ui {

// What the cell knows of where it draws.
struct CellDrawingContext {
  bool flipped = true;
  bool screen = true;            // drawing to the screen (not printing, not into an image)
  bool dark = false;             // the dark appearance draws (isCurrentContextDrawingDarkAquaInterfaceStyle)
  bool highlighted = false;      // the row is selected
  bool firstResponderInKeyWindow = false;  // the list is focused in the active window
  bool inTableCellView = false;  // drawn inside a table cell view (image inset 1)
  bool toolTipWindow = false;
  double backingScale = 1.0;
  // Makes a context for a painter: screen from its device, dark from the
  // appearance flag.
  static CellDrawingContext forPainter(const QPainter& painter);
};

class ImageAndTextCell {
 public:
  ImageAndTextCell();
  virtual ~ImageAndTextCell() = default;
  ImageAndTextCell(const ImageAndTextCell&) = default;
  ImageAndTextCell& operator=(const ImageAndTextCell&) = default;

  // --- Values -------------------------------------------------------------------------
  const QString& stringValue() const { return string_; }
  void setStringValue(const QString& string) { string_ = string; }
  const QFont& font() const { return font_; }
  void setFont(const QFont& font) { font_ = font; }
  const Color& textColor() const { return textColor_; }
  void setTextColor(const Color& color) { textColor_ = color; }
  LineBreakMode lineBreakMode() const { return lineBreakMode_; }
  void setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode; }

  ImageRef image() const { return rawImage_; }
  // A different image, grey flag or tint drops the cached image.
  void setImage(const ImageRef& image);
  bool grayScaleImage() const { return grayScale_; }
  void setGrayScaleImage(bool grey);
  const Color& tintColor() const { return tintColor_; }
  void setTintColor(const Color& color);
  uint64_t count() const { return count_; }
  void setCount(uint64_t count) { count_ = count; }
  bool isBezeled() const { return bezeled_; }
  void setBezeled(bool bezeled) { bezeled_ = bezeled; }
  const Color& badgeColor() const { return badgeColor_; }
  void setBadgeColor(const Color& color) { badgeColor_ = color; }
  const Color& strokeColor() const { return strokeColor_; }
  void setStrokeColor(const Color& color) { strokeColor_ = color; }
  // The image as drawn (null until the first draw after a change).
  ImageRef cachedImage() const { return cachedImage_; }
  // Hands a ready cached image over (the delegate's shared cache).
  void setCachedImage(const ImageRef& image) { cachedImage_ = image; }
  // How many times this cell rendered its cached image.
  int cachedImageBuilds() const { return builds_; }

  // --- Hooks of subclasses -----------------------------------------------------------
  virtual double imageInset(const CellDrawingContext& context) const { return context.inTableCellView ? 1.0 : 3.0; }
  virtual double textInset(const CellDrawingContext&) const { return 0; }
  virtual QSizeF imageBounds() const;
  virtual bool borderedImage() const { return false; }
  // Whether the title is centred vertically (the centred cell).
  virtual bool centersText() const { return false; }

  // --- Geometry and drawing ------------------------------------------------------------
  // The frame without the image slice and the text inset.
  QRectF textFrameForFrame(const QRectF& frame, const CellDrawingContext& context) const;
  double widthOffset(const CellDrawingContext& context) const;
  QFont badgeFont() const;
  QSizeF badgeSizeWithCount(uint64_t count, bool bezeled) const;
  // Builds the cached image when needed (the rendered bitmap, tinted or greyed).
  void prepareCachedImage(double backingScale);
  void drawWithFrame(QPainter& painter, const QRectF& frame, const CellDrawingContext& context);
  virtual void drawTextWithFrame(QPainter& painter, const QRectF& frame, const CellDrawingContext& context);
  // The count badge at the right; returns the frame left for the text.
  QRectF drawBadgeWithFrame(QPainter& painter, const QRectF& frame, const CellDrawingContext& context,
                            uint64_t count, bool bezeled);
  // The text colour for the context.
  Color cellTextColor(const Color& color, const CellDrawingContext& context) const;

 private:
  QString string_;
  QFont font_;
  Color textColor_;
  LineBreakMode lineBreakMode_ = LineBreakMode::TruncatingMiddle;
  ImageRef cachedImage_;
  ImageRef rawImage_;
  bool bezeled_ = true;
  bool grayScale_ = false;
  uint64_t count_ = 0;
  Color badgeColor_;
  Color strokeColor_;
  Color tintColor_;
  int builds_ = 0;
};

class CenteredImageAndTextCell : public ImageAndTextCell {
 public:
  bool centersText() const override { return true; }
};

// The shaded or plain progress indicator, progress fills and the count
// badge of the class form, for any cell.
void drawIndicator(QPainter& painter, const QRectF& rect, double value, bool shaded);
void drawProgress(QPainter& painter, double value, const QRectF& rect, bool dark, double fieldHeight = 0);
void drawProgressBar(QPainter& painter, double value, const QRectF& rect, bool highlightedOnScreen);
// How a count badge is drawn.
struct BadgeStyle {
  bool bezeled = false;  // a filled pill with the count centred; else the count as plain text
  QFont font;            // the count's font
  Color fill;            // the pill's colour; invalid: no pill
  Color textColor;       // the count's colour; invalid: no count on a pill
};
QRectF drawBadgeWithFrame(QPainter& painter, const QRectF& frame, uint64_t count, const BadgeStyle& style);
// How an info string is drawn and the room kept around it.
struct InfoStringStyle {
  QFont font;            // the string's font
  bool centred = false;  // centred vertically in the frame
  double left = 0;       // the room kept left of the string
  double right = 0;      // the room kept right of the string, at the frame's right edge
  Color color;           // the string's colour
};
// A right-aligned info string; returns the frame left of it.
QRectF drawInfoWithString(QPainter& painter, const QString& string, const QRectF& frame, const InfoStringStyle& style);
// The cell background: the highlight colour for a highlighted cell on the
// screen (not in a list whose selection style is not the regular one),
// else the colour when given; nothing when not drawing to the screen.
void drawBackground(QPainter& painter, const QRectF& frame, const CellDrawingContext& context, const Color& color,
                    bool regularSelectionStyle = true);
// The focus ring: the rect grown by one point, in the highlight colour.
void drawFocusRing(QPainter& painter, const QRectF& rect);

// Model roles the delegate reads besides Qt::DisplayRole (the title) and
// Qt::DecorationRole (an ImageRef or a QIcon).
enum ImageAndTextRole {
  CountRole = Qt::UserRole + 0x4900,  // quint64
  BadgeColorRole,                     // QColor
  StrokeColorRole,                    // QColor
  TintColorRole,                      // QColor
  GrayScaleRole,                      // bool
  BezeledRole,                        // bool (default YES)
};

class ImageAndTextDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ImageAndTextDelegate(QObject* parent = nullptr, bool centred = true);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Editing covers the text only (not the icon or the badge).
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  // Renders of tinted or greyed icons so far (for tests and benchmarks).
  int cachedImageBuilds() const { return builds_; }
  void clearImageCache() const { cache_.clear(); }
  // Paints one row the way `paint` does, with an explicit context.
  void paintRow(QPainter& painter, const QRectF& frame, const QModelIndex& index, const QFont& font,
                const CellDrawingContext& context) const;

 private:
  struct CacheKey {
    const Image* image;
    QRgb tint;
    bool tinted;
    bool grey;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
  };
  friend size_t qHash(const CacheKey& key, size_t seed) {
    return qHashMulti(seed, quintptr(key.image), key.tint, key.tinted, key.grey);
  }
  struct CacheEntry {
    std::weak_ptr<Image> source;
    ImageRef rendered;
  };

  bool centred_;
  mutable QHash<CacheKey, CacheEntry> cache_;
  mutable int builds_ = 0;
};

}  // namespace orvix::ui
