// The about panel and the launch panel: frameless panels with the
// application's picture, its version and an information line. The about
// panel closes on any key pressed in it or any click; the launch panel,
// shown while a program starts, adds a line of progress text and a flat
// progress bar and fades in.
//
//   OrvixAboutPanel::loadNibNamed(image)->makeKeyAndOrderFront();
//   LaunchPanel::loadNibNamed(image);   LaunchPanel::sharedInstance()->setProgressInfo(text);
//
// "Version %@" is filled by replacing its one "%@" only, so a translation
// cannot bring format directives of its own.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QProgressBar>
#include <QRectF>
#include <QWidget>

class QLabel;

namespace orvix::app {

// "Version %@" with its "%@" replaced by the version; a format without
// exactly one "%@" is not used: the English "Version <v>" is answered.
QString versionText(const QString& format, const QString& version);

// What both panels show: the picture, the application's name, the copyright, the version and an
// information line, in one centred column. Panels add below it.
class InfoPanel : public QWidget {
  Q_OBJECT
 public:
  void setImage(const QImage& image);
  // Nil shows an empty line.
  void setInfo(const QString& text);
  QString versionString() const;
  QString info() const;

 protected:
  // A frameless window named `objectName`, deleted when closed.
  InfoPanel(const char* objectName, QWidget* parent);
  // A centred label named `name`, added below the column.
  QLabel* addLabel(const char* name);
  void setVersionString(const QString& text);

 private:
  QLabel* icon_;
  QLabel* name_;
  QLabel* copyright_;
  QLabel* version_;
  QLabel* infoField_;
};

class OrvixAboutPanel : public InfoPanel {
  Q_OBJECT
 public:
  static OrvixAboutPanel* sharedInstance();
  // The open panel unchanged, else a new one with the image and "Version
  // %@" (not translated) filled with the short version.
  static OrvixAboutPanel* loadNibNamed(const QImage& image);
  // Shows the panel in front of the application's windows with the keys,
  // also when it is open already behind another.
  void makeKeyAndOrderFront();

 protected:
  explicit OrvixAboutPanel(QWidget* parent = nullptr);
  ~OrvixAboutPanel() override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// The launch panel's bar: a light track with a white bar over it, drawn by
// itself.
class LaunchProgressIndicator : public QProgressBar {
  Q_OBJECT
 public:
  explicit LaunchProgressIndicator(QWidget* parent = nullptr);
  // The white bar within bounds for the value in min…max (a range of 0 or
  // less counts as 1); an empty rectangle when it would be narrower than the
  // track's rounding.
  static QRectF barRect(const QRectF& bounds, double minimum, double maximum, double value);
  static QRectF trackRect(const QRectF& bounds);
  // The rounding of the track's and the bar's ends: half the track's
  // thickness, in whole points.
  static double cornerRadius(const QRectF& track);

  void incrementBy(double delta);
  // Range 0…1 and the value clamped to it.
  void setAbsoluteValue(double value);
  double doubleValue() const { return value_; }
  double minimumValue() const { return minimum_; }
  double maximumValue() const { return maximum_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double minimum_ = 0;
  double maximum_ = 100;
  double value_ = 0;
};

class LaunchPanel : public InfoPanel {
  Q_OBJECT
 public:
  static LaunchPanel* sharedInstance();
  // Makes the panel when there is none and brings it to the front.
  static LaunchPanel* loadNibNamed(const QImage& image);

  void orderFront();
  // Nil changes nothing; otherwise shown and drawn at once.
  void setProgressInfo(const QString& text);
  QString progressInfo() const;
  LaunchProgressIndicator* progressIndicator() const { return indicator_; }
  void incrementBy(double delta);
  double doubleValue() const { return 0; }

 protected:
  explicit LaunchPanel(QWidget* parent = nullptr);
  ~LaunchPanel() override;

 private:
  QLabel* progressInfoField_;
  LaunchProgressIndicator* indicator_;
};

}  // namespace orvix::app
