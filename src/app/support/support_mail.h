// Mail to the maker: feedback with a block of system information (a line
// whose fact this machine does not tell is left out), and a bug report that carries the application's logs and crash reports. The
// mail is always composed in the user's mail program and shown before it
// is sent (the system block, with the machine's memory, processors and the
// home folder's path, is part of the text the user sees); nothing leaves the
// machine without the user sending it. The addresses are on the maker's
// domain ("MakerDomain"); an installation that names none composes nothing:
// feedback() and bugreport() log that no address is set up, beep and answer
// false. A bug report that no mail program takes (xdg-email fails, then the
// mail link cannot be opened, also when its opener fails later) is told to
// the user in a window that names the address.
//
//   SupportMail mail;                         // the application's folders
//   mail.bugreport();
//
// Long logs (more than 32,768 lines) are attached as a private temporary
// copy of their last 32,768 lines. Crash reports of the application and
// its helpers found in the system's core-dump folder are packed into one
// ZIP archive in process ("ORVIXvesmor System coredump.zip").
//
// Main thread only.
#pragma once

#include <QStorageInfo>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

class SupportMail {
 public:
  static constexpr int MaximumLogLines = 32768;

  struct Environment {
    QString applicationSupportFolder;  // holds "Logs/Console.log" and "Logs/orvixbot.log"
    QString logsFolder;                // the helpers' logs ("com.halvenor.get.log")
    QStringList systemCrashFolders;    // e.g. "/var/lib/systemd/coredump"
    QStringList userCrashFolders;
    // Composes the mail (xdg-email); true when the mail program took it.
    std::function<bool(const QString& to, const QString& subject, const QString& body,
                       const QStringList& attachments)>
        mailTo;
    // Opens the mailto: fallback; true when the opener started. The opener
    // runs on its own: `failed` runs when it ends in failure afterwards.
    std::function<bool(const QUrl& url, const std::function<void()>& failed)> openUrl;
    std::function<void()> beep;
    // Shows the user a message (a short text and its details) in a window.
    std::function<void(const QString& text, const QString& details)> tellUser;
    // Where the maker's domain is read, which gives the addresses (null:
    // the standard store). Without a domain nothing is composed.
    const services::Defaults* defaults = nullptr;
    // Where the system block's facts come from: the firmware's table of the
    // machine (sys_vendor, product_name, product_version), the device tree's
    // model (boards without that table), the root volume, and the folder of
    // the running program.
    QString dmiFolder = QStringLiteral("/sys/class/dmi/id");
    QString deviceTreeModel = QStringLiteral("/proc/device-tree/model");
    std::function<QStorageInfo()> rootVolume = [] { return QStorageInfo::root(); };
    QString programFolder;
    // The distribution's release files, the first that exists counts.
    QStringList osReleaseFiles = {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")};
  };

  // The application's folders, xdg-email, the desktop and the system beep.
  static Environment applicationEnvironment();

  SupportMail();
  explicit SupportMail(Environment environment);

  QString product() const { return product_; }
  QString edition() const { return edition_; }
  void setProduct(const QString& product, const QString& edition);

  QString emailBody() const;
  QString feedbackBody() const { return emailBody(); }
  QString bugreportBody() const;
  QString bugreportSubject() const;

  // False, with nothing composed, without the maker's domain.
  bool feedback();
  bool bugreport();
  bool frequentlyAskedQuestions();
  bool yourAccount();

  // The machine's model from the firmware's table in `dmiFolder`: the
  // maker and product name, with the product version in parentheses when
  // it adds to them ("LENOVO 20XW0055GE (ThinkPad X1 Carbon Gen 9)"); the
  // fillers firmware writes for unknown values ("To Be Filled By O.E.M.",
  // "System Product Name", ...) count as missing. Else the device tree's
  // model; null when neither names one.
  static QString machineModel(const QString& dmiFolder, const QString& deviceTreeModel);
  // The distribution's name and version from the first release file that
  // exists: its PRETTY_NAME ("Debian GNU/Linux 12 (bookworm)"), else NAME
  // and VERSION (or VERSION_ID); null when none names it.
  static QString distributionName(const QStringList& osReleaseFiles);
  // The folder the program is installed in, from the folder of its
  // executable: the prefix above a "bin" folder (/usr for /usr/bin,
  // /opt/orvix for /opt/orvix/bin, the build folder for build/bin), where
  // the helpers, panes and resources lie too; any other folder itself.
  static QString installationFolder(const QString& programFolder);
  // "<name> - <free> of <total> free" for a volume with a size (its label,
  // else its device); null for one that cannot be read.
  static QString volumeLine(const QStorageInfo& volume);

  // The files the bug report attaches, in order (temporary copies and
  // archives made on the way).
  QStringList bugreportAttachments() const;
  // The log itself, or a private temporary copy of its last lines when it
  // is longer; the log itself when the copy cannot be written.
  static QString attachableLog(const QString& path);
  // The crash reports of the application and its helpers in the folder
  // (visible entries whose names mention them), by name.
  static QStringList crashReportsInFolder(const QString& folder);
  // The named files of the folder in a new ZIP archive at path, stored
  // under their names relative to the folder; false when it fails.
  static bool zipFiles(const QString& folder, const QStringList& names, const QString& archive);

 private:
  // Without an address: says so (log and beep); true then.
  bool noAddress(const QString& address) const;
  Environment env_;
  QString product_ = QStringLiteral("ORVIXvesmor");
  QString edition_ = QStringLiteral("Nollet");
};

}  // namespace orvix::app
