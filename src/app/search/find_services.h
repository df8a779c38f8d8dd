// The look-up and see-also services on the session bus: the object
// "/com/halvenor/VesmorNollet" of the application's bus name answers, on the
// interface "com.halvenor.VesmorNollet.Services",
//
//   LookUp(s text) → b        opens the panel and searches the text
//   SeeAlso(s item) → b       see-also of a file path, a URL or a text
//   SeeAlsoFiles(as paths) → b  as a drop of files (exactly one is usable)
//   OpenPanel() → b           opens the find panel as the hot key does (a
//                             second start of the program calls it)
//
// A call with other arguments is answered org.freedesktop.DBus.Error.InvalidArgs;
// an unusable item beeps and answers false. Each answer says what was done:
// true only when the text was searched or the item looked up.
//
// OpenPanel is carried out at once: the panel shows the index's load. Only
// while the application is still starting (no controller yet) is it held,
// until the controller is there.
// A look-up or see-also that comes while the index has not loaded yet (the call itself
// started the application through the bus, or the robot's new index is
// loading) is held and answered when the load has ended, in the order the
// calls came; the index's load starts at once for it. Calls held when the
// application quits are answered org.freedesktop.DBus.Error.Failed. Arguments are bounded: a text or
// URL of more than kMaximumServiceText characters, a path of more than
// kMaximumServicePath bytes or more than kMaximumServicePaths paths are
// answered org.freedesktop.DBus.Error.LimitsExceeded, and nothing is done.
// The command line reaches a running application through the same calls
// (`--look-up`, `--see-also`).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <functional>
#include <vector>

namespace orvix::app {

class IFindController;

inline constexpr char kServicesObjectPath[] = "/com/halvenor/VesmorNollet";
inline constexpr char kServicesInterface[] = "com.halvenor.VesmorNollet.Services";
inline constexpr qsizetype kMaximumServiceText = 64 * 1024;  // characters
inline constexpr qsizetype kMaximumServicePath = 4096;       // bytes, as PATH_MAX
inline constexpr qsizetype kMaximumServicePaths = 1024;

// Why an argument of the services is refused ("" when it is taken): the
// item of SeeAlso (a path when it begins with "/", else a URL or a text),
// the text of LookUp, the paths of SeeAlsoFiles.
QString refusedServiceItem(const QString& item);
QString refusedServiceText(const QString& text);
QString refusedServicePaths(const QStringList& paths);

class FindServices : public QDBusVirtualObject {
  Q_OBJECT
 public:
  // `beep` sounds when a look-up has nothing to search.
  FindServices(IFindController& controller, std::function<void()> beep, QObject* parent = nullptr);
  // Without a controller yet: the application registers the object before
  // it claims its bus name, so a call that starts it is never refused for
  // an object not there yet; calls are held until setController.
  explicit FindServices(std::function<void()> beep, QObject* parent = nullptr);
  ~FindServices() override;
  void setController(IFindController* controller);
  // Registers the object on `bus`; false when the path is taken.
  bool registerOn(QDBusConnection bus);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  // A load of the index has ended: the calls held meanwhile are carried
  // out and answered, in order.
  void indexDidLoad();
  qsizetype heldCalls() const { return qsizetype(held_.size()); }

  // The calls themselves (the bus and the tests).
  bool lookUp(const QString& text);
  bool seeAlso(const QString& item);
  bool seeAlsoFiles(const QStringList& paths);
  bool openPanel();

 private:
  struct HeldCall {
    QDBusMessage message;
    QDBusConnection connection;
  };
  // Carries out a checked call; the answer.
  bool perform(const QDBusMessage& message);
  bool ready() const;

  IFindController* controller_ = nullptr;
  std::function<void()> beep_;
  std::vector<HeldCall> held_;
};

// The command line's calls to a running application: 0 when it answered
// true, 1 when it answered false or refused an over-long argument, 2 when no
// application answers (a line on `err` saying which for every failure).
// When it does not run and the session bus can start it (the package's
// service file), the command starts the program itself, as the bus would,
// and waits until it holds its bus name or has ended: the bus's own
// activation gives a start a fixed time (25 s by default) and then kills
// it, which a busy machine can exceed. Without a display of its own the
// command leaves the start to the bus. The call then waits until the
// application answers (once its index has loaded) or leaves the bus.
int callRunningApplication(const QString& method, const QString& argument, FILE* err);

// How long a second start waits for the running application to open its
// panel (ms); the application answers at once from its event loop, so only
// a hung one takes this long.
inline constexpr int kOpenPanelCallTimeout = 10000;

// A second start's call to the running application: its find panel opens.
// An empty text when it did; otherwise why not.
QString openRunningApplicationPanel();

}  // namespace orvix::app
