// Where the programs find each other, their panes and their resources.
//
// The build tree and an installed tree are laid out alike, relative to each
// program's own folder (its real path, /proc/self/exe):
//
//   bin/orvixvesmornollet                    the application
//   libexec/orvixvesmor/orvixvesmorbot       the robot and the two helpers,
//   libexec/orvixvesmor/orvixbotd64          found beside the asking program,
//   libexec/orvixvesmor/orvixgetd            else in this private folder
//   lib/orvixvesmor/Modules/orvixvesmornollet-interface.so
//                                            the application's interface module
//   lib/orvixvesmor/PreferencePanes/         the root-owned pane folder
//   lib/orvixvesmor/Scanners/                the robot's root-owned scanner folder
//   share/orvixvesmor/                       resources, stop words, help book
//
// The build tree keeps every program in build/bin, so "beside" answers
// there. The top-level CMakeLists.txt checks these relative paths against
// the install folders it is configured with.
//
//   QString robot = platform::siblingProgramPath(u"orvixvesmorbot"_s);
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace orvix::platform {

inline constexpr char kHelperFolderFromPrograms[] = "../libexec/orvixvesmor";
inline constexpr char kInterfaceModuleFromPrograms[] = "../lib/orvixvesmor/Modules/orvixvesmornollet-interface.so";
inline constexpr char kPaneFolderFromPrograms[] = "../lib/orvixvesmor/PreferencePanes";
inline constexpr char kDataFolderFromPrograms[] = "../share/orvixvesmor";
inline constexpr char kDataFolderFromHelpers[] = "../../share/orvixvesmor";
inline constexpr char kScannerFolderFromPrograms[] = "../lib/orvixvesmor/Scanners";
inline constexpr char kScannerFolderFromHelpers[] = "../../lib/orvixvesmor/Scanners";

// The folder of the running executable (its real path); empty when the
// kernel does not say. A package installed over the running program
// replaces its file: the kernel then names it "<path> (deleted)", which
// has no real path, but the folder it was in is still the program's, with
// the new version's files beside it.
inline QString runningProgramFolder() {
  const QString link = QStringLiteral("/proc/self/exe");
  const QString target = QFileInfo(link).canonicalFilePath();
  if (!target.isEmpty()) return QFileInfo(target).absolutePath();
  QString named = QFileInfo(link).symLinkTarget();
  static const QLatin1String replaced(" (deleted)");
  if (!named.endsWith(replaced)) return QString();
  named.chop(replaced.size());
  return QFileInfo(QFileInfo(named).absolutePath()).canonicalFilePath();
}

// The program `name` of this product: beside the running executable when it
// is there, else in the private helper folder. With neither, the path beside
// the executable (so a caller's "not found" names the place looked at first).
inline QString siblingProgramPath(const QString& name) {
  const QString folder = runningProgramFolder();
  const QString beside = QDir(folder).filePath(name);
  if (QFileInfo(beside).isExecutable()) return beside;
  const QString helper =
      QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kHelperFolderFromPrograms) + QLatin1Char('/') + name);
  if (QFileInfo(helper).isExecutable()) return helper;
  return beside;
}

// The shared resource folder (or the subfolder `sub` of it) found from the
// running program: share/orvixvesmor above a program in bin or in the helper
// folder. Empty when neither exists.
inline QString programDataFolder(const QString& sub = QString()) {
  const QString folder = runningProgramFolder();
  if (folder.isEmpty()) return QString();
  for (const char* relative : {kDataFolderFromPrograms, kDataFolderFromHelpers}) {
    QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(relative));
    if (!sub.isEmpty()) candidate += QLatin1Char('/') + sub;
    if (QFileInfo(candidate).isDir()) return candidate;
  }
  return QString();
}

// The application's interface module above the running program (the build
// tree lays it out the same way); empty when the kernel does not name the
// program.
inline QString interfaceModulePath() {
  const QString folder = runningProgramFolder();
  if (folder.isEmpty()) return QString();
  return QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kInterfaceModuleFromPrograms));
}

// The installed pane folder above the running program, when it exists.
inline QString installedPaneFolder() {
  const QString folder = runningProgramFolder();
  if (folder.isEmpty()) return QString();
  const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kPaneFolderFromPrograms));
  return QFileInfo(candidate).isDir() ? candidate : QString();
}

// The robot's scanner plug-ins, native code and so beside the panes in
// lib/orvixvesmor (never a folder the user can write): from a program in
// the private helper folder, as the installed robot is,
// <prefix>/libexec/orvixvesmor/../../lib/orvixvesmor/Scanners; from any
// other folder (the build tree's bin) ../lib/orvixvesmor/Scanners. The
// folder need not exist.
inline QString scannerFolderOfProgram(const QString& programFolder) {
  if (programFolder.isEmpty()) return QString();
  const QFileInfo folder(QDir::cleanPath(programFolder));
  const bool helperFolder = folder.fileName() == QLatin1String("orvixvesmor") &&
                            QFileInfo(folder.absolutePath()).fileName() == QLatin1String("libexec");
  const char* relative = helperFolder ? kScannerFolderFromHelpers : kScannerFolderFromPrograms;
  return QDir::cleanPath(folder.absoluteFilePath() + QLatin1Char('/') + QLatin1String(relative));
}

}  // namespace orvix::platform
