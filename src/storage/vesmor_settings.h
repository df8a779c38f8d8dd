// Process-wide settings of every index database: folder names, the
// index-database directory, the robot's configuration file, the signal
// routing to the shared index object and the one-time table set-up.
//
// The settings are set once at start-up, before other threads use them, and
// are not locked (the folder names and directories are plain statics).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace orvix::storage {

// Folder names (defaults "Index", "Sites", "Thumbs", "Templates"). A setter
// ignores nil, unchanged or all-white names.
QString indexFolder();
QString sitesFolder();
QString thumbnailsFolder();
QString templatesFolder();
void setIndexFolder(const QString& name);
void setSitesFolder(const QString& name);
void setThumbnailsFolder(const QString& name);
void setTemplatesFolder(const QString& name);

// The index-database directory; by default the home directory joined with
// "OrvixVesmor". The setter resolves `path` against `baseDirectory` (see
// resolvePathAgainst), resolves symbolic links in every component and
// stores the result; nil, all-white or unchanged paths are ignored.
QString vesmorDirectory();
void setVesmorDirectory(const QString& path, const QString& baseDirectory);
// The index folder resolved against the index-database directory.
QString indexDirectory();
// The index-database directory joined with "Resources".
QString resourcesDirectory();
// The templates folder resolved against resourcesDirectory().
QString templatesDirectory();

// Path resolution of the settings: a name beginning with "/" is taken as it
// stands, one beginning with "~" gets the home directory for the tilde, any
// other name is joined to `reference` and standardised ("." and ".."
// removed).
QString resolvePathAgainst(const QString& name, const QString& reference);

// Bytes that record neurons allocated for their titles and URLs, process
// wide.
uint64_t allocatedExtraBytes();
void addAllocatedExtraBytes(uint64_t bytes);

// The configuration file: the candidate is directory/defaultName, replaced
// by the value of the last "-configuration=", "-config=" or "-cfg="
// argument of `arguments` (without regard to case; blank values skipped;
// resolved against `directory`). An existing candidate is returned; a
// candidate without a ".plist"/".cfg" extension is tried with ".plist" and
// then ".cfg" appended. Otherwise "Error: No configuration specified\n" or
// "Error: Configuration not found at %@\n" goes to standard error and nil is
// returned. `arguments` are the process arguments after the program name.
QString configurationFileInBaseDirectory(const QString& directory, const QString& defaultName,
                                         const QStringList& arguments);
// The same over the arguments of the running process (/proc/self/cmdline).
QString configurationFileInBaseDirectory(const QString& directory, const QString& defaultName);

// The configuration lines of a ".plist" (a dictionary: one "key value" line
// per string or number, one per string or number element of an array) or a
// ".cfg" file (UTF-8 configuration lines); nil (nullopt) for any other path
// or a file that cannot be read.
std::optional<QStringList> configurationWithContentsOfFile(const QString& path);

// Appends "key object" for a string, or "key number" for a number; other
// values are ignored.
void addObject(QStringList& lines, const QVariant& object, const QString& key);

// Builds the process-wide text tables (character entities, separators and
// case tables, the value conversion tables) before worker threads start.
void initializeVesmorTables();

// Receives routed signals on the dispatcher thread (never in signal
// context).
class SignalReceiver {
 public:
  virtual ~SignalReceiver() = default;
  virtual void signal(int signalNumber) = 0;
};

// Installs, once per process (a forked child installs its own),
// async-signal-safe handlers for hang-up (1),
// interrupt (2), quit (3) and terminate (15): each writes the signal number
// to a pipe, and a dispatcher thread hands it to the receiver set with
// setSignalReceiver (ignored when there is none). Abort (6) is left to its
// default action, so failed assertions keep their status and core dump.
void installSignalRouting();
// The receiver of routed signals; null clears it. Thread-safe: a receiver
// being destroyed clears itself and is never called afterwards.
void setSignalReceiver(SignalReceiver* receiver);
SignalReceiver* signalReceiver();
// Clears the receiver only when it is `receiver`.
void clearSignalReceiver(SignalReceiver* receiver);

// The process's own receiver: a program that ends in order on a signal (the
// application runs its termination steps on its main thread) sets it once
// at start-up. While it is set, every routed signal goes to it and none to
// the shared index's receiver; null clears it. Thread-safe as above.
void setProcessSignalReceiver(SignalReceiver* receiver);
// Adds signals to the routing (installing it when needed), for instance
// SIGXCPU, SIGXFSZ and SIGCONT that a program only notes. Signals beyond
// the four above reach the process receiver only; abort (6), kill and stop
// are never routed.
void routeSignals(std::initializer_list<int> signalNumbers);
// Returns once every signal caught before the call has been handed to its
// receiver (or dropped), so that a receiver can tell the signals that came
// before a change of its state from those that come after it. Does nothing
// without the routing in this process; never call it from a receiver.
void deliverCaughtSignals();

}  // namespace orvix::storage
