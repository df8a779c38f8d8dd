// One extra as a row of the extras list (icon, title, description, a meta
// line with size, date, place and installed state, an action button that
// gives way to a spinner while the extra is busy), and the list itself,
// which turns Return, Enter, Delete and Forward Delete into callbacks.
#pragma once

#include <QColor>
#include <QTableWidget>
#include <QWidget>
#include <functional>

#include "assistants/extra_item.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvix::assistants {

class VXExtraRowView : public QWidget {
  Q_OBJECT

 public:
  explicit VXExtraRowView(QWidget* parent = nullptr);

  void setItem(const VXExtraItemRef& item);
  const VXExtraItemRef& item() const { return item_; }
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  void setTintColor(const QColor& color);  // invalid: the accent colour
  QColor tintColor() const { return tintColor_; }
  void setActionHandler(std::function<void(const VXExtraItemRef&)> handler) { actionHandler_ = std::move(handler); }
  bool hasAction() const { return hasAction_; }

  void updateMetaLabel();
  void updateActionButton();
  void actionButtonClicked();

  QLabel* iconView() const { return iconView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* descriptionLabel() const { return descriptionLabel_; }
  QLabel* metaLabel() const { return metaLabel_; }
  QPushButton* actionButton() const { return actionButton_; }
  QProgressBar* spinner() const { return spinner_; }

 private:
  QLabel* iconView_;
  QLabel* titleLabel_;
  QLabel* descriptionLabel_;
  QLabel* metaLabel_;
  QPushButton* actionButton_;
  QProgressBar* spinner_;
  bool hasAction_ = false;
  bool busy_ = false;
  VXExtraItemRef item_;
  QColor tintColor_;
  std::function<void(const VXExtraItemRef&)> actionHandler_;
};

// The meta line's text of an item (HTML when installed: the status word
// coloured); empty when there is nothing to show.
QString extraMetaText(const VXExtraItem& item);

class VXExtrasTableView : public QTableWidget {
  Q_OBJECT

 public:
  explicit VXExtrasTableView(QWidget* parent = nullptr);
  void setReturnHandler(std::function<void()> handler) { returnHandler_ = std::move(handler); }
  void setDeleteHandler(std::function<void()> handler) { deleteHandler_ = std::move(handler); }
  // Keys typed into the list that should start a search (printable text).
  void setTypeHandler(std::function<void(QKeyEvent*)> handler) { typeHandler_ = std::move(handler); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> returnHandler_, deleteHandler_;
  std::function<void(QKeyEvent*)> typeHandler_;
};

}  // namespace orvix::assistants
