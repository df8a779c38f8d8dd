/*
 * Builds a fixed-size window of icon, texts, scrolling feature rows and button bar, and manages
 * its lifetime after it closes. Setters that change the content's height or its limits end in
 * sizeWindowToFit, which measures the widgets and lets whatsNewWindowHeight choose the height.
 * Showing a window enters it in a process-wide set; closing it queues a step that takes it out and
 * deletes it if the set owns it. The margins and spacings of the layout are repeated as numbers in
 * the height calculations, so the two must change together.
 */
#include "assistants/whats_new_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "assistants/assistant_support.h"
#include "assistants/welcome_window.h"
#include "assistants/whats_new.h"
#include "services/defaults.h"

namespace orvix::assistants {

VXWhatsNewWindowController::VXWhatsNewWindowController(const QString& headerTitle,
                                                       const QList<WelcomeFeature>& features,
                                                       const QString& buttonTitle, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      tint_(appTintColor()),
      icon_(new QLabel(this)),
      header_(new QLabel(this)),
      subtitle_(new QLabel(this)),
      scroll_(new QScrollArea(this)),
      list_(new QWidget),
      rows_(new QVBoxLayout(list_)),
      button_(new QPushButton(this)),
      secondary_(new QPushButton(this)) {
  // Closing only hides the window; closeEvent arranges the deletion of owned controllers, and
  // others stay with their creator.
  setAttribute(Qt::WA_DeleteOnClose, false);
  icon_->setFixedSize(64, 64);
  icon_->setPixmap(QGuiApplication::windowIcon().pixmap(64, 64));
  QFont headerFont = font();
  headerFont.setPointSizeF(24);
  headerFont.setBold(true);
  header_->setFont(headerFont);
  header_->setWordWrap(true);
  header_->setAlignment(Qt::AlignCenter);
  subtitle_->setAlignment(Qt::AlignCenter);
  subtitle_->setForegroundRole(QPalette::PlaceholderText);
  // Hidden explicitly because sizeWindowToFit and barHeight ask isHidden(), which, unlike
  // isVisible(), gives the wanted answer before the window itself is shown.
  subtitle_->hide();
  rows_->setContentsMargins(34, 0, 34, 0);
  // The same 22 is counted between rows in whatsNewWindowHeight; a different value here would cut
  // the list in mid-row.
  rows_->setSpacing(22);
  rows_->setAlignment(Qt::AlignTop);
  scroll_->setWidget(list_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  button_->setDefault(true);
  secondary_->setFlat(true);
  secondary_->hide();

  auto* layout = new QVBoxLayout(this);
  // The top margin of 46, the icon's 64 and the spacing of 16 make up the 126 in sizeWindowToFit.
  layout->setContentsMargins(0, 46, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(icon_, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(34, 0, 34, 0);
  texts->setSpacing(4);
  texts->addWidget(header_);
  texts->addWidget(subtitle_);
  layout->addLayout(texts);
  layout->addSpacing(24);
  layout->addWidget(scroll_, 1);
  layout->addSpacing(18);
  auto* bar = new QVBoxLayout;
  bar->setContentsMargins(34, 18, 34, 18);
  bar->setSpacing(10);
  bar->addWidget(button_);
  bar->addWidget(secondary_);
  layout->addLayout(bar);

  // The handler is looked up at click time, so it may be set after construction. It must not
  // delete the window, as close() still runs on it afterwards.
  connect(button_, &QPushButton::clicked, this, [this] {
    if (completionHandler) completionHandler(button_);
    close();
  });
  connect(secondary_, &QPushButton::clicked, this, [this] {
    if (secondaryButtonHandler) secondaryButtonHandler(secondary_);
    close();
  });
  applyTintToButtons();
  setButtonTitle(buttonTitle);
  setHeaderTitle(headerTitle);
  setFeatures(features);
}

// The 36 is the bar's top and bottom margin of 18 each, the 10 its spacing. Buttons 32 and 24 high
// give 32 + 36 + 24 + 10 = 102, or 68 with the second one hidden.
int VXWhatsNewWindowController::barHeight() const {
  int height = button_->sizeHint().height() + 36;
  if (!secondary_->isHidden()) height += secondary_->sizeHint().height() + 10;
  return height;
}

void VXWhatsNewWindowController::setFeatures(const QList<WelcomeFeature>& features) {
  if (features == features_ && rows_->count() == features.size()) return;
  features_ = features;
  // takeAt hands over the item but leaves its widget alive, so both are deleted. The widget goes
  // at once rather than through deleteLater, or sizeWindowToFit would still find the old row among
  // the list's children and count it.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const WelcomeFeature& feature : features_) {
    auto* row = new VXFeatureRowView(feature, list_);
    row->setTintColor(tint_);
    rows_->addWidget(row);
  }
  sizeWindowToFit();
}

void VXWhatsNewWindowController::setHeaderTitle(const QString& title) {
  headerTitle_ = title;
  // Only a null title selects the default; an empty one that is not null is shown as it is.
  header_->setText(!title.isNull() ? title : welcomeTr("What’s New in %1").arg(applicationDisplayName()));
  sizeWindowToFit();
}

void VXWhatsNewWindowController::setHeaderSubtitle(const QString& subtitle) {
  subtitle_->setText(subtitle);
  // Visibility has to be set before sizing, which adds the subtitle's height only when it is not
  // hidden.
  subtitle_->setVisible(!subtitle.isEmpty());
  sizeWindowToFit();
}

void VXWhatsNewWindowController::setButtonTitle(const QString& title) {
  button_->setText(!title.isNull() ? title : welcomeTr("Continue"));
}

void VXWhatsNewWindowController::setSecondaryButtonTitle(const QString& title) {
  secondary_->setText(title);
  secondary_->setVisible(!title.isEmpty());
  sizeWindowToFit();
}

void VXWhatsNewWindowController::setPreferredWidth(int width) {
  if (width == preferredWidth_) return;
  preferredWidth_ = width;
  sizeWindowToFit();
}

void VXWhatsNewWindowController::setMaximumHeight(int height) {
  if (height == maximumHeight_) return;
  maximumHeight_ = height;
  sizeWindowToFit();
}

void VXWhatsNewWindowController::setTintColor(const QColor& color) {
  tint_ = color.isValid() ? color : controlAccentColor();
  // Recolours the rows that exist now; rows made later take tint_ in setFeatures.
  for (auto* row : list_->findChildren<VXFeatureRowView*>()) row->setTintColor(tint_);
  applyTintToButtons();
}

void VXWhatsNewWindowController::applyTintToButtons() {
  // The default button's bezel and the borderless second button's text.
  QPalette bezel = button_->palette();
  bezel.setColor(QPalette::Button, tint_);
  button_->setPalette(bezel);
  QPalette text = secondary_->palette();
  text.setColor(QPalette::ButtonText, tint_);
  secondary_->setPalette(text);
}

// The 68 is the side margins of 34 twice, so a width of 520 leaves 452 for text and rows. With a
// header 30 high, a bar of 68 and no subtitle, the fixed part is 126 + 30 + 24 + 18 + 68 = 266.
void VXWhatsNewWindowController::sizeWindowToFit() {
  const int wrap = std::max(0, preferredWidth_ - 68);
  QList<int> heights;
  // Children come in creation order, which is the order of the rows; the height calculation needs
  // it because it counts from the top.
  for (auto* row : list_->findChildren<VXFeatureRowView*>(Qt::FindDirectChildrenOnly))
    heights << (row->hasHeightForWidth() ? row->heightForWidth(wrap) : row->sizeHint().height());
  const int textWidth = preferredWidth_ - 68;
  double fixed = 126 + header_->heightForWidth(textWidth) + 24 + 18 + barHeight();
  if (!subtitle_->isHidden()) fixed += subtitle_->heightForWidth(textWidth) + 4;
  double screen = screenHeight_;
  // Without an override or a primary screen the value stays 0, and only maximumHeight_ limits the
  // height.
  if (screen <= 0)
    if (const QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->availableGeometry().height();
  const WhatsNewHeight size = whatsNewWindowHeight(heights, fixed, maximumHeight_, screen);
  visibleRows_ = size.visibleRows;
  setFixedSize(preferredWidth_, size.height);
}

void VXWhatsNewWindowController::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  // Qt routes Return to a default button from other widgets only in a QDialog, so this plain
  // widget does it itself. Going through click() runs the completion handler and then closes.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    button_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

namespace {
// The open what's-new windows of the process. Main thread only.
QSet<VXWhatsNewWindowController*>& openSet() {
  static QSet<VXWhatsNewWindowController*> set;
  return set;
}
}  // namespace

// The set holds raw pointers, so a controller destroyed without being closed must take itself out;
// for one not in the set this does nothing.
VXWhatsNewWindowController::~VXWhatsNewWindowController() { openSet().remove(this); }

void VXWhatsNewWindowController::showWindow() {
  openSet().insert(this);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QWidget::show();
  raise();
  activateWindow();
  button_->setFocus(Qt::OtherFocusReason);
}

void VXWhatsNewWindowController::showOwned(VXWhatsNewWindowController* controller) {
  controller->ownedBySet_ = true;
  controller->showWindow();
}

QList<VXWhatsNewWindowController*> VXWhatsNewWindowController::openControllers() { return openSet().values(); }

void VXWhatsNewWindowController::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (!event->isAccepted()) return;
  // Leave the set later, so that a callback running inside the close still
  // has a live controller; an owned controller goes with it.
  QTimer::singleShot(0, qApp, [self = QPointer<VXWhatsNewWindowController>(this)] {
    // The pointer is null if the controller was destroyed in the meantime, and a window shown
    // again before this runs stays in the set and alive.
    if (!self || self->isVisible()) return;
    openSet().remove(self.data());
    if (self->ownedBySet_) self->deleteLater();
  });
}

// Neither checks nor records the shown version; that is the work of whatsNewShowIfNeeded. The
// subtitle is set before showing so that the window is centred at its final height.
bool VXWhatsNewWindowController::showBundled(const QString& resourceFolder, const QString& appVersion) {
  const auto features = bundledWhatsNewFeatures(resourceFolder);
  if (!features || features->isEmpty()) return false;
  auto* window = new VXWhatsNewWindowController(QString(), *features, QString());
  if (!appVersion.isEmpty()) window->setHeaderSubtitle(welcomeTr("Version %1").arg(appVersion));
  showOwned(window);
  return true;
}

QString VXWhatsNewWindowController::lastShownVersion(services::Defaults* defaults) {
  return whatsNewLastShownVersion(defaults ? *defaults : services::Defaults::standard());
}

void VXWhatsNewWindowController::resetShownState(services::Defaults* defaults) {
  whatsNewResetShownState(defaults ? *defaults : services::Defaults::standard());
}

}  // namespace orvix::assistants
