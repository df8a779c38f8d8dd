/*
 * Builds the common assistant window: a header, a content area, a row of footer links and a bottom
 * bar with accessories and a close button. The constructor lays these out once and restores a
 * saved frame; later setters change the header or rebuild the footer from the stored links and
 * tint. showAssistant places and shows the window, after which moves, resizes and closeAssistant
 * write the frame to the defaults through saveFrame. The link button keeps its current colour in
 * its own palette and swaps it as the pointer enters and leaves.
 */
#include "assistants/assistant_window.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "assistants/assistant_support.h"
#include "assistants/welcome_deck.h"
#include "services/defaults.h"

namespace orvix::assistants {

namespace {

QColor secondaryTextColor() { return QGuiApplication::palette().color(QPalette::PlaceholderText); }

QFont sizedFont(const QFont& base, double points, QFont::Weight weight = QFont::Normal) {
  QFont font = base;
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

}  // namespace

// --- Link button ---

VXAssistantLinkButton::VXAssistantLinkButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  // Tab reaches the link, but a click does not take the focus away from the content.
  setFocusPolicy(Qt::TabFocus);
  setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
  applyColor(restingColor());
}

void VXAssistantLinkButton::setRestingColor(const QColor& color) {
  resting_ = color;
  // Under the pointer the colour is only stored; leaveEvent applies it later, so the hover colour
  // is not cut short.
  if (!underMouse()) applyColor(restingColor());
}

void VXAssistantLinkButton::setHoverColor(const QColor& color) {
  hover_ = color;
  if (underMouse()) applyColor(hoverColor());
}

// An invalid colour means that none was set, and the fallback is then looked up afresh on each
// call.
QColor VXAssistantLinkButton::restingColor() const { return resting_.isValid() ? resting_ : secondaryTextColor(); }
QColor VXAssistantLinkButton::hoverColor() const { return hover_.isValid() ? hover_ : controlAccentColor(); }
QColor VXAssistantLinkButton::currentColor() const { return palette().color(QPalette::ButtonText); }

void VXAssistantLinkButton::enterEvent(QEnterEvent* event) {
  applyColor(hoverColor());
  QPushButton::enterEvent(event);
}

void VXAssistantLinkButton::leaveEvent(QEvent* event) {
  applyColor(restingColor());
  QPushButton::leaveEvent(event);
}

void VXAssistantLinkButton::applyColor(const QColor& color) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::ButtonText, color);
  setPalette(palette);
}

// --- Window ---

VXAssistantWindowController::VXAssistantWindowController(const QString& autosaveName, services::Defaults* defaults,
                                                         QWidget* parent)
    : QWidget(parent, Qt::Window),
      defaults_(defaults ? *defaults : services::Defaults::standard()),
      autosaveName_(autosaveName),
      tintColor_(appTintColor()),
      header_(new QLabel(this)),
      content_(new QWidget(this)),
      footer_(new QWidget(this)),
      bottomBar_(new QWidget(this)),
      accessories_(new QHBoxLayout),
      closeButton_(new QPushButton(welcomeTr("Close"), bottomBar_)) {
  // Closing only hides the window, so the same object can be shown again and its owner remains
  // responsible for deleting it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(760, 560);
  setMinimumSize(620, 420);

  header_->setFont(sizedFont(font(), 22, QFont::DemiBold));
  header_->setAlignment(Qt::AlignCenter);
  header_->setTextFormat(Qt::PlainText);
  header_->hide();

  footer_->setFixedHeight(0);
  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  separator->setFixedHeight(1);

  bottomBar_->setFixedHeight(64);
  bottomBar_->setAutoFillBackground(true);
  bottomBar_->setBackgroundRole(QPalette::AlternateBase);
  auto* bar = new QHBoxLayout(bottomBar_);
  bar->setContentsMargins(22, 0, 22, 0);
  bar->setSpacing(16);
  accessories_->setSpacing(24);
  bar->addLayout(accessories_);
  bar->addStretch(1);
  closeButton_->setFont(sizedFont(font(), 14, QFont::Medium));
  closeButton_->setMinimumWidth(100);
  closeButton_->setFocusPolicy(Qt::TabFocus);
  bar->addWidget(closeButton_, 0, Qt::AlignVCenter);
  connect(closeButton_, &QPushButton::clicked, this, &VXAssistantWindowController::closeAssistant);
  // Escape takes the same route as the close button, so the frame is saved there too.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &VXAssistantWindowController::closeAssistant);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 34, 0, 0);
  layout->setSpacing(0);
  auto* headerRow = new QHBoxLayout;
  headerRow->setContentsMargins(24, 0, 24, 0);
  headerRow->addWidget(header_);
  layout->addLayout(headerRow);
  // This gap must stay the layout's second item, since setHeaderTitle finds it at index 1.
  layout->addSpacing(4);
  layout->addWidget(content_, 1);
  layout->addWidget(footer_);
  layout->addWidget(separator);
  layout->addWidget(bottomBar_);
  // rebuildFooter casts the footer's layout to this type and fills it, so it must exist before
  // links or a tint are set.
  new QHBoxLayout(footer_);

  if (!autosaveName_.isEmpty()) {
    const QByteArray frame = defaults_.dataForKey(frameDefaultsKey());
    // restoreGeometry can move and resize the window; the flag keeps saveFrame from writing back
    // during that time.
    restoring_ = true;
    // A frame that is absent or that Qt rejects leaves this false, and showAssistant then centres
    // the window.
    hasSavedFrame_ = !frame.isEmpty() && restoreGeometry(frame);
    restoring_ = false;
  }
}

VXAssistantWindowController::~VXAssistantWindowController() = default;

// The name "Welcome" gives "VXAssistantFrame Welcome"; an empty name gives a null key and turns
// frame saving off.
QString VXAssistantWindowController::frameDefaultsKey() const {
  return autosaveName_.isEmpty() ? QString() : QStringLiteral("VXAssistantFrame ") + autosaveName_;
}

void VXAssistantWindowController::setHeaderTitle(const QString& title) {
  headerTitle_ = title;
  header_->setText(title);
  header_->setVisible(!title.isEmpty());
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // The gap under the header: 16 under a title, 4 without one.
  if (auto* spacer = layout->itemAt(1)->spacerItem()) {
    spacer->changeSize(0, title.isEmpty() ? 4 : 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Changing a spacer's size does not notify its layout, which would otherwise go on using its
    // cached sizes.
    layout->invalidate();
  }
}

void VXAssistantWindowController::addStartupCheckboxWithDefaultsKey(const QString& key) {
  startupKey_ = key;
  startup_ = new QCheckBox(welcomeTr("Show this window when %1 opens").arg(applicationDisplayName()), bottomBar_);
  startup_->setFont(sizedFont(font(), 12));
  // The stored value is set before the signal is connected, so showing the current state does not
  // write it back to the defaults.
  startup_->setChecked(defaults_.boolForKey(key));
  connect(startup_, &QCheckBox::toggled, this, [this](bool on) {
    if (!startupKey_.isEmpty()) defaults_.setBool(on, startupKey_);
  });
  accessories_->addWidget(startup_, 0, Qt::AlignVCenter);
}

void VXAssistantWindowController::setFooterLinks(const QList<VXAssistantFooterLink>& links) {
  footerLinks_ = links;
  rebuildFooter();
}

void VXAssistantWindowController::setTintColor(const QColor& color) {
  // An invalid colour selects the accent colour. The footer is rebuilt because each link receives
  // its hover colour when it is created.
  tintColor_ = color.isValid() ? color : controlAccentColor();
  rebuildFooter();
}

void VXAssistantWindowController::rebuildFooter() {
  auto* row = static_cast<QHBoxLayout*>(footer_->layout());
  // takeAt hands over the layout item but not its widget, which still belongs to footer_, so both
  // are deleted here. Stretches have no widget.
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* widget = item->widget()) delete widget;
    delete item;
  }
  if (footerLinks_.isEmpty()) {
    footer_->setFixedHeight(0);
    return;
  }
  footer_->setFixedHeight(34);
  row->setContentsMargins(24, 0, 24, 0);
  row->setSpacing(12);
  // This stretch and the one after the loop share the spare width equally and so centre the links.
  row->addStretch(1);
  for (int i = 0; i < footerLinks_.size(); ++i) {
    // Separators go before every link but the first: three links give link, bar, link, bar, link.
    if (i > 0) {
      auto* bar = new QLabel(QStringLiteral("|"), footer_);
      bar->setFont(sizedFont(font(), 12));
      bar->setForegroundRole(QPalette::PlaceholderText);
      row->addWidget(bar, 0, Qt::AlignVCenter);
    }
    auto* button = new VXAssistantLinkButton(footerLinks_[i].title, footer_);
    button->setFont(sizedFont(font(), 12, QFont::Medium));
    button->setProperty("tag", i);
    button->setHoverColor(tintColor_);
    // The index is captured by value and refers to footerLinks_, so the buttons must be rebuilt
    // whenever that list changes.
    connect(button, &QPushButton::clicked, this, [this, i] { footerLinkClicked(i); });
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
}

void VXAssistantWindowController::footerLinkClicked(int tag) {
  if (tag < 0 || tag >= footerLinks_.size()) return;
  // The handler is copied out of the list first, so it outlives its entry if it calls
  // setFooterLinks itself.
  if (const auto handler = footerLinks_[tag].handler) handler();
}

void VXAssistantWindowController::showAssistant() {
  // Centring happens only before the first showing and without a restored frame; later calls leave
  // the window where the user put it.
  if (!hasBeenShown_ && !hasSavedFrame_) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = geometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  // Set after the centring, so that this automatic move is not saved, and before show(), so that
  // later changes are.
  hasBeenShown_ = true;
  show();
  raise();
  activateWindow();
  // Runs on every call, also when the window was already visible and is merely raised.
  assistantDidShow();
}

void VXAssistantWindowController::closeAssistant() {
  saveFrame();
  hide();
}

void VXAssistantWindowController::saveFrame() {
  // Nothing is written without a name, during a restore or before the first showing, so the
  // initial size of 760 by 560 cannot replace a stored frame.
  if (autosaveName_.isEmpty() || restoring_ || !hasBeenShown_) return;
  defaults_.setValue(QVariant(saveGeometry()), frameDefaultsKey());
}

void VXAssistantWindowController::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Geometry changes made while the window is hidden are not saved here; closeAssistant saves
  // before hiding for the same window.
  if (isVisible()) saveFrame();
}

void VXAssistantWindowController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (isVisible()) saveFrame();
}

}  // namespace orvix::assistants
