/*
 * Previews the URLs selected in the result list and keeps the preview in step with that list. The
 * controller collects the URLs from the main window, stores them and hands them to a panel, which
 * is either the window defined here or a wrapper that sends a single local file to GNOME's
 * previewer over D-Bus. The list is reloaded before the panel opens, because a panel opens with
 * the URLs it was last given. Keys travel both ways: the list sends the paging keys to the
 * previewer, and the window sends keys it does not use back to the list.
 */
#include "app/resultlist/quick_look.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWindow>

#include "app/findpanel/find_panel_interface.h"
#include "app/resultlist/find_view.h"
#include "app/results/find_result.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "services/icons/workspace_icons.h"
#include "ui/tables/beep.h"

namespace orvix::app {

namespace {
// Longer text is cut here: 1 << 20 is 1,048,576 bytes.
constexpr qint64 kMaxTextBytes = 1 << 20;
constexpr int kSlideshowInterval = 3000;
// The first controller constructed sets this and its destructor clears it; the pointer itself owns
// nothing.
QuickLookController* shared = nullptr;

// GNOME's previewer for one local file; everything else goes to our window.
// Calls are asynchronous: a previewer that does not answer blocks nothing.
class SushiPanel : public QuickLookPanel {
 public:
  // Counts the previewer as installed when it is already running or when the bus can start it on
  // demand. Without a session bus there is no interface to ask, so the answer is false.
  static bool isInstalled() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return false;
    const QString name = QStringLiteral("org.gnome.NautilusPreviewer");
    return bus->isServiceRegistered(name).value() || bus->activatableServiceNames().value().contains(name);
  }
  // shown_ records that ShowFile was sent, since no reply is read; the fallback window answers for
  // itself.
  bool isOpen() const override { return shown_ || window_.isOpen(); }
  void open() override {
    if (useSushi()) {
      // The URL goes out percent-encoded, so a space in a file name travels as %20.
      call(QStringLiteral("ShowFile"), {urls_.first().toString(QUrl::FullyEncoded), 0, false});
      shown_ = true;
    } else {
      window_.open();
    }
  }
  void close() override {
    if (shown_) call(QStringLiteral("Close"), {});
    shown_ = false;
    window_.close();
  }
  bool startSlideshow() override { return window_.startSlideshow(); }
  void reloadData(const QList<QUrl>& urls) override {
    urls_ = urls;
    window_.reloadData(urls);
    // Only a previewer already shown is told here. Before open() the flag is still false, so
    // opening sends ShowFile once and not twice.
    if (shown_ && useSushi()) call(QStringLiteral("ShowFile"), {urls_.first().toString(QUrl::FullyEncoded), 0, false});
  }
  QWidget* widget() override { return &window_; }
  QuickLookWindow& window() { return window_; }

 private:
  // The size test comes first: first() must not be called on an empty list.
  bool useSushi() const { return urls_.size() == 1 && urls_.first().isLocalFile(); }
  static void call(const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.NautilusPreviewer"),
                                                    QStringLiteral("/org/gnome/NautilusPreviewer"),
                                                    QStringLiteral("org.gnome.NautilusPreviewer"), method);
    m.setArguments(args);
    // The pending reply is dropped, so an error or the 2000 ms timeout goes unnoticed by the
    // caller.
    QDBusConnection::sessionBus().asyncCall(m, 2000);
  }
  QList<QUrl> urls_;
  QuickLookWindow window_;
  bool shown_ = false;
};

// Climbs from the widget itself through its parents and stops at the first URL source or item
// view. A null widget gives null.
QWidget* enclosingListOf(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (dynamic_cast<DocumentURLSource*>(p) || qobject_cast<QAbstractItemView*>(p)) return p;
  return nullptr;
}
}  // namespace

// ---- our previewer window ----

QuickLookWindow::QuickLookWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("quickLook"));
  setWindowTitle(tr("Preview"));
  // The list keeps the keyboard: it moves the selection and the previewer
  // follows; keys pressed in the window itself are passed back to it.
  setAttribute(Qt::WA_ShowWithoutActivating);
  resize(640, 520);
  auto* layout = new QVBoxLayout(this);
  stack_ = new QStackedWidget(this);
  picture_ = new QLabel(stack_);
  picture_->setAlignment(Qt::AlignCenter);
  text_ = new QTextBrowser(stack_);
  // A click on a link must not replace the previewed file with the link's target.
  text_->setOpenLinks(false);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFocusPolicy(Qt::NoFocus);  // keys go to the list
  stack_->addWidget(picture_);
  stack_->addWidget(text_);
  caption_ = new QLabel(this);
  caption_->setAlignment(Qt::AlignCenter);
  layout->addWidget(stack_, 1);
  layout->addWidget(caption_);
  slideshow_.setInterval(kSlideshowInterval);
  connect(&slideshow_, &QTimer::timeout, this, [this] {
    // Wraps round at the end: with three items, index 2 is followed by (2 + 1) % 3 = 0. The check
    // for an empty list also prevents a division by zero.
    if (!urls_.isEmpty()) showItem((current_ + 1) % int(urls_.size()));
  });
}

void QuickLookWindow::open() {
  show();
  raise();
}

void QuickLookWindow::close() {
  slideshow_.stop();
  // Leaves full screen before hiding, so that the next open() shows an ordinary window.
  if (isFullScreen()) showNormal();
  hide();
}

bool QuickLookWindow::startSlideshow() {
  showFullScreen();
  raise();
  // The item now shown stays for a full interval before the first step. Paging by key does not
  // stop the timer; it goes on from the new current_.
  slideshow_.start();
  return true;
}

void QuickLookWindow::reloadData(const QList<QUrl>& urls) {
  urls_ = urls;
  showItem(urls_.isEmpty() ? -1 : 0);
}

QString QuickLookWindow::shownText() const {
  return stack_->currentWidget() == text_ ? text_->toPlainText() : QString();
}

// Clears both pages and starts on the picture page, so nothing of the previous item remains. The
// kinds are then tried in order: remote URL, text, image, rendered preview, icon. An index outside
// the list, such as the -1 of an empty one, shows only the caption.
void QuickLookWindow::showItem(int index) {
  current_ = index;
  text_->clear();
  picture_->clear();
  stack_->setCurrentWidget(picture_);
  if (index < 0 || index >= urls_.size()) {
    caption_->setText(tr("No items"));
    return;
  }
  const QUrl url = urls_[index];
  caption_->setText(url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toDisplayString());
  // An empty stack size would scale pictures to nothing, so a fixed box stands in for it.
  const QSize box = stack_->size().isEmpty() ? QSize(600, 440) : stack_->size();
  if (!url.isLocalFile()) {
    picture_->setPixmap(QPixmap::fromImage(services::cachedIconForURLScheme(url, true, QSize(128, 128))));
    return;
  }
  const QString path = url.toLocalFile();
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
  // A text file that cannot be opened falls through to the picture steps below and can still get
  // an icon.
  if (type.inherits(QStringLiteral("text/plain"))) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
      const QString text = QString::fromUtf8(f.read(kMaxTextBytes));
      // HTML and Markdown also inherit text/plain, so they are tested before the plain case.
      if (type.inherits(QStringLiteral("text/html"))) text_->setHtml(text);
      else if (type.inherits(QStringLiteral("text/markdown"))) text_->setMarkdown(text);
      else text_->setPlainText(text);
      stack_->setCurrentWidget(text_);
      return;
    }
  }
  QImage image;
  QImageReader reader(path);
  if (reader.canRead()) {
    QSize s = reader.size();
    // Pictures are only ever scaled down, and while decoding, which saves memory. In a 600x440 box
    // a 4000x3000 picture is read at 586x440; a 40x30 one keeps its size.
    if (s.isValid() && (s.width() > box.width() || s.height() > box.height())) {
      reader.setScaledSize(s.scaled(box, Qt::KeepAspectRatio));
    }
    image = reader.read();
  }
  if (image.isNull()) {
    // Reached when Qt cannot decode the file itself. Both the preview and its bitmap may be null,
    // which leaves the image null for the icon below.
    const ui::ImageRef preview = FindResult::previewForFile(path, QSizeF(box));
    if (preview) {
      const auto rep = preview->createBitmapImageRepIfNecessary();
      if (rep) image = rep->toQImage();
    }
  }
  // An unreadable file shows its plain icon.
  if (image.isNull()) image = services::iconForFile(path, true, QSize(128, 128));
  picture_->setPixmap(QPixmap::fromImage(image));
}

void QuickLookWindow::keyPressEvent(QKeyEvent* event) {
  // Space closes only without modifiers; Alt+Space goes on to the list's handler, which closes the
  // open previewer through toggleSlideshow().
  if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier)) {
    close();
    return;
  }
  // The paging keys page through the items; other keys go to the list, so
  // that the arrows move its selection and the previewer follows.
  const int n = int(urls_.size());
  // These keys return even when there are no items. If they went on to the list, its handler would
  // send them straight back here, without end.
  switch (event->key()) {
    case Qt::Key_Home:
      if (n > 0) showItem(0);
      return;
    case Qt::Key_End:
      if (n > 0) showItem(n - 1);
      return;
    case Qt::Key_PageUp:
      if (n > 0) showItem(std::max(0, current_ - 1));
      return;
    case Qt::Key_PageDown:
      if (n > 0) showItem(std::min(n - 1, current_ + 1));
      return;
    default:
      break;
  }
  if (QuickLookController* c = QuickLookController::currentController(); c && c->handleEvent(event)) return;
  QWidget::keyPressEvent(event);
}

// ---- the controller ----

QuickLookController& QuickLookController::sharedController() {
  // The new controller is not assigned here: its constructor stores itself in shared, which the
  // return below relies on.
  if (!shared) {
    QuickLookPanel* panel = nullptr;
    if (SushiPanel::isInstalled()) panel = new SushiPanel;
    else panel = new QuickLookWindow;
    // Lives until the process ends: never deleted, so no window outlives the
    // application object's teardown.
    auto* c = new QuickLookController(panel, services::Defaults::standard(), nullptr);
    // The constructor only borrows the panel; ownership is added here, so a controller given
    // someone else's panel never deletes it.
    c->ownedPanel_.reset(panel);
  }
  return *shared;
}

QuickLookController* QuickLookController::currentController() { return shared; }

QuickLookController::QuickLookController(QuickLookPanel* panel, services::Defaults& defaults, QObject* parent)
    : QObject(parent), panel_(panel) {
  if (!shared) shared = this;
  defaults.setBool(true, QStringLiteral("QLEnableTextSelection"));
  // Coming back to the main window may have put the focus on another list, so the URLs are
  // collected again. While the previewer is the active window, nothing changes.
  connect(qApp, &QApplication::focusWindowChanged, this, [this] {
    QWidget* active = QApplication::activeWindow();
    if (isOpen() && active && active == mainWindow_) setDocumentURLsForWindow(active);
  });
}

QuickLookController::~QuickLookController() {
  if (shared == this) shared = nullptr;
}

// The result tells callers whether Escape was used up: false means nothing was open and the key
// may do its ordinary work.
bool QuickLookController::closePanel() {
  if (!isOpen()) return false;
  panel_->close();
  return true;
}

// Asks the focused list first, then the window. With the focus in a text field outside any list,
// or in a list with nothing selected, the window answers as a URL source or a find panel. If it is
// neither, the list is empty.
QList<QUrl> QuickLookController::documentURLsForWindow(QWidget* window) {
  if (!window) return {};
  QWidget* focus = window->focusWidget();
  if (QWidget* list = enclosingListOf(focus)) {
    if (auto* source = dynamic_cast<DocumentURLSource*>(list)) {
      const QList<QUrl> urls = source->documentURLs();
      if (!urls.isEmpty()) return urls;
    }
  }
  if (auto* source = dynamic_cast<DocumentURLSource*>(window)) return source->documentURLs();
  if (auto* panel = dynamic_cast<IFindPanel*>(window)) return panel->documentURLs();
  return {};
}

void QuickLookController::setDocumentURLs(const QList<QUrl>& urls) {
  // Skipping equal lists keeps an open previewer on its current item, because a reload goes back
  // to the first one.
  if (urls == urls_) return;
  urls_ = urls;
  if (isOpen()) {
    ++reloads_;
    panel_->reloadData(urls_);
  }
}

void QuickLookController::openQuickLook() {
  if (!panel_ || isOpen()) return;
  // Assigned directly, because setDocumentURLs() would not reload a closed panel and would skip an
  // unchanged list.
  urls_ = documentURLsForWindow(mainWindow_);
  ++reloads_;
  panel_->reloadData(urls_);
  panel_->open();
}

void QuickLookController::closeQuickLook() { closePanel(); }

void QuickLookController::toggleQuickLook() {
  if (isOpen()) closeQuickLook();
  else openQuickLook();
}

void QuickLookController::toggleSlideshow() {
  if (!panel_) return;
  // An open previewer is closed whether or not a slideshow is playing.
  if (isOpen()) {
    closeQuickLook();
    return;
  }
  urls_ = documentURLsForWindow(mainWindow_);
  ++reloads_;
  panel_->reloadData(urls_);
  if (!panel_->startSlideshow()) ui::systemBeep();
}

void QuickLookController::selectionDidChangeInWindow(QWidget* window) {
  if (!isOpen() || !window) return;
  if (window == mainWindow_) setDocumentURLsForWindow(window);
}

void QuickLookController::addObserverForView(FindView* view) {
  if (!view) return;
  // The window is looked up at each signal, so a view moved to another window later is still
  // judged correctly. With this as the context, removeObserverForView() can drop the connection
  // without holding the lambda.
  connect(view, &FindView::selectionDidChange, this, [this, view] { selectionDidChangeInWindow(view->window()); });
}

void QuickLookController::removeObserverForView(FindView* view) {
  if (view) disconnect(view, &FindView::selectionDidChange, this, nullptr);
}

bool QuickLookController::handleEvent(QKeyEvent* event) {
  if (!event || event->type() != QEvent::KeyPress || !mainWindow_) return false;
  QWidget* target = mainWindow_->focusWidget();
  if (!target) return false;
  // The target gets a copy, so its accepting or ignoring the key does not alter the caller's
  // event. True means delivered, not that the widget used it.
  QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                 ushort(event->count()));
  QApplication::sendEvent(target, &copy);
  return true;
}

bool handleQuickLookKeyDown(QWidget*, QKeyEvent* event, QuickLookController& controller) {
  switch (event->key()) {
    case Qt::Key_Space:
      // Modifiers other than Alt do not matter here: Shift+Space toggles the previewer as Space
      // does.
      if (event->modifiers() & Qt::AltModifier) controller.toggleSlideshow();
      else controller.toggleQuickLook();
      return true;
    case Qt::Key_Escape:
      return controller.closePanel();
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      if (!controller.isOpen()) return false;
      QWidget* w = controller.panel()->widget();
      // Prefers the focused child inside the previewer and otherwise takes the widget itself. A
      // panel without a widget leaves the key to the list.
      QWidget* target = w ? (w->focusWidget() ? w->focusWidget() : w) : nullptr;
      if (!target) return false;
      QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
      QApplication::sendEvent(target, &copy);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace orvix::app
