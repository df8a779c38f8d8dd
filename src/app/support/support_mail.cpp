/*
 * Writes the feedback and bug report mails and opens the maker's question and account pages. The
 * folders to search and the callbacks that mail, open links, beep and alert come from the
 * Environment given to the constructor, so a caller can replace the ones applicationEnvironment()
 * sets up. A bug report collects system facts for the body, shortened logs and zipped crash
 * reports, and offers them to mailTo first; if that fails it opens a mail link without
 * attachments, and if that fails too it tells the user where to write. setProduct() has to come
 * first, because subjects, archive names and the questions page use its values.
 */
#include "app/support/support_mail.h"

#include <QMessageBox>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>
#include <unistd.h>

#include "app/support/help_actions.h"
#include "platform/install_layout.h"
#include "platform/log.h"
#include "services/system/bundles.h"
#include "services/maker_site.h"
#include "services/number_formatting.h"
#include "services/workspace/workspace.h"
#include "services/zip_archive.h"
#include "ui/tables/beep.h"

namespace orvix::app {

namespace {

// sysconf() answers -1 for a value it does not know, which gives 0 here. Both factors are widened
// before multiplying, so a 32-bit long cannot overflow: 4194304 pages of 4096 bytes make 16 GB.
uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

// A small text file, trimmed, without the NULs a device tree ends its
// strings with; empty when it cannot be read.
QString readFact(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  // Reads at most 4096 bytes. The NULs become spaces so that simplified() can drop them at the end
  // and reduce those in between to single spaces.
  QByteArray data = file.read(4096);
  data.replace('\0', ' ');
  return QString::fromUtf8(data).simplified();
}

// The fillers firmware writes where the maker left a field unset.
bool isFiller(const QString& value) {
  static const QStringList fillers{
      QStringLiteral("To Be Filled By O.E.M."), QStringLiteral("To be filled by OEM"),
      QStringLiteral("System Product Name"),    QStringLiteral("System Version"),
      QStringLiteral("System manufacturer"),    QStringLiteral("Default string"),
      QStringLiteral("Not Applicable"),         QStringLiteral("Not Specified"),
      QStringLiteral("None"),                   QStringLiteral("Unknown"),
      QStringLiteral("OEM"),                    QStringLiteral("O.E.M."),
      QStringLiteral("x.x"),                    QStringLiteral("0123456789")};
  // The whole value has to match, whatever its case: "default string" is dropped, while "Default
  // string 2" is kept as a real name.
  for (const QString& filler : fillers)
    if (value.compare(filler, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Unreadable, empty and filler fields all come back empty, so machineModel() has only one case to
// test for.
QString dmiFact(const QString& folder, const char* name) {
  const QString value = readFact(QDir(folder).filePath(QString::fromLatin1(name)));
  return isFiller(value) ? QString() : value;
}

// Tells the user that no mail program took the bug report, and where to
// write instead (a beep where no window can be shown).
void tellNoMailProgram(const std::function<void(const QString&, const QString&)>& tellUser,
                       const std::function<void()>& beep, const QString& address) {
  logWarning(QStringLiteral("No mail program took the bug report"));
  if (!tellUser) {
    // Either callback may be unset, and calling an empty std::function throws, so both are tested
    // before use.
    if (beep) beep();
    return;
  }
  tellUser(QStringLiteral("The bug report could not be written: no mail program opened it."),
           QStringLiteral("Choose a default mail program for the desktop and report the bug again, or write to %1.")
               .arg(address));
}

}  // namespace

SupportMail::Environment SupportMail::applicationEnvironment() {
  Environment env;
  // The support folder is the parent of the log folder. bugreportAttachments() goes down into
  // "Logs" from here again.
  env.applicationSupportFolder = QFileInfo(services::logFile()).absolutePath() + QStringLiteral("/..");
  env.logsFolder = QFileInfo(services::logFile()).absolutePath();
  env.systemCrashFolders = {QStringLiteral("/var/lib/systemd/coredump")};
  env.mailTo = [](const QString& to, const QString& subject, const QString& body, const QStringList& attachments) {
    return services::mailTo(to, subject, body, attachments, false);
  };
  // xdg-open, as the desktop opens links, but watched: its failure (no
  // program for mailto: links) otherwise goes only to the log. It may run as
  // long as the mail program it starts, so it belongs to no object that
  // would end it with the application.
  env.openUrl = [](const QUrl& url, const std::function<void()>& failed) {
    auto* opener = new QProcess;
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The lambda keeps its own copy of failed, because it runs long after openUrl has returned.
    QObject::connect(opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
      // Only a normal exit with a code other than 0 counts as a refusal; an opener that was killed
      // or crashed tells the user nothing.
      if (status == QProcess::NormalExit && code != 0 && failed) failed();
      // Deleted later and not at once, since the process is still emitting the signal that led
      // here.
      opener->deleteLater();
    });
    // The URL is passed as one argument with no shell in between, so characters such as "&" in a
    // body need no quoting.
    opener->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    // Blocks for up to ten seconds, but only for the start. True means that xdg-open is running,
    // not that a mail program was found; that news comes later through failed.
    if (opener->waitForStarted(10000)) return true;
    logWarning(QStringLiteral("Cannot run xdg-open"));
    // A program that could not be started emits no finished signal, so the object is deleted here.
    // The caller reacts to false itself, and failed is not called.
    delete opener;
    return false;
  };
  env.beep = [] { ui::systemBeep(); };
  env.tellUser = [](const QString& text, const QString& details) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("mailNotComposedAlert"));
    box->setInformativeText(details);
    // No one else holds the box, and show() does not wait for an answer, so the box has to delete
    // itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the address can be copied
    box->show();
  };
  env.programFolder = platform::runningProgramFolder();
  return env;
}

SupportMail::SupportMail() : SupportMail(applicationEnvironment()) {}

SupportMail::SupportMail(Environment environment) : env_(std::move(environment)) {}

void SupportMail::setProduct(const QString& product, const QString& edition) {
  product_ = product;
  edition_ = edition;
}

QString SupportMail::emailBody() const {
  // Two empty lines at the top leave room for the user's own words above the facts.
  QString body = QStringLiteral("\n\n");
  body += QStringLiteral("Version: ") + services::getShortVersionString() + QLatin1Char('\n');
  // The distribution and the kernel it runs: "Debian GNU/Linux 12
  // (bookworm), kernel 6.1.0-18-amd64".
  const QString distribution = distributionName(env_.osReleaseFiles);
  const QString kernel = QStringLiteral("kernel ") + QSysInfo::kernelVersion();
  // Without a distribution name the line holds just the kernel, with no stray comma before it.
  body += QStringLiteral("Linux: %1\n").arg(distribution.isEmpty() ? kernel : distribution + QStringLiteral(", ") + kernel);
  const QString model = machineModel(env_.dmiFolder, env_.deviceTreeModel);
  if (!model.isEmpty()) body += QStringLiteral("Model: %1\n").arg(model);
  // The shift by 30 divides by 2^30 and rounds down: 15.6 GB of usable memory is written as 15,
  // and an unknown size as 0.
  body += QStringLiteral("RAM: %1 GB, Processors: %2 (%3)\n\n")
              .arg(physicalMemoryBytes() >> 30)
              .arg(QThread::idealThreadCount())
              .arg(QSysInfo::currentCpuArchitecture());
  return body;
}

QString SupportMail::bugreportBody() const {
  QString body = emailBody();
  // A fact that cannot be found leaves its line out and does not print an empty label; this holds
  // for the volume and the installation path. The home directory is written in every case.
  const QString volume = env_.rootVolume ? volumeLine(env_.rootVolume()) : QString();
  if (!volume.isEmpty()) body += QStringLiteral("Startup Volume: %1\n").arg(volume);
  const QString installation = installationFolder(env_.programFolder);
  if (!installation.isEmpty()) body += QStringLiteral("Installation Path: %1\n").arg(installation);
  body += QStringLiteral("Home Directory: %1\n").arg(QDir::homePath());
  return body;
}

// Vendor "Acme", product "Box 3" and version "Rev B" give "Acme Box 3 (Rev B)". A product that
// already reads "Acme Box 3" gets no second "Acme", and a version already contained in the text is
// not added again.
QString SupportMail::machineModel(const QString& dmiFolder, const QString& deviceTreeModel) {
  const QString vendor = dmiFact(dmiFolder, "sys_vendor");
  const QString product = dmiFact(dmiFolder, "product_name");
  const QString version = dmiFact(dmiFolder, "product_version");
  // A vendor alone does not name a model, so with only that field filled the device tree is asked
  // instead.
  if (!product.isEmpty() || !version.isEmpty()) {
    QString model = product;
    // The maker's name unless the product name already starts with it.
    if (!vendor.isEmpty() && !product.startsWith(vendor, Qt::CaseInsensitive))
      model = product.isEmpty() ? vendor : vendor + QLatin1Char(' ') + product;
    // Some makers keep the product's own name in the version field, others a
    // revision; either way it tells models of one product name apart.
    if (!version.isEmpty() && !model.contains(version, Qt::CaseInsensitive))
      model = model.isEmpty() ? version : model + QStringLiteral(" (%1)").arg(version);
    return model;
  }
  const QString board = readFact(deviceTreeModel);
  return board.isEmpty() || isFiller(board) ? QString() : board;
}

QString SupportMail::distributionName(const QStringList& osReleaseFiles) {
  // The first file that can be opened decides, even when it holds none of the wanted fields; later
  // paths are tried only after ones that cannot be opened.
  for (const QString& path : osReleaseFiles) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    // Shell-style assignments: a value in double or single quotes, with
    // backslash escapes in double quotes.
    QMap<QString, QString> fields;
    for (const QString& raw : QString::fromUtf8(file.read(65536)).split(u'\n')) {
      const QString line = raw.trimmed();
      const qsizetype equals = line.indexOf(u'=');
      // Skips comments, lines without "=" and lines that have nothing before it.
      if (line.startsWith(u'#') || equals <= 0) continue;
      QString value = line.mid(equals + 1);
      // The size check keeps a value that is a single quote character from being taken as both the
      // opening and the closing quote.
      if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
        value = value.mid(1, value.size() - 2);
      } else if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
        QString unescaped;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
          // A backslash is dropped and the character after it is taken as it is, so \" becomes a
          // plain quote. The second condition keeps a backslash that stands right before the
          // closing quote, where nothing is left to escape.
          if (value[i] == u'\\' && i + 2 < value.size()) ++i;
          unescaped += value[i];
        }
        value = unescaped;
      }
      // A key that occurs twice keeps its last value, as it would in a shell.
      fields.insert(line.left(equals), value.simplified());
    }
    const QString pretty = fields.value(QStringLiteral("PRETTY_NAME"));
    if (!pretty.isEmpty()) return pretty;
    const QString name = fields.value(QStringLiteral("NAME"));
    QString version = fields.value(QStringLiteral("VERSION"));
    // NAME "Example" with VERSION_ID "12" and no VERSION gives "Example 12"; without a NAME it
    // gives "Linux 12".
    if (version.isEmpty()) version = fields.value(QStringLiteral("VERSION_ID"));
    if (name.isEmpty()) return version.isEmpty() ? QString() : QStringLiteral("Linux ") + version;
    return version.isEmpty() ? name : name + u' ' + version;
  }
  return QString();
}

QString SupportMail::installationFolder(const QString& programFolder) {
  if (programFolder.isEmpty()) return QString();
  // cleanPath() removes a trailing slash, without which fileName() would be empty and "bin" not
  // recognised. "/opt/orvix/bin/" gives "/opt/orvix", and a folder with another last name is
  // answered whole.
  const QFileInfo folder(QDir::cleanPath(programFolder));
  if (folder.fileName() == QLatin1String("bin") && folder.absolutePath() != folder.absoluteFilePath())
    return folder.absolutePath();
  return folder.absoluteFilePath();
}

QString SupportMail::volumeLine(const QStorageInfo& volume) {
  // QStorageInfo reports -1 for sizes it cannot tell; cast to an unsigned number that would be an
  // enormous size, so such volumes are turned away first.
  if (!volume.isValid() || !volume.isReady() || volume.bytesTotal() <= 0 || volume.bytesAvailable() < 0)
    return QString();
  QString name = volume.name();
  // Many volumes carry no label, so the device and then the mount point stand in for the name.
  if (name.isEmpty()) name = QString::fromUtf8(volume.device());
  if (name.isEmpty()) name = volume.rootPath();
  // All three texts go into one arg() call, so a "%2" inside a volume's name is not taken for a
  // placeholder.
  return QStringLiteral("%1 - %2 of %3 free")
      .arg(name, services::stringForSize(uint64_t(volume.bytesAvailable())),
           services::stringForSize(uint64_t(volume.bytesTotal())));
}

QString SupportMail::bugreportSubject() const {
  QString subject = QStringLiteral("Bug Report %1 %2").arg(product_, edition_);
  const QString version = services::getShortVersionString();
  if (!version.isEmpty()) subject += QLatin1Char(' ') + version;
  return subject;
}

// True means that the caller has to stop: there is no one to write to, and the log entry and the
// beep have been made here.
bool SupportMail::noAddress(const QString& address) const {
  if (!address.isEmpty()) return false;
  logNoMakerMailAddress();
  if (env_.beep) env_.beep();
  return true;
}

bool SupportMail::feedback() {
  const QString to = makerMailAddress(FeedbackMailbox, env_.defaults);
  if (noAddress(to)) return false;
  const QString subject = product_ + QLatin1Char(' ') + edition_;
  const QString body = feedbackBody();
  // A null body skips the mail program, while an empty one that is not null is still sent to it.
  // If mailTo is unset or answers false, the plain link below follows.
  if (!body.isNull() && env_.mailTo && env_.mailTo(to, subject, body, {})) return true;
  // arg() fills in the address and leaves "%@" alone, which launchFeedbackURL() then replaces with
  // the escaped subject.
  return launchFeedbackURL(QStringLiteral("mailto:%1?subject=%@").arg(to), subject);
}

// Answers the log itself when it is short enough or when any step of the copying fails, so the
// caller gets a path to attach in each case.
QString SupportMail::attachableLog(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return path;
  const QByteArray data = file.readAll();
  // Count lines as line ends; a last line without one counts too.
  qsizetype lines = data.count('\n');
  // "a\nb" has one line end but counts as two lines.
  if (!data.isEmpty() && !data.endsWith('\n')) ++lines;
  if (lines <= MaximumLogLines) return path;
  // The last MaximumLogLines lines start after the line end of the first
  // lines - MaximumLogLines ones.
  qsizetype start = 0;
  // Each round moves start just past the next line end. If two lines of "a\nb\nc\nd\n" are to go,
  // start runs from 0 to 2 to 4, where "c" begins.
  for (qsizetype skip = lines - MaximumLogLines; skip > 0; --skip) start = data.indexOf('\n', start) + 1;
  const QString copy = services::nonExistingTemporaryFileNamed(QFileInfo(path).fileName());
  QFile out(copy);
  // NewOnly fails if the file has come into being since its name was chosen, so nothing of another
  // program is overwritten.
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return path;
  // Narrowed to the owner before the first byte is written, because the copy lies in a temporary
  // folder and holds log text.
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // flush() brings out write errors, such as a full disk, that a buffered write() does not show. A
  // cut-off copy is removed and the whole log attached instead.
  if (out.write(data.constData() + start, data.size() - start) != data.size() - start || !out.flush()) {
    out.close();
    QFile::remove(copy);
    return path;
  }
  return copy;
}

QStringList SupportMail::crashReportsInFolder(const QString& folder) {
  static const QStringList words{QStringLiteral("ORVIXvesmor"), QStringLiteral("orvixgetd"),
                                 QStringLiteral("com.halvenor.get"), QStringLiteral("orvixbot"),
                                 QStringLiteral("com.halvenor.bot")};
  QStringList reports;
  // A folder that does not exist gives an empty list, so callers need not test for it.
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    // Files the user may not read are passed over here, as they could be neither zipped nor
    // attached.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || entry.isHidden() || !entry.isReadable()) continue;
    for (const QString& word : words) {
      if (name.contains(word, Qt::CaseInsensitive)) {
        reports << name;
        // Stops at the first hit so that a name containing two of the words is listed once.
        break;
      }
    }
  }
  return reports;
}

bool SupportMail::zipFiles(const QString& folder, const QStringList& names, const QString& archive) {
  services::ZipArchive zip;
  if (!zip.createZipFileAtPath(archive)) return false;
  bool ok = true;
  // The call stands before "&& ok" so that it runs even after an earlier failure; the other way
  // round, one bad file would skip all that follow. closeFile() is written the same way so that
  // the archive is closed in any case.
  for (const QString& name : names) ok = zip.addFileToZip(QDir(folder).filePath(name), name) && ok;
  ok = zip.closeFile() && ok;
  // An archive that lacks a file is not kept: the caller then attaches the reports one by one.
  if (!ok) QFile::remove(archive);
  return ok;
}

QStringList SupportMail::bugreportAttachments() const {
  QStringList attachments;
  const QStringList logs{env_.applicationSupportFolder + QStringLiteral("/Logs/Console.log"),
                         env_.applicationSupportFolder + QStringLiteral("/Logs/orvixbot.log"),
                         env_.logsFolder + QStringLiteral("/com.halvenor.get.log")};
  for (const QString& log : logs) {
    if (QFileInfo(log).isFile()) attachments << attachableLog(log);
  }
  // Holds the resolved paths of reports already packed, so one that is reachable through two
  // folders or a link is attached once.
  QSet<QString> taken;
  const auto pack = [&](const QStringList& folders, const char* kind) {
    for (const QString& folder : folders) {
      QStringList reports;
      for (const QString& name : crashReportsInFolder(folder)) {
        const QString path = QFileInfo(QDir(folder).filePath(name)).canonicalFilePath();
        // canonicalFilePath() is empty for a link whose target is gone or a file removed since the
        // listing.
        if (path.isEmpty() || taken.contains(path)) continue;
        taken.insert(path);
        reports << name;
      }
      if (reports.isEmpty()) continue;
      // For product "Orvix" and the folder "coredump" the name asked for is "Orvix System
      // coredump.zip".
      const QString archive = services::nonExistingTemporaryFileNamed(
          QStringLiteral("%1 %2 %3.zip").arg(product_, QString::fromLatin1(kind), QFileInfo(folder).fileName()));
      if (zipFiles(folder, reports, archive)) {
        attachments << archive;
      } else {
        for (const QString& name : reports) attachments << QDir(folder).filePath(name);
      }
    }
  };
  // The user's folders go first, so a report that is also reachable from a system folder ends up
  // in the "User" archive.
  pack(env_.userCrashFolders, "User");
  pack(env_.systemCrashFolders, "System");
  return attachments;
}

bool SupportMail::bugreport() {
  const QString to = makerMailAddress(DeveloperSupportMailbox, env_.defaults);
  if (noAddress(to)) return false;
  const QString subject = bugreportSubject();
  const QString body = bugreportBody();
  // Attachments are gathered as an argument of the call, so without a mailTo no logs are copied
  // and no archives written.
  if (env_.mailTo && env_.mailTo(to, subject, body, bugreportAttachments())) return true;
  // Without a mail program that takes attachments: a plain mail link.
  const auto failed = [tellUser = env_.tellUser, beep = env_.beep, to] { tellNoMailProgram(tellUser, beep, to); };
  // failed holds copies of the callbacks and the address, not this object, because xdg-open may
  // end after the SupportMail is gone. True here means that the opener was started; a later
  // refusal reaches the user through failed, and one at the start through the next line.
  if (env_.openUrl && env_.openUrl(QUrl(services::mailtoURLString(to, subject, body)), failed)) return true;
  tellNoMailProgram(env_.tellUser, env_.beep, to);
  return false;
}

bool SupportMail::frequentlyAskedQuestions() {
  // The product name is put into the page's tag in lower case: "Orvix" asks for "tag:orvix".
  const QUrl page = services::makerURL(QStringLiteral("www"), QStringLiteral("/support/faq/tag:") + product_.toLower(), env_.defaults);
  // An empty URL means that no maker's site is known; the answer is then false and nothing is
  // launched.
  return !page.isEmpty() && launchHelpURL(page.toString());
}

// Works as the questions page does but uses neither product nor edition, so it does not depend on
// setProduct().
bool SupportMail::yourAccount() {
  const QUrl page = services::makerURL(QStringLiteral("www"), QStringLiteral("/redirect.php?id=customeraccount"), env_.defaults);
  return !page.isEmpty() && launchHelpURL(page.toString());
}

}  // namespace orvix::app
