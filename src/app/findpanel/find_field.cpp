/*
 * Ties a QLineEdit to the state kept in cell_: mouse, key and timer handlers change the cell, then
 * cursor, text margins and painting are worked out again from it. Mode changes go through
 * setDropMode, which also updates the settings, the delegate and the listeners. Queries leave
 * through sendSearch, at once or when the live-search timer ends. Hovering and switching share one
 * single-shot timer with one pending step, so a newly scheduled step replaces the waiting one.
 * Progress calls may come from another thread and are queued to the field's own thread before they
 * touch the cell.
 */
#include "app/findpanel/find_field.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QThread>

#include "app/findpanel/favicons.h"
#include "app/findpanel/panel_images.h"
#include "app/settings/settings.h"
#include "ui/controls/search_field.h"

namespace orvix::app {
namespace {

// Animation steps are given in seconds: hovering moves every 50 ms and switching every 25 ms, so a
// switch of 10 steps takes about a quarter of a second.
constexpr double kHoverStep = 0.05;
constexpr double kSwitchStep = 0.025;
constexpr int kLiveSearchDelayMs = 250;

QImage fileIcon(const QString& path) {
  static QFileIconProvider provider;
  return provider.icon(QFileInfo(path)).pixmap(16, 16).toImage();
}

// Only mailto gets the mail icon. If the theme lacks the wanted icon the generic text icon is
// used, and if that is absent too the image is null, which chooseDocumentIcon allows for.
QImage schemeIcon(const QString& scheme) {
  const QString name = scheme == u"mailto" ? QStringLiteral("mail-message") : QStringLiteral("text-html");
  return QIcon::fromTheme(name, QIcon::fromTheme(QStringLiteral("text-x-generic"))).pixmap(16, 16).toImage();
}

}  // namespace

// The delegate is not owned and may be null, so its uses are guarded. updateAppearance comes last
// because it sets colours, focus policy and margins from the cell's starting mode.
FindField::FindField(Settings& settings, FindPanelDelegate* delegate, QWidget* parent)
    : QLineEdit(parent), settings_(settings), delegate_(delegate) {
  setObjectName(QStringLiteral("searchField"));
  setFixedHeight(int(kFindFieldHeight));
  setFrame(false);
  // Drops land on the panel, never in this editor (only this one: other
  // text fields of the application keep theirs).
  setAcceptDrops(false);
  setMouseTracking(true);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette palette = this->palette();
  // A transparent base lets the frame images that paintEvent draws first show behind the text.
  palette.setColor(QPalette::Base, Qt::transparent);
  setPalette(palette);
  stepTimer_.setSingleShot(true);
  connect(&stepTimer_, &QTimer::timeout, this, [this] {
    // The step is moved out before it runs because it usually calls schedule, which stores the
    // next step in step_. Running it in place would replace the function while it is still
    // executing.
    auto step = std::move(step_);
    if (step) step();
  });
  liveSearchTimer_.setSingleShot(true);
  liveSearchTimer_.setInterval(kLiveSearchDelayMs);
  connect(&liveSearchTimer_, &QTimer::timeout, this, &FindField::sendSearch);
  connect(this, &QLineEdit::textEdited, this, &FindField::textWasEdited);
  connect(this, &QLineEdit::returnPressed, this, [this] {
    liveSearchTimer_.stop();
    sendSearch();
  });
  // Related mode shows a name, not text to edit: nothing of it is selected.
  connect(this, &QLineEdit::selectionChanged, this, [this] {
    // deselect may emit selectionChanged again, but then nothing is selected and the recursion
    // ends.
    if (cell_.isDropMode() && hasSelectedText()) deselect();
  });
  // textChanged is emitted for setText as well as for typing, unlike textEdited, so the cell also
  // learns of text set by code. The cell gets the text first because the margins depend on whether
  // it can be cleared.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
    cell_.setStringValue(text);
    updateTextMargins();
  });
  updateAppearance();
}

FindField::~FindField() = default;

// setDropMode writes the mode it was given straight back to the settings; it is called for its
// other effects, the look of the field and the notifications.
void FindField::awake() {
  setIndexNotAvailable(true);
  setDropMode(settings_.isDropMode());
  updateLiveSearch();
}

QSize FindField::sizeHint() const { return {300, int(kFindFieldHeight)}; }

// ---- modes ----

void FindField::setSearchMode(const QString& string) {
  // The order matters: setURL with an empty URL wipes the text, so the new query can be set only
  // after it. A null string leaves the field empty.
  setDropMode(false);
  setURL(QUrl(), QString());
  if (!string.isNull()) setText(string);
}

void FindField::setRelatedMode(const QUrl& url, const QString& displayString) {
  // The mode is set first because the icon and margins that setURL works out depend on it.
  setDropMode(true);
  setURL(url, displayString);
}

void FindField::setURL(const QUrl& url, const QString& displayString) {
  // The icon is chosen again only when the cell's setURL returns true; otherwise the present one
  // stays, including a favicon that has already arrived.
  if (cell_.setURL(url)) chooseDocumentIcon();
  if (!url.isEmpty()) {
    QString shown = displayString;
    // Without a display string a local file is shown by its name, so /tmp/Report.pdf reads
    // "Report.pdf", and another URL is shown whole. With an empty URL the display string is
    // ignored and the text is cleared.
    if (shown.isEmpty()) shown = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toDisplayString();
    setText(shown);
    // The cursor at 0 scrolls a long name back to its beginning.
    setCursorPosition(0);
    deselect();
    update();
    if (hasFocus() && window()) window()->setFocus(Qt::OtherFocusReason);  // the window's first responder is cleared
  } else {
    setText(QString());
    setCursorPosition(0);
    update();
  }
}

void FindField::setDropMode(bool yes) {
  // The cell must change before updateAppearance, which reads the mode from it. There is no test
  // for an unchanged mode, so setting the same one again still notifies the delegate and emits the
  // signal.
  cell_.setDropMode(yes);
  updateAppearance();
  settings_.setDropMode(yes);
  if (delegate_) delegate_->didChangeDropMode(yes);
  emit dropModeChanged(yes);
}

void FindField::setLiveUpdate(bool yes) {
  cell_.setLiveUpdate(yes);
  // The live-update switch is drawn only in related mode, so search mode needs no repaint.
  if (cell_.isDropMode()) update();
  emit liveUpdateChanged(yes);
}

void FindField::setIndexNotAvailable(bool yes) {
  cell_.setIndexNotAvailable(yes);
  // The hint depends on the cell's state, so it is fetched again after the change. Its translation
  // is looked up at run time by the text the cell returns.
  setPlaceholderText(tr(qPrintable(cell_.placeholder())));
  update();
}

// Typing uses this copy, so a change of the setting takes effect only when this is called again.
void FindField::updateLiveSearch() { liveSearch_ = settings_.liveSearch(); }

void FindField::makeFirstResponder() {
  if (window()) window()->activateWindow();
  setFocus(Qt::OtherFocusReason);
}

// Turns the cell's mode into widget properties: read-only state, colours, hint, focus policy and
// cursor. It must run after the mode changes, since showProgress also looks at the read-only
// state.
void FindField::updateAppearance() {
  const bool related = cell_.isDropMode();
  setReadOnly(related);
  QPalette palette = this->palette();
  const QColor text = related ? Qt::white : Qt::black;
  palette.setColor(QPalette::Text, text);
  QColor placeholder = text;
  // The hint takes the mode's text colour at 60 percent opacity.
  placeholder.setAlphaF(0.6f);
  palette.setColor(QPalette::PlaceholderText, placeholder);
  setPalette(palette);
  setPlaceholderText(tr(qPrintable(cell_.placeholder())));
  // A screen reader names the field by its mode (its text is the query or
  // the related item); the hint stays its description.
  setAccessibleName(related ? tr("See also") : tr("Search"));
  // Related mode takes no keyboard focus (neither a click nor Tab gives it
  // one) and gives up the focus it had.
  setFocusPolicy(related ? Qt::NoFocus : Qt::StrongFocus);
  if (related && hasFocus() && window()) window()->setFocus(Qt::OtherFocusReason);
  if (related) deselect();
  updateCursor();
  updateTextMargins();
  update();
}

void FindField::updateCursor() {
  setCursor(cell_.isDropMode() || !isEnabled() || showProgress() ? Qt::ArrowCursor : Qt::IBeamCursor);
}

void FindField::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  // Qt also sends this event when a parent is enabled or disabled, a case the field's own
  // setEnabled does not see.
  if (event->type() == QEvent::EnabledChange) updateCursor();
}

void FindField::updateTextMargins() {
  const QRectF frame(0, 0, width(), height());
  // Room on the right is kept for the clear button if there is something to clear, for the
  // live-update switch in related mode, and otherwise for nothing.
  const QPixmap action = panelImage(cell_.canCancel() ? QStringLiteral("SearchFieldClear")
                                                       : (cell_.isDropMode() ? QStringLiteral("LiveUpdateActivate") : QString()));
  const QRectF text = findFieldTextRect(frame, !documentImage().isNull(), action.isNull() ? 0 : action.width());
  // The text rectangle becomes distances from the two edges: in a field 300 wide, text from 57 to
  // 275 gives margins of 57 and 25.
  setTextMargins(int(text.x()), 0, int(frame.width() - text.right()), 0);
}

// ---- the document icon ----

QImage FindField::documentImage() const {
  // A chosen icon wins; related mode falls back to the empty document. A null image means that no
  // icon is drawn and no room is kept for it.
  if (!documentIcon_.isNull()) return documentIcon_;
  if (cell_.isDropMode()) return panelImage(QStringLiteral("empty-doc-icon.png")).toImage();
  return {};
}

void FindField::chooseDocumentIcon() {
  const QUrl& url = cell_.url();
  // Cleared first, so that an empty URL ends with no icon.
  documentIcon_ = QImage();
  if (url.isEmpty()) {
  } else if (url.isLocalFile()) {
    documentIcon_ = fileIcon(url.toLocalFile());
  } else if (url.scheme() == u"http" || url.scheme() == u"https") {
    // A stored favicon is used at once. Otherwise the scheme's icon is shown while the download
    // runs, and setDocumentIcon replaces it when an icon arrives.
    if (favicons_) documentIcon_ = favicons_->storedIcon(url);
    if (documentIcon_.isNull()) {
      documentIcon_ = schemeIcon(url.scheme());
      if (favicons_) {
        // The download may finish after the field is gone; the QPointer is null by then and the
        // callback does nothing.
        QPointer<FindField> self(this);
        favicons_->download(url, [self](const QUrl& page, const QImage& icon) {
          if (self) self->setDocumentIcon(page, icon);
        });
      }
    }
  } else {
    documentIcon_ = schemeIcon(url.scheme());
  }
  // The longer side becomes 16 and the proportions are kept: 32 x 16 becomes 16 x 8.
  if (!documentIcon_.isNull()) documentIcon_ = documentIcon_.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  updateTextMargins();
  update();
}

void FindField::setDocumentIcon(const QUrl& pageURL, const QImage& icon) {
  // An answer for a page that has since been replaced is dropped, and a null icon leaves the
  // scheme's icon in place.
  if (cell_.url().isEmpty() || cell_.url() != pageURL || icon.isNull()) return;
  documentIcon_ = icon.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  update();
}

void FindField::setFocusRingColor(const QColor& color) {
  focusRingColor_ = color;
  update();
}

void FindField::setPressed(bool yes) {
  cell_.setPressed(yes);
  update();
}

// ---- progress ----

void FindField::postOrRun(std::function<void()> apply) {
  // On the field's own thread the change applies at once. From another thread it is queued to this
  // object, so the cell is touched by one thread only, and Qt drops the queued call if the field
  // is destroyed first. The cursor is refreshed because it depends on whether the progress shows.
  if (QThread::currentThread() == thread()) {
    apply();
    updateCursor();
    update();
    return;
  }
  // From the loader's thread: the same value on the main thread, later.
  QMetaObject::invokeMethod(
      this,
      [this, apply = std::move(apply)] {
        apply();
        updateCursor();
        update();
      },
      Qt::QueuedConnection);
}

void FindField::setMinValue(double value) {
  postOrRun([this, value] { cell_.setMinValue(value); });
}
void FindField::setMaxValue(double value) {
  postOrRun([this, value] { cell_.setMaxValue(value); });
}
void FindField::setDoubleValue(double value) {
  postOrRun([this, value] { cell_.setDoubleValue(value); });
}
void FindField::incrementBy(double delta) {
  postOrRun([this, delta] { cell_.incrementBy(delta); });
}
// These are three separate calls; queued ones run in the order they were posted, so the range is
// in place before the value.
void FindField::reset(double minimum, double maximum, double value) {
  setMinValue(minimum);
  setMaxValue(maximum);
  setDoubleValue(value);
}
void FindField::hideProgress() {
  postOrRun([this] { cell_.hideProgress(); });
}

// ---- searching ----

void FindField::sendSearch() {
  // The text in related mode is an item's name, not a query. A live-search timer still running
  // when the mode changes also ends here without a search.
  if (cell_.isDropMode()) return;
  emit searchRequested(text());
  if (delegate_) delegate_->performSearch(text());
}

// Connected to textEdited, so only changes made by the user arrive here, not setText. A completed
// word is searched for at once with live search on; other changes wait for a pause in typing.
void FindField::textWasEdited(const QString&) {
  // A change made by a deletion is never completed; any other completes the
  // last word (the toolkit's completing-field rule).
  if (!didDelete_ && delegate_ &&
      ui::completeLastWord(*this, [this](const QString& wildcard) { return delegate_->completionForWildcard(wildcard); })) {
    if (liveSearch_) {
      liveSearchTimer_.stop();
      sendSearch();
    }
    return;
  }
  // start() restarts a running timer, so keys at 0, 100 and 200 ms lead to a single search at 450
  // ms.
  if (liveSearch_) liveSearchTimer_.start();
}

void FindField::cancelOperation() {
  if (!cell_.canCancel() || !handleEvents()) return;
  // The delegate can refuse, and nothing has been changed by then.
  if (delegate_ && !delegate_->shouldClearFindField()) return;
  setURL(QUrl(), QString());
  makeFirstResponder();
  // Clearing by code emits no textEdited and so starts no live search. The delegate is therefore
  // told directly, or without one an empty query is emitted.
  if (delegate_) delegate_->didClearFindField();
  else emit searchRequested(QString());
}

// ---- animations ----

void FindField::schedule(double seconds, std::function<void()> step) {
  // Storing the step and restarting the timer discards a step that was still waiting, so two
  // animations cannot run side by side.
  step_ = std::move(step);
  stepTimer_.start(int(seconds * 1000));
}

void FindField::cancelPreviousPerformRequests() {
  stepTimer_.stop();
  step_ = nullptr;
}

void FindField::animateHovering() {
  // The cell advances the unfolding and returns false when there is no further step, which ends
  // the chain.
  if (!cell_.animateHovering()) return;
  update();
  schedule(kHoverStep, [this] { animateHovering(); });
}

void FindField::cancelHovering() {
  // Folding back repaints after its last step too, so the field is not left showing the step
  // before it.
  if (!cell_.cancelHovering()) {
    update();
    return;
  }
  update();
  schedule(kHoverStep, [this] { cancelHovering(); });
}

void FindField::animateSwitching() {
  if (cell_.animateSwitching()) {
    update();
    schedule(kSwitchStep, [this] { animateSwitching(); });
    return;
  }
  // The last step: the switch ends in the other mode.
  if (cell_.switchingMode()) {
    setRelatedMode(QUrl(), QString());
  } else {
    setSearchMode(QString());
    makeFirstResponder();
  }
  update();
}

void FindField::animateLiveUpdate() {
  if (!cell_.isDropMode() || showProgress()) return;
  cell_.advanceAnimationCycle();
  // Only the button's area is marked for repainting, which lets paintEvent take its short path.
  update(actionButtonRect().toAlignedRect() & rect());
}

// ---- pointer ----

void FindField::pointerMovedTo(const QPointF& position) {
  if (cell_.isSwitching() || !handleEvents()) return;
  // Hovering means the pointer is inside the field and within kHotZoneWidth of its left edge.
  // Crossing that limit either way first cancels the waiting step, so folding and unfolding do not
  // compete.
  const bool inZone = position.x() <= kHotZoneWidth && rect().contains(position.toPoint());
  if (inZone && !cell_.isHovering()) {
    cancelPreviousPerformRequests();
    cell_.setHovering(true);
    schedule(kHoverStep, [this] { animateHovering(); });
  } else if (!inZone && cell_.isHovering()) {
    cancelPreviousPerformRequests();
    schedule(kHoverStep, [this] { cancelHovering(); });
  }
}

void FindField::enterEvent(QEnterEvent* event) {
  pointerMovedTo(event->position());
  QLineEdit::enterEvent(event);
}

void FindField::leaveEvent(QEvent* event) {
  // A leave event carries no position, so the folding is started here instead of through
  // pointerMovedTo. A running switch is left to finish.
  if (cell_.isHovering() && !cell_.isSwitching()) {
    cancelPreviousPerformRequests();
    schedule(kHoverStep, [this] { cancelHovering(); });
  }
  QLineEdit::leaveEvent(event);
}

// While a press on the tab or the action button is being tracked, moves are kept from the line
// edit, so dragging selects no text.
void FindField::mouseMoveEvent(QMouseEvent* event) {
  pointerMovedTo(event->position());
  // In related mode a drag selects nothing.
  if (tracking_ == Tracking::None && !cell_.isDropMode()) QLineEdit::mouseMoveEvent(event);
}

QRectF FindField::actionButtonRect() const {
  const QPixmap image = panelImage(QStringLiteral("SearchFieldClear"));
  const double w = image.width(), h = image.height();
  // The button sits 5 from the right edge and 1 above the middle: a 16 x 16 image in a field of
  // 300 x 26 lies at (279, 4).
  return {width() - w - 5, (height() - h) / 2 - 1, w, h};
}

void FindField::mousePressEvent(QMouseEvent* event) {
  // While progress shows or the field is disabled the press is swallowed. Otherwise other mouse
  // buttons go to the line edit.
  if (!handleEvents() || event->button() != Qt::LeftButton) {
    if (handleEvents()) QLineEdit::mousePressEvent(event);
    return;
  }
  const QPointF p = event->position();
  const ButtonImages action = cell_.actionButtonImage(delegate_ ? delegate_->isApplicationActive() : true);
  // A press on the tab or the action button is only noted and drawn as pressed; mouseReleaseEvent
  // carries it out. The tab counts only while the field is hovering.
  if (cell_.isHovering() && p.x() <= kHotZoneWidth) {
    tracking_ = Tracking::ModeTab;
    setPressed(true);
  } else if (!action.normal.isEmpty() && p.x() >= width() - (panelImage(action.normal).width() + 5)) {
    tracking_ = Tracking::ActionButton;
    setPressed(true);
  } else if (cell_.isDropMode()) {
    event->accept();  // no caret and no selection in related mode
  } else {
    QLineEdit::mousePressEvent(event);
  }
}

void FindField::mouseDoubleClickEvent(QMouseEvent* event) {
  if (cell_.isDropMode() || !handleEvents()) {
    event->accept();  // a double click selects no word in related mode
    return;
  }
  QLineEdit::mouseDoubleClickEvent(event);
}

void FindField::mouseReleaseEvent(QMouseEvent* event) {
  // The tracking is copied and reset before anything is carried out, so the field is ready for the
  // next press whatever the action does.
  const Tracking tracked = tracking_;
  tracking_ = Tracking::None;
  if (tracked == Tracking::None) {
    QLineEdit::mouseReleaseEvent(event);
    return;
  }
  setPressed(false);
  if (tracked == Tracking::ModeTab) {
    if (window()) window()->setFocus(Qt::OtherFocusReason);
    // The second argument is the mode to end in, the opposite of the present one. The cell keeps
    // its old mode until animateSwitching reaches its end.
    cell_.setSwitching(true, !cell_.isDropMode());
    cancelPreviousPerformRequests();
    schedule(kSwitchStep, [this] { animateSwitching(); });
  } else if (cell_.canCancel()) {
    cancelOperation();
  } else if (delegate_) {
    // The field only asks the delegate; its own switch changes when setLiveUpdate is called on the
    // field.
    delegate_->setLiveUpdate(!cell_.liveUpdate());
  }
}

void FindField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Stopping the timer keeps a pending live search from sending the same query again. The line
    // edit does not see this key, so it emits no returnPressed that would search a second time.
    liveSearchTimer_.stop();
    sendSearch();
    event->accept();
    return;
  }
  // The deletion commands only note that the coming change is a deletion;
  // the line edit deletes.
  didDelete_ = event == QKeySequence::Delete || event == QKeySequence::DeleteEndOfWord ||
               event == QKeySequence::DeleteEndOfLine || event == QKeySequence::DeleteCompleteLine ||
               (event->key() == Qt::Key_Backspace && (hasSelectedText() || cursorPosition() > 0));
  // The line edit emits textEdited during this call, and textWasEdited reads the flag there.
  // Without it, deleting the last letter of a completed "report" would complete the word again.
  // The flag is reset right after, so later edits such as a paste are not taken for deletions.
  QLineEdit::keyPressEvent(event);
  didDelete_ = false;
}

void FindField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  updateCursor();  // the progress gives way to typing
  update();
}

void FindField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Focus helps decide whether the progress shows, and with it the cursor and the picture.
  updateCursor();
  update();
}

void FindField::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  updateTextMargins();
}

// ---- drawing ----

void FindField::paintEvent(QPaintEvent* event) {
  const double w = width(), h = height();
  const QRectF button = actionButtonRect();
  // This short path applies only if the whole area to repaint lies inside the button; a larger or
  // merged area takes the full path below.
  if (!showProgress() && !cell_.isSwitching() && button.contains(QRectF(event->rect()))) {
    // A radar step: the frame behind the button and the button only.
    QPainter p(this);
    p.setClipRect(event->rect());
    const QString prefix = cell_.frameImagePrefix();
    drawThreePartImage(p, QRectF(0, -1, w, kFindFieldHeight), panelImage(prefix + QStringLiteral("CapLeft")),
                       panelImage(prefix + QStringLiteral("Stretch")), panelImage(prefix + QStringLiteral("CapRight")));
    const ButtonImages action = cell_.actionButtonImage(delegate_ ? delegate_->isApplicationActive() : true);
    const QPixmap image = panelImage(cell_.actionPressed() ? action.pressed : action.normal);
    if (!image.isNull()) p.drawPixmap(QPointF(w - image.width() - 5, (h - image.height()) / 2 - 1), image);
    return;
  }
  QColor tint;
  // A valid ring colour tints the frame at 30 percent opacity; otherwise tint stays an invalid
  // colour.
  if (focusRingColor_.isValid()) {
    tint = focusRingColor_;
    tint.setAlphaF(0.3f);
  }
  {
    // This painter lives in its own block because QLineEdit::paintEvent opens another on the same
    // widget, and a widget can have only one active painter at a time.
    QPainter p(this);
    const QString prefix = cell_.frameImagePrefix();
    drawThreePartImage(p, QRectF(0, -1, w, kFindFieldHeight), tintedPanelImage(prefix + QStringLiteral("CapLeft"), tint),
                       tintedPanelImage(prefix + QStringLiteral("Stretch"), tint),
                       tintedPanelImage(prefix + QStringLiteral("CapRight"), tint));
    if (showProgress()) {
      const QPixmap left = panelImage(QStringLiteral("ProgressBarLeftCap"));
      const QPixmap stretch = panelImage(QStringLiteral("ProgressBarStretch"));
      const QPixmap right = panelImage(QStringLiteral("ProgressBarRightCap"));
      // A barely started bar is just its left cap, and a full one spans the track and ends in the
      // right cap. In between, the stretch piece also serves as the right end, so the growing bar
      // ends flat.
      const ProgressBarPieces pieces =
          progressBarPieces(cell_.minValue(), cell_.maxValue(), cell_.doubleValue(), w, left.width(), right.width());
      if (pieces.kind == ProgressBarPieces::LeftCapOnly) p.drawPixmap(QPointF(3, 1), left);
      else if (pieces.kind == ProgressBarPieces::Full)
        drawThreePartImage(p, QRectF(3, 1, pieces.trackWidth, 22), left, stretch, right);
      else drawThreePartImage(p, QRectF(3, 1, pieces.barWidth, 22), left, stretch, stretch);
      const QColor caption = cell_.isDropMode() ? QColor::fromRgbF(0.906f, 0.965f, 1.0f)
                                                : QColor::fromRgbF(0.267f, 0.318f, 0.349f);
      p.setPen(caption);
      p.setFont(font());
      const QRectF textRect(10, -1, w - 20, h);
      p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                 fontMetrics().elidedText(tr("Initializing index..."), Qt::ElideRight, int(textRect.width())));
      return;
    }
  }
  // The text is drawn over the frame, and the icons and the switching overlay come after it so
  // that they cover it.
  QLineEdit::paintEvent(event);
  QPainter p(this);
  const QImage doc = documentImage();
  if (!doc.isNull()) p.drawImage(QPointF(37, (h - doc.height()) / 2 - 1), doc);
  const ButtonImages action = cell_.actionButtonImage(delegate_ ? delegate_->isApplicationActive() : true);
  const QPixmap actionImage = panelImage(cell_.actionPressed() ? action.pressed : action.normal);
  if (!actionImage.isNull()) p.drawPixmap(QPointF(w - actionImage.width() - 5, (h - actionImage.height()) / 2 - 1), actionImage);
  if (cell_.isSwitching()) {
    // The overlay uses the pictures of the mode being entered, so it depends on the mode being
    // left.
    const bool fromRelated = cell_.isDropMode();
    const QPixmap left = panelImage(fromRelated ? QStringLiteral("SearchFieldCapLeft") : QStringLiteral("DropZoneCapLeft"));
    const QPixmap right = panelImage(fromRelated ? QStringLiteral("LookUpSwitchRightCap") : QStringLiteral("SeeAlsoSwitchRightCap"));
    const QPixmap stretch = panelImage(fromRelated ? QStringLiteral("LookUpSwitchStretch") : QStringLiteral("SeeAlsoSwitchStretch"));
    const double edge = switchOverlayEdge(cell_.switchCycle(), w, left.width(), right.width());
    p.drawPixmap(QPointF(0, -1), left);
    // The stretch image is drawn once per pixel: with a left cap of 40 and an edge at 43, at x =
    // 40, 41 and 42.
    for (double s = left.width(); s < edge; s += 1) p.drawPixmap(QPointF(s, 1), stretch);
    p.drawPixmap(QPointF(edge, 1), right);
  }
  // Drawn after the overlay so that the mode button stays visible during a switch, while the tab
  // is left out until the switch ends.
  const QPixmap mode = panelImage(cell_.modeButtonImage());
  p.drawPixmap(QPointF(10, (h - mode.height()) / 2 - 1), mode);
  if (!cell_.isSwitching()) p.drawPixmap(QPointF(3, 1), panelImage(cell_.modeTabImage()));
}

}  // namespace orvix::app
