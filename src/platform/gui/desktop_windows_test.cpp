// Window properties and the accessibility bus, under the test's own virtual
// display and private session bus (scripts/gui-session). A missing display
// or bus fails these tests.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/gui/accessibility_bus.h"
#include "platform/gui/accessibility_reader.h"
#include "platform/gui/testing/desktop_test_support.h"
#include "platform/gui/x11_windows.h"

namespace orvix {
namespace {

TEST(X11Windows, ActiveWindowProcessTitleAndStacking) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under scripts/gui-session";
  testing::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  auto x11 = X11Windows::connect();
  ASSERT_TRUE(x11);
  EXPECT_EQ(x11->activeWindow(), std::nullopt);
  EXPECT_TRUE(x11->stackingOrder().empty());

  const xcb_window_t bottom = windows.create(4001, "Unten — Zürich", "legacy");
  const xcb_window_t legacy = windows.create(4002, QByteArray(), "Caf\xE9");
  const xcb_window_t bare = windows.create(0);
  windows.setRootWindows("_NET_CLIENT_LIST_STACKING", {bottom, legacy, bare});
  windows.setRootWindows("_NET_ACTIVE_WINDOW", {legacy});

  EXPECT_EQ(x11->stackingOrder(), (std::vector<X11Windows::Window>{bottom, legacy, bare}));
  EXPECT_EQ(x11->activeWindow(), legacy);
  EXPECT_EQ(x11->processIdOfWindow(bottom), 4001);
  EXPECT_EQ(x11->processIdOfWindow(bare), std::nullopt);
  EXPECT_EQ(x11->titleOfWindow(bottom), QStringLiteral("Unten — Zürich"));  // _NET_WM_NAME before WM_NAME
  EXPECT_EQ(x11->titleOfWindow(legacy), QStringLiteral("Café"));
  EXPECT_TRUE(x11->titleOfWindow(bare).isNull());
  // A window that is gone reads as absent.
  EXPECT_EQ(x11->processIdOfWindow(0x7FFFFFF), std::nullopt);
  EXPECT_TRUE(x11->titleOfWindow(0x7FFFFFF).isNull());

  // Without a stacking list, the client list stands in.
  windows.setRootWindows("_NET_CLIENT_LIST_STACKING", {});
  windows.setRootWindows("_NET_CLIENT_LIST", {legacy, bottom});
  EXPECT_EQ(x11->stackingOrder(), (std::vector<X11Windows::Window>{legacy, bottom}));
  windows.setRootWindows("_NET_CLIENT_LIST", {});
}

TEST(X11Windows, NoDisplayGivesNone) {
  EXPECT_EQ(X11Windows::connect(QStringLiteral(":4711")), nullptr);
  const QByteArray display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  EXPECT_EQ(X11Windows::connect(), nullptr);
  qputenv("DISPLAY", display);
}

TEST(AccessibilityBus, FrontDocumentOfTheActiveWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  // No accessibility bus yet: none (and none is started on demand).
  EXPECT_EQ(AccessibilityBus::connect(1000), nullptr);

  testing::FakeAccessibility fake(QStringLiteral(ORVIX_FAKE_ACCESSIBILITY),
                                  {"--name", "Fakefox", "--url", "https://example.org/front?q=1",
                                   "--background-url", "https://example.org/back"});
  ASSERT_TRUE(fake.ready());
  auto bus = AccessibilityBus::connect(60000);
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->address(), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
  const std::vector<AccessibleApplication> applications = bus->applications(60000);
  ASSERT_EQ(applications.size(), 1u);
  EXPECT_EQ(applications[0].name, QStringLiteral("Fakefox"));
  EXPECT_EQ(applications[0].processId, fake.processId());
  EXPECT_EQ(bus->frontDocumentURL(applications[0], 60000), QStringLiteral("https://example.org/front?q=1"));
  // An application that is not on the bus has no document.
  AccessibleApplication gone{QStringLiteral(":1.9999"), QStringLiteral("/org/a11y/atspi/accessible/root"), {}, 0};
  EXPECT_TRUE(bus->frontDocumentURL(gone, 500).isNull());
}

// What live see-also accepts of a document address or a URL: mail message
// and web archive addresses fall through to the next source, contact
// addresses lose their merge query.
TEST(AccessibilityReader, DocumentAndURLFilters) {
  struct Row {
    const char* value;
    const char* kept;  // null: dropped
  } rows[] = {
      {"file:///home/u/report.odt", "file:///home/u/report.odt"},
      {"applewebdata://1234/page", nullptr},
      {"AppleWebData://1234/page", nullptr},
      {"x-msg://17/INBOX", nullptr},
      {"X-MSG:abc", nullptr},
      {"about:blank", nullptr},
      {"addressbook://ABC-123?unify=yes", "addressbook://ABC-123"},
      {"AddressBook://ABC-123", "AddressBook://ABC-123"},
      {"https://example.org/?unify=1", "https://example.org/?unify=1"},  // only contacts are cut
      {"", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    const QString document = filteredDocumentAddress(QString::fromLatin1(r.value));
    EXPECT_EQ(document.isNull(), r.kept == nullptr);
    if (r.kept) {
      EXPECT_EQ(document, QString::fromLatin1(r.kept));
    }
    const QUrl url = filteredURL(QUrl(QString::fromLatin1(r.value)));
    EXPECT_EQ(url.isEmpty(), r.kept == nullptr);
    if (r.kept) {
      EXPECT_EQ(url, QUrl(QString::fromLatin1(r.kept)));
    }
  }
}

}  // namespace
}  // namespace orvix
