// The tear-off grip: a small view along a panel's edge that shows a grip
// pattern (a 4-point tile, repeated across its width) only while the
// pointer is over it, saying the panel can be dragged off. It takes no
// mouse events: presses and drags reach the views behind it. It learns of
// the pointer from its parent's mouse-move and leave events, so its parent
// should be the view the pointer moves over (the panel's content view).
//
//   auto* grip = new TearOffGrip(contentView);
//   grip->setGeometry(x, y, 40, 8);
//   grip->setTearOffVisible(false);   // when the panel closes
#pragma once

#include <QImage>
#include <QWidget>

namespace orvix::ui {

class TearOffGrip : public QWidget {
  Q_OBJECT
 public:
  explicit TearOffGrip(QWidget* parent = nullptr);
  bool tearOffVisible() const { return visible_; }
  // Shows or hides the pattern and redraws the grip at once.
  void setTearOffVisible(bool visible);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QImage image_;
  bool visible_ = false;
};

}  // namespace orvix::ui
