// Behaviour on a real X server (the test runs under scripts/gui-session with the xcb
// platform plug-in): golden pictures of list cells, and the tool tips'
// placement, pointer tracking and fades, with the pointer moved by xdotool;
// the alert's styled messages drawn in their colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include "services/defaults.h"
#include "testing/wait_until.h"
#include "ui/imaging/colors.h"
#include "ui/widgets/alerts.h"
#include "ui/widgets/attributed_builders.h"
#include "ui/widgets/image_and_text_cell.h"
#include "ui/widgets/windows.h"

namespace orvix::ui {
namespace {

const QString kGoldenFolder = QStringLiteral(ORVIX_SOURCE_DIR "/src/ui/widgets/testdata");

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000) {
  return orvix::testing::waitUntilProcessingEvents(condition, std::chrono::milliseconds(timeoutMs));
}

int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return -1;
  if (output) *output = process.readAllStandardOutput() + process.readAllStandardError();
  return process.exitCode();
}

void movePointer(const QPoint& qtGlobal) {
  ASSERT_EQ(run(u"xdotool"_qs, {u"mousemove"_qs, QString::number(qtGlobal.x()), QString::number(qtGlobal.y())}), 0);
}

// The window's position as the X server has it.
QPoint serverPosition(const QWidget* window) {
  QByteArray out;
  run(u"xdotool"_qs, {u"getwindowgeometry"_qs, QString::number(window->winId())}, &out);
  const int at = out.indexOf("Position: ");
  if (at < 0) return QPoint(-1, -1);
  const QList<QByteArray> xy = out.mid(at + 10).split(' ').first().split(',');
  return xy.size() == 2 ? QPoint(xy[0].toInt(), xy[1].toInt()) : QPoint(-1, -1);
}

ImageRef filledImage(int side, QColor color) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  for (int y = 2; y < side - 2; ++y)
    for (int x = 2; x < side - 2; ++x) image.setPixelColor(x, y, color);
  return Image::withQImage(image);
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_qs) << "run under scripts/gui-session with QT_QPA_PLATFORM=xcb";
  }
};

// --- Golden cells -------------------------------------------------------------------------------------------

QImage renderCells(bool dark) {
  setDarkInterfaceStyleProvider([dark] { return dark; });
  const QPalette saved = QApplication::palette();
  QApplication::setPalette(dark ? QPalette(QColor(45, 45, 45), QColor(30, 30, 30)) : QPalette(QColor(236, 236, 236), Qt::white));
  QStandardItemModel model;
  auto add = [&](const QString& title, const ImageRef& image, quint64 count, QColor tint, QColor badge) {
    auto* item = new QStandardItem(title);
    if (image) item->setData(QVariant::fromValue(image), Qt::DecorationRole);
    if (count) item->setData(count, CountRole);
    if (tint.isValid()) item->setData(tint, TintColorRole);
    if (badge.isValid()) item->setData(badge, BadgeColorRole);
    item->setEditable(false);
    model.appendRow(item);
  };
  const ImageRef icon = filledImage(16, Qt::black);
  add(u"Documents"_qs, icon, 7, QColor(), QColor());
  add(u"Tinted folder with a long name that is cut"_qs, icon, 0, QColor(200, 0, 0), QColor());
  add(u"Web pages"_qs, icon, 1234, QColor(), QColor());
  add(u"Label"_qs, nullptr, 0, QColor(), QColor(90, 160, 250));
  QListView view;
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.setFrameShape(QFrame::NoFrame);
  view.setModel(&model);
  view.setItemDelegate(new ImageAndTextDelegate(&view));
  view.setUniformItemSizes(true);
  view.resize(240, 96);
  view.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select);
  view.show();
  QCoreApplication::processEvents();
  const QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QApplication::setPalette(saved);
  setDarkInterfaceStyleProvider(nullptr);
  return image;
}

TEST_F(X11Test, CellsMatchTheirGoldenPictures) {
  QTemporaryDir dir;
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QString name = dark ? u"cells-dark.png"_qs : u"cells-light.png"_qs;
    const QImage image = renderCells(dark);
    const QString actual = dir.filePath(name);
    ASSERT_TRUE(image.save(actual));
    const QString golden = kGoldenFolder + u'/' + name;
    if (qEnvironmentVariableIsSet("ORVIX_UPDATE_GOLDENS")) {
      ASSERT_TRUE(image.save(golden));
    }
    QByteArray out;
    // compare prints the number of differing pixels; exit status 0 when equal.
    const int status = run(u"compare"_qs, {u"-metric"_qs, u"AE"_qs, golden, actual, u"null:"_qs}, &out);
    EXPECT_EQ(status, 0) << "compare: " << out.toStdString();
    EXPECT_EQ(out.trimmed(), "0");
  }
}

// --- Tool tips -------------------------------------------------------------------------------------------------

TEST_F(X11Test, ImageTipAtTheScreenBottomFlipsAbove) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRectF visible = screenVisibleFrame(screen);
  // A rectangle 10 points above the bottom of the screen (system coordinates).
  const QRectF rect(200, visible.y() + 10, 80, 20);
  movePointer(toQtGlobal(rect).center().toPoint());
  ImageToolTip* tip = ImageToolTip::openImageToolTip(filledImage(32, Qt::blue), u"Preview"_qs, 3, true, rect);
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->style(), 2);
  ASSERT_TRUE(waitFor([&] { return tip->isVisible() && serverPosition(tip).y() >= 0; }));
  const QRectF frame = tip->frame();
  EXPECT_EQ(frame.y(), rect.y() + rect.height());  // above the rectangle
  const QRect qt = toQtGlobal(frame).toRect();
  EXPECT_EQ(serverPosition(tip), qt.topLeft());
  // Room below: style 3, below the rectangle.
  const QRectF high(200, 400, 80, 20);
  movePointer(toQtGlobal(high).center().toPoint());
  ImageToolTip::openImageToolTip(filledImage(32, Qt::blue), u"Preview"_qs, 3, true, high);
  EXPECT_EQ(tip->style(), 3);
  EXPECT_EQ(tip->frame().y() + tip->frame().height(), high.y());
  // The pointer leaves the rectangle: hidden at the next update.
  movePointer(QPoint(5, 5));
  EXPECT_TRUE(waitFor([&] { return !tip->isVisible(); }, 60000));
  ImageToolTip::closeImageToolTip();
}

TEST_F(X11Test, ExpansionTipStaysOnScreenAndFadesWhenThePointerLeaves) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRectF frame = screenFrame(screen);
  ImageAndTextCell cell;
  QFont font(u"DejaVu Sans"_qs);
  font.setPointSizeF(10);
  cell.setFont(font);
  cell.setTextColor(blackColor());
  cell.setStringValue(u"A very long title of a result that the list had to cut short in the middle"_qs);
  cell.setImage(filledImage(16, Qt::darkGreen));
  // A row near the right edge: the tip would end beyond the screen.
  const QRectF rect(frame.width() - 150, 300, 140, 18);
  movePointer(toQtGlobal(rect).center().toPoint());
  int ticks = 0;
  QTimer other;
  QObject::connect(&other, &QTimer::timeout, [&] { ++ticks; });
  other.start(5);
  ExpansionToolTip* tip =
      ExpansionToolTip::showExpansionToolTip(&cell, QPointF(rect.x() + 4, rect.y() + 9), 2, rect, screen);
  ASSERT_TRUE(tip);
  WindowFader* fader = WindowFader::of(tip);
  EXPECT_TRUE(fader->isFading());
  ASSERT_TRUE(waitFor([&] { return !fader->isFading(); }));
  EXPECT_GT(ticks, 10);  // the event loop ran during the fade
  EXPECT_EQ(fader->alpha(), 1.0);
  const QRectF shown = tip->frame();
  EXPECT_LE(shown.x() + shown.width(), frame.x() + frame.width());
  EXPECT_GE(shown.x(), frame.x());
  EXPECT_GT(shown.width(), rect.width());
  ASSERT_TRUE(waitFor([&] { return serverPosition(tip) == toQtGlobal(shown).toRect().topLeft(); }));
  // Still inside: it stays.
  QElapsedTimer still;
  still.start();
  while (still.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(tip->isVisible());
  // The pointer moves off: it fades out and hides.
  movePointer(QPoint(5, 5));
  ASSERT_TRUE(waitFor([&] { return fader->isFading(); }, 60000));
  ASSERT_TRUE(waitFor([&] { return !tip->isVisible(); }, 60000));
  EXPECT_EQ(fader->alpha(), 0.0);
  // A null cell fades an open tip out.
  ExpansionToolTip::showExpansionToolTip(nullptr, QPointF(), 2, rect, screen);
  EXPECT_FALSE(tip->isVisible());
  ExpansionToolTip::closeExpansionToolTip();
  EXPECT_EQ(ExpansionToolTip::sharedExpansionToolTip(), nullptr);
}

TEST_F(X11Test, ExposeTipSitsInTheTopLeftCornerAndOrdersOut) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ExposeToolTip* tip = ExposeToolTip::openExposeToolTip(u"Index updated"_qs, screen, 0.3);
  ASSERT_TRUE(tip);
  ASSERT_TRUE(waitFor([&] { return tip->isVisible(); }));
  EXPECT_EQ(toQtGlobal(tip->frame()).toRect().topLeft(), screen->geometry().topLeft() + QPoint(32, 32));
  EXPECT_TRUE(waitFor([&] { return !tip->isVisible(); }, 60000));
  // Delay 0 keeps it up; an empty message orders it out.
  ExposeToolTip::openExposeToolTip(u"Indexing"_qs, screen, 0);
  EXPECT_TRUE(tip->isVisible());
  ExposeToolTip::openExposeToolTip(QString(), screen, 0);
  EXPECT_FALSE(tip->isVisible());
  ExposeToolTip::closeExposeToolTip();
}

// --- Styled alert messages ---------------------------------------------------------------------------

text::AttributedString styled(const QString& string, const QColor& color, double size) {
  QFont font(u"DejaVu Sans"_qs);
  font.setPointSizeF(size);
  return text::AttributedString(
      string, {{text::FontAttributeName, textFont(font)},
               {text::ForegroundColorAttributeName, text::Color::rgb(color.redF(), color.greenF(), color.blueF())}});
}

int countPixels(const QImage& image, const std::function<bool(QColor)>& match) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += match(image.pixelColor(x, y)) ? 1 : 0;
  return n;
}

bool reddish(QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; }

TEST_F(X11Test, AlertKeepsStyledMessagesAndDrawsTheirColours) {
  AlertWindow window(QRectF(200, 300, 10, 10), 102, 1.0, QString(), QString());
  AlertView* view = window.alertView();
  // A plain message takes the alert's own attributes.
  window.setMessage(u"Plain"_qs);
  ASSERT_TRUE(view->attributedMessage());
  EXPECT_EQ(view->attributedMessage()->attributesAtIndex(0), AlertView::messageAttributes());

  window.setAttributedMessage(styled(u"Red "_qs, Qt::red, 30));
  window.appendAttributedMessage(styled(u"green"_qs, Qt::green, 10));
  window.appendMessage(u" more"_qs);  // continues the last run
  EXPECT_EQ(view->message(), u"Red green more"_qs);
  const text::AttributedString& message = *view->attributedMessage();
  EXPECT_EQ(message.attributesAtIndex(0), styled(u"x"_qs, Qt::red, 30).attributesAtIndex(0));
  EXPECT_EQ(message.attributesAtIndex(message.length() - 1), styled(u"x"_qs, Qt::green, 10).attributesAtIndex(0));
  // The size follows the styled text: the large run is taller than a line of
  // the plain font.
  const QSizeF styledSize = view->size();
  window.setMessage(u"Red green more"_qs);
  EXPECT_GT(styledSize.height(), view->size().height());

  // A plain message draws white on the plate (style 1).
  window.setMessage(u"PLAIN TEXT"_qs);
  window.sizeToFit();
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
  auto white = [](QColor c) { return c.alpha() > 200 && c.value() > 230 && c.saturation() < 20; };
  EXPECT_GT(countPixels(view->grab().toImage(), white), 20);

  // Drawn on the plate and as outlined text (other styles): the run's own
  // colour shows, and the outline adds black.
  window.setAttributedMessage(styled(u"RED"_qs, Qt::red, 40));
  window.sizeToFit();
  QImage plate = view->grab().toImage();
  EXPECT_GT(countPixels(plate, reddish), 50);
  window.setStyle(5);
  QImage outlined = view->grab().toImage();
  EXPECT_GT(countPixels(outlined, reddish), 50);
  EXPECT_GT(countPixels(outlined, [](QColor c) { return c.alpha() > 200 && c.value() < 40; }), 50);

  // None clears; appending to no message starts one.
  window.setAttributedMessage(std::nullopt);
  EXPECT_FALSE(view->hasMessage());
  window.sizeToFit();
  EXPECT_FALSE(window.isVisible());
  window.appendAttributedMessage(styled(u"again"_qs, Qt::red, 12));
  EXPECT_EQ(view->message(), u"again"_qs);
}

// The pointer pressed at `from`, moved to `to` and let go there, on the X
// server.
void drag(const QPoint& from, const QPoint& to) {
  const QPoint mid = (from + to) / 2;
  ASSERT_EQ(run(u"xdotool"_qs, {u"mousemove"_qs, QString::number(from.x()), QString::number(from.y()), u"sleep"_qs,
                               u"0.2"_qs, u"mousedown"_qs, u"1"_qs, u"sleep"_qs, u"0.2"_qs, u"mousemove"_qs,
                               QString::number(mid.x()), QString::number(mid.y()), u"sleep"_qs, u"0.2"_qs,
                               u"mousemove"_qs, QString::number(to.x()), QString::number(to.y()), u"sleep"_qs,
                               u"0.2"_qs, u"mouseup"_qs, u"1"_qs}),
            0);
}

// A named alert is dragged by its background and opens again where it was
// left; an alert without a name lets the pointer through and stays.
TEST_F(X11Test, NamedAlertMovesByItsBackgroundAndKeepsItsPlace) {
  QTemporaryDir dir;
  services::Defaults defaults(u"test.alerts"_qs, dir.path());
  const auto qtFrame = [](const AlertWindow& w) { return toQtGlobal(w.frame()).toRect(); };

  AlertWindow plain(QRectF(200, 300, 10, 10), 102, 1.0, u"Passing through"_qs, QString(), &defaults);
  plain.sizeToFit();
  ASSERT_TRUE(waitFor([&] { return plain.isVisible() && serverPosition(&plain) == qtFrame(plain).topLeft(); }));
  const QRect unnamed = qtFrame(plain);
  ASSERT_NO_FATAL_FAILURE(drag(unnamed.center(), unnamed.center() + QPoint(120, 80)));
  QElapsedTimer settle;  // nothing marks a move that does not happen
  settle.start();
  while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(qtFrame(plain), unnamed);
  EXPECT_EQ(serverPosition(&plain), unnamed.topLeft());
  plain.close();

  // Made with a styled message, which it keeps as it is.
  const text::AttributedString message = styled(u"Heads up"_qs, Qt::red, 30);
  AlertWindow named(QRectF(600, 300, 10, 10), 102, 1.0, message, u"Heads-up"_qs, &defaults);
  ASSERT_TRUE(named.alertView()->attributedMessage());
  EXPECT_EQ(named.alertView()->message(), u"Heads up"_qs);
  EXPECT_EQ(named.alertView()->attributedMessage()->attributesAtIndex(0), message.attributesAtIndex(0));
  named.sizeToFit();
  ASSERT_TRUE(waitFor([&] { return named.isVisible() && serverPosition(&named) == qtFrame(named).topLeft(); }));
  const QRect before = qtFrame(named);
  ASSERT_NO_FATAL_FAILURE(drag(before.center(), before.center() + QPoint(120, 80)));
  ASSERT_TRUE(waitFor([&] { return qtFrame(named).topLeft() == before.topLeft() + QPoint(120, 80); }))
      << "the alert is at " << qtFrame(named).x() << "," << qtFrame(named).y() << ", was at " << before.x() << ","
      << before.y();
  EXPECT_TRUE(waitFor([&] { return serverPosition(&named) == qtFrame(named).topLeft(); }));
  EXPECT_EQ(savedFrameWithName(u"Heads-up"_qs, defaults), named.frame()) << "the place is saved under the name";

  // Made again under its name, with another message: it opens where the
  // first was left (its bottom-left corner; the size is the new message's).
  AlertWindow again(QRectF(600, 300, 10, 10), 102, 1.0, u"Again"_qs, u"Heads-up"_qs, &defaults);
  again.sizeToFit();
  EXPECT_EQ(again.frame().topLeft(), named.frame().topLeft());
  EXPECT_NE(again.frame().size(), named.frame().size());
}

}  // namespace
}  // namespace orvix::ui
