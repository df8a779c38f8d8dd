// Window extensions: saved frames and first-time default sizes, frame
// arithmetic, sheets, window and action classification, keyboard cycling
// through a list of widgets, alpha fades, the borderless panel and the
// window controller that keeps its window's frame.
//
// Frames are in the system's screen coordinates: origin at the bottom left
// of the primary screen, y up. toQtGlobal/fromQtGlobal convert them at the
// Qt boundary (Qt's global coordinates start at the top left). Saved frames
// are strings "x y w h" under "NSWindow Frame <name>" in the defaults store.
//
// Fades run on the event loop in ticks of 0.04 s and never block; the
// blocking forms of the original are the same animations here. Miniaturised
// window images and the menu-item overrides have no counterpart on Linux
// desktops and do nothing; the under-construction bar is in
// under_construction_bar.h.
#pragma once

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "services/defaults.h"

class QScreen;

namespace orvix::ui {

// --- Coordinates -----------------------------------------------------------------------------------
// The height the conversion mirrors at: the primary screen's (0 without one).
double primaryScreenHeight();
QRectF toQtGlobal(const QRectF& frame, double primaryHeight = primaryScreenHeight());
QRectF fromQtGlobal(const QRectF& rect, double primaryHeight = primaryScreenHeight());
// A screen's frame and visible frame in the system's coordinates.
QRectF screenFrame(const QScreen* screen);
QRectF screenVisibleFrame(const QScreen* screen);
// A window's frame in the system's coordinates, and setting it.
QRectF windowFrame(const QWidget* window);
void setWindowFrame(QWidget* window, const QRectF& frame);

// --- Frame arithmetic (pure) -------------------------------------------------------------------------
// Same size, moved left and down to end inside the bounds, then up and right
// to start inside them.
QRectF limitFrame(const QRectF& rect, const QRectF& bounds);
// The frame for a first-time default size: each side at least the minimum,
// x kept, the top edge kept (y lowered by the growth), y raised to 0.
QRectF frameForDefaultSize(const QRectF& current, const QSizeF& minimum, const QSizeF& requested);
// The default size from screen fractions: rounded to whole points, each
// side raised to the minimum.
QSizeF relativeScreenDefaultSize(const QSizeF& fractions, const QSizeF& visibleSize,
                                 const QSizeF& minimum = QSizeF(0, 0));

// --- Window indexes ----------------------------------------------------------------------------------
// The smallest index, from 0, that no other top-level window of exactly the
// same class answers with its "windowIndex" property (declared or dynamic;
// windows without one take no part). A window with a WindowController
// counts only the windows that have one too. 0 for a null window.
int indexForWindow(const QWidget* window);

// --- Saved frames ------------------------------------------------------------------------------------
QString savedFrameKey(const QString& name);  // "NSWindow Frame <name>"
// The first four numbers of the string; nothing when there are fewer.
std::optional<QRectF> rectFromString(const QString& string);
QString stringFromRect(const QRectF& rect);  // "x y w h"
bool existsSavedFrameWithName(const QString& name, services::Defaults& defaults = services::Defaults::standard());
// The zero rect unless the saved width and height are both positive.
QRectF savedFrameWithName(const QString& name, services::Defaults& defaults = services::Defaults::standard());

// The autosave name of a window (a property of the widget).
QString frameAutosaveName(const QWidget* window);
// Sets the name and, when a frame is saved under it, restores it.
void setFrameAutosaveName(QWidget* window, const QString& name,
                          services::Defaults& defaults = services::Defaults::standard());
void saveFrameUsingName(const QWidget* window, const QString& name,
                        services::Defaults& defaults = services::Defaults::standard());
bool setFrameUsingName(QWidget* window, const QString& name,
                       services::Defaults& defaults = services::Defaults::standard());
bool existsSavedFrame(const QWidget* window, services::Defaults& defaults = services::Defaults::standard());
QRectF savedFrame(const QWidget* window, services::Defaults& defaults = services::Defaults::standard());
void setSavedFrame(QWidget* window, services::Defaults& defaults = services::Defaults::standard());
void updateFrameAutosaveName(QWidget* window, const QString& name,
                             services::Defaults& defaults = services::Defaults::standard());
// NO and nothing changed when a frame is saved for the window's name.
bool setFrameDefaultSize(QWidget* window, const QSizeF& size,
                         services::Defaults& defaults = services::Defaults::standard());
void setFrameAutosaveName(QWidget* window, const QString& name, const QSizeF& defaultSize,
                          services::Defaults& defaults = services::Defaults::standard());
bool setFrameRelativeScreenDefaultSize(QWidget* window, const QSizeF& fractions, const QSizeF& minimum = QSizeF(0, 0),
                                       services::Defaults& defaults = services::Defaults::standard());
void setFrameAutosaveNameRelativeScreenDefaultSize(QWidget* window, const QString& name, const QSizeF& fractions,
                                                   const QSizeF& minimum = QSizeF(0, 0),
                                                   services::Defaults& defaults = services::Defaults::standard());
// The window's frame limited to the bounds (the window does not move).
QRectF limitFrameToFrame(const QWidget* window, const QRectF& bounds);
void moveOrigin(QWidget* window, double dx, double dy);
void resizeDelta(QWidget* window, double dx, double dy);
// Keeps the window on the screen (nothing for none or a full-screen window).
void moveToScreen(QWidget* window, QScreen* screen);

// --- Sheets and modal windows ---------------------------------------------------------------------------
// Sheets are window-modal dialogs parented to the window.
QWidget* attachedSheet(const QWidget* window);
bool hasSheet(const QWidget* window);
void closeSheet(QWidget* window);
// Ends a window-modal or application-modal dialog with the code.
void endModalWindowWithReturnCode(QWidget* window, int code);

// --- Classification ---------------------------------------------------------------------------------------
bool isToolTipPanel(const QWidget* window);
bool isPopover(const QWidget* window);
bool isUndoAction(const QString& action);    // "undo:" and "redo:"
bool isWindowAction(const QString& action);  // the 25 window actions
bool isDarkAppearance(const QWidget* window);
// Drawers do not exist on Linux desktops: always NO.
bool isDrawer(const QWidget* window);

// --- Pointer, drawing, field editors -------------------------------------------------------------------
// The pointer in the view's coordinates (top-down, as the view draws).
QPointF mouseLocationInView(const QWidget* view);
bool isMouseLocationInsideView(const QWidget* view);
// Ends the control's editing: an item view's open editor (the window's
// focus widget inside the view) is committed and closed; another control
// holding the focus, or with the focus inside it, gives it up, which ends
// its edit. In every case the calls queued for the control (delayed
// performs) are dropped. Nothing for null.
void endEditingForControl(QWidget* control);
// Suspends and resumes painting of the window (the updates Qt coalesces).
void disableDrawing(QWidget* window);
void enableDrawing(QWidget* window);
// Text and cursor colour of an editor: white while dark, the control text
// colour otherwise (each only when different).
void prepareFieldEditor(QWidget* editor, bool dark);

// --- Keyboard cycling ---------------------------------------------------------------------------------------
// The modifier mask of a cycling key press: Control-Tab 0x40000, Control-
// Shift-Backtab 0x60000, Shift-Backtab 0x20000 (not while a date editor has
// the focus); 0 otherwise.
inline constexpr unsigned kShiftMask = 0x20000, kControlMask = 0x40000, kOptionMask = 0x80000,
                          kCommandMask = 0x100000;
unsigned isCycleEvent(const QKeyEvent& event, const QWidget* focus);
// The next (or previous) enabled widget after the one holding `responder`;
// null when none holds it.
QWidget* responderCycleThroughViews(const QWidget* responder, const QList<QWidget*>& views, bool forward);
// As above from the window's focus widget, else the first (last) view.
QWidget* cycleThroughViews(const QWidget* window, const QList<QWidget*>& views, unsigned flags);
bool responderIsView(const QWidget* responder, const QWidget* view);

// --- Fades ------------------------------------------------------------------------------------------------
inline constexpr double kFadeTick = 0.04;
// The alpha step per tick for a fade of `duration` seconds from `from` to
// `to` (0.04 / k with k = distance × duration, so a partial fade over δ
// takes δ²·d); nothing when k ≤ 0.
std::optional<double> fadeStep(double duration, double from, double to);

// The fade of one window (a child object of it, made on first use).
class WindowFader : public QObject {
  Q_OBJECT
 public:
  static WindowFader* of(QWidget* window);
  void cancelTimedFading();
  // Shows the window and fades to the target.
  void timedFadeIn(double duration, double target = 1.0);
  // Fades to the target and hides the window (at once when there is nothing
  // to fade).
  void timedFadeOut(double duration, double target = 0.0);
  // The same fades without showing or hiding the window.
  void fadeIn(double duration, double target = 1.0);
  void fadeOut(double duration, double target = 0.0);
  bool isFading() const { return timer_.isActive(); }
  // The alpha the fade has reached (exact; the window rounds to 1/255).
  double alpha() const { return alpha_; }

 signals:
  void fadeFinished();

 private:
  explicit WindowFader(QWidget* window);
  void start(double step, double target, bool increase, bool hideAtEnd);
  void tick();

  QWidget* window_;
  QTimer timer_;
  double step_ = 0, target_ = 0, alpha_ = 1;
  bool increase_ = true, hideAtEnd_ = false;
};

// --- Windows ------------------------------------------------------------------------------------------------------
// A frameless panel with a shadow that can become the active window.
class BorderlessPanel : public QWidget {
  Q_OBJECT
 public:
  explicit BorderlessPanel(QWidget* parent = nullptr);
};

// Restores its window's frame from the autosave name when attached, saves it
// on every move, and reports moves and resizes.
class WindowController : public QObject {
  Q_OBJECT
 public:
  explicit WindowController(QWidget* window, services::Defaults& defaults = services::Defaults::standard());
  QWidget* window() const { return window_; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void windowDidChangeFrame();

 private:
  QPointer<QWidget> window_;
  services::Defaults& defaults_;
};

}  // namespace orvix::ui
