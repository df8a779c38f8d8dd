// Log lines of all programs.
//
// Application and helper logs begin with "INFO: ", "WARNING: " or "ERROR: ";
// the indexing robot writes its own messages as "Error: " and "Warning: " on
// standard error. Every line goes to the current log sink (standard error
// unless a program redirects it, e.g. to its console log file) and ends with a
// newline that is added when the message lacks one.
//
//   logInfo("Loaded %d nets", count);
//   logError(QStringLiteral("Cannot open %1").arg(path));
//
// Thread-safe: whole lines are written under one lock, so lines of several
// threads never interleave.
#pragma once

#include <QString>
#include <functional>

namespace orvix {

enum class LogLevel { Info, Warning, Error, RobotWarning, RobotError, Plain };

// The prefix written before a message of that level ("INFO: " …, "" for Plain).
const char* logPrefix(LogLevel level);

void logMessage(LogLevel level, const QString& message);
void logFormat(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define ORVIX_LOG_FN(name, level)                                              \
  inline void name(const QString& message) { logMessage(level, message); }    \
  template <typename... Args>                                                  \
  inline void name(const char* format, Args... args) {                         \
    if constexpr (sizeof...(Args) == 0) {                                      \
      logMessage(level, QString::fromUtf8(format));                            \
    } else {                                                                   \
      logFormat(level, format, args...);                                      \
    }                                                                          \
  }
ORVIX_LOG_FN(logInfo, LogLevel::Info)
ORVIX_LOG_FN(logWarning, LogLevel::Warning)
ORVIX_LOG_FN(logError, LogLevel::Error)
#undef ORVIX_LOG_FN

// Replaces where log lines go (for example a test that captures them). The
// sink receives complete lines including the prefix and the final newline.
// Passing an empty function restores standard error. Returns the old sink.
using LogSink = std::function<void(const QByteArray& line)>;
LogSink setLogSink(LogSink sink);

}  // namespace orvix
