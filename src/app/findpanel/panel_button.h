// The panel's image buttons: 16 × 16 images for the enabled, disabled,
// pressed and rollover states, reacting to the first click while the panel
// is not active; with a menu, a press pops the menu up below the button.
#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <QMenu>

namespace orvix::app {

class PanelImageButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PanelImageButton(QWidget* parent = nullptr);
  // Image names per state (empty: the enabled image, or nothing when
  // disabled).
  void setImages(const QString& enabled, const QString& disabled, const QString& pressed, const QString& rollover);
  QString enabledImage() const { return enabled_; }
  QString pressedImage() const { return pressed_; }
  // The image drawn now.
  QString currentImage() const;
  QMenu* menu() const { return menu_; }
  void setMenu(QMenu* menu) { menu_ = menu; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString enabled_, disabled_, pressed_, rollover_;
  QPointer<QMenu> menu_;
  bool hovering_ = false;
};

}  // namespace orvix::app
