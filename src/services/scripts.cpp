/*
 * Runs executable files as scripts under a deadline and an output cap, tells script files apart by
 * extension and permission bits, and reads values out of error dictionaries. The handler forms of
 * compileAndExecuteFile first turn their parameters into text arguments; they and the plain form
 * then end in runExecutable, which owns the process from start to exit. Failures travel back as an
 * empty optional, with the reason in an Error. The source-text forms start nothing. The one
 * mutable state shared between calls is an atomic switch that no run consults.
 */
#include "services/scripts.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <atomic>

#include "platform/log.h"
#include "platform/not_available.h"
#include "platform/threads.h"
#include "services/task_runners.h"

namespace orvix::services {

namespace {

// Atomic because the setter stores the value even when it is called off the main thread, so a read
// and a write can meet.
std::atomic<bool> cachingForStaticScripts{false};

Error scriptError(int64_t code, const QString& text) {
  return Error(QString::fromLatin1(ScriptErrorDomain), code, text);
}

// At most 64 frames are listed. backtrace_symbols puts the array and its strings in one malloc
// block, so a single free releases them; when it fails and gives null, the text is empty.
QString callStack() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  QStringList lines;
  for (int i = 0; symbols && i < count; ++i) lines.append(QString::fromLocal8Bit(symbols[i]));
  ::free(symbols);
  return lines.join(QLatin1Char('\n'));
}

// None marks a type without a text form, which the handler run reports as ScriptBadParameter.
// Signed and unsigned integers are formatted apart so that values above the signed 64-bit maximum
// keep their digits.
std::optional<QString> argumentText(const PlistValue& value) {
  switch (value.type()) {
    case PlistValue::Type::String:
      return value.toString();
    case PlistValue::Type::Boolean:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case PlistValue::Type::Integer:
      return QString::number(value.toInt64());
    case PlistValue::Type::Unsigned:
      return QString::number(value.toUInt64());
    case PlistValue::Type::Real:
      // The shortest digits that read back as the same double: 0.1 gives "0.1", not a longer
      // rounding of its binary value.
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case PlistValue::Type::Date:
      return value.toDate().toUTC().toString(Qt::ISODate);
    default:
      return std::nullopt;
  }
}

// The last part of a script's standard error, as the reason of a failure.
QString errorTail(const QByteArray& errorOutput) {
  // Trimming matters to the caller: standard error holding only white space becomes empty here,
  // and runExecutable then puts the exit status in its place.
  QString text = QString::fromUtf8(errorOutput.right(1024)).trimmed();
  return text;
}

// Runs the executable with the arguments; see the header.
std::optional<QString> runExecutable(const QString& path, const QStringList& arguments, double timeout,
                                     Error* error) {
  // Script source and compiled scripts are never run, executable or not.
  if (isAppleScriptFile(path)) {
    setNotAvailable(error);
    return std::nullopt;
  }
  // Tested before the start so that a missing file or a folder gets ScriptNotExecutable;
  // ScriptCannotStart is left for a start that fails after this test.
  if (!isExecutableScriptFile(path)) {
    setError(error, scriptError(ScriptNotExecutable, QStringLiteral("%1 is not an executable file").arg(path)));
    return std::nullopt;
  }
  QProcess process;
  process.setProgram(path);
  process.setArguments(arguments);
  // A script that reads its input meets the end of file at once instead of waiting until the
  // deadline.
  process.setStandardInputFile(QProcess::nullDevice());
  // A group of its own, so the time-out ends whatever the script started.
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
  process.start(QIODevice::ReadOnly);
  // The wait for the start has no limit; the script's own time is counted from the deadline set
  // further down.
  if (!process.waitForStarted(-1)) {
    setError(error, scriptError(ScriptCannotStart,
                                QStringLiteral("Cannot start %1: %2").arg(path, process.errorString())));
    return std::nullopt;
  }
  // The child made itself leader of a group with its own process number, so the negated number
  // addresses the whole group. It is read now because QProcess answers 0 once the process has
  // ended.
  const pid_t group = static_cast<pid_t>(process.processId());
  auto killGroup = [&] {
    ::kill(-group, SIGKILL);
    // Collects the killed child, so the QProcess is not destroyed while it still counts as
    // running.
    process.waitForFinished(-1);
  };

  QByteArray output, errorOutput;
  // Seconds become whole milliseconds: 2.5 gives 2500. Zero or a negative time-out gives a
  // deadline that has already passed, so the first turn of the loop kills the script.
  const QDeadlineTimer deadline(static_cast<qint64>(timeout > 0 ? timeout * 1000.0 : 0.0));
  while (process.state() != QProcess::NotRunning) {
    const qint64 remaining = deadline.remainingTime();
    if (remaining <= 0) {
      killGroup();
      setError(error, scriptError(ScriptTimedOut,
                                  QStringLiteral("%1 did not finish within %2 s").arg(path).arg(timeout)));
      return std::nullopt;
    }
    // This wait answers only for standard output, the current read channel. The 100 ms limit
    // brings the loop back to standard error and the deadline even when the script prints nothing:
    // with 250 ms left it waits 100, 100 and about 50.
    process.waitForReadyRead(static_cast<int>(std::min<qint64>(remaining, 100)));
    output += process.readAllStandardOutput();
    errorOutput += process.readAllStandardError();
    // Keeps a chatty script from filling memory. Past 65536 bytes only the last 4096 stay, still
    // more than the 1024 that errorTail uses.
    if (errorOutput.size() > 64 * 1024) errorOutput = errorOutput.right(4096);
    if (output.size() > ScriptOutputLimit) {
      killGroup();
      setError(error, scriptError(ScriptOutputTooLarge,
                                  QStringLiteral("%1 wrote more than %2 bytes").arg(path).arg(ScriptOutputLimit)));
      return std::nullopt;
    }
  }
  // The process can end during the last wait, after which the loop stops; what is still buffered
  // is fetched here.
  output += process.readAllStandardOutput();
  errorOutput += process.readAllStandardError();
  // Asked before the exit code, which means nothing for a process that was ended by a signal.
  if (process.exitStatus() != QProcess::NormalExit) {
    setError(error, scriptError(ScriptCrashed, QStringLiteral("%1 ended abnormally").arg(path)));
    return std::nullopt;
  }
  if (process.exitCode() != 0) {
    QString reason = errorTail(errorOutput);
    if (reason.isEmpty()) reason = QStringLiteral("%1 ended with status %2").arg(path).arg(process.exitCode());
    // The exit status itself is the code. It is positive, so it cannot be mistaken for the
    // negative ScriptErrorCode values: a silent script that exits with 3 gives code 3 and "… ended
    // with status 3".
    setError(error, scriptError(process.exitCode(), reason));
    return std::nullopt;
  }
  // The limit is tested again because the bytes fetched after the loop have not been counted yet.
  // The process has ended, so there is nothing to kill.
  if (output.size() > ScriptOutputLimit) {
    setError(error, scriptError(ScriptOutputTooLarge,
                                QStringLiteral("%1 wrote more than %2 bytes").arg(path).arg(ScriptOutputLimit)));
    return std::nullopt;
  }
  while (output.endsWith('\n') || output.endsWith('\r')) output.chop(1);
  // A script that prints nothing succeeds with an empty string, which callers must tell apart from
  // none.
  return QString::fromUtf8(output);
}

}  // namespace

const QStringList& AppleScriptTypes() {
  static const QStringList types{QStringLiteral("'scpt'"),          QStringLiteral("'osas'"),
                                 QStringLiteral("'APPL'"),          QStringLiteral("scpt"),
                                 QStringLiteral("scptd"),           QStringLiteral("applescript"),
                                 QStringLiteral("templatescript"), QStringLiteral("templatescriptd")};
  return types;
}

// Either match is enough. The type has to include its inner quotes: "'scpt'" matches, a bare
// "scpt" passed as the type does not.
bool isAppleScriptExtension(const QString& extension, const QString& type) {
  static const char* const extensions[] = {"scpt", "scptd", "applescript", "templatescript", "templatescriptd"};
  for (const char* e : extensions) {
    if (extension.compare(QLatin1String(e), Qt::CaseInsensitive) == 0) return true;
  }
  return type == QLatin1String("'scpt'") || type == QLatin1String("'osas'") || type == QLatin1String("'APPL'");
}

bool isAppleScriptFile(const QString& path) {
  if (path.isEmpty()) return false;
  return isAppleScriptExtension(QFileInfo(path).suffix(), QString());
}

bool isTemplateScriptExtension(const QString& extension) {
  return extension.compare(QLatin1String("templatescript"), Qt::CaseInsensitive) == 0 ||
         extension.compare(QLatin1String("templatescriptd"), Qt::CaseInsensitive) == 0;
}

QString sourceAtPath(const QString& path) {
  // The ending is tested too because isAppleScriptFile also accepts the compiled and template
  // extensions.
  if (!isAppleScriptFile(path) || !path.endsWith(QLatin1String(".applescript"), Qt::CaseInsensitive)) {
    return QString();
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = file.readAll();
  // These marks are UTF-16 little-endian, UTF-16 big-endian and UTF-8; the decoder leaves the mark
  // out of the text.
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xEF\xBB\xBF")) {
    std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder(bytes);
  }
  // Stateless: a sequence cut off at the end is an error, not pending input.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The decoder works lazily: converting to QString is what decodes, so hasError() means something
  // only after this line. With auto in place of QString nothing would have been decoded yet.
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  // Latin-1 gives every byte a character, so this last step cannot fail: a lone byte E9, invalid
  // as UTF-8, becomes "é".
  return QString::fromLatin1(bytes);
}

bool isExecutableScriptFile(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  struct stat st{};
  if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // An execute bit alone is not enough: another user's file with mode 0700 has one, yet access()
  // refuses it to this user. Since stat follows links, a link to a regular file counts.
  return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && ::access(native.constData(), X_OK) == 0;
}

void setUseCachingForStaticScripts(bool use) {
  if (!isMainThread()) {
    logWarning("setUseCachingForStaticScripts should be called from main thread.");
    logMessage(LogLevel::Plain, callStack());
  }
  cachingForStaticScripts = use;
}

bool usesCachingForStaticScripts() { return cachingForStaticScripts; }

void clearCacheForStaticScripts() {}

std::optional<QString> compileAndExecuteSource(const QString& source, const QString&, bool, Error* error) {
  // Empty source gives none and leaves the error untouched, so none does not always come with a
  // reason.
  if (source.isEmpty()) return std::nullopt;
  setNotAvailable(error);
  return std::nullopt;
}

std::optional<QString> compileAndExecuteSource(const QString& source, const QString&, bool, Error* error,
                                               const QString& function, const PlistArray&) {
  if (source.isEmpty() || function.isEmpty()) return std::nullopt;
  setNotAvailable(error);
  return std::nullopt;
}

std::optional<QString> compileAndExecuteFile(const QString& path, const QString&, Error* error, double timeout) {
  if (path.isEmpty()) return std::nullopt;
  return runExecutable(path, QStringList(), timeout, error);
}

std::optional<QString> compileAndExecuteFile(const QString& path, const QString&, Error* error,
                                             const QString& function, const PlistArray& params, double timeout) {
  if (path.isEmpty() || function.isEmpty()) return std::nullopt;
  QStringList arguments{function.toLower()};
  for (size_t i = 0; i < params.size(); ++i) {
    std::optional<QString> text = argumentText(params[i]);
    if (!text) {
      // Every parameter is converted before anything starts, so a bad one means the script has not
      // run. Counting is from 1: the value at index 1 is reported as "Parameter 2".
      setError(error, scriptError(ScriptBadParameter, QStringLiteral("Parameter %1 (%2) cannot be passed to a script")
                                                          .arg(i + 1)
                                                          .arg(QString::fromLatin1(params[i].typeName()))));
      return std::nullopt;
    }
    arguments.append(*text);
  }
  // Collected locally so that the reason is at hand for the log when the caller passed no error
  // pointer.
  Error failure;
  std::optional<QString> result = runExecutable(path, arguments, timeout, &failure);
  if (!result && failure) {
    if (error) {
      *error = failure;
    } else {
      logInfo(QStringLiteral("on %1: %2").arg(function, failure.description()));
    }
  }
  return result;
}

std::optional<QString> compileAndExecuteFile(const QString& path, const QString& language, Error* error,
                                             const QString& function, const PlistValue& param, double timeout) {
  PlistArray params;
  // A null parameter leaves the list empty, so the script gets the handler name as its only
  // argument.
  if (!param.isNull()) params.push_back(param);
  return compileAndExecuteFile(path, language, error, function, params, timeout);
}

namespace {
// The first key wins; the second is read only when the first gives null.
PlistValue errorValue(const PlistValue& info, const char* scriptKey, const char* osaKey) {
  PlistValue value = info.value(QString::fromLatin1(scriptKey));
  return value.isNull() ? info.value(QString::fromLatin1(osaKey)) : value;
}
}  // namespace

QString scriptErrorMessage(const PlistValue& info) {
  return errorValue(info, "NSAppleScriptErrorMessage", "OSAScriptErrorMessageKey").toString();
}

QString scriptErrorBriefMessage(const PlistValue& info) {
  return errorValue(info, "NSAppleScriptErrorBriefMessage", "OSAScriptErrorBriefMessageKey").toString();
}

qint64 scriptErrorNumber(const PlistValue& info) {
  return errorValue(info, "NSAppleScriptErrorNumber", "OSAScriptErrorNumberKey").toInt64();
}

PlistValue scriptErrorRange(const PlistValue& info) {
  return errorValue(info, "NSAppleScriptErrorRange", "OSAScriptErrorRangeKey");
}

}  // namespace orvix::services
