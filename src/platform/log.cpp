/*
 * Builds each message into one complete line, then routes it to the thread's innermost hold or,
 * without one, to the shared sink under a mutex. Held lines take the same route again when their
 * hold ends, so they move outwards hold by hold.
 */
#include "platform/log.h"
#include "platform/log_hold.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace orvix {

// Writes a whole line to the current hold of this thread, else to the sink.
void holdOrWriteLine(QByteArray line);

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

thread_local LogHold* currentHold = nullptr;

void writeLine(QByteArray line) {
  if (!line.endsWith('\n')) line.append('\n');
  holdOrWriteLine(std::move(line));
}

}  // namespace

void holdOrWriteLine(QByteArray line) {
  if (currentHold) {
    currentHold->lines_.push_back(std::move(line));
    return;
  }
  // The mutex stays locked while the sink runs, so a sink must neither log without a hold nor call
  // setLogSink.
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (currentSink()) {
    currentSink()(line);
  } else {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
  }
}

LogHold::LogHold() : outer_(currentHold) { currentHold = this; }

LogHold::~LogHold() {
  // Restored before the loop, so that the lines reach the outer hold or the sink and not this hold
  // again.
  currentHold = outer_;
  for (QByteArray& line : lines_) holdOrWriteLine(std::move(line));
}

const char* logPrefix(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "INFO: ";
    case LogLevel::Warning: return "WARNING: ";
    case LogLevel::Error: return "ERROR: ";
    case LogLevel::RobotWarning: return "Warning: ";
    case LogLevel::RobotError: return "Error: ";
    case LogLevel::Plain: return "";
  }
  return "";
}

void logMessage(LogLevel level, const QString& message) {
  QByteArray line(logPrefix(level));
  line.append(message.toUtf8());
  writeLine(std::move(line));
}

void logFormat(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measuring uses up a va_list, hence the copy. The count excludes the final zero: "12 nets"
  // needs 7, so the buffer has 8 bytes and 7 are appended.
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  QByteArray line(logPrefix(level));
  if (needed > 0) {
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    line.append(buffer.data(), needed);
  }
  va_end(args);
  writeLine(std::move(line));
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  LogSink old = std::move(currentSink());
  currentSink() = std::move(sink);
  return old;
}

}  // namespace orvix
