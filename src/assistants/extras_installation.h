// Installation and removal of extras: files and zip archives the support
// feed offers, downloaded over https from the configured download hosts only,
// checked, put into the folder of their type and recorded in the defaults
// ("InstalledExtras", "InstallationDates", "RemovedExtras").
//
// An extra's name is its download URL's last path component; names with "/",
// "\", a leading "." or that are ".." are refused, and so are installation
// hints with a ".." component. Archives are unpacked into a temporary folder
// first (members that are absolute, hold ".." or are symbolic links refuse
// the whole archive); only then does an old copy go to the Trash and the new
// one move into place, so a failed update keeps the old installation.
// Removal moves the installed copy to the Trash.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace orvix::assistants {

class SupportFeed;

inline constexpr char InstalledExtrasKey[] = "InstalledExtras";
inline constexpr char InstallationDatesKey[] = "InstallationDates";
inline constexpr char RemovedExtrasKey[] = "RemovedExtras";
inline constexpr char InstallSupportExtrasAutomaticallyKey[] = "InstallSupportExtrasAutomatically";

// Where extras go and who hears of them. Every method has a default: the
// folder of the type below the extras folder (see installationPath), and
// nothing else.
class SupportExtrasDelegate {
 public:
  virtual ~SupportExtrasDelegate() = default;
  // The folder for an extra of that type with that hint; empty when it
  // cannot be placed.
  virtual QString installationPathForExtraWithType(const QString& type, const QString& directory,
                                                   bool automatically);
  virtual void didInstallExtraAtPath(const QString& path, const QString& type, bool updated, bool automatically) {
    (void)path, (void)type, (void)updated, (void)automatically;
  }
  virtual void willRemoveExtraAtPath(const QString& path) { (void)path; }
  virtual void didRemoveExtraAtPath(const QString& path) { (void)path; }
};

// The folder holding the extras: $XDG_DATA_HOME/orvixvesmor/Extras.
QString extrasFolder();
// The subfolder for an extra type ("script" → "Scripts" …); empty for a type
// that has none.
QString extrasFolderNameForType(const QString& type);
// The standard placement: extrasFolder()/<type folder>[/<hint>]; empty for
// an unknown type or a hint with a ".." component (leading "/" and "~" of
// the hint are dropped).
QString installationPath(const QString& type, const QString& hint);
// True for an extra name that may become a file name.
bool isSafeExtraName(const QString& name);

class SupportExtras : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void(bool success, const QString& path)>;
  // Shows a user notification: title, subtitle, informative text.
  using Notifier = std::function<void(const QString& title, const QString& subtitle, const QString& text)>;

  // The process's extras, over SupportFeed::shared().
  static SupportExtras& shared();
  static void setShared(SupportExtras* extras);

  explicit SupportExtras(SupportFeed& feed, QObject* parent = nullptr);
  ~SupportExtras() override;

  SupportFeed& feed() const { return feed_; }
  // Not owned; null: the standard placement and nothing else.
  void setDelegate(SupportExtrasDelegate* delegate) { delegate_ = delegate; }
  // Null: a desktop notification over D-Bus.
  void setNotifier(Notifier notifier) { notifier_ = std::move(notifier); }
  // The application's name, the title of the notifications.
  void setApplicationTitle(const QString& title) { applicationTitle_ = title; }

  // Downloads and installs one extra; the completion (may be null) gets
  // success and the installed path (null on failure), always later, on the
  // GUI thread.
  void installExtra(const QUrl& url, bool automatically, Completion completion = nullptr);
  // Removes an installed extra by its URL or any string whose last path
  // component is its name: the installed copy goes to the Trash.
  void removeExtra(const QString& urlOrName);

  // "InstalledExtras" without entries whose path is gone; nil (an invalid
  // QVariant inside) when none was ever recorded.
  std::optional<QVariantMap> installedExtras();
  QVariantMap installationDates() const;
  QStringList removedExtras() const;
  // Installs what the feed offers that is missing or outdated.
  void installExtrasAutomatically();
  bool shouldInstallExtrasAutomatically() const;
  void setShouldInstallExtrasAutomatically(bool install);

  int downloadsInProgress() const { return downloads_; }

 signals:
  void downloadsDidStart();  // the first download began
  void downloadsDidEnd();    // the last download ended
  void extraInstalled(const QString& name, const QString& path);
  void extraRemoved(const QString& name);

 private:
  void finishInstall(const QUrl& url, bool automatically, const QByteArray& data, int status,
                     const QString& networkError, const Completion& completion);
  bool place(const QUrl& url, bool automatically, const QByteArray& data, QString* path, QString* type,
             bool* updated);
  void downloadEnded();
  SupportExtrasDelegate& delegate();

  SupportFeed& feed_;
  SupportExtrasDelegate* delegate_ = nullptr;
  Notifier notifier_;
  QString applicationTitle_;
  int downloads_ = 0;
  int installedAutomatically_ = 0;
  int updatedAutomatically_ = 0;
  QNetworkAccessManager* network_ = nullptr;
};

// Sends a desktop notification through org.freedesktop.Notifications on the
// session bus; false when there is no bus or no notification server.
bool sendDesktopNotification(const QString& title, const QString& subtitle, const QString& text);

}  // namespace orvix::assistants
