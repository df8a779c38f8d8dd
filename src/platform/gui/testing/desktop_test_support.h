// Test support for the desktop-session tests: top-level windows with EWMH
// properties on the test's virtual display (there is no window manager, so
// the test publishes the root's lists itself), and the stand-in
// accessibility bus as a child process.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvix::testing {

class TestWindows {
 public:
  TestWindows() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) {
      ADD_FAILURE() << "no X display: run under scripts/gui-session";
      return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~TestWindows() {
    for (xcb_window_t w : windows_) xcb_destroy_window(connection_, w);
    setRootWindows("_NET_CLIENT_LIST_STACKING", {});
    setRootWindows("_NET_ACTIVE_WINDOW", {});
    xcb_flush(connection_);
    xcb_disconnect(connection_);
  }
  bool ok() const { return !xcb_connection_has_error(connection_); }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  // A mapped top-level window; pid 0 sets no _NET_WM_PID, an empty title none.
  xcb_window_t create(uint32_t pid, const QByteArray& netTitle = QByteArray(), const QByteArray& legacyTitle = QByteArray()) {
    const xcb_window_t w = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (pid) xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (!netTitle.isEmpty()) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                          static_cast<uint32_t>(netTitle.size()), netTitle.constData());
    }
    if (!legacyTitle.isEmpty()) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(legacyTitle.size()), legacyTitle.constData());
    }
    xcb_map_window(connection_, w);
    windows_.push_back(w);
    xcb_flush(connection_);
    return w;
  }

  // Publishes a window list on the root, as a window manager would.
  void setRootWindows(const char* property, const std::vector<xcb_window_t>& windows) {
    if (windows.empty()) {
      xcb_delete_property(connection_, root_, atom(property));
    } else {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom(property), XCB_ATOM_WINDOW, 32,
                          static_cast<uint32_t>(windows.size()), windows.data());
    }
    // A round trip, so the next reader sees the change.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::vector<xcb_window_t> windows_;
};

// The stand-in accessibility bus, running until destroyed.
class FakeAccessibility {
 public:
  FakeAccessibility(const QString& program, const QStringList& arguments) {
    process_.start(program, arguments);
    if (!process_.waitForStarted(60000)) {
      ADD_FAILURE() << "cannot start " << program.toStdString();
      return;
    }
    while (!process_.canReadLine() && process_.waitForReadyRead(60000)) {}
    ready_ = process_.readLine().trimmed() == "ready";
    if (!ready_) ADD_FAILURE() << "fake accessibility: " << process_.readAllStandardError().toStdString();
  }
  ~FakeAccessibility() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(60000)) {
      process_.kill();
      process_.waitForFinished(60000);
    }
  }
  bool ready() const { return ready_; }
  qint64 processId() const { return process_.processId(); }

 private:
  QProcess process_;
  bool ready_ = false;
};

}  // namespace orvix::testing
