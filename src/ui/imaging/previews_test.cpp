/*
 * Checks file previews and stacked cards against a D-Bus daemon that the fixture starts for each
 * of its tests. A test calls startBus first, which points the cache and the thumbnailer client at
 * this test's folder and bus; then it writes sample files, asks for previews and compares sizes,
 * pixels and the presence of a cache file. That cache file tells who made a picture: it exists
 * only where the external thumbnailer did the work. TearDown undoes the redirection and stops the
 * processes. The last test only draws cards and needs no bus.
 */
#include "ui/imaging/previews.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>

#include "ui/imaging/image_geometry.h"
#include "ui/imaging/testing/imaging_test_support.h"
#include "testing/wait_until.h"

namespace orvix::ui {
namespace {

// A session bus of our own: with the standard session configuration the
// thumbnailer service (tumbler) is activatable; with an empty one nothing
// is. The thumbnail cache lives in the test's folder.
class PreviewBus : public ::testing::Test {
 protected:
  // Must return void, because the ASSERT macros leave a function with a plain return. The bus
  // address is known only after the daemon has started, so nothing may ask the thumbnailer before
  // this has finished.
  void startBus(bool withServices) {
    ASSERT_TRUE(dir_.isValid());
    cache_ = dir_.filePath("cache");
    QDir().mkpath(cache_);
    qputenv("XDG_CACHE_HOME", cache_.toLocal8Bit());
    // Without forking, the daemon stays the direct child that bus_ can terminate. It prints its
    // address on descriptor 1, the standard output read below.
    QStringList arguments{"--nofork", "--print-address=1"};
    if (withServices) {
      // The session bus with its service files, but a start limit far past
      // the standard 120 s: beside other work the thumbnailer's start takes
      // longer, and the bus kills a start that passes its limit.
      const QString config = dir_.filePath("session.conf");
      QFile file(config);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // The limit is in milliseconds, so 3600000 is one hour.
      file.write(
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><include>/usr/share/dbus-1/session.conf</include>\n"
          "<limit name=\"service_start_timeout\">3600000</limit></busconfig>\n");
      // Closing flushes the buffered text to disk; the daemon opens the file by its path.
      file.close();
      arguments << ("--config-file=" + config);
    } else {
      const QString config = dir_.filePath("bus.conf");
      QFile file(config);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // No service directory is named, so the bus has nothing to activate and a call to the
      // thumbnailer's name fails. The policy lets any client own names and send messages.
      file.write(
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
      file.close();
      arguments << ("--config-file=" + config);
    }
    // Services inherit the daemon's environment, so an activated thumbnailer writes to the same
    // cache folder that the tests look in.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", cache_);
    bus_.setProcessEnvironment(environment);
    bus_.start("dbus-daemon", arguments);
    ASSERT_TRUE(bus_.waitForStarted(60000));
    // The printed address doubles as the sign that the daemon is up, so waiting for output
    // replaces any polling of the socket.
    ASSERT_TRUE(bus_.waitForReadyRead(60000));
    const QString address = QString::fromLocal8Bit(bus_.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    address_ = address;
    setThumbnailerBusAddress(address);
  }

  // The order matters: first the client forgets the address, then the thumbnailer ends, and the
  // bus goes last. The state check covers a daemon that never started, and SIGKILL follows if it
  // ignores the polite request for 60 seconds.
  void TearDown() override {
    setThumbnailerBusAddress(QString());
    if (bus_.state() != QProcess::NotRunning) {
      stopActivatedThumbnailer();
      bus_.terminate();
      if (!bus_.waitForFinished(60000)) {
        bus_.kill();
        bus_.waitForFinished();
      }
    }
  }

  // The bus started the thumbnailer: end it by its process id while the bus
  // still runs, so that the bus collects it.
  void stopActivatedThumbnailer() {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, "orvix-test-teardown");
    // Asks the daemon who owns the name, which does not start the service. On the bus without
    // services the reply is invalid and nothing is killed.
    const QDBusReply<uint> pid = bus.interface()->servicePid("org.freedesktop.thumbnails.Thumbnailer1");
    if (pid.isValid() && pid.value() > 0) {
      ::kill(pid_t(pid.value()), SIGTERM);
      // Signal 0 delivers nothing and only tests whether the process exists. A process that has
      // ended but is not yet collected still counts, so the loop needs the running bus to collect
      // it; it gives up after 100 × 20 ms, two seconds.
      for (int i = 0; i < 100 && ::kill(pid_t(pid.value()), 0) == 0; ++i) QThread::msleep(20);
    }
    QDBusConnection::disconnectFromBus("orvix-test-teardown");
  }

  QString writePNG(const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString path = dir_.filePath(name);
    EXPECT_TRUE(QImageWriter(path, "png").write(image));
    return path;
  }

  QString writePDF(const QString& name) {
    const QString path = dir_.filePath(name);
    // The painter is declared after the writer and is therefore destroyed first, which completes
    // the PDF before the caller gets the path.
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QSizeF(300, 200), QPageSize::Point));
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, writer.width(), writer.height()), Qt::blue);
    return path;
  }

  QString writeGarbage(const QString& name) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, '\x5a'));
    return path;
  }

  // The synchronous preview, asked from a worker thread as callers must.
  static ImageRef previewOnWorker(const QString& path, int size) {
    ImageRef result;
    // The lambda writes to a local by reference, so the thread has to be joined before the result
    // is read and returned.
    std::unique_ptr<QThread> thread(QThread::create([&] { result = previewForFile(path, size); }));
    thread->start();
    EXPECT_TRUE(thread->wait(60000));
    return result;
  }

  // Declared before bus_ and so destroyed after it: the folder with the configuration and the
  // cache outlives the daemon.
  QTemporaryDir dir_;
  QString cache_, address_;
  QProcess bus_;
};

TEST_F(PreviewBus, TheThumbnailerMakesThumbnails) {
  startBus(true);
  // Start the thumbnailer and let it settle first: on a busy machine its
  // activation alone can take longer than one preview may wait.
  {
    // A named connection stays open until disconnectFromBus is called with the same name, hence
    // the explicit call at the end of this block.
    QDBusConnection bus = QDBusConnection::connectToBus(address_, "orvix-test-warm-up");
    // Calling a method on a name that nobody owns makes the bus start the service. The reply
    // therefore shows that the thumbnailer is running.
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.thumbnails.Thumbnailer1", "/org/freedesktop/thumbnails/Thumbnailer1",
        "org.freedesktop.thumbnails.Thumbnailer1", "GetSupported");
    // A hang's deadline: beside other work its start can take minutes.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 600000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QDBusConnection::disconnectFromBus("orvix-test-warm-up");
  }
  const QString png = writePNG("picture.png", 300, 200), pdf = writePDF("paper.pdf");
  const QString onMain = writePNG("main.png", 30, 20);

  // On the GUI thread the thumbnailer is never waited for.
  ASSERT_TRUE(previewForFile(onMain, 128));
  // A preview came back but no cache file was written, so it was drawn without the thumbnailer.
  EXPECT_FALSE(QFileInfo::exists(thumbnailCachePath(onMain, 128)));

  ImageRef picture = previewOnWorker(png, 128);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(QFileInfo::exists(thumbnailCachePath(png, 128)));
  // 300 × 200 scaled to a width of 128 gives a height of 200 × 128 / 300 = 85.3, thus 85.
  EXPECT_EQ(picture->size(), QSizeF(128, 85));
  ImageRef paper = previewOnWorker(pdf, 128);
  ASSERT_TRUE(paper);
  EXPECT_TRUE(QFileInfo::exists(thumbnailCachePath(pdf, 128)));
  // For the PDF just the width limit and the landscape shape of the 300 × 200 point page are
  // checked, not an exact height.
  EXPECT_LE(paper->size().width(), 128);
  EXPECT_GT(paper->size().width(), paper->size().height());
}

TEST_F(PreviewBus, WithoutTheThumbnailerOurRenderersServe) {
  startBus(false);
  const QString png = writePNG("picture.png", 300, 200), pdf = writePDF("paper.pdf");
  ImageRef picture = previewOnWorker(png, 128);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size(), QSizeF(128, 85));
  // The size equals the thumbnailer's result in the test above, but the built-in renderers leave
  // no file in the cache.
  EXPECT_FALSE(QFileInfo::exists(thumbnailCachePath(png, 128)));
  ImageRef paper = previewOnWorker(pdf, 64);
  ASSERT_TRUE(paper);
  EXPECT_EQ(paper->size(), QSizeF(64, 43));  // 42.7 rows rendered
  // The middle of the 64 × 43 picture, away from any page margin.
  const QColor colour = paper->bitmapImageRep()->toQImage().pixelColor(32, 21);
  EXPECT_EQ(colour, QColor(Qt::blue));
  ImageRef icon = previewForFile(png, QSizeF(64, 64), true);
  ASSERT_TRUE(icon);
  // The picture is dark green throughout, so white beside the corner can only come from what this
  // form of the call adds around it.
  EXPECT_EQ(icon->bitmapImageRep()->toQImage().pixelColor(1, 1), QColor(Qt::white));

  // Unreadable content, an empty path and a missing file each give null rather than a placeholder
  // picture.
  EXPECT_EQ(previewOnWorker(writeGarbage("noise.bin"), 64), nullptr);
  EXPECT_EQ(previewForFile(QString(), 64), nullptr);
  EXPECT_EQ(previewForFile(dir_.filePath("absent.png"), 64), nullptr);

  // The application's own renderers come before the built-in ones.
  addPreviewRenderer([](const QString& path, const QMimeType&, const QSize& size) {
    // A null image declines the file. TearDown does not unregister the renderer, so it must leave
    // the files of other tests alone.
    if (!path.endsWith(".orvixcard")) return QImage();
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
  });
  // The content is noise that no image reader accepts, so red pixels prove that the added renderer
  // ran.
  ImageRef custom = previewForFile(writeGarbage("x.orvixcard"), 32);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->bitmapImageRep()->toQImage().pixelColor(3, 3), QColor(Qt::red));
}

TEST_F(PreviewBus, HandlersAndStackedCards) {
  startBus(false);
  // For an empty path the handler runs before the call returns, with neither image nor error; the
  // count is checked without any event loop.
  int immediate = 0;
  previewForFile(QString(), 64, [&](ImageRef image, const Error& error) {
    ++immediate;
    EXPECT_EQ(image, nullptr);
    EXPECT_FALSE(error);
  });
  EXPECT_EQ(immediate, 1);

  const QString png = writePNG("picture.png", 300, 200), garbage = writeGarbage("noise.bin");
  // The handler for a real file runs on another thread, so the counter is atomic. The locals it
  // captures must stay alive until it has run, which the wait further down ensures.
  std::atomic<int> calls{0};
  Error failure;
  QEventLoop loop;
  previewForFile(garbage, 64, [&](ImageRef image, const Error& error) {
    EXPECT_EQ(image, nullptr);
    EXPECT_NE(QThread::currentThread(), qApp->thread());
    // Stored before the counter rises: whoever sees a nonzero count also sees the finished error.
    failure = error;
    ++calls;
  });

  // A plain int is enough, since this handler runs on the GUI thread, inside the event loop below.
  int stackedCalls = 0;
  ImageRef stack;
  stackedPreviewForFiles({garbage}, QSizeF(200, 200), [&](ImageRef image, const Error&) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    ++stackedCalls;
    stack = image;
    loop.quit();
  });
  // Ends the loop after 30 seconds, so that a lost delivery fails the checks instead of hanging
  // the test.
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(stackedCalls, 1);
  ASSERT_TRUE(stack);
  // The stack has the size asked for although its one file yields no picture. Grey 0.9 × 255 =
  // 229.5 is expected as 230.
  EXPECT_EQ(stack->size(), QSizeF(200, 200));
  // The card of a file without preview is blank: white 0.9 in its middle.
  EXPECT_EQ(stack->bitmapImageRep()->toQImage().pixelColor(100, 100), QColor(230, 230, 230));
  QThread::msleep(50);  // time for a second delivery, had one been made, to be posted
  QCoreApplication::processEvents();
  EXPECT_EQ(stackedCalls, 1);
  // The two requests finish in no fixed order, so the first handler may still be pending when the
  // stack arrives.
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return calls.load() != 0; })) << "the file's own handler never ran";
  EXPECT_TRUE(failure);

  // One path appears twice in the list, which is allowed, and the result still has exactly the
  // requested size.
  ImageRef pair;
  stackedPreviewForFiles({png, garbage, png}, QSizeF(150, 100), 2, [&](ImageRef image, const Error&) {
    pair = image;
    loop.quit();
  });
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->size(), QSizeF(150, 100));

  // With no files the handler is called at once with null, as for the empty path above.
  int none = 0;
  stackedPreviewForFiles({}, QSizeF(10, 10), [&](ImageRef image, const Error&) {
    ++none;
    EXPECT_EQ(image, nullptr);
  });
  EXPECT_EQ(none, 1);
  EXPECT_EQ(stackedImageWithThumbnails({}, QSizeF(0, 5)), nullptr);
  EXPECT_EQ(stackedImageForImages({}, QSizeF(5, 5)), nullptr);
}

TEST(StackedCards, CardsFollowTheirImages) {
  QImage wide(400, 100, QImage::Format_RGB32);
  wide.fill(Qt::black);
  const ImageRef picture = Image::withQImage(wide);
  QImage canvas(200, 200, QImage::Format_RGBA8888_Premultiplied);
  // A new QImage holds undefined pixels; clearing it makes the alpha check outside the card
  // meaningful.
  canvas.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the canvas is read.
    QPainter painter(&canvas);
    drawStackedCard(painter, picture.get(), 0, QRectF(0, 0, 200, 200));
  }
  // A 116 × 29 card centred at (100, 100): black inside, white rim, clear outside.
  EXPECT_EQ(canvas.pixelColor(100, 100), QColor(Qt::black));
  // The card keeps the picture's 4:1 shape, 116 / 4 = 29. Half its width is 58, so its left edge
  // is at 42 and x = 43 lies in the rim.
  EXPECT_EQ(canvas.pixelColor(100 - 57, 100), QColor(Qt::white));
  // Half the height is 14.5, so 20 pixels above the centre is already outside.
  EXPECT_EQ(canvas.pixelColor(100, 100 - 20).alpha(), 0);

  const ImageRef stack = stackedImageForImages({picture, picture, picture, picture}, QSizeF(100, 100), 9);
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->size(), QSizeF(100, 100));
}

}  // namespace
}  // namespace orvix::ui
