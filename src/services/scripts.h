// Script files: recognising them, reading their source and running them.
//
// Linux has no compiled-script architecture. What stands in for the
// scripts menu and for an application's own see-also script is an
// executable file (a shell, Python or any other script with a "#!" line, or
// a program), run directly from its path and an argument list, never
// through a shell:
//
//   argv = [path, handler name in lower case (when a handler is asked), parameters…]
//
// The result is the script's standard output with its trailing line breaks
// removed; standard input is empty. A script that exits with a status other
// than 0, is killed by a signal, cannot be started or runs past its
// time-out gives none and fills the error (code: the exit status, text: the
// end of its standard error, or the reason). The script runs in a process
// group of its own; at the time-out the whole group is killed, so children
// it started end too. Standard output is limited to `ScriptOutputLimit`
// bytes (the script is killed beyond it).
//
// Script source text, compiled script files and script bundles answer none
// with the "not available" error (platform/not_available.h): no source is
// compiled or run. The script-file tests still recognise these files, so
// that indexing and the scripts menu can classify them.
//
// The static-script cache switch is kept for its callers; since nothing is
// compiled, nothing is cached.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/error.h"
#include "services/plist_value.h"

namespace orvix::services {

inline constexpr const char* ScriptErrorDomain = "orvix.scripts";
// Seconds a script may run when the caller gives no time-out.
inline constexpr double ScriptTimeout = 30.0;
inline constexpr qsizetype ScriptOutputLimit = 16 * 1024 * 1024;

// Error codes of the domain above other than exit statuses.
enum ScriptErrorCode : int64_t {
  ScriptNotExecutable = -10,   // no such file, or not an executable regular file
  ScriptCannotStart = -11,
  ScriptTimedOut = -12,
  ScriptCrashed = -13,         // ended by a signal
  ScriptOutputTooLarge = -14,
  ScriptBadParameter = -15,    // a parameter with no text form (data, arrays, dictionaries)
};

// "'scpt'", "'osas'", "'APPL'", "scpt", "scptd", "applescript",
// "templatescript", "templatescriptd".
const QStringList& AppleScriptTypes();
// Extension (case-insensitive) or type code string (exact).
bool isAppleScriptExtension(const QString& extension, const QString& type);
// By extension: files on Linux have no type codes.
bool isAppleScriptFile(const QString& path);
bool isTemplateScriptExtension(const QString& extension);
// The text of an ".applescript" file (UTF-8, UTF-16 with a byte-order mark,
// else Latin-1); none for other files, compiled ones included.
QString sourceAtPath(const QString& path);
// An existing regular file that may be executed.
bool isExecutableScriptFile(const QString& path);

// The cache switch (see the file comment). Called off the main thread it
// logs "WARNING: setUseCachingForStaticScripts should be called from main
// thread." and the call stack, then goes on.
void setUseCachingForStaticScripts(bool use);
bool usesCachingForStaticScripts();
void clearCacheForStaticScripts();

// Source text: not available.
std::optional<QString> compileAndExecuteSource(const QString& source, const QString& language, bool isStatic,
                                               Error* error);
std::optional<QString> compileAndExecuteSource(const QString& source, const QString& language, bool isStatic,
                                               Error* error, const QString& function, const PlistArray& params);

// Runs the executable file at path (the language is not used). With
// `function`, an empty name gives none before anything runs; the name goes
// first, in lower case, then the parameters (strings as they are, numbers
// in decimal, booleans "true" or "false", dates in ISO 8601). When a
// handler run fails and no error pointer is given, "INFO: on %@: %@"
// (handler, reason) is logged.
std::optional<QString> compileAndExecuteFile(const QString& path, const QString& language, Error* error,
                                             double timeout = ScriptTimeout);
std::optional<QString> compileAndExecuteFile(const QString& path, const QString& language, Error* error,
                                             const QString& function, const PlistArray& params,
                                             double timeout = ScriptTimeout);
// One parameter; a null parameter passes none.
std::optional<QString> compileAndExecuteFile(const QString& path, const QString& language, Error* error,
                                             const QString& function, const PlistValue& param,
                                             double timeout = ScriptTimeout);

// Error dictionaries of scripting layers ("NSAppleScriptErrorMessage" …,
// falling back to the "OSAScriptError…Key" names).
QString scriptErrorMessage(const PlistValue& errorInfo);
QString scriptErrorBriefMessage(const PlistValue& errorInfo);
qint64 scriptErrorNumber(const PlistValue& errorInfo);
PlistValue scriptErrorRange(const PlistValue& errorInfo);

}  // namespace orvix::services
