// OrvixPreferencesColorWell: the colour field of preference pages. It shows
// its colour as a swatch and opens the desktop's colour chooser (with the
// opacity control) when clicked; a chosen colour becomes its colour and is
// announced with colorChanged. Panes make it by class name
// (PreferencesHost::createField).
//
// Main thread only.
#pragma once

#include <QColor>
#include <QColorDialog>
#include <QPointer>
#include <QPushButton>

namespace orvix::app {

class OrvixPreferencesColorWell : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
 public:
  explicit OrvixPreferencesColorWell(QWidget* parent = nullptr);

  QColor color() const { return color_; }
  void setColor(const QColor& color);
  // The chooser while it is open (null otherwise).
  QColorDialog* colorChooser() const { return chooser_; }

 signals:
  void colorChanged(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void openColorChooser();
  QColor color_ = Qt::black;
  QPointer<QColorDialog> chooser_;
};

}  // namespace orvix::app
