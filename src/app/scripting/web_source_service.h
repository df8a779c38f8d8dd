// The web-source commands on the session bus: the object
// "/com/halvenor/VesmorNollet/WebSource" with the interface
// "com.halvenor.VesmorNollet.WebSource" on the application's bus name.
//
// Every method takes the source as a variant and, optionally, the named
// arguments as a{sv}:
//
//   gdbus call --session --dest com.halvenor.VesmorNollet
//     --object-path /com/halvenor/VesmorNollet/WebSource
//     --method com.halvenor.VesmorNollet.WebSource.GetLinks
//     "<'<a href=x.png>x</a>'>" "{'baseURL': <'http://h/'>, 'type': <'png'>}"
//   (one command line)
//
// Methods and answers: ConvertFeed, GetTitle, GetFavicon, GetText,
// GetRichText (HTML; "" for the missing value) → s; GetImages, GetLinks,
// GetFrames, GetSheetsAndScripts, GetObjects → as; GetFeeds → aa{sv};
// GetMetadata → a{sv} (empty for the missing value). A wrong argument type
// answers org.freedesktop.DBus.Error.InvalidArgs with "Invalid argument
// <name>". Values the bus cannot carry (dates, URLs) are sent as text.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>

namespace orvix::app {

inline constexpr char kWebSourceObjectPath[] = "/com/halvenor/VesmorNollet/WebSource";
inline constexpr char kWebSourceInterface[] = "com.halvenor.VesmorNollet.WebSource";

class WebSourceService : public QDBusVirtualObject {
  Q_OBJECT
 public:
  explicit WebSourceService(QObject* parent = nullptr);
  bool registerOn(QDBusConnection bus);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
};

}  // namespace orvix::app
