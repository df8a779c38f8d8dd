// The single answer to "is the interface dark right now", and the
// announcement of each change.
//
// Qt 6.4 has no colour-scheme API, so the monitor reads the desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting over the session bus
// (1 prefers dark, 2 prefers light) and follows its SettingChanged signal.
// Without a portal, or while it reports "no preference" (0), the application
// palette decides: a window colour darker than mid-grey is dark, and palette
// changes are followed. The desktop's high-contrast key (desktop_contrast.h)
// is followed too; it changes the appearances' names, not the darkness, so
// it announces nothing by itself.
//
// Each change of the flag is announced exactly once, in this order: the
// application delegate (when one is set), every top-level window and,
// through it, every widget below it that implements
// AppleInterfaceStyleResponder, then "AppleInterfaceStyleDidChangeNotification"
// (no object) on the default notification centre. An exception thrown by a
// receiver ends the announcement and is logged; the flag keeps its new value.
//
// Main thread only. The monitor is made on the first query and lives for the
// process; installInterfaceStyleMonitor() makes it at start-up (after the
// application object: one made before it stays light) and feeds the imaging
// core's colours with the flag.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "platform/notification_center.h"

class QDBusVariant;
class QPainter;
class QWidget;

namespace orvix::ui {

inline constexpr char AppleInterfaceStyleDidChangeNotification[] = "AppleInterfaceStyleDidChangeNotification";

// Implemented by the application delegate and by windows and widgets that
// redraw or recolour themselves when the appearance changes.
class AppleInterfaceStyleResponder {
 public:
  virtual ~AppleInterfaceStyleResponder() = default;
  virtual void AppleInterfaceStyleDidChange(const Notification& notification) = 0;
};

// The application delegate that hears of each change first; null for none.
// The delegate must outlive its registration.
void setAppleInterfaceStyleDelegate(AppleInterfaceStyleResponder* delegate);
AppleInterfaceStyleResponder* appleInterfaceStyleDelegate();

// Sends the notification to the widget (when it is a responder) and to every
// widget below it, parents before children.
void sendAppleInterfaceStyleDidChange(QWidget* widget, const Notification& notification);

class AppleInterfaceStyleMonitor : public QObject {
  Q_OBJECT
 public:
  enum class Source { Portal, Palette };

  static AppleInterfaceStyleMonitor& shared();
  bool isDark() const { return dark_; }
  // What decides the flag right now.
  Source source() const;

  // Reads the setting again and announces a change (what the signal and the
  // palette change do).
  void refresh();

  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void portalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  AppleInterfaceStyleMonitor();
  bool computeDark() const;
  void announce();

  bool dark_ = false;
  std::optional<uint> portalScheme_;  // 0, 1 or 2 as the portal reported it
};

// Makes the monitor and installs the flag as the imaging core's dark
// provider.
void installInterfaceStyleMonitor();

// The dark flag (makes the monitor on first use).
bool isDarkAquaInterfaceStyle();
// Whether the painter draws to the screen: widgets and pixmaps do; images,
// printers and PDF writers count as light.
bool drawsToScreen(const QPainter* painter);
// The dark flag, when the painter (none: no current context) draws to the
// screen.
bool isCurrentContextDrawingDarkAquaInterfaceStyle(const QPainter* painter);
bool isDrawingDarkAquaInterfaceStyle(const QPainter& painter);

}  // namespace orvix::ui
