// Scripts use the application as a web client over the session bus: four
// download methods on the application's bus service (the application core
// claims the name and registers this object), and the last download's URL
// and response for scripts to inspect. docs/formats/download-scripting.md
// describes the interface.
//
//   gdbus call --session --dest com.halvenor.VesmorNollet
//     --object-path /com/halvenor/VesmorNollet/Downloads
//     --method com.halvenor.VesmorNollet.Downloads.DownloadMarkup
//     'https://example.org/' "{'agent': <'Mozilla/5.0'>}" 30
//
// Every call is answered later (a delayed reply): the download runs on a
// worker, so the event loop never waits for the network and several calls
// run at once. Arguments of the wrong type are logged ("Invalid argument
// %s") and ignored; the download goes on. Credentials given as "user" and
// "password" go into the request only: they are never logged, never kept in
// the last URL, and a bad password value is not echoed. `file:` URLs are
// refused: a bus client gets no access to local files through the
// application.
#pragma once

#include <QByteArray>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <mutex>

#include "platform/threads.h"
#include "web/client/downloader_client.h"
#include "web/transport/http_request.h"
#include "web/urls/url.h"

namespace orvix::web {

inline constexpr char DownloadScriptingObjectPath[] = "/com/halvenor/VesmorNollet/Downloads";
inline constexpr char DownloadScriptingInterface[] = "com.halvenor.VesmorNollet.Downloads";
// The citation formats asked of the DOI resolver.
inline constexpr char CitationAcceptHeader[] = "application/vnd.citationstyles.csl+json, application/rdf+xml";
// The script error number of an invalid argument.
inline constexpr int ScriptInvalidArgumentError = -50;

// The request of one scripted download (pure; exposed for tests): the
// referrer, agent, method and "post" arguments, the script's time-out less
// one second (no time-out of its own when that is not above 0), cookies as
// the engine handles them, and the Accept value when given. `invalid`
// receives the names of the arguments of the wrong type.
URLRequest scriptingDownloadRequest(const URL& url, const QVariantMap& args, double commandTimeout,
                                    const QString& accept, bool handleCookies, QStringList* invalid = nullptr);
// The script's URL argument as a loadable URL with the "user" and "password"
// arguments set; nil for an empty, unparsable or file URL.
URL scriptingURL(const QString& direct, const QVariantMap& args, QStringList* invalid = nullptr);
// Whether the URL's host, in lower case, is the DOI resolver's or a
// subdomain of it.
bool isDOIResolverURL(const URL& url, const QString& resolverHost);

class DownloadScripting : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvenor.VesmorNollet.Downloads")

 public:
  struct Options {
    QString doiResolverHost = QStringLiteral("doi.org");
    // Downloads that run at once.
    int maxConcurrentDownloads = 4;
    // Whether downloads send and keep cookies (the engine's switch).
    bool handleDownloadCookies = true;
  };

  // `client` renders "download PDF from" in the download helper.
  DownloadScripting(DownloaderClient& client, const Options& options, QObject* parent = nullptr);
  ~DownloadScripting() override;  // waits for running downloads

  // Registers this object on the connection at DownloadScriptingObjectPath.
  bool registerOn(QDBusConnection connection);

  // The last download: the final URL without credentials ("" before any),
  // and the response keys ("HTTP-Status", "Content-Type", …).
  QString lastDownloadedURL() const;
  QVariantMap lastDownloadedResponse() const;
  void invalidateLastDownloadedData();

  // Waits for the downloads started so far (tests).
  void waitForDownloads();

 public Q_SLOTS:
  // "download URL": the data, empty when none came.
  QByteArray DownloadURL(const QString& url, const QVariantMap& args, double timeout);
  // "download markup from": the page's text; "" when none came.
  QString DownloadMarkup(const QString& url, const QVariantMap& args, double timeout);
  // "download JSON from": the parsed value written as compact JSON; "" when
  // none came or the data is no JSON.
  QString DownloadJSON(const QString& url, const QVariantMap& args, double timeout);
  // "download PDF from": the PDF rendered by the download helper.
  QByteArray DownloadPDF(const QString& url, const QVariantMap& args, double timeout);
  QString LastDownloadedURL() const { return lastDownloadedURL(); }
  QVariantMap LastDownloadedResponse() const { return lastDownloadedResponse(); }
  // The last command's script error: its number (0 for none) and text.
  int LastScriptErrorNumber() const;
  QString LastScriptErrorString() const;

 private:
  enum class Kind { Data, Markup, JSON, PDF };
  void start(Kind kind, const QString& url, const QVariantMap& args, double timeout);
  QVariant run(Kind kind, const QString& url, const QVariantMap& args, double timeout);
  QByteArray downloadData(const URL& url, const QVariantMap& args, double timeout, const QString& accept,
                          QString* encodingName);
  void invalidArgument(const QString& name, const QVariant& value);
  void recordResponse(const URL& requested, const URLResponse& response, const Error& error);

  DownloaderClient& client_;
  Options options_;
  mutable std::mutex lock_;
  QString lastURL_;
  QVariantMap lastResponse_;
  int lastErrorNumber_ = 0;
  QString lastErrorString_;
  // The bus calls' downloads; last, so that they end before the state above goes.
  WorkerGroup workers_;
};

}  // namespace orvix::web
