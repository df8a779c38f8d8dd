// Quick Look: the list's keys, the URL list and the previewer window.
#include <gtest/gtest.h>

#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/resultlist/quick_look.h"
#include "services/defaults.h"

using namespace orvix;
using namespace orvix::app;

namespace {

// Stands in for the previewer without opening a window; it records the URLs it was given and how
// often, so tests can tell a skipped reload from a repeated one.
class FakePanel : public QuickLookPanel {
 public:
  bool isOpen() const override { return open_; }
  void open() override { open_ = true; }
  void close() override {
    open_ = false;
    slideshow = false;
  }
  bool startSlideshow() override {
    // Like the real window, starting the slideshow also opens the panel, so a second Alt+Space
    // finds it open and closes it.
    open_ = slideshow = true;
    return true;
  }
  void reloadData(const QList<QUrl>& urls) override {
    shown = urls;
    ++reloads;
  }
  bool open_ = false, slideshow = false;
  QList<QUrl> shown;
  int reloads = 0;
};

// A window whose list offers the selected row's URL.
class ListWindow : public QWidget {
 public:
  ListWindow() {
    list = new Urls(this);
    for (const char* u : {"file:///a.txt", "file:///b.txt", "file:///c.txt"}) list->addItem(QString::fromLatin1(u));
  }
  // Being both an item view and a URL source, it is found by the climb from the focus widget and
  // asked directly.
  class Urls : public QListWidget, public DocumentURLSource {
   public:
    using QListWidget::QListWidget;
    QList<QUrl> documentURLs() const override {
      QList<QUrl> out;
      for (QListWidgetItem* i : selectedItems()) out << QUrl(i->text());
      return out;
    }
  };
  Urls* list;
};

class QuickLookTest : public ::testing::Test {
 protected:
  // The list needs the focus, because the controller looks for URLs starting from the window's
  // focus widget. Row 0 makes a.txt the first selection.
  QuickLookTest() : defaults(QStringLiteral("quicklook.test"), dir.path()), controller(&panel, defaults) {
    controller.setMainWindow(&window);
    window.show();
    window.list->setFocus();
    window.list->setCurrentRow(0);
  }
  // Calls the handler directly, so the result shows whether the key was taken or left to the list.
  bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, k, mods, k == Qt::Key_Space ? QStringLiteral(" ") : QString());
    return handleQuickLookKeyDown(window.list, &e, controller);
  }
  // Order matters: defaults stores its data under dir, and the controller uses panel and defaults.
  // Members are destroyed in reverse, so the controller goes first.
  QTemporaryDir dir;
  services::Defaults defaults;
  FakePanel panel;
  ListWindow window;
  QuickLookController controller;
};

TEST_F(QuickLookTest, KeysToggleAndPassThroughWhileClosed) {
  EXPECT_TRUE(defaults.boolForKey("QLEnableTextSelection"));
  // With nothing open, Escape and the paging keys must be left to the list.
  EXPECT_FALSE(key(Qt::Key_Escape));
  EXPECT_FALSE(key(Qt::Key_PageDown));
  EXPECT_FALSE(key(Qt::Key_Home));
  EXPECT_TRUE(key(Qt::Key_Space));
  EXPECT_TRUE(panel.isOpen());
  EXPECT_EQ(panel.shown, QList<QUrl>{QUrl("file:///a.txt")});
  EXPECT_TRUE(key(Qt::Key_Space));
  EXPECT_FALSE(panel.isOpen());
  EXPECT_TRUE(key(Qt::Key_Space, Qt::AltModifier));  // the slideshow
  EXPECT_TRUE(panel.slideshow);
  EXPECT_TRUE(key(Qt::Key_Space, Qt::AltModifier));  // again: closed
  EXPECT_FALSE(panel.isOpen());
  EXPECT_TRUE(key(Qt::Key_Space));
  EXPECT_TRUE(key(Qt::Key_Escape));
  EXPECT_FALSE(panel.isOpen());
}

TEST_F(QuickLookTest, FollowsTheSelectionAndSkipsEqualLists) {
  key(Qt::Key_Space);
  const int reloads = panel.reloads;
  controller.setDocumentURLs({QUrl("file:///a.txt")});
  EXPECT_EQ(panel.reloads, reloads);  // equal list: no reload
  // This list is no FindView and is not observed, so the change is reported by hand on the next
  // line.
  window.list->setCurrentRow(1);
  controller.selectionDidChangeInWindow(&window);
  EXPECT_EQ(panel.reloads, reloads + 1);
  EXPECT_EQ(panel.shown, QList<QUrl>{QUrl("file:///b.txt")});
  QWidget other;
  controller.selectionDidChangeInWindow(&other);  // not the main window
  EXPECT_EQ(panel.reloads, reloads + 1);
  // Keys pressed in the previewer reach the list: the arrows move it.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  // The selection was on row 1, so one Down key ends on row 2.
  EXPECT_TRUE(controller.handleEvent(&down));
  EXPECT_EQ(window.list->currentRow(), 2);
}

// Works on the window alone; the keys sent are ones it handles itself, so no controller is needed.
TEST(QuickLookWindowTest, ShowsTextImagesAndPagesThroughItems) {
  QTemporaryDir dir;
  const QString text = dir.path() + "/notes.txt", picture = dir.path() + "/p.png", broken = dir.path() + "/x.png";
  {
    QFile f(text);
    f.open(QIODevice::WriteOnly);
    f.write("hello previewer");
  }
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::green);
  image.save(picture);
  {
    // The name ends in .png but the content is no image, which forces the fallback to an icon.
    QFile f(broken);
    f.open(QIODevice::WriteOnly);
    f.write("not a picture");
  }
  QuickLookWindow w;
  w.reloadData({QUrl::fromLocalFile(text), QUrl::fromLocalFile(picture), QUrl::fromLocalFile(broken)});
  w.open();
  EXPECT_EQ(w.shownText(), "hello previewer");
  QTest::keyClick(&w, Qt::Key_PageDown);
  EXPECT_EQ(w.currentIndex(), 1);
  // Null, not merely empty: the picture page is on top, so shownText() returns a default QString.
  EXPECT_TRUE(w.shownText().isNull());
  QTest::keyClick(&w, Qt::Key_End);
  EXPECT_EQ(w.currentIndex(), 2);  // an unreadable picture shows an icon, no hang
  QTest::keyClick(&w, Qt::Key_Home);
  EXPECT_EQ(w.currentIndex(), 0);
  EXPECT_TRUE(w.startSlideshow());
  EXPECT_TRUE(w.isPlayingSlideshow());
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isOpen());
  // Escape must stop the timer too, or a hidden window would go on changing items.
  EXPECT_FALSE(w.isPlayingSlideshow());
}

}  // namespace
