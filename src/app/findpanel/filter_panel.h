// FilterPanel: the "View Options" balloon beside the find panel's filter
// button: the icon-previews and additional-details check boxes, the
// relevance slider, the sort pop-up, and the enabled-categories mask the
// controller consults when web search is switched on or off. It never
// takes the keyboard focus; its check boxes act on mouse-down.
//
//   FilterPanel panel(settings, &delegate);
//   panel.orderInAndAlignToFrame(buttonFrameOnScreen);   // system coordinates
//   panel.setEnabledForTypeMask(true, kEnginesTypeMask); // didSelect(YES, mask)
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QList>
#include <QSlider>
#include <QWidget>
#include <optional>

#include "app/findpanel/category_cell.h"
#include "app/findpanel/find_panel_interface.h"

namespace orvix::app {

class Settings;
class FindPanelDelegate;

// A check box that switches on mouse-down and reports at once; a mixed
// state counts as off.
class FilterPanelButton : public QAbstractButton {
  Q_OBJECT
 public:
  FilterPanelButton(const QString& title, CategoryCell* cell, QWidget* parent = nullptr);
  QString key() const { return key_; }
  void setKey(const QString& key) { key_ = key; }
  Qt::CheckState checkState() const { return state_; }
  void setCheckState(Qt::CheckState state);
  // "ViewFilterCheckboxChecked", "...PartiallyChecked" or "ViewFilterCheckbox".
  QString checkboxImage() const;
  QSize sizeHint() const override;

 signals:
  void toggledOnMouseDown();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CategoryCell* cell_;
  QString key_;
  Qt::CheckState state_ = Qt::Unchecked;
};

// The relevance slider (0..1), drawn from the slider images.
class FilterPanelSlider : public QSlider {
  Q_OBJECT
 public:
  static constexpr int kSteps = 100;
  explicit FilterPanelSlider(QWidget* parent = nullptr);
  double doubleValue() const { return double(value()) / kSteps; }
  void setDoubleValue(double v);
  // The knob's x in the control, kept within -5 and width - 29.
  double knobX() const;
  // The track, the filled part (the gradient, tiled with segments) up to
  // the knob, and the left cap over the track's end, for the bar
  // rectangle (x, y, w, h) and the knob's x (none: no knob).
  void drawBar(QPainter& painter, const QRectF& bar, std::optional<double> knobX) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The sort pop-up: a pop-up button 19 points high drawn as the balloon's
// own control, a three-part picture ("SortByPopupCapLeft", "...Stretch",
// "...CapRight") under its title in white 10-point type.
class FilterPanelPopUpButton : public QComboBox {
  Q_OBJECT
 public:
  static constexpr int kHeight = 19;
  static constexpr double kTitleInset = 8, kTitlePointSize = 10;
  explicit FilterPanelPopUpButton(QWidget* parent = nullptr);
  // The border and background over the frame, then the selected item's
  // title in the frame less 8 points on the left, truncated in the middle
  // and centred vertically.
  void drawBorderAndBackground(QPainter& painter, const QRectF& frame) const;
  void drawTitle(QPainter& painter, const QRectF& frame) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class FilterPanel : public QWidget, public IFilterPanel {
  Q_OBJECT
 public:
  FilterPanel(Settings& settings, FindPanelDelegate* delegate, QWidget* parent = nullptr);
  ~FilterPanel() override;

  // ---- IFilterPanel ----
  uint32_t typeMask() const override { return typeMask_; }
  void setTypeMask(uint32_t mask, bool force) override;
  bool isTypeMaskEnabled(uint32_t mask) const override { return (mask & enabledTypeMask_) != 0; }
  void setEnabledForTypeMask(bool flag, uint32_t mask) override;
  void didChangeSettings() override;
  bool isVisible() const override { return QWidget::isVisible(); }
  // Fades out over 0.1 s.
  void orderOut() override;

  uint32_t enabledTypeMask() const { return enabledTypeMask_; }
  void didChangeTypeMask();
  // Shows the balloon beside a button frame (system screen coordinates):
  // its arrow points at the button.
  void orderInAndAlignToFrame(const QRectF& buttonFrame);
  // Shrinks by `d` at the bottom; the top and the check boxes stay where
  // they are on screen.
  void resizeDeltaY(double d);
  void setDelegate(FindPanelDelegate* delegate) { delegate_ = delegate; }

  FilterPanelButton* iconPreview() const { return iconPreview_; }
  FilterPanelButton* additionalDetails() const { return additionalDetails_; }
  FilterPanelSlider* relevancy() const { return relevancy_; }
  FilterPanelPopUpButton* sortPopUp() const { return sorting_; }
  CategoryCell* categoryCell() { return &cell_; }

  static QColor defaultBackgroundColor();
  static QColor defaultBorderColor();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Settings& settings_;
  FindPanelDelegate* delegate_;
  CategoryCell cell_;
  uint32_t typeMask_ = 0;
  uint32_t enabledTypeMask_ = 0;
  FilterPanelButton* iconPreview_ = nullptr;
  FilterPanelButton* additionalDetails_ = nullptr;
  FilterPanelSlider* relevancy_ = nullptr;
  FilterPanelPopUpButton* sorting_ = nullptr;
  // Category buttons whose tag is a category mask (the layout creates
  // none).
  QList<std::pair<uint32_t, FilterPanelButton*>> categoryButtons_;
};

}  // namespace orvix::app
