// What live see-also reads of the application in front: the relation of
// its focused element (the document's URL, the focused URL, or a selected
// text of more than 15 words) and, failing that, its front item through a
// per-application helper program or its front document's address.
//
// Both reads are asynchronous: they run off the main thread or in a child
// process and call back on the main thread, so a slow or hanging
// application never blocks the event loop.
//
//   reader.readRelation(true, [](QVariant relation) { ... });   // QUrl, QString or invalid
//   reader.readFrontItem([](FrontItem item) { ... });
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "platform/threads.h"

namespace orvix {
class AccessibilityReader;
}

namespace orvix::app {

// The focused element's relation: the document URL, else the focused URL,
// else the selection when it holds more than 15 words after trimming; an
// invalid variant otherwise.
QVariant relationFromFocus(const QUrl& documentURL, const QUrl& focusedURL, const QString& selection);

// What a helper (or the front document) gave: a string (a URL or path) or a
// map with "text", "filename", "UUID" and "name", "URL" or "path". `ok`
// false: no application, no permission, no answer in time.
struct FrontItem {
  QVariant value;
  bool ok = false;
};

class FrontItemReader {
 public:
  virtual ~FrontItemReader() = default;
  // Calls `done` on the main thread, exactly once.
  virtual void readRelation(bool live, std::function<void(QVariant)> done) = 0;
  virtual void readFrontItem(std::function<void(FrontItem)> done) = 0;
};

// The desktop's reader: the front application (platform/gui/front_window.h:
// the X server's active window, or under Wayland the accessibility bus's
// active window), its document over the accessibility bus (both read on a
// worker thread), and per-application helpers: an executable
// named after the application (its name, then its desktop id) in
// `helpersFolder`, run under QProcess with a 5 s limit. A helper prints a
// URL or path, or a JSON object with the keys above.
class DesktopFrontItemReader : public QObject, public FrontItemReader {
  Q_OBJECT
 public:
  explicit DesktopFrontItemReader(const QString& helpersFolder, QObject* parent = nullptr);
  ~DesktopFrontItemReader() override;
  void readRelation(bool live, std::function<void(QVariant)> done) override;
  void readFrontItem(std::function<void(FrontItem)> done) override;

  // The helper for an application, or null: `<folder>/<name>` then
  // `<folder>/<desktop id>`; only regular executable files of the user that
  // neither group nor others may write. The application chooses its own
  // name, so a name with "/" or a leading "." is refused, and the helper's
  // real path (links resolved) must lie inside the folder.
  QString helperForApplication(const QString& name, const QString& desktopId) const;
  // A helper's standard output as a front item (trimmed text, or a JSON
  // object of strings).
  static FrontItem parseHelperOutput(const QByteArray& output);
  // The relation of a process's focused element over the accessibility
  // bus: its front document's URL, else its selected text (by the rule of
  // relationFromFocus); invalid when the process is not on the bus.
  static QVariant relationOfProcess(qint64 pid, int timeoutMs);
  // One live pass of the focus reader for the application `pid` (our own
  // process or none: no change, invalid): the reader's current element
  // follows that application, and its context gives the relation by the
  // rule of relationFromFocus. Blocks for at most the reader's pass time.
  static QVariant relationOfFocus(AccessibilityReader& reader, std::optional<qint64> pid);
  // The focus reader, connected on first use (null without an
  // accessibility bus; tried again 10 s later).
  std::shared_ptr<AccessibilityReader> accessibilityReader();
  // Runs a helper with `arguments`; `done` gets its answer, or nothing when
  // it fails or outlives the time limit (then it is killed).
  void runHelper(const QString& helper, const QStringList& arguments, std::function<void(FrontItem)> done);
  // The time limit of a helper or document query (5 s).
  int timeoutMs() const { return timeoutMs_; }
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }

 private:
  QString helpersFolder_;
  int timeoutMs_ = 5000;
  std::shared_ptr<AccessibilityReader> accessibility_;
  qint64 lastConnectAttempt_ = 0;
  // The bus reads; cancelled and joined before the members above go.
  WorkerGroup workers_;
};

}  // namespace orvix::app
