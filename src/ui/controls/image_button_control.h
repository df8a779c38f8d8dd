// ImageButtonControl: a borderless button drawn entirely from images, with
// images of its own for the disabled, pressed and rollover states and an
// optional drop-down menu. Without a disabled image the normal one is drawn
// at half opacity; without a pressed image the normal one is darkened.
//
//   auto* close = new ImageButtonControl(panel);
//   close->setImagesNamed(u"Close"_qs, QString(), u"ClosePressed"_qs, u"CloseRollover"_qs);
//   connect(close, &QAbstractButton::clicked, ...);
//
// The action (clicked) fires on a release inside the button; dragging out
// unhighlights it, dragging back in highlights it again. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

#include "ui/imaging/image.h"


namespace orvix::ui {

class ImageButtonControl : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ImageButtonControl(QWidget* parent = nullptr);
  ~ImageButtonControl() override;

  // Each non-null name is looked up among the shared named images and set
  // as the normal, disabled, pressed and rollover image in that order.
  void setImagesNamed(const QString& enabled, const QString& disabled, const QString& pressed,
                      const QString& rollover = QString());

  ImageRef image() const { return image_; }
  void setImage(ImageRef image);
  ImageRef disabledImage() const { return disabledImage_; }
  // A new image redraws a disabled button.
  void setDisabledImage(ImageRef image);
  ImageRef pressedImage() const { return pressedImage_; }
  void setPressedImage(ImageRef image);
  ImageRef rolloverImage() const { return rolloverImage_; }
  // Null switches rollover tracking off; the same image again changes nothing.
  void setRolloverImage(ImageRef image);
  bool tracksRollover() const { return testAttribute(Qt::WA_Hover); }
  bool isInside() const { return inside_; }

  // Enables only when the state really changes.
  void setEnabled(bool enabled);
  bool isHighlighted() const { return highlighted_; }
  // Redraws at once when the flag changes.
  void highlight(bool flag);
  // The drop-down menu a press pops up (not owned).
  void setDropDownMenu(QMenu* menu) { menu_ = menu; }
  QMenu* dropDownMenu() const { return menu_; }

  // The image chosen for the current state and its opacity; `darken` when
  // the normal image stands for the pressed one.
  struct Choice {
    ImageRef image;
    double fraction = 1.0;
    bool darken = false;
  };
  Choice chooseImage() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void popUpMenu();
  ImageRef image_, disabledImage_, pressedImage_, rolloverImage_;
  QPointer<QMenu> menu_;
  bool highlighted_ = false;
  bool inside_ = false;
  bool tracking_ = false;
  bool pointerInside_ = false;
};

}  // namespace orvix::ui
