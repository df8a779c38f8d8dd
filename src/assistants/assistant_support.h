// What every assistant window shares: the tint of links and buttons, the
// outline symbols drawn beside texts and a button that shows its focus.
#pragma once
#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QString>

namespace orvix::assistants {

// The tint of the application's welcome deck, else the desktop's accent
// colour (the palette's highlight).
QColor appTintColor();

// The desktop's accent colour: the palette's highlight.
QColor controlAccentColor();

// An outline symbol by its symbol name ("star", "magnifyingglass",
// "envelope" …), looked up as a freedesktop icon name in the icon theme
// (with "-symbolic" outline variants first). A filled name is looked up in
// its outline form first. A name that no theme knows gives the "circle"
// symbol; an empty name gives a null icon.
QIcon outlineSymbolImage(const QString& symbolName);

// The outline form of a filled symbol name: the name without its "fill" or
// "filled" components ("star.fill" → "star"); null when there is none to
// drop or nothing would remain.
QString outlineSymbolName(const QString& symbolName);

// The freedesktop icon name a symbol name is looked up under.
QString freedesktopIconName(const QString& symbolName);

// A push button that shows its keyboard focus. Where the style's own
// drawing of the button looks the same with the focus as without, the
// style's focus frame (QStyle::PE_FrameFocusRect) is drawn over it: Fusion
// draws a button's focus on its bezel, which a flat button lacks, and in the
// same outline it gives the default button. Like the style, it shows the
// focus only while its window carries Qt::WA_KeyboardFocusChange.
class VXFocusFramedButton : public QPushButton {
 public:
  explicit VXFocusFramedButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvix::assistants

#include <QCoreApplication>

namespace orvix::assistants {

// An assistant text, translated in the context "VXWelcomeAssistant" (the
// English text is its own key).
inline QString welcomeTr(const char* text) { return QCoreApplication::translate("VXWelcomeAssistant", text); }

}  // namespace orvix::assistants
