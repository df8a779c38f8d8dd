// The look-up and see-also services on the session bus: the object
// "/com/halvenor/VesmorNollet" of the application's bus name answers, on the
// interface "com.halvenor.VesmorNollet.Services",
//
//   LookUp(s text) → b        opens the panel and searches the text
//   SeeAlso(s item) → b       see-also of a file path, a URL or a text
//   SeeAlsoFiles(as paths) → b  as a drop of files (exactly one is usable)
//
// A call with other arguments is answered org.freedesktop.DBus.Error.InvalidArgs;
// an unusable item beeps and answers false. Arguments are bounded: a text or
// URL of more than kMaximumServiceText characters, a path of more than
// kMaximumServicePath bytes or more than kMaximumServicePaths paths are
// answered org.freedesktop.DBus.Error.LimitsExceeded, and nothing is done.
// The command line reaches a running application through the same calls
// (`--look-up`, `--see-also`).
#pragma once

#include <QDBusVirtualObject>
#include <QString>
#include <functional>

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
  // Registers the object on `bus`; false when the path is taken.
  bool registerOn(QDBusConnection bus);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  // The calls themselves (the bus and the tests).
  bool lookUp(const QString& text);
  bool seeAlso(const QString& item);
  bool seeAlsoFiles(const QStringList& paths);

 private:
  IFindController& controller_;
  std::function<void()> beep_;
};

// The command line's calls to a running application: 0 when it answered
// true, 1 when it answered false or refused an over-long argument, 2 when no
// application answers (a line on `err` for both failures).
int callRunningApplication(const QString& method, const QString& argument, FILE* err);

}  // namespace orvix::app
