// Small interface pieces: the standard shadows, segmented controls built
// as groups of tool buttons (addressed by index or by tag), the segmented
// bar that divides its width among its segments, counts per segment, the
// path control that opens double-clicked folders and documents, and plain
// background views.
#pragma once

#include <QGraphicsDropShadowEffect>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/imaging/colors.h"
#include "ui/imaging/image.h"

namespace orvix::ui {

// --- Shadows ------------------------------------------------------------------------------------
// The offset is in the system's coordinates (y up: a negative height casts
// the shadow downwards).
struct Shadow {
  QSizeF offset;
  double blurRadius = 0;
  Color color;  // invalid: the default shadow colour (black, alpha 1/3)
  QColor effectiveColor() const;
  // For Image::drawScaledInRect (top-down: y flipped).
  Image::Shadow imageShadow() const;
  // A drop-shadow effect for a widget (top-down offset).
  QGraphicsDropShadowEffect* graphicsEffect(QObject* parent = nullptr) const;
};
inline constexpr double kShadowAlpha = 0.800000011920929;  // 0.8 in single precision
Shadow shadowWithOffset(const QSizeF& offset, double blurRadius, const Color& color = Color());
Shadow imageShadow();                              // (0, −2), blur 4, black at 0.8
Shadow snapshotShadowWithFraction(double fraction);  // (0, −1), blur 3, black at fraction × 0.8
inline Shadow snapshotShadow() { return snapshotShadowWithFraction(1.0); }

// --- Segmented bar arithmetic ---------------------------------------------------------------------
// The widths of n segments in a bar `width` wide: one point per divider and
// edge, the rounded style (inset 2) two more; the last segment absorbs the
// rounding; with a maximum (not for two segments) the middle segments get
// the maximum and the ends share the rest.
std::vector<double> segmentedBarWidths(int count, double width, double maximum, bool roundedStyle);

// --- Segmented controls ---------------------------------------------------------------------------
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  enum class Style { Regular = 0, Rounded = 1 };
  explicit SegmentedControl(QWidget* parent = nullptr);

  int segmentCount() const { return int(segments_.size()); }
  virtual void setSegmentCount(int count);
  Style segmentStyle() const { return style_; }
  void setSegmentStyle(Style style);

  // Per segment (nothing for an index out of range).
  void setLabel(const QString& label, int segment);
  QString label(int segment) const;
  void setImage(const ImageRef& image, int segment);
  void setTag(int tag, int segment);
  int tag(int segment) const;
  void setWidth(double width, int segment);
  double width(int segment) const;
  void setSelected(bool selected, int segment);
  bool isSelected(int segment) const;
  void setSegmentEnabled(bool enabled, int segment);
  bool isSegmentEnabled(int segment) const;
  void setSegmentToolTip(const QString& toolTip, int segment);
  QString segmentToolTip(int segment) const;
  int selectedSegment() const;
  QToolButton* button(int segment) const;

  // By tag (the first segment with the tag; −1 or nothing when none has it).
  int segmentForTag(int tag) const;
  int selectedTag() const;
  void setToolTipForTag(const QString& toolTip, int tag);
  QString toolTipForTag(int tag) const;  // null for an unknown tag
  void setSelectedForTag(bool selected, int tag);
  void setEnabledForTag(bool enabled, int tag);
  void setLabelForTag(const QString& label, int tag);
  void setWidthForTag(double width, int tag);
  double widthForTag(int tag) const;  // 0 for an unknown tag
  void setCachedImageNamed(const QString& name, int segment);  // null name: no image
  void setCachedImageNamedForTag(const QString& name, int tag);
  // The segment under a point of the control (widget coordinates).
  int segmentForPoint(const QPointF& point) const;
  // Accessibility of one segment's button; nothing for a null text or a
  // negative segment.
  void setAccessibilityLabel(const QString& text, int segment);
  void setAccessibilityRoleDescription(const QString& text, int segment);
  // Whether the segment's button is one of the control's accessible
  // children (assistive tools skip it when not); nothing for a segment out
  // of range.
  void setAccessibilityElement(bool element, int segment);
  bool isAccessibilityElement(int segment) const;

 signals:
  void segmentClicked(int segment);

 protected:
  void layoutSegments();
  void resizeEvent(QResizeEvent* event) override;
  QSize sizeHint() const override;

 private:
  struct Segment {
    QToolButton* button = nullptr;
    int tag = 0;
    double width = 0;  // 0: sized to the label
  };
  std::vector<Segment> segments_;
  Style style_ = Style::Regular;
};

class SegmentedBar : public SegmentedControl {
  Q_OBJECT
 public:
  explicit SegmentedBar(QWidget* parent = nullptr);
  bool autoresizesSegments() const { return autoresizes_; }
  void setAutoresizesSegments(bool autoresizes) { autoresizes_ = autoresizes; }
  double maximumSegmentWidth() const { return maximum_; }
  void setMaximumSegmentWidth(double maximum);
  void setSegmentCount(int count) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void distributeWidths();
  bool autoresizes_ = true;
  double maximum_ = 0;
};

// A segmented control that keeps a count per segment (drawn by its users).
class CountedSegmentedControl : public SegmentedControl {
  Q_OBJECT
 public:
  using SegmentedControl::SegmentedControl;
  uint64_t countForSegment(int segment) const;
  void setCount(uint64_t count, int segment);
  // Forgets every count.
  void setSegmentCount(int count) override;

 private:
  QMap<int, uint64_t> counts_;
};

// --- Path controls -----------------------------------------------------------------------------------
// Whether a double-clicked path may be opened: folders and regular files
// that nobody may execute and that are not desktop entries (".desktop"),
// which the desktop would run rather than show. The reason when not.
bool isSafeToOpen(const QString& path, QString* reason = nullptr);

class PathControl : public QWidget {
  Q_OBJECT
 public:
  explicit PathControl(QWidget* parent = nullptr);
  // "~" expanded; a null or empty path leaves the control unchanged.
  void setPath(const QString& path);
  QString path() const;
  QString pathByAbbreviatingWithTildeInPath() const;
  QUrl url() const { return url_; }
  void setUrl(const QUrl& url);
  // The URLs of the path items, from the root down.
  QList<QUrl> itemUrls() const;
  QToolButton* itemButton(int index) const;

 signals:
  void itemDoubleClicked(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  QUrl url_;
  QList<QToolButton*> buttons_;
  QList<QUrl> urls_;
};

// Opens the double-clicked item with the desktop when it is a file URL that
// isSafeToOpen allows (anything else is refused with a warning).
class ClickablePathControl : public PathControl {
  Q_OBJECT
 public:
  using UrlOpener = std::function<bool(const QUrl&)>;
  explicit ClickablePathControl(QWidget* parent = nullptr);
  // Replaces QDesktopServices::openUrl (tests capture the URL).
  static void setUrlOpener(UrlOpener opener);
  void doubleClickAction(int index);
};

// --- Background views ----------------------------------------------------------------------------------
class BackgroundView : public QWidget {
  Q_OBJECT
 public:
  explicit BackgroundView(QWidget* parent = nullptr);
  virtual Color backgroundColor() const { return color_; }
  void setBackgroundColor(const Color& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Color color_;
};

// Black unless a colour is set.
class FullScreenBackgroundView : public BackgroundView {
  Q_OBJECT
 public:
  using BackgroundView::BackgroundView;
  Color backgroundColor() const override;
};

}  // namespace orvix::ui
