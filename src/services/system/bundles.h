// What a program knows about itself, its resources, its per-process
// temporary folder and its log file.
//
// The "bundle" of a program is its build-time metadata (`BundleInfo`):
// identifier, names and versions, set once at start-up with
// `setMainBundle()`; without that, the running executable's entry of
// `knownApplications()` and the build's version are used. Resources live in
// share/orvixvesmor above the program (<bin>/../share/orvixvesmor, or from
// the helper folder ../../share/orvixvesmor: platform/install_layout.h),
// else under the install prefix.
//
// Temporary folder: "TemporaryItems/<bundle name>/<pid>" in the caches
// folder, one per process. The first use removes the folders of processes of
// the same bundle name that no longer run (never a live one's), so work
// files survive until their process has ended and another one starts.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "services/file_handles.h"

namespace orvix::services {

struct BundleInfo {
  QString identifier;      // "CFBundleIdentifier"
  QString name;            // "CFBundleName" (not localized)
  QString localizedName;   // the localized "CFBundleName"; empty: name
  QString executable;      // "CFBundleExecutable"
  QString shortVersion;    // "CFBundleShortVersionString"
  QString version;         // "CFBundleVersion"
  QString infoString;      // "CFBundleGetInfoString"
  uint32_t signature = 0;  // "CFBundleSignature" as a four-character code
};

const BundleInfo& mainBundle();
void setMainBundle(const BundleInfo& info);

// The resource bundles: every program here is one bundle, so each answers
// the main bundle.
inline const BundleInfo& OrvixFoundationBundle() { return mainBundle(); }
inline const BundleInfo& OrvixAppKitBundle() { return mainBundle(); }
inline const BundleInfo& OrvixPDFKitBundle() { return mainBundle(); }
inline const BundleInfo& OrvixWebKitBundle() { return mainBundle(); }
inline const BundleInfo& OrvixStringsBundle() { return mainBundle(); }

inline uint32_t bundleSignature() { return mainBundle().signature; }
inline QString bundleName() { return mainBundle().name; }
QString localizedBundleName();
inline QString getShortVersionString() { return mainBundle().shortVersion; }
inline QString getInfoString() { return mainBundle().infoString; }
// The shared resources folder (share/orvixvesmor).
QString resourcePath();

// Localized strings through a cache of 4096 entries. The provider looks a
// key up in the program's translations (null: none); without a provider or
// a translation the key itself is answered and not cached.
using LocalizedStringProvider = std::function<QString(const QString& key)>;
void setLocalizedStringProvider(LocalizedStringProvider provider);
QString cachedLocalizedStringForKey(const QString& key);

// Temporary folders and files (see above). The folder exists on return.
QString temporaryDirectory();
// The folder itself for a null name, else that subfolder (created).
QString temporaryDirectoryNamed(const QString& name);
bool removeTemporaryDirectoryNamed(const QString& name);
// A path in the folder; nothing is created.
QString temporaryFileNamed(const QString& name);
// The same, made unique with a number while something exists there.
QString nonExistingTemporaryFileNamed(const QString& name);
QString uniqueTemporaryDirectory();
// "TemporaryItems" in the caches folder: the root of every program's folder.
QString temporaryItemsRoot();
// Forgets the computed folder (tests that change the folders or fork).
void resetTemporaryDirectory();

// "Logs/<bundle identifier>.log" in the library folder; nothing is created.
QString logFile();
// Appending handle for a file in "Logs" of the library folder.
std::unique_ptr<FileHandle> fileHandleForAppendingToLogNamed(const QString& name);

// Logs the standard folders and "ERROR: %@ does not exist." or
// "ERROR: %@ is symbolic link." for the programs the system runs.
void testSystemPaths();

}  // namespace orvix::services
