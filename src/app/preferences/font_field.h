// OrvixPreferencesFontField: the font field of preference pages. It shows
// its font as "<name> <size>" (the face's full name when the face mode is
// among its font modes, else the family), cannot be typed into or
// selected, and opens the preferences window's font chooser for itself when
// clicked or when Space or Return is pressed on it. Panes make it by class
// name (PreferencesHost::createField) and read the chosen font with
// QWidget::font() in their didChangeFontOfField.
//
// Main thread only.
#pragma once

#include <QFont>
#include <QLineEdit>
#include <QString>

namespace orvix::app {

class OrvixPreferencesFontField : public QLineEdit {
  Q_OBJECT
 public:
  // The font chooser's modes: every mode, and the face (style) mode.
  static constexpr unsigned AllFontPanelModes = 0xFFFF;
  static constexpr unsigned FaceFontPanelMode = 1;

  explicit OrvixPreferencesFontField(QWidget* parent = nullptr);

  unsigned validFontPanelModes() const { return modes_; }
  void setValidFontPanelModes(unsigned modes) { modes_ = modes; }

  // "DejaVu Serif Bold 17" (face mode) or "DejaVu Serif 17"; a regular face
  // shows the family alone.
  static QString fontDescription(const QFont& font, unsigned modes);

 protected:
  // A font set on the field itself (QWidget::setFont) is shown as its text;
  // a font inherited from the page is not.
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void openFontChooser();
  unsigned modes_ = AllFontPanelModes;
};

}  // namespace orvix::app
