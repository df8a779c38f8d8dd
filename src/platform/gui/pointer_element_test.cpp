// The element under the pointer, read over the session's real accessibility
// bus from a GTK demo window on the test's virtual display: the pointer is
// moved through the X server (xdotool) and read back from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "platform/gui/accessibility_bus.h"
#include "platform/gui/accessibility_reader.h"

namespace orvix {
namespace {

// Blocks until the program ends, for at most 60 seconds. A program that cannot start, overruns,
// crashes or exits with a nonzero code gives false; one still running at the limit is killed when
// `p` is destroyed.
bool runTool(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// xdotool has exited by the time this returns, so a test can ask for the pointer right after a
// true result. The coordinates are pixels of the X screen, passed as decimal text.
bool movePointer(QPoint p) {
  return runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
}

TEST(PointerElement, ScreenPointConversions) {
  // The y axis is flipped within the screen that holds the point: 800 - 1 - 0 = 799 on the first,
  // 768 - 1 - 100 = 667 on the second. The point at y 800 is below the last row of both and comes
  // back as (0, 0).
  const QList<QRectF> screens{QRectF(0, 0, 1280, 800), QRectF(1280, 0, 1024, 768)};
  EXPECT_EQ(AccessibilityReader::carbonScreenPointFromCocoaScreenPoint(QPointF(10, 0), screens), QPoint(10, 799));
  EXPECT_EQ(AccessibilityReader::carbonScreenPointFromCocoaScreenPoint(QPointF(10, 799), screens), QPoint(10, 0));
  EXPECT_EQ(AccessibilityReader::carbonScreenPointFromCocoaScreenPoint(QPointF(1300, 100), screens), QPoint(1300, 667));
  EXPECT_EQ(AccessibilityReader::carbonScreenPointFromCocoaScreenPoint(QPointF(10, 800), screens), QPoint(0, 0));
  // A rectangle flips by its far edge, without the 1 that a single pixel row needs: 800 - 100 - 20
  // = 680. Its x and its size are kept.
  EXPECT_EQ(AccessibilityReader::flippedScreenBounds(QRectF(10, 100, 50, 20), screens), QRectF(10, 680, 50, 20));
}

TEST(PointerElement, AccessibilityValueDescriptions) {
  struct Case {
    QVariant value;
    // Expected when the second argument is true; `plain` is the same content without the tag,
    // expected when it is false.
    const char* verbose;
    const char* plain;
  } cases[] = {
      {QPointF(1.5, -2), "<AXPointValue x=1.5 y=-2>", "x=1.5 y=-2"},
      {QSizeF(640, 480), "<AXSizeValue w=640 h=480>", "w=640 h=480"},
      {QRectF(0, 1, 2, 3), "<AXRectValue  x=0 y=1 w=2 h=3>", "x=0 y=1 w=2 h=3"},
      {QVariant::fromValue(AccessibleRange{4, 12}), "<AXRangeValue pos=4 len=12>", "pos=4 len=12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AccessibilityReader::stringDescriptionOfAXValue(c.value, true), QString::fromUtf8(c.verbose));
    EXPECT_EQ(AccessibilityReader::stringDescriptionOfAXValue(c.value, false), QString::fromUtf8(c.plain));
  }
  // A value with no such form gives a null string, which differs from an empty one in Qt, so
  // isNull is what is checked.
  EXPECT_TRUE(AccessibilityReader::stringDescriptionOfAXValue(QStringLiteral("text"), true).isNull());
  EXPECT_TRUE(AccessibilityReader::stringDescriptionOfAXValue(QVariant(), false).isNull());
}

TEST(PointerElement, ElementUnderThePointerInAGtkWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the test runs on a virtual display";
  // QCoreApplication keeps a reference to argc, so the variable has to outlive `app`.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  // Asking for its address starts the session's accessibility bus.
  ASSERT_TRUE(runTool(QStringLiteral("gdbus"),
                      {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), QStringLiteral("org.a11y.Bus"),
                       QStringLiteral("--object-path"), QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                       QStringLiteral("org.a11y.Bus.GetAddress")}));
  std::unique_ptr<AccessibilityReader> reader = AccessibilityReader::connect(60000);
  ASSERT_TRUE(reader);
  reader->setCallTimeoutMs(60000);
  reader->setPassTimeoutMs(60000);

  // A local object, so an ASSERT that returns early still ends the demo: the QProcess destructor
  // kills a running process.
  QProcess demo;
  demo.start(QStringLiteral("gtk3-demo"), {QStringLiteral("--run=textview")});
  ASSERT_TRUE(demo.waitForStarted(60000));
  // The process id picks the demo out of the bus's list, and is compared later with the owner of
  // the elements found.
  const pid_t pid = pid_t(demo.processId());

  // The demo's "Multiple Views" window as the bus shows it.
  // The demo registers with the accessibility bus once it has started; on
  // a loaded machine that can take a while, so the limit only catches a
  // demo that never comes. What the bus last listed goes into the failure.
  AccessibleElement window;
  QRect frame;
  QStringList seen;
  QElapsedTimer waited;
  waited.start();
  // Each pass connects anew and lists the applications again, until a usable window is found or 90
  // seconds are over. The limit is checked between passes, so a slow call can overrun it.
  while (window.isNull() && waited.elapsed() < 90000) {
    std::unique_ptr<AccessibilityBus> bus = AccessibilityBus::connect(60000);
    seen.clear();
    for (const AccessibleApplication& a : bus ? bus->applications(60000) : std::vector<AccessibleApplication>{}) {
      seen << QStringLiteral("%1 (pid %2)").arg(a.busName).arg(a.processId);
      if (a.processId != pid) continue;
      for (const AccessibleElement& w : reader->childrenOf(AccessibleElement{a.busName, a.path}))
        if (reader->titleOf(w) == QStringLiteral("Multiple Views")) window = w;
    }
    if (!window.isNull()) frame = reader->frameOf(window);
    // A frame under 50 pixels wide counts as not ready: the window is forgotten and the next pass
    // looks again. `frame` keeps its last value for the failure message.
    if (frame.width() < 50) window = AccessibleElement();
    // Lets pending events run for at most 200 ms, returning sooner when there are none left.
    if (window.isNull()) QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  }
  ASSERT_FALSE(window.isNull()) << "the demo window never showed on the accessibility bus (demo pid " << pid
                                << ", state " << demo.state() << ", frame " << frame.width() << "x" << frame.height()
                                << "; the bus listed: " << seen.join(QStringLiteral(", ")).toStdString() << ")";

  // The top text view, found through the X server's pointer.
  const QPoint top(frame.center().x(), frame.top() + frame.height() / 4);
  // The target is a quarter of the way down the window: for a frame 400 pixels high, 100 below its
  // top.
  ASSERT_TRUE(movePointer(top));
  EXPECT_TRUE(reader->updateCurrentUIElementUsingMouseLocation(::getpid()));
  // No point was passed in, so an exact match shows that the reader took the position from the X
  // server.
  EXPECT_EQ(reader->lastMousePoint(), top);
  const AccessibleElement first = reader->currentElement();
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(reader->processIdOf(first), pid);
  EXPECT_EQ(reader->roleOf(first), QStringLiteral("text")) << reader->describe(first).toStdString();
  EXPECT_TRUE(reader->frameOf(first).contains(top));
  EXPECT_EQ(reader->elementAtPoint(top, std::nullopt, ::getpid()), first);  // any application
  // The pointer did not move: nothing is asked and nothing changes.
  EXPECT_FALSE(reader->updateCurrentUIElementUsingMouseLocation(::getpid()));

  // The lower text view.
  const QPoint bottom(frame.center().x(), frame.top() + frame.height() * 3 / 4);
  ASSERT_TRUE(movePointer(bottom));
  const bool changed = reader->updateCurrentUIElementUsingMouseLocation(::getpid());
  const AccessibleElement second = reader->currentElement();
  EXPECT_TRUE(reader->frameOf(second).contains(bottom));
  // The return value has to agree with whether the element differs; the two views are not required
  // to be different elements.
  EXPECT_EQ(changed, second != first);

  // Over the bare root window (the screen's far corner): no element, the
  // current one stays.
  QProcess geometry;
  geometry.start(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
  ASSERT_TRUE(geometry.waitForFinished(60000));
  // The tool prints width and height on one line, such as "1280 800", so the split gives two parts
  // and the trim below drops the newline. The point is then (1278, 798), still inside the screen.
  const QStringList size = QString::fromLatin1(geometry.readAllStandardOutput()).split(u' ');
  ASSERT_EQ(size.size(), 2);
  const QPoint outside(size[0].toInt() - 2, size[1].trimmed().toInt() - 2);
  ASSERT_TRUE(movePointer(outside));
  EXPECT_FALSE(reader->updateCurrentUIElementUsingMouseLocation(::getpid()))
      << reader->describe(reader->currentElement()).toStdString() << " frame " << frame.x() << "," << frame.y() << " "
      << frame.width() << "x" << frame.height() << " found at " << reader->frameOf(reader->currentElement()).x() << ","
      << reader->frameOf(reader->currentElement()).y() << " " << reader->frameOf(reader->currentElement()).width();
  EXPECT_EQ(reader->currentElement(), second);
  // Our own process under the pointer is never asked.
  EXPECT_FALSE(reader->updateCurrentUIElementUsingMouseLocation(top, ::getpid(), ::getpid()));
  EXPECT_TRUE(reader->elementAtPoint(top, ::getpid(), ::getpid()).isNull());

  // Element utilities.
  const QStringList lineage = reader->lineageOf(first);
  // The lineage runs from the application down to the element itself, so with the window in
  // between there are at least three entries.
  ASSERT_GE(lineage.size(), 3);
  EXPECT_TRUE(lineage.first().startsWith(QStringLiteral("<application"))) << lineage.join('\n').toStdString();
  EXPECT_TRUE(lineage.last().startsWith(QStringLiteral("<text"))) << lineage.join('\n').toStdString();
  AccessibleElement up = first;
  // The bound of 64 steps keeps a loop of parents from hanging the test. Stopping there or at a
  // null parent fails the check that follows.
  for (int i = 0; i < 64 && !up.isNull() && !reader->isApplication(up); ++i) up = reader->parentOf(up);
  EXPECT_TRUE(reader->isApplication(up));
  EXPECT_EQ(reader->processIdOf(up), pid);
  EXPECT_FALSE(reader->isApplication(window));
  EXPECT_EQ(reader->titleOf(window), QStringLiteral("Multiple Views"));
  EXPECT_TRUE(reader->valueOfAttribute(QStringLiteral("no-such-attribute"), first).isNull());
  EXPECT_FALSE(reader->performAction(QStringLiteral("no-such-action"), first));

  // Typed attributes of the text view: its text and selection can be set
  // from their descriptions, its role cannot.
  EXPECT_TRUE(reader->canSetAttribute(QStringLiteral("AXValue"), first));
  EXPECT_TRUE(reader->canSetAttribute(QStringLiteral("AXSelectedTextRange"), first));
  EXPECT_FALSE(reader->canSetAttribute(QStringLiteral("AXRole"), first));
  EXPECT_FALSE(reader->setStringValue(QStringLiteral("button"), QStringLiteral("AXRole"), first));
  // The text goes in first because the selection set below, three characters from position 1,
  // needs text to lie in.
  ASSERT_TRUE(reader->setStringValue(QStringLiteral("hello world"), QStringLiteral("AXValue"), first));
  EXPECT_EQ(reader->descriptionForUIElement(first, QStringLiteral("AXValue"), false), QStringLiteral("hello world"));
  // The untagged form is what is parsed here; reading it back with the flag true shows the same
  // range in its tagged form.
  ASSERT_TRUE(reader->setStringValue(QStringLiteral("pos=1 len=3"), QStringLiteral("AXSelectedTextRange"), first));
  EXPECT_EQ(reader->descriptionForUIElement(first, QStringLiteral("AXSelectedTextRange"), true),
            QStringLiteral("<AXRangeValue pos=1 len=3>"));
  // A position that is not a number is refused, not read as 0.
  EXPECT_FALSE(reader->setStringValue(QStringLiteral("pos=one"), QStringLiteral("AXSelectedTextRange"), first));
  const QString position = reader->descriptionForUIElement(first, QStringLiteral("AXPosition"), false);
  EXPECT_TRUE(position.startsWith(QStringLiteral("x="))) << position.toStdString();
  // An array is described by its size alone, so the expected text is built from the number of
  // children.
  EXPECT_EQ(reader->descriptionForUIElement(window, QStringLiteral("AXChildren"), false),
            QStringLiteral("<array of size %1>").arg(reader->childrenOf(window).size()));
  // The parent is described by the same text as its entry in the lineage, which is the last but
  // one.
  EXPECT_EQ(reader->descriptionForUIElement(first, QStringLiteral("AXParent"), false),
            reader->lineageOf(first).value(reader->lineageOf(first).size() - 2));
  EXPECT_EQ(reader->descriptionOfAXDescriptionOfUIElement(first), QStringLiteral("No Description"));
  EXPECT_FALSE(reader->describe(first).contains(QStringLiteral("\nActions:\n")));  // a text view has none

  // Waiting after the kill means the process is no longer running when `demo` is destroyed.
  demo.kill();
  demo.waitForFinished(60000);
}

}  // namespace
}  // namespace orvix
