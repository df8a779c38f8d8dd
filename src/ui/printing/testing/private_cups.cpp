/*
 * Runs a private cupsd for tests and reads back what its queues deliver. start() writes the
 * configuration and the backend into the object's folder, launches the scheduler and points this
 * process's CUPS settings at it; addQueue() needs that scheduler to be running. The backend and
 * jobs() meet only through files: the script writes a job's arguments, then its document, and
 * jobs() looks for the finished document. stop(), run by the destructor, turns the settings back
 * before it ends the scheduler. The output of the latest tool stays in lastTool_, so that log()
 * can explain a failed step.
 */
#include "ui/printing/testing/private_cups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <chrono>
#include <cups/cups.h>
#include <signal.h>
#include <unistd.h>

#include "testing/wait_until.h"

namespace orvix::ui::testing {

namespace {

// Where Debian's cups-daemon keeps the helper through which cupsd starts
// every filter and backend.
constexpr char CupsExec[] = "/usr/lib/cups/daemon/cups-exec";

// The backend: called with no argument it lists its device; for a job
// (id, user, title, copies, options [, file]) it writes the arguments,
// then the document under a temporary name, renamed once complete. It is
// owned by root and not world-executable, so cupsd runs it as root, and it
// writes only below the test's folder.
constexpr char Backend[] = R"sh(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct orvixjob "Unknown" "Test job files"'; exit 0; fi
jobs="$(dirname "$0")/../../jobs"
out="$jobs/job-$1"
printf '%s\n%s\n%s\n' "$3" "$4" "$5" > "$out.args" || exit 1
if [ -n "$6" ]; then cat "$6" > "$out.part" || exit 1; else cat > "$out.part" || exit 1; fi
mv "$out.part" "$out.document" || exit 1
exit 0
)sh";

// The queue's printer description: no filter (a PDF reaches the backend
// as it was sent), Letter and A4 paper, two-sided printing, so that a print
// dialog and QPrinter offer what a duplex printer offers.
constexpr char QueueDescription[] = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ORVIXTST.PPD"
*Manufacturer: "Orvix"
*Product: "(Orvix Test Queue)"
*ModelName: "Orvix Test Queue"
*ShortNickName: "Orvix Test Queue"
*NickName: "Orvix Test Queue"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/pdf application/vnd.cups-pdf 0 -"
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "18 36 594 756"
*ImageableArea A4/A4: "18 36 577 806"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
*OpenUI *Duplex/2-Sided Printing: PickOne
*OrderDependency: 20 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex
)ppd";

// A short write counts as a failure. The file is closed before its permissions change, and empty
// permissions leave the defaults in place.
bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {}) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
  file.close();
  return !permissions || file.setPermissions(permissions);
}

}  // namespace

PrivateCups::PrivateCups() = default;

// The scheduler has to end before the members go, since destroying dir_ removes the folder it
// works in.
PrivateCups::~PrivateCups() { stop(); }

bool PrivateCups::tool(const QString& program, const QStringList& arguments, QByteArray* out) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("CUPS_SERVER"), socketPath());
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  // A tool that hangs is killed after 60 s and then waited for, so that what it printed can be
  // read and it does not linger.
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
  }
  // Reading empties the buffer, so the text is taken once and used for both lastTool_ and the
  // caller.
  const QByteArray output = process.readAllStandardOutput();
  lastTool_ = program + u' ' + arguments.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(output) +
              QString::fromUtf8(process.readAllStandardError());
  if (out) *out = output;
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PrivateCups::start() {
  if (!dir_.isValid() || !QFileInfo(QString::fromLatin1(CupsExec)).isExecutable()) {
    lastTool_ = QStringLiteral("no folder, or no %1 (package cups-daemon)").arg(QString::fromLatin1(CupsExec));
    return false;
  }
  const QString root = dir_.path();
  for (const char* folder : {"root", "spool/tmp", "cache", "state", "log", "bin/backend", "bin/filter", "bin/daemon", "jobs"})
    QDir().mkpath(root + u'/' + QString::fromLatin1(folder));
  const QByteArray r = root.toUtf8();
  // The one address to listen on is the socket in the folder. The policy names no required user,
  // so lpadmin can add queues without a password prompt.
  const QByteArray conf = "Listen " + socketPath().toUtf8() +
                          "\n"
                          "LogLevel debug\n"
                          "Browsing No\n"
                          "WebInterface No\n"
                          "DefaultAuthType None\n"
                          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                          "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  // The spool, cache, state, logs and helper programs all lie below the folder; DataDir alone
  // points to the installed CUPS.
  const QByteArray files = "ServerRoot " + r + "/root\nServerBin " + r + "/bin\nDataDir /usr/share/cups\nRequestRoot " + r +
                           "/spool\nTempDir " + r + "/spool/tmp\nCacheDir " + r + "/cache\nStateDir " + r +
                           "/state\nErrorLog " + r + "/log/error_log\nAccessLog " + r + "/log/access_log\nPageLog " + r +
                           "/log/page_log\nSystemGroup root\n";
  // ServerBin is the private bin folder, so cups-exec has to be linked in where cupsd looks for
  // it. Linking does not replace an existing name, so a second start() on the same object fails
  // here.
  if (!writeFile(root + QStringLiteral("/cupsd.conf"), conf) || !writeFile(root + QStringLiteral("/cups-files.conf"), files) ||
      !writeFile(root + QStringLiteral("/bin/backend/orvixjob"), Backend,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
      !QFile::link(QString::fromLatin1(CupsExec), root + QStringLiteral("/bin/daemon/cups-exec"))) {
    lastTool_ = QStringLiteral("cannot write the scheduler's files in %1").arg(root);
    return false;
  }
  // A process group of its own, so that its end ends whatever it started.
  daemon_.setChildProcessModifier([] { ::setsid(); });
  daemon_.setProcessChannelMode(QProcess::MergedChannels);
  // -f keeps cupsd in the foreground. It stays the child that daemon_ watches, and after setsid()
  // its process id is also the id of the group that stop() signals.
  daemon_.start(QStringLiteral("cupsd"), {QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/cupsd.conf"),
                                           QStringLiteral("-s"), root + QStringLiteral("/cups-files.conf")});
  if (!daemon_.waitForStarted(60000)) {
    lastTool_ = QStringLiteral("cupsd does not start: ") + daemon_.errorString();
    return false;
  }
  // Set before the wait below, so that stop() cleans up even if the scheduler never answers.
  started_ = true;
  // qgetenv() gives the same empty result for an unset and an empty variable, so stop() has to be
  // told which it was.
  hadServer_ = qEnvironmentVariableIsSet("CUPS_SERVER");
  previousServer_ = qgetenv("CUPS_SERVER");
  qputenv("CUPS_SERVER", socketPath().toUtf8());
  cupsSetServer(socketPath().toUtf8().constData());
  // Answering: the socket is there and lpstat reaches the scheduler.
  return orvix::testing::waitUntilProcessingEvents([&] {
    QByteArray out;
    return daemon_.state() == QProcess::Running && QFileInfo::exists(socketPath()) &&
           tool(QStringLiteral("lpstat"), {QStringLiteral("-r")}, &out) && out.contains("scheduler is running");
  });
}

// The description file is written once and serves every queue. -E after -p enables the queue and
// lets it accept jobs, and the scheme of orvixjob:/ names the backend script that start()
// installed.
bool PrivateCups::addQueue(const QString& name, bool makeDefault) {
  const QString description = dir_.filePath(QStringLiteral("queue.ppd"));
  if (!QFileInfo::exists(description) && !writeFile(description, QueueDescription)) return false;
  if (!tool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                                        QStringLiteral("orvixjob:/"), QStringLiteral("-P"), description}))
    return false;
  if (makeDefault && !tool(QStringLiteral("lpadmin"), {QStringLiteral("-d"), name})) return false;
  return orvix::testing::waitUntilProcessingEvents([&] {
    QByteArray out;
    return tool(QStringLiteral("lpstat"), {QStringLiteral("-a"), name}, &out) && out.contains("accepting requests");
  });
}

QList<PrivateCups::Job> PrivateCups::jobs() const {
  QList<Job> found;
  const QDir folder(dir_.filePath(QStringLiteral("jobs")));
  // Takes name=value words and passes over words without an equals sign: "noCollate
  // sides=one-sided" gives the single option sides.
  const QRegularExpression option(QStringLiteral(R"((\S+?)=(\S*))"));
  // The backend gives the document this name last, after the arguments are written, so a file
  // found here belongs to a finished job.
  for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("job-*.document")}, QDir::Files)) {
    Job job;
    // "job-12.document" has the base name "job-12"; what follows the four characters of "job-" is
    // the number.
    job.id = file.completeBaseName().mid(4).toInt();
    job.path = file.filePath();
    QFile document(job.path), arguments(folder.filePath(file.completeBaseName() + QStringLiteral(".args")));
    if (!document.open(QIODevice::ReadOnly) || !arguments.open(QIODevice::ReadOnly)) continue;
    job.document = document.readAll();
    const QStringList lines = QString::fromUtf8(arguments.readAll()).split(u'\n');
    job.title = lines.value(0);
    job.copies = lines.value(1).toInt();
    for (const QRegularExpressionMatch& m : option.globalMatch(lines.value(2))) job.options.insert(m.captured(1), m.captured(2));
    found.append(job);
  }
  // Sorting by name would put job-10 before job-2, so the jobs are put in order by number.
  std::sort(found.begin(), found.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
  return found;
}

bool PrivateCups::waitForJobs(int count) {
  return orvix::testing::waitUntilProcessingEvents([&] { return jobs().size() >= count; });
}

QString PrivateCups::log() const {
  QFile file(dir_.filePath(QStringLiteral("log/error_log")));
  QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  // The errors and the job's own lines; the debug chatter stays out.
  QStringList kept;
  for (const QString& line : text.split(u'\n'))
    if (line.startsWith(u'E') || line.startsWith(u'W') || line.contains(QStringLiteral("[Job "))) kept << line;
  // Keeps the last 40 lines, or all when there are fewer. A log that cannot be read still leaves
  // the last tool's output.
  return kept.mid(std::max<qsizetype>(0, kept.size() - 40)).join(u'\n') + QStringLiteral("\nlast tool: ") + lastTool_;
}

void PrivateCups::stop() {
  if (!started_) return;
  started_ = false;
  cupsSetServer(nullptr);
  if (hadServer_) qputenv("CUPS_SERVER", previousServer_);
  else qunsetenv("CUPS_SERVER");
  // Read while cupsd runs, since processId() is 0 once it has ended. That zero must not reach
  // kill(), where a target of 0 means the caller's own process group, which is the test itself.
  const qint64 group = daemon_.processId();
  if (group > 0) ::kill(-pid_t(group), SIGTERM);
  if (!daemon_.waitForFinished(60000)) {
    daemon_.kill();
    daemon_.waitForFinished(60000);
  }
  // Anything of its group still there (a backend it started).
  if (group > 0) ::kill(-pid_t(group), SIGKILL);
}

}  // namespace orvix::ui::testing
