#include "app/resultlist/find_cell.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTreeView>
#include <cmath>

#include "app/resultlist/snapshot_images.h"
#include "app/results/find_data_source.h"
#include "app/results/find_result.h"
#include "services/icons/workspace_icons.h"

namespace orvix::app {

namespace {
QFont systemFont(double points, bool bold = false) {
  QFont f;
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

// A row's font on the screen or, for a printout, one whose letters are set
// one by one. Shaping would draw "fi" and "fl" as ligatures, and a PDF's
// text is read back glyph by glyph: a search of the printed file, or text
// copied from it, would meet one character (U+FB01) where "fi" was typed.
// Scripts that need shaping are shaped all the same.
QFont rowFont(double points, bool printing) {
  QFont f = systemFont(points);
  if (printing) f.setStyleStrategy(QFont::StyleStrategy(f.styleStrategy() | QFont::PreferNoShaping));
  return f;
}

// The fonts of a row are given in points for the screen, and the row is laid
// out in the view's units. A painter on another device (a printer at 1200
// dpi, a PDF at 72) already scales view units to that device, so a font must
// come out as many view units high as on the screen: its points are scaled
// by the screen's resolution over the device's. 1 on the screen itself.
double fontScale(const QPainter* p, const QWidget* widget) {
  const QPaintDevice* device = p ? p->device() : nullptr;
  if (!device || device->logicalDpiY() <= 0) return 1;
  const QScreen* primary = QGuiApplication::primaryScreen();
  const double screen = widget ? widget->logicalDpiY() : primary ? primary->logicalDotsPerInchY() : 0;
  return screen > 0 ? screen / device->logicalDpiY() : 1;
}

// The colours of the rows: the panel's (light on dark grey) or, for a
// printout, dark on white paper whatever the screen looks like.
struct RowColors {
  QColor background, header, title, secondary, groove, grooveMiddle, grooveLight, dash;
};
const RowColors& rowColors(bool printing) {
  static const RowColors screen{kRowBackground,
                                kHeaderTextColor,
                                QColor(Qt::white),
                                QColor::fromRgbF(0.8f, 0.8f, 0.8f),
                                QColor::fromRgbF(0.154f, 0.154f, 0.154f),
                                QColor::fromRgbF(0.236f, 0.236f, 0.236f),
                                QColor::fromRgbF(0.296f, 0.296f, 0.296f),
                                kRelevanceDash};
  static const RowColors paper{QColor(Qt::white),        QColor(0x1f, 0x3a, 0x5c), QColor(Qt::black),
                               QColor(0x40, 0x40, 0x40), QColor(0xb0, 0xb0, 0xb0), QColor(0xc8, 0xc8, 0xc8),
                               QColor(0xe0, 0xe0, 0xe0), QColor(0x9a, 0x6a, 0x00)};
  return printing ? paper : screen;
}

QImage scaledInto(const QImage& image, const QSize& size) {
  if (image.isNull()) return image;
  return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
}  // namespace

QString headerText(const QString& title, int count) {
  return QStringLiteral("%1 (%2)").arg(title.isNull() ? QString() : title.toUpper()).arg(count);
}

RowMetrics rowMetrics(bool iconPreviews, bool additionalDetails) {
  if (!iconPreviews && !additionalDetails) return {20, 2};
  return {24, additionalDetails ? 4 : 2};
}

ResultRowText resultRowText(const QRectF& textRect, double titleHeight, double secondaryHeight) {
  const QRectF room(textRect.x(), textRect.y(), textRect.width(), std::max(0.0, textRect.height() - kRelevanceBarRoom));
  const double total = titleHeight + std::max(0.0, secondaryHeight);
  const double top = room.y() + std::max(0.0, (room.height() - total) / 2);
  ResultRowText text;
  text.title = QRectF(room.x(), top, room.width(), titleHeight);
  if (secondaryHeight > 0) text.secondary = QRectF(room.x(), top + titleHeight, room.width(), secondaryHeight);
  return text;
}

int resultRowHeight(int metricsHeight, double titleHeight, double secondaryHeight) {
  const double needed = std::ceil(titleHeight + std::max(0.0, secondaryHeight) + kRelevanceBarRoom + 1);
  return std::max(metricsHeight, int(needed));
}

RelevanceBar relevanceBar(const QRectF& frame, double imageWidth, double score) {
  RelevanceBar bar;
  const double cut = imageWidth + 3;
  const QRectF r(frame.x() + cut, frame.y(), std::max(0.0, frame.width() - cut), frame.height());
  bar.groove = QRectF(r.x() + 2, r.y() + r.height() - 3, r.width() - 11, 1);
  if (score > 0 && bar.groove.width() > 0) {
    const double span = 4 * std::floor(bar.groove.width() * 0.25);
    const auto n = static_cast<long>(score * span);
    for (long x = 0; x < n; x += 4) bar.dashes.push_back(bar.groove.x() + double(x));
  }
  return bar;
}

std::pair<QColor, QColor> selectionColors(bool firstResponder) {
  if (firstResponder) return {QColor::fromRgbF(0.397f, 0.406f, 0.433f), QColor::fromRgbF(0.471f, 0.493f, 0.505f)};
  return {QColor::fromRgbF(0.297f, 0.306f, 0.333f), QColor::fromRgbF(0.371f, 0.393f, 0.405f)};
}

FindItemDelegate::FindItemDelegate(IResultDataSource& source, SnapshotImages& snapshots, QObject* parent)
    : QStyledItemDelegate(parent), source_(source), snapshots_(snapshots) {}

void FindItemDelegate::setIconPreviews(bool yes) {
  iconPreviews_ = yes;
  invalidate();
}

void FindItemDelegate::setAdditionalDetails(bool yes) {
  additionalDetails_ = yes;
  invalidate();
}

QSize FindItemDelegate::iconSize() const { return iconPreviews_ ? source_.previewSize() : QSize(16, 16); }

RowContent FindItemDelegate::prepareRow(const FindResultRef& result) {
  RowContent row;
  if (!result) return row;
  result->createMetaDataIfNecessary(source_.vesmor());
  row.title = result->displayName();
  const QSize size = iconSize();
  const QString url = result->stringURL();
  if (url.startsWith(u'/')) {
    if (iconPreviews_) {
      const QImage icon = source_.iconForResult(result);
      if (!icon.isNull()) {
        row.image = icon;
        row.borderedImage = true;
      } else {
        source_.createIconIfNeeded(result);  // at most one job per result
      }
    }
    if (row.image.isNull()) row.image = services::cachedIconForFile(url, true, size);
  } else if (iconPreviews_ && snapshots_.isSnapshotURL(url)) {
    const QImage snapshot = snapshots_.cachedImageForStringURL(url);
    if (!snapshot.isNull()) {
      row.image = scaledInto(snapshot, kSnapshotSize);
      row.borderedImage = true;
      row.snapshot = true;
    }
  } else if (result->isContact()) {
    // The contact's picture once a worker has read it (the data source
    // refreshes the rows then); until then, and without one, the scheme's
    // icon. Drawing never asks the address book.
    const QImage icon = source_.iconForResult(result);
    if (icon.isNull())
      source_.createIconIfNeeded(result);
    else
      row.image = scaledInto(icon, size);
  }
  if (row.image.isNull()) row.image = services::cachedIconForURLScheme(QUrl(url), true, size);
  row.secondary = additionalDetails_ ? result->info() : QString();
  row.score = result->score();
  row.toolTip = result->resolvedStringURL();
  prepared_.insert(result.get(), row);
  return row;
}

void FindItemDelegate::prepareRows(const FindResultList& results) {
  for (const FindResultRef& r : results) prepareRow(r);
}

QRect FindItemDelegate::showHideRect(const QRect& row, bool expanded) const {
  const QFontMetricsF fm(systemFont(10));
  const int width = int(std::ceil(fm.horizontalAdvance(expanded ? tr("Hide") : tr("Show")))) + 12;
  const int height = std::min(row.height() - 4, 16);
  return QRect(row.right() - 6 - width + 1, row.y() + (row.height() - height) / 2, width, height);
}

QSize FindItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(100, rowHeight());
}

int FindItemDelegate::rowHeight() const {
  return resultRowHeight(rowMetrics(iconPreviews_, additionalDetails_).rowHeight,
                         QFontMetricsF(systemFont(12)).height(),
                         additionalDetails_ ? QFontMetricsF(systemFont(10)).height() : 0);
}

void FindItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->fillRect(option.rect, rowColors(printing_).background);
  const QVariant key = index.data(FindDataSource::GroupKeyRole);
  if (key.isValid()) {
    const auto* view = qobject_cast<const QTreeView*>(option.widget);
    const bool expanded = view && view->isExpanded(index);
    const int count = index.model()->rowCount(index);
    // A printout shows no button under the pointer.
    paintHeader(p, option.rect, index.data(Qt::DisplayRole).toString(), count, expanded,
                !printing_ && hovered_ == key.toString(), !printing_ && pressed_ == key.toString(),
                fontScale(p, option.widget));
    return;
  }
  const FindResultRef result = index.data(FindDataSource::ResultRole).value<FindResultRef>();
  if (!result) return;
  auto* self = const_cast<FindItemDelegate*>(this);
  const auto it = prepared_.constFind(result.get());
  const RowContent content = it != prepared_.cend() ? *it : self->prepareRow(result);
  const bool selected = option.state & QStyle::State_Selected;
  const bool focused = option.widget && option.widget->hasFocus();
  paintResult(p, option.rect, content, selected, focused, fontScale(p, option.widget));
}

void FindItemDelegate::paintHeader(QPainter* p, const QRect& row, const QString& title, int count, bool expanded,
                                   bool hovered, bool pressed, double fontScale) const {
  p->save();
  const QFont font = rowFont(10 * fontScale, printing_);
  p->setFont(font);
  p->setPen(rowColors(printing_).header);
  const QRect button = showHideRect(row, expanded);
  const QRect text(row.x() + 2 + 4, row.y(), button.x() - row.x() - 8, row.height());
  p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              QFontMetricsF(font, p->device()).elidedText(headerText(title, count), Qt::ElideRight, text.width()));
  if (hovered || pressed) {  // title and border only under the pointer
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QColor(255, 255, 255, 110));
    p->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    // Held down, the title dims to white 0.8.
    p->setPen(pressed ? QColor::fromRgbF(0.8f, 0.8f, 0.8f) : QColor(Qt::white));
    p->drawText(button, Qt::AlignCenter, expanded ? tr("Hide") : tr("Show"));
  }
  p->restore();
}

void FindItemDelegate::paintResult(QPainter* p, const QRect& row, const RowContent& c, bool selected,
                                   bool focused, double fontScale) const {
  p->save();
  if (selected) {
    const auto [from, to] = selectionColors(focused);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(row.x() + 4, row.y(), row.width() - 8, row.height()), 5, 5);
    QLinearGradient gradient(0, row.bottom(), 0, row.top());  // 90°: upwards
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    p->setRenderHint(QPainter::Antialiasing);
    p->fillPath(clip, gradient);
    p->setRenderHint(QPainter::Antialiasing, false);
  }
  // Image column: the icon size, or the snapshot size widened by 4.
  const QSize iconSz = iconSize();
  const bool snapshot = c.snapshot && iconPreviews_;
  const double imageWidth = snapshot ? kSnapshotSize.width() + 4 : iconSz.width();
  const QRectF frame(row.x() + 8, row.y(), row.width() - 8, row.height());
  if (!c.image.isNull()) {
    const QSizeF s = c.image.size().scaled(snapshot ? kSnapshotSize : iconSz, Qt::KeepAspectRatio);
    const QRectF imageRect(frame.x() + (imageWidth - s.width()) / 2, frame.y() + (frame.height() - s.height()) / 2,
                           s.width(), s.height());
    p->drawImage(imageRect, c.image);
    if (c.borderedImage) {
      p->setPen(QColor::fromRgbF(0, 0, 0, 0.6));
      p->drawRect(imageRect.adjusted(-0.5, -0.5, 0.5, 0.5));
    }
  }
  // Text: 2 points right of the text frame, 11 points narrower.
  const QRectF textFrame(frame.x() + imageWidth + 3, frame.y(), frame.width() - imageWidth - 3, frame.height());
  const QRectF textRect(textFrame.x() + 2, textFrame.y(), textFrame.width() - 11, textFrame.height());
  QString title = c.title;
  title.replace(u'\n', QStringLiteral(", "));
  const QFont font = rowFont(12 * fontScale, printing_);
  const RowColors& colors = rowColors(printing_);
  p->setFont(font);
  p->setPen(colors.title);
  // The lines sit above the relevance bar, each in a rectangle of its own
  // height (see resultRowText).
  // Measured on the painter's device: in view units, as the rows are laid out.
  const QFontMetricsF fm(font, p->device());
  const QFont small = rowFont(10 * fontScale, printing_);
  const QFontMetricsF smallMetrics(small, p->device());
  const ResultRowText lines =
      resultRowText(textRect, fm.height(), c.secondary.isEmpty() ? 0 : smallMetrics.height());
  p->drawText(lines.title, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(title, Qt::ElideRight, lines.title.width()));
  if (!c.secondary.isEmpty()) {
    p->setFont(small);
    p->setPen(colors.secondary);
    p->drawText(lines.secondary, Qt::AlignLeft | Qt::AlignVCenter,
                smallMetrics.elidedText(c.secondary, Qt::ElideRight, lines.secondary.width()));
  }
  if (!c.image.isNull() && !dragging_) {
    const RelevanceBar bar = relevanceBar(frame, imageWidth, c.score);
    const QRectF& g = bar.groove;
    p->setPen(Qt::NoPen);
    const QColor groove = colors.groove;
    // A 1-point frame of a 1-point-high line covers the line.
    p->fillRect(g, groove);
    if (!selected) {
      p->fillRect(QRectF(g.x() - 1, g.y() + 1, 1, 1), groove);
      const QColor mid = colors.grooveMiddle;
      p->fillRect(QRectF(g.x(), g.y() + 1, g.width(), 1), mid);
      p->fillRect(QRectF(g.x() + g.width() + 1, g.y() + 1, 1, 1), mid);
      p->fillRect(QRectF(g.x(), g.y() + 2, g.width(), 1), colors.grooveLight);
    }
    for (double x : bar.dashes) p->fillRect(QRectF(x, g.y(), 3, 1), colors.dash);
  }
  p->restore();
}

}  // namespace orvix::app
