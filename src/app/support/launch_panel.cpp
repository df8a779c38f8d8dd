/*
 * Builds the about panel and the launch panel on one shared column of centred labels, and draws
 * the launch panel's progress bar. The open panel of each kind is held in a static QPointer: the
 * constructor registers the panel, loadNibNamed() answers the registered one or makes it, and
 * closing deletes it and clears the pointer. Progress text and bar are painted with repaint(), at
 * once, so they show even while a starting program keeps the event loop waiting. The fade-in, in
 * contrast, needs that loop to run.
 */
#include "app/support/launch_panel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "services/system/bundles.h"
#include "ui/menus/strings_table.h"

namespace orvix::app {

namespace {

// Answers a reference so that the constructor and destructor can assign to it. The QPointer does
// not own the panel and turns null by itself when the panel is destroyed.
QPointer<OrvixAboutPanel>& sharedAbout() {
  static QPointer<OrvixAboutPanel> panel;
  return panel;
}
QPointer<LaunchPanel>& sharedLaunch() {
  static QPointer<LaunchPanel> panel;
  return panel;
}

void centre(QWidget* window) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // The size has to be settled before the move, which sets off half of it: a 300 by 200 panel
    // goes 150 left of and 100 above the middle of the area. Without a screen the window stays
    // where it is.
    window->adjustSize();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
}

constexpr Qt::WindowFlags PanelFlags = Qt::Window | Qt::FramelessWindowHint;

}  // namespace

QString versionText(const QString& format, const QString& version) {
  // Only "%@" is counted and replaced; other directives stay plain text. "Version %@ %s" with 2.1
  // gives "Version 2.1 %s", since nothing is passed to a formatting function.
  if (format.count(QLatin1String("%@")) != 1) return QStringLiteral("Version ") + version;
  QString text = format;
  text.replace(QLatin1String("%@"), version);
  return text;
}

// ---- the column both panels share ----

InfoPanel::InfoPanel(const char* objectName, QWidget* parent) : QWidget(parent, PanelFlags) {
  // close() therefore ends the panel's life, through a deletion posted to the event loop. Callers
  // should fetch the panel from sharedInstance() again and not keep a pointer past a close.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QLatin1String(objectName));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  icon_ = addLabel("icon");
  // The application's name under its picture, in a larger bold face.
  name_ = addLabel("name");
  name_->setText(services::localizedBundleName());
  QFont font = name_->font();
  font.setBold(true);
  // A 10 point font becomes 14 point.
  font.setPointSizeF(font.pointSizeF() * 1.4);
  name_->setFont(font);
  copyright_ = addLabel("copyright");
  copyright_->setText(services::getInfoString());
  copyright_->setVisible(!copyright_->text().isEmpty());
  version_ = addLabel("version");
  infoField_ = addLabel("infoField");
}

// The layout appends, so the order of calls is the order on screen. The launch panel's own label
// lands under the information line because the base constructor has run by then.
QLabel* InfoPanel::addLabel(const char* name) {
  auto* label = new QLabel(this);
  label->setObjectName(QLatin1String(name));
  label->setAlignment(Qt::AlignCenter);
  layout()->addWidget(label);
  return label;
}

void InfoPanel::setImage(const QImage& image) { icon_->setPixmap(QPixmap::fromImage(image)); }
void InfoPanel::setInfo(const QString& text) { infoField_->setText(text.isNull() ? QStringLiteral("") : text); }
void InfoPanel::setVersionString(const QString& text) { version_->setText(text); }
QString InfoPanel::versionString() const { return version_->text(); }
QString InfoPanel::info() const { return infoField_->text(); }

// ---- about panel ----

OrvixAboutPanel* OrvixAboutPanel::sharedInstance() { return sharedAbout().data(); }

OrvixAboutPanel* OrvixAboutPanel::loadNibNamed(const QImage& image) {
  // The image is ignored when a panel is open already.
  if (sharedAbout()) return sharedAbout();
  auto* panel = new OrvixAboutPanel;
  panel->setVersionString(versionText(QStringLiteral("Version %@"), services::getShortVersionString()));
  panel->setImage(image);
  // Centred last, because the version text and the picture change the size that centre() measures.
  centre(panel);
  return panel;
}

void OrvixAboutPanel::makeKeyAndOrderFront() {
  show();
  // show() does nothing for a panel that is already visible, so raise() brings it up and
  // activateWindow() asks for the keyboard that keyPressEvent() depends on.
  raise();
  activateWindow();
}

OrvixAboutPanel::OrvixAboutPanel(QWidget* parent) : InfoPanel("OrvixAboutPanel", parent) { sharedAbout() = this; }

OrvixAboutPanel::~OrvixAboutPanel() {
  // Clears the pointer before the base classes are torn down, and only if it still names this
  // panel, so that the end of one panel cannot unregister another.
  if (sharedAbout() == this) sharedAbout() = nullptr;
}

// The deletion is only posted by close(), so the panel still exists when the handler returns to
// Qt.
void OrvixAboutPanel::keyPressEvent(QKeyEvent*) { close(); }
// A release whose key was pressed elsewhere is the end of the key that
// chose an item in a menu (About itself, or Preferences over the open
// panel): it would close the panel the moment it came to the front. A key
// pressed in the panel has closed it already.
void OrvixAboutPanel::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }
void OrvixAboutPanel::mousePressEvent(QMouseEvent*) { close(); }

// ---- progress bar ----

LaunchProgressIndicator::LaunchProgressIndicator(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setMinimumHeight(22);
}

QRectF LaunchProgressIndicator::trackRect(const QRectF& bounds) { return bounds.adjusted(0, 6, 0, -6); }

// The smaller side decides, so the ends of a track narrower than it is high still fit. A track of
// 200 by 10 gives 5, one of 200 by 11 also 5.
double LaunchProgressIndicator::cornerRadius(const QRectF& track) {
  return std::floor(std::min(track.width(), track.height()) / 2.0);
}

QRectF LaunchProgressIndicator::barRect(const QRectF& bounds, double minimum, double maximum, double value) {
  const QRectF track = trackRect(bounds);
  const double radius = cornerRadius(track);
  double range = maximum - minimum;
  // Written as a negation so that a range that is not a number is caught along with 0 and negative
  // ones.
  if (!(range > 0)) range = 1;
  const double fraction = std::clamp((value - minimum) / range, 0.0, 1.0);
  // On a track 200 wide, 33.3 of 100 gives 66.6 and so 66 whole points.
  const double width = std::floor(track.width() * fraction);
  // A bar narrower than both rounded ends together cannot show them in full, so none is drawn.
  if (width < 2 * radius) return QRectF();
  return QRectF(track.topLeft(), QSizeF(width, track.height()));
}

// The sum is not clamped; barRect() limits only what is drawn, so doubleValue() can pass the
// maximum. The value lives in this class's own double, not in QProgressBar's integer.
void LaunchProgressIndicator::incrementBy(double delta) {
  value_ += delta;
  repaint();
}

// This changes the scale for later calls as well: after it, incrementBy(1) spans the whole bar,
// where it was a hundredth of the initial range of 0 to 100.
void LaunchProgressIndicator::setAbsoluteValue(double value) {
  minimum_ = 0;
  maximum_ = 1;
  value_ = std::clamp(value, 0.0, 1.0);
  repaint();
}

void LaunchProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF track = trackRect(rect());
  const double radius = cornerRadius(track);
  // The light track, then the white bar over it (none while too narrow).
  const std::pair<QRectF, QColor> layers[] = {{track, QColor(0, 0, 0, 20)},
                                              {barRect(rect(), minimum_, maximum_, value_), Qt::white}};
  for (const auto& [area, colour] : layers) {
    if (area.isEmpty()) continue;
    painter.setBrush(colour);
    painter.drawRoundedRect(area, radius, radius);
  }
}

// ---- launch panel ----

LaunchPanel* LaunchPanel::sharedInstance() { return sharedLaunch().data(); }

LaunchPanel* LaunchPanel::loadNibNamed(const QImage& image) {
  if (!sharedLaunch()) {
    auto* panel = new LaunchPanel;
    const QString format = ui::StringsBundle::mainBundle().localizedString(QStringLiteral("Version %@"),
                                                                           QStringLiteral("Orvix"));
    panel->setVersionString(versionText(format, services::getShortVersionString()));
    panel->setImage(image);
  }
  // Read again from the shared pointer, which the constructor has set by now if a panel was just
  // made.
  LaunchPanel* panel = sharedLaunch();
  panel->orderFront();
  return panel;
}

LaunchPanel::LaunchPanel(QWidget* parent) : InfoPanel("LaunchPanel", parent) {
  progressInfoField_ = addLabel("progressInfoField");
  indicator_ = new LaunchProgressIndicator(this);
  layout()->addWidget(indicator_);
  // Starts transparent so that the first orderFront() has something to fade from.
  setWindowOpacity(0.0);
  centre(this);
  sharedLaunch() = this;
}

LaunchPanel::~LaunchPanel() {
  if (sharedLaunch() == this) sharedLaunch() = nullptr;
}

void LaunchPanel::orderFront() {
  show();
  raise();
  // A panel that is already opaque is only raised. Otherwise the fade starts at the current
  // opacity, so a call at 0.4 does not drop it back to 0.
  if (windowOpacity() < 1.0) {
    // Fades without blocking: the animation runs on the event loop.
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(250);
    fade->setStartValue(windowOpacity());
    fade->setEndValue(1.0);
    // The animation deletes itself at its end; as a child of the panel it also goes when the panel
    // is closed before that.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
}


void LaunchPanel::setProgressInfo(const QString& text) {
  // Only a null text is ignored. An empty one that is not null passes and clears the line.
  if (text.isNull()) return;
  progressInfoField_->setText(text);
  progressInfoField_->repaint();
}

QString LaunchPanel::progressInfo() const { return progressInfoField_->text(); }
void LaunchPanel::incrementBy(double delta) { indicator_->incrementBy(delta); }

}  // namespace orvix::app
