// CategoryCell: how a result category is drawn wherever it appears (the
// View Options check boxes, the results preferences' category list): its
// icon, its title, optionally the number of its items at the right end and,
// for the two web categories, the search engines used, in grey after the
// title.
//
//   CategoryCell cell(&delegate);
//   cell.setDisplayNumberOfItems(true);
//   view->setItemDelegate(&cell);       // keys come from the model's kKeyRole
//   cell.drawTitle(painter, rect, u"PDF"_qs, u"IndexPDF"_qs, false, Qt::white);
#pragma once

#include <QColor>
#include <QImage>
#include <QStyledItemDelegate>

namespace orvix::app {

class FindPanelDelegate;

class CategoryCell : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // The model role holding an item's category key ("IndexDocuments", ...).
  static constexpr int kKeyRole = Qt::UserRole + 40;

  explicit CategoryCell(FindPanelDelegate* counts = nullptr, QObject* parent = nullptr);

  bool displayEngines() const { return displayEngines_; }
  void setDisplayEngines(bool yes) { displayEngines_ = yes; }
  bool displayNumberOfItems() const { return displayNumberOfItems_; }
  void setDisplayNumberOfItems(bool yes) { displayNumberOfItems_ = yes; }

  // The engines named after "SearchWeb" and "SearchEngines" (the providers
  // their lookups query); " (Google)" and " (Bing, Google)" until set.
  static QString engineSuffix(const QString& key);
  static void setEngineNames(const QString& key, const QStringList& names);

  // The category's 16-point icon (null without a key or an icon).
  static QImage iconForKey(const QString& key);

  // Draws icon, count and title into `frame`; the title in `color`.
  void drawTitle(QPainter& painter, const QRectF& frame, const QString& title, const QString& key, bool selected,
                 const QColor& color) const;
  // The text drawn for the title: the engines appended when shown.
  QString displayedTitle(const QString& title, const QString& key) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  FindPanelDelegate* counts_;
  bool displayEngines_ = false;
  bool displayNumberOfItems_ = false;
};

}  // namespace orvix::app
