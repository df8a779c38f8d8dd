// What the user looks at in another application, read over the session's
// accessibility bus (AT-SPI2): the element that last reported focus,
// checked against the process of the active window, and from it, walking
// up its parents, the document's address, a link's URL and the selected
// text. Live see-also asks this once a second.
//
//   auto reader = AccessibilityReader::connect(500);       // main thread: hears focus events
//   ...
//   if (reader->updateCurrentElementUsingActiveApplication(activePid, getpid())) ...;
//   FocusContext context = reader->currentContext();     // any thread
//
// Focus comes from the "object:state-changed:focused" events that the
// reader registers for at the registry; applications that had focus
// before that report it at their next change. For an active application
// with no known focused element, the focused element of its active window
// is looked for (once each time another window comes in front); where
// there is none, the window itself stands in.
//
// Every call on the bus has a short time-out (`callTimeoutMs`) and a pass
// has an overall limit (`passTimeoutMs`): a hung or stopped application
// makes its part of the answer none, so callers that run the pass off the
// main thread never wait long and the main thread never waits at all.
// The caller names the active application's process (front_window.h: the
// X server's active window, or under Wayland the accessibility bus's
// active window); with none it gets no element.
#pragma once

#include <sys/types.h>

#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/atspi_values.h"

namespace orvix {

// What the focused element's context offers, filtered: its document's
// address, a URL, its selected text (untrimmed). Each is null when absent.
struct FocusContext {
  QString document;
  QUrl url;
  QString selection;
};

// A document address as live see-also takes it: null for "x-msg:",
// "applewebdata:" (any case) and "about:" addresses; an "addressbook:"
// address cut before "?unify="; anything else unchanged.
QString filteredDocumentAddress(const QString& value);
// The same rules for a URL: null for the schemes x-msg, applewebdata and
// about; an addressbook URL cut before "?unify=".
QUrl filteredURL(const QUrl& url);

// A text range as accessibility values give it: a position and a length.
struct AccessibleRange {
  qint64 position = 0;
  qint64 length = 0;
  bool operator==(const AccessibleRange& other) const = default;
};

class AccessibilityReader : public QObject {
  Q_OBJECT
 public:
  // Null when the session has no accessibility bus.
  static std::unique_ptr<AccessibilityReader> connect(int timeoutMs);
  ~AccessibilityReader() override;

  int callTimeoutMs() const { return callTimeoutMs_; }
  void setCallTimeoutMs(int ms) { callTimeoutMs_ = ms; }
  int passTimeoutMs() const { return passTimeoutMs_; }
  void setPassTimeoutMs(int ms) { passTimeoutMs_ = ms; }

  // The element that last reported focus; null before any.
  AccessibleElement lastFocused() const;
  AccessibleElement currentElement() const;
  void setCurrentElement(const AccessibleElement& element);

  // Looks at the application of the active window (`activePid`, none when
  // unknown): none, or our own process, changes nothing (false). Else the
  // last focused element when it belongs to that process, else the
  // process's active window, becomes current; true when that changed the
  // current element. An application with neither clears it and reports a
  // change every time.
  bool updateCurrentElementUsingActiveApplication(std::optional<pid_t> activePid, pid_t ownPid);
  // The filtered context of the current element (empty without one).
  FocusContext currentContext() const;
  // The same for any element.
  FocusContext contextOf(const AccessibleElement& element) const;

  // The deepest element under the screen point (root-window coordinates,
  // top-left origin) in the showing windows of the bus's applications: only
  // those of `pid` when given, never those of `ownPid` (our own process
  // would have to answer itself). A window containing the point is asked
  // for its child there (Component.GetAccessibleAtPoint), and that child
  // again, down to the last one that answers. Windows are asked in this
  // order: the one named `windowTitle` (the title of the X window under the
  // pointer), the active one, the rest. Null when no window holds the point.
  AccessibleElement elementAtPoint(QPoint point, std::optional<pid_t> pid, pid_t ownPid,
                                   const QString& windowTitle = QString()) const;
  // The element under the pointer becomes current. No position, or the
  // same position as at the last call, changes nothing (false); else true
  // when the element found differs from the current one (no element found
  // keeps the current one and answers false).
  bool updateCurrentUIElementUsingMouseLocation(std::optional<QPoint> pointer, std::optional<pid_t> pidUnderPointer,
                                                pid_t ownPid, const QString& windowTitle = QString());
  // The same with the pointer and its window's process read from the X11
  // display (`display` empty: $DISPLAY); false without a display.
  bool updateCurrentUIElementUsingMouseLocation(pid_t ownPid, const QString& display = QString());
  // The point of the last pointer examined.
  std::optional<QPoint> lastMousePoint() const;

  // --- Element utilities (diagnostics and helpers) ---
  // The process of a connection on the accessibility bus; 0 when unknown.
  pid_t processIdOf(const QString& busName) const;
  pid_t processIdOf(const AccessibleElement& element) const { return processIdOf(element.busName); }
  AccessibleElement parentOf(const AccessibleElement& element) const;
  std::vector<AccessibleElement> childrenOf(const AccessibleElement& element) const;
  QString roleOf(const AccessibleElement& element) const;   // the role name ("push button", "text", …)
  QString titleOf(const AccessibleElement& element) const;  // the accessible name
  bool isApplication(const AccessibleElement& element) const;
  // The element's extents on the screen (top-left origin); null without a
  // component.
  QRect frameOf(const AccessibleElement& element) const;
  // The object attributes (the platform's nearest to named attributes).
  QStringList attributeNamesOf(const AccessibleElement& element) const;
  // The attribute's value when the element lists it; null otherwise.
  QString valueOfAttribute(const QString& name, const AccessibleElement& element) const;
  QStringList actionNamesOf(const AccessibleElement& element) const;
  QString descriptionOfAction(const QString& action, const AccessibleElement& element) const;
  // False when the element has no such action or the call failed.
  bool performAction(const QString& action, const AccessibleElement& element) const;
  // Outermost ancestor first: "<role: “name”>" per element.
  QStringList lineageOf(const AccessibleElement& element) const;

  // --- Typed attributes ---
  // Beside the object attributes (strings, read only) the reader knows
  // these, over the element's interfaces on the bus:
  //   "AXRole", "AXTitle", "AXDescription"  text (read only)
  //   "AXParent"                            the parent element
  //   "AXChildren"                          the child elements (QVariantList)
  //   "AXPosition", "AXSize", "AXFrame"     QPointF, QSizeF, QRectF (Component)
  //   "AXSelectedTextRange"                 AccessibleRange (Text)
  //   "AXValue"                             a number (Value), else the text
  //                                         (Text)
  // An invalid value when the element does not have it.
  QVariant attributeValue(const QString& name, const AccessibleElement& element) const;
  // Whether the bus lets the attribute be set: position, size and frame
  // with a component, the selected range with text, the value with a value
  // or editable text. Object attributes never.
  bool canSetAttribute(const QString& name, const AccessibleElement& element) const;
  // Sets the attribute from text in the form its current value describes
  // itself in ("x=%g y=%g", "w=%g h=%g", "x=%g y=%g w=%g h=%g",
  // "pos=%ld len=%ld"; text as it stands; a number from its text). False
  // when the current value cannot be read, the text does not parse, or
  // the bus refused.
  bool setStringValue(const QString& value, const QString& name, const AccessibleElement& element) const;
  // A point, size, rectangle or range value as text (verbose:
  // "<AXPointValue x=%g y=%g>", plain: "x=%g y=%g" …); null for other
  // values.
  static QString stringDescriptionOfAXValue(const QVariant& value, bool verbose);
  // Any value as text: null for none, the forms above, "<array of size
  // %d>", an element as "<role: “title”>" (or "<role>"), else its text.
  QString descriptionOfValue(const QVariant& value, bool verbose) const;
  // The attribute's value as text; for the children with a readable count
  // "<array of size %ld>" without reading them. Null when unreadable.
  QString descriptionForUIElement(const AccessibleElement& element, const QString& attribute, bool verbose) const;
  // The description attribute, or "No Description" when missing or empty.
  QString descriptionOfAXDescriptionOfUIElement(const AccessibleElement& element) const;

  // A point with bottom-left origin (y up, the primary screen's bottom at
  // 0) as top-left screen coordinates: (x, height of the first screen
  // frame that holds it − y − 1); the zero point when none holds it.
  static QPoint carbonScreenPointFromCocoaScreenPoint(QPointF point, const QList<QRectF>& screenFrames);
  // A rectangle flipped against the first screen frame:
  // y' = (frame y + frame height) − (y + height).
  static QRectF flippedScreenBounds(const QRectF& rect, const QList<QRectF>& screenFrames);

  // A short diagnostic dump: the lineage from the application down to the
  // element (role and name per line, indented one blank more per level),
  // then the element's interfaces, states and attributes, then its actions
  // ("   name - description" per line; no section without actions).
  QString describe(const AccessibleElement& element) const;

 signals:
  void focusChanged();

 private slots:
  void stateChanged(const QDBusMessage& message);
  void focusEvent(const QDBusMessage& message);

 private:
  AccessibilityReader(QString address, QString connectionName);
  void registerForFocus();
  AccessibleElement activeWindowOf(pid_t pid) const;
  AccessibleElement focusedInside(const AccessibleElement& window) const;

  QString address_;
  QString connectionName_;
  int callTimeoutMs_ = 250;
  int passTimeoutMs_ = 500;
  mutable QMutex mutex_;
  AccessibleElement lastFocused_;
  AccessibleElement current_;
  AccessibleElement lookedInWindow_;
  std::optional<QPoint> lastMousePoint_;
};

}  // namespace orvix

Q_DECLARE_METATYPE(orvix::AccessibleRange)
