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

#include "services/bundles.h"
#include "ui/menus/strings_table.h"

namespace orvix::app {

namespace {

QPointer<OrvixAboutPanel>& sharedAbout() {
  static QPointer<OrvixAboutPanel> panel;
  return panel;
}
QPointer<LaunchPanel>& sharedLaunch() {
  static QPointer<LaunchPanel> panel;
  return panel;
}

QLabel* addLabel(QVBoxLayout* layout, QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return label;
}

void centre(QWidget* window) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window->adjustSize();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
}

constexpr Qt::WindowFlags PanelFlags = Qt::Window | Qt::FramelessWindowHint;

}  // namespace

QString versionText(const QString& format, const QString& version) {
  if (format.count(QLatin1String("%@")) != 1) return QStringLiteral("Version ") + version;
  QString text = format;
  text.replace(QLatin1String("%@"), version);
  return text;
}

// ---- about panel ----

OrvixAboutPanel* OrvixAboutPanel::sharedInstance() { return sharedAbout().data(); }

OrvixAboutPanel* OrvixAboutPanel::loadNibNamed(const QImage& image) {
  if (sharedAbout()) return sharedAbout();
  auto* panel = new OrvixAboutPanel;
  panel->version_->setText(versionText(QStringLiteral("Version %@"), services::getShortVersionString()));
  panel->setImage(image);
  centre(panel);
  return panel;
}

OrvixAboutPanel::OrvixAboutPanel(QWidget* parent) : QWidget(parent, PanelFlags) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("OrvixAboutPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  icon_ = addLabel(layout, this, "icon");
  copyright_ = addLabel(layout, this, "copyright");
  copyright_->setText(services::getInfoString());
  version_ = addLabel(layout, this, "version");
  infoField_ = addLabel(layout, this, "infoField");
  sharedAbout() = this;
}

OrvixAboutPanel::~OrvixAboutPanel() {
  if (sharedAbout() == this) sharedAbout() = nullptr;
}

void OrvixAboutPanel::setImage(const QImage& image) { icon_->setPixmap(QPixmap::fromImage(image)); }
void OrvixAboutPanel::setInfo(const QString& text) { infoField_->setText(text.isNull() ? QStringLiteral("") : text); }
QString OrvixAboutPanel::versionString() const { return version_->text(); }
QString OrvixAboutPanel::info() const { return infoField_->text(); }

void OrvixAboutPanel::keyPressEvent(QKeyEvent*) { close(); }
void OrvixAboutPanel::keyReleaseEvent(QKeyEvent*) { close(); }
void OrvixAboutPanel::mousePressEvent(QMouseEvent*) { close(); }

// ---- progress bar ----

LaunchProgressIndicator::LaunchProgressIndicator(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setMinimumHeight(22);
}

QRectF LaunchProgressIndicator::trackRect(const QRectF& bounds) { return bounds.adjusted(0, 6, 0, -6); }

QRectF LaunchProgressIndicator::barRect(const QRectF& bounds, double minimum, double maximum, double value) {
  const QRectF track = trackRect(bounds);
  const double radius = std::floor(std::min(track.width(), track.height()) / 2.0);
  double range = maximum - minimum;
  if (!(range > 0)) range = 1;
  const double fraction = std::clamp((value - minimum) / range, 0.0, 1.0);
  const double width = std::floor(track.width() * fraction);
  if (width < 2 * radius) return QRectF();
  return QRectF(track.topLeft(), QSizeF(width, track.height()));
}

void LaunchProgressIndicator::incrementBy(double delta) {
  value_ += delta;
  repaint();
}

void LaunchProgressIndicator::setAbsoluteValue(double value) {
  minimum_ = 0;
  maximum_ = 1;
  value_ = std::clamp(value, 0.0, 1.0);
  repaint();
}

void LaunchProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = trackRect(rect());
  const double radius = std::floor(std::min(track.width(), track.height()) / 2.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 20));
  painter.drawRoundedRect(track, radius, radius);
  const QRectF bar = barRect(rect(), minimum_, maximum_, value_);
  if (!bar.isEmpty()) {
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(bar, radius, radius);
  }
}

// ---- launch panel ----

LaunchPanel* LaunchPanel::sharedInstance() { return sharedLaunch().data(); }

LaunchPanel* LaunchPanel::loadNibNamed(const QImage& image) {
  if (!sharedLaunch()) {
    auto* panel = new LaunchPanel;
    const QString format = ui::StringsBundle::mainBundle().localizedString(QStringLiteral("Version %@"),
                                                                           QStringLiteral("Orvix"));
    panel->version_->setText(versionText(format, services::getShortVersionString()));
    panel->setImage(image);
  }
  LaunchPanel* panel = sharedLaunch();
  panel->orderFront();
  return panel;
}

LaunchPanel::LaunchPanel(QWidget* parent) : QWidget(parent, PanelFlags) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("LaunchPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  icon_ = addLabel(layout, this, "icon");
  copyright_ = addLabel(layout, this, "copyright");
  copyright_->setText(services::getInfoString());
  version_ = addLabel(layout, this, "version");
  infoField_ = addLabel(layout, this, "infoField");
  progressInfoField_ = addLabel(layout, this, "progressInfoField");
  indicator_ = new LaunchProgressIndicator(this);
  layout->addWidget(indicator_);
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
  if (windowOpacity() < 1.0) {
    // Fades without blocking: the animation runs on the event loop.
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(250);
    fade->setStartValue(windowOpacity());
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

void LaunchPanel::setImage(const QImage& image) { icon_->setPixmap(QPixmap::fromImage(image)); }
void LaunchPanel::setInfo(const QString& text) { infoField_->setText(text.isNull() ? QStringLiteral("") : text); }

void LaunchPanel::setProgressInfo(const QString& text) {
  if (text.isNull()) return;
  progressInfoField_->setText(text);
  progressInfoField_->repaint();
}

QString LaunchPanel::progressInfo() const { return progressInfoField_->text(); }
QString LaunchPanel::versionString() const { return version_->text(); }
void LaunchPanel::incrementBy(double delta) { indicator_->incrementBy(delta); }

}  // namespace orvix::app
