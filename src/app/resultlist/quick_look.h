// Quick Look: the space bar in the result list previews the selected
// results in a window of their own, Alt+space starts a full-screen
// slideshow, and the previewer follows the selection while it is open.
// GNOME's previewer (org.gnome.NautilusPreviewer on the session bus) shows
// a single local file when it is installed; otherwise, and for everything
// else, our own previewer window shows pictures, PDF pages, text (which
// can be selected) and an icon for the rest.
//
//   QuickLookController& ql = QuickLookController::sharedController();
//   ql.setMainWindow(&panel);
//   ql.addObserverForView(&findView);
//   findView.setKeyHandler([&](QKeyEvent* e) { return handleQuickLookKeyDown(&findView, e); });
//
// Main thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QStackedWidget;
class QTextBrowser;

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

class FindView;

// Views, windows and window helpers that offer document URLs.
class DocumentURLSource {
 public:
  virtual ~DocumentURLSource() = default;
  virtual QList<QUrl> documentURLs() const = 0;
};

// The previewer itself: the system's when there is one, else our window.
class QuickLookPanel {
 public:
  virtual ~QuickLookPanel() = default;
  virtual bool isOpen() const = 0;
  virtual void open() = 0;
  virtual void close() = 0;
  // Full screen with the slideshow playing; false when it cannot.
  virtual bool startSlideshow() = 0;
  virtual void reloadData(const QList<QUrl>& urls) = 0;
  // The widget that takes the previewer's keys (null: none).
  virtual QWidget* widget() { return nullptr; }
};

// Our own previewer window.
class QuickLookWindow : public QWidget, public QuickLookPanel {
  Q_OBJECT
 public:
  explicit QuickLookWindow(QWidget* parent = nullptr);
  bool isOpen() const override { return isVisible(); }
  void open() override;
  void close() override;
  bool startSlideshow() override;
  void reloadData(const QList<QUrl>& urls) override;
  QWidget* widget() override { return this; }
  // Where key presses go while the window has the focus (the list).
  void setKeyTarget(std::function<QWidget*()> target) { keyTarget_ = std::move(target); }
  int currentIndex() const { return current_; }
  QString shownText() const;  // the text shown (tests)
  bool isPlayingSlideshow() const { return slideshow_.isActive(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showItem(int index);

  QList<QUrl> urls_;
  int current_ = -1;
  QStackedWidget* stack_;
  QLabel* picture_;
  QTextBrowser* text_;
  QLabel* caption_;
  QTimer slideshow_;
  std::function<QWidget*()> keyTarget_;
};

class QuickLookController : public QObject {
  Q_OBJECT
 public:
  // The process's controller, made on first use (it stores
  // "QLEnableTextSelection" = YES: our previews' text can be selected).
  static QuickLookController& sharedController();
  static QuickLookController* currentController();
  // Tests: a controller over another previewer and defaults.
  QuickLookController(QuickLookPanel* panel, services::Defaults& defaults, QObject* parent = nullptr);
  ~QuickLookController() override;

  QuickLookPanel* panel() const { return panel_; }
  // The window whose selection the previewer shows (the find panel).
  void setMainWindow(QWidget* window) { mainWindow_ = window; }
  QWidget* mainWindow() const { return mainWindow_; }

  bool isOpen() const { return panel_ && panel_->isOpen(); }
  bool closePanel();
  // The URLs of the window's focused list (or enclosing list), else of the
  // window itself.
  static QList<QUrl> documentURLsForWindow(QWidget* window);
  void setDocumentURLsForWindow(QWidget* window) { setDocumentURLs(documentURLsForWindow(window)); }
  QList<QUrl> documentURLs() const { return urls_; }
  // An equal list changes nothing; otherwise an open previewer reloads.
  void setDocumentURLs(const QList<QUrl>& urls);
  int reloadCount() const { return reloads_; }

  void openQuickLook();
  void closeQuickLook();
  void toggleQuickLook();
  void toggleSlideshow();
  // Selection changes of observed views in the main window.
  void selectionDidChangeInWindow(QWidget* window);
  void addObserverForView(FindView* view);
  void removeObserverForView(FindView* view);
  // A key pressed in the previewer goes to the main window's focus widget.
  bool handleEvent(QKeyEvent* event);

 private:
  QuickLookPanel* panel_;
  std::unique_ptr<QuickLookPanel> ownedPanel_;
  QPointer<QWidget> mainWindow_;
  QList<QUrl> urls_;
  int reloads_ = 0;
};

// The list's key handling for Quick Look: Space toggles the previewer
// (Alt+Space the slideshow); Escape closes an open previewer; Home, End,
// Page Up and Page Down go to an open previewer. True when the key was
// taken; Escape and the paging keys are not taken while it is closed.
bool handleQuickLookKeyDown(QWidget* view, QKeyEvent* event, QuickLookController& controller);
inline bool handleQuickLookKeyDown(QWidget* view, QKeyEvent* event) {
  return handleQuickLookKeyDown(view, event, QuickLookController::sharedController());
}

}  // namespace orvix::app
