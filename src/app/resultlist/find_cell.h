// The rows of the result list: the item delegate that prepares and paints
// group headers (title in capitals with the count, a Show/Hide button whose
// title shows only under the pointer) and result rows (icon, title,
// optional information line, relevance bar) on the panel's dark background,
// or in print colours on white for a printout, and the pure geometry the
// painting follows.
//
//   FindItemDelegate delegate(dataSource, settings, snapshots);
//   view.setItemDelegate(&delegate);
//   RowContent row = delegate.prepareRow(result);   // icon, border, info
//
// Main thread only; the results' icon fields are read through the data
// source, which holds its lock while the icon pool writes them.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QStyledItemDelegate>
#include <vector>

#include "app/base/result_data_source_interface.h"

namespace orvix::app {

class SnapshotImages;

// ---- constants of the rows ----
inline const QColor kRowBackground = QColor::fromRgbF(66 / 255.0, 66 / 255.0, 66 / 255.0);
inline const QColor kHeaderTextColor = QColor::fromRgbF(172 / 255.0, 201 / 255.0, 230 / 255.0);
inline const QColor kRelevanceDash = QColor::fromRgbF(1.0f, 0.901f, 0.44f);

// "%@ (%d)": the title in capitals (empty without one) and the count.
QString headerText(const QString& title, int count);

// Row height and the spacing between rows for the two display flags.
struct RowMetrics {
  int rowHeight;
  int spacing;
};
RowMetrics rowMetrics(bool iconPreviews, bool additionalDetails);

// Where a result row's texts go, top-down in its text rectangle: above the
// relevance bar's 3 bottom points, the title alone centred, or the title
// and under it the secondary line (`secondaryHeight` > 0), centred as a
// pair. Each rectangle is one text line high, so no glyph (an underscore,
// a descender) reaches the bar or the other line.
struct ResultRowText {
  QRectF title;
  QRectF secondary;  // empty without a secondary line
};
inline constexpr double kRelevanceBarRoom = 3;
ResultRowText resultRowText(const QRectF& textRect, double titleHeight, double secondaryHeight);
// A result row's height: the metrics' height, or more when the text lines
// and the relevance bar need more (fonts keep Qt point sizes, so a 12-point
// title is about 19 pixels high).
int resultRowHeight(int metricsHeight, double titleHeight, double secondaryHeight);

// The relevance bar of a row whose cell frame is `frame` (top-down) and
// whose image is `imageWidth` wide: the groove line and the x positions of
// its 3 × 1 dashes.
struct RelevanceBar {
  QRectF groove;
  std::vector<double> dashes;
};
RelevanceBar relevanceBar(const QRectF& frame, double imageWidth, double score);

// The selection gradient's two colours (first responder or not).
std::pair<QColor, QColor> selectionColors(bool firstResponder);

// What a prepared result row shows.
struct RowContent {
  QImage image;
  bool borderedImage = false;
  bool snapshot = false;  // a page snapshot (32 × 24) rather than an icon
  QString title;
  QString secondary;  // the information line (null: none)
  QString toolTip;    // the resolved URL string
  double score = 0;
};

class FindItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  FindItemDelegate(IResultDataSource& source, SnapshotImages& snapshots, QObject* parent = nullptr);

  bool iconPreviews() const { return iconPreviews_; }
  void setIconPreviews(bool yes);
  bool additionalDetails() const { return additionalDetails_; }
  void setAdditionalDetails(bool yes);
  // Set while the view makes a drag image (no relevance bars then).
  void setDragging(bool yes) { dragging_ = yes; }
  // Set while the view draws its printout: rows in print colours, dark on
  // white paper, instead of the panel's light on dark grey.
  void setPrinting(bool yes) { printing_ = yes; }
  bool printing() const { return printing_; }
  // The header button under the pointer (null: none).
  void setHoveredGroup(const QString& key) { hovered_ = key; }
  // The header button held down (null: none): its title shows in white 0.8.
  void setPressedGroup(const QString& key) { pressed_ = key; }
  // The icon size of result rows: 24 × 24 with icon previews, else 16 × 16.
  QSize iconSize() const;

  // Prepares a result row: picks the icon (queuing one background icon per
  // file result that asks for one), border, title and lines. Idempotent.
  RowContent prepareRow(const FindResultRef& result);
  // Drops every prepared row (the next paint prepares them again).
  void invalidate() { prepared_.clear(); }
  // Prepares the rows again (an icon or snapshot arrived).
  void prepareRows(const FindResultList& results);

  // The Show/Hide button's rectangle in a header row; its right edge stays
  // put whatever the title.
  QRect showHideRect(const QRect& row, bool expanded) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The height of every row for the present display flags.
  int rowHeight() const;

  // `fontScale` multiplies the fonts' points: the screen's resolution over
  // that of the painter's device (see paint), 1 on the screen.
  void paintHeader(QPainter* p, const QRect& row, const QString& title, int count, bool expanded, bool hovered,
                   bool pressed = false, double fontScale = 1) const;
  void paintResult(QPainter* p, const QRect& row, const RowContent& content, bool selected, bool focused,
                   double fontScale = 1) const;

 private:
  IResultDataSource& source_;
  SnapshotImages& snapshots_;
  mutable QHash<const FindResult*, RowContent> prepared_;
  QString hovered_;
  QString pressed_;
  bool iconPreviews_ = true;
  bool additionalDetails_ = false;
  bool dragging_ = false;
  bool printing_ = false;
};

}  // namespace orvix::app
