/*
 * Keeps the folder names and directories in one static object, finds and reads the configuration
 * file, and carries signals from their handlers to ordinary code. Paths are put together on
 * request from the stored names, so a changed name shows in the next call. A caught signal becomes
 * one byte in a pipe; a detached thread reads the bytes in order and calls a receiver under a
 * mutex. The same pipe carries marks, by which a caller can wait until everything written earlier
 * has been handled.
 */
#include "storage/vesmor_settings.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/atomic_string.h"
#include "formats/character_entities.h"
#include "storage/property_list.h"
#include "text/character_classes.h"
#include "text/character_tables.h"
#include "text/config_lines.h"
#include "text/paths.h"

namespace orvix::storage {
namespace {

// `vesmorDirectory` starts null, which means not yet determined; vesmorDirectory() fills it in on
// first use.
struct Folders {
  QString index = QStringLiteral("Index");
  QString sites = QStringLiteral("Sites");
  QString thumbnails = QStringLiteral("Thumbs");
  QString templates = QStringLiteral("Templates");
  QString vesmorDirectory;
};

// The object is built on the first call, so the settings can be used even while other static
// objects are being initialised.
Folders& folders() {
  static Folders f;
  return f;
}

// Relaxed order is enough because the counter is only a total; no other data is published through
// it.
std::atomic<uint64_t> gAllocatedExtraBytes{0};

void setName(QString& slot, const QString& name) {
  if (name.isNull() || name == slot || text::isWhiteString(name)) return;
  slot = name;
}

// The path with symbolic links resolved in every component that exists; the
// components below the deepest existing folder are kept as written.
QString resolvingLinks(const QString& path) {
  // Walks up from the full path until something exists. With /a/link pointing to /b, the path
  // /a/link/x/y leaves `existing` = /a/link and `rest` = /x/y, and the result is /b/x/y.
  QString existing = path;
  QString rest;
  while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
    const qsizetype slash = existing.lastIndexOf(u'/');
    // Not even the topmost component exists, so there is no link to resolve and the path stays as
    // given.
    if (slash <= 0) return path;
    // The walk goes from the end to the front, so each removed component goes before those already
    // collected.
    rest = existing.mid(slash) + rest;
    existing.truncate(slash);
  }
  const QString canonical = QFileInfo(existing).canonicalFilePath();
  // canonicalFilePath() is empty for a path that does not exist, which can still happen if it
  // vanishes after the check above.
  if (canonical.isEmpty()) return path;
  return canonical + rest;
}

bool hasPrefixNoCase(const QString& s, const QString& prefix) {
  return s.size() >= prefix.size() && s.left(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

void writeStandardError(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  fflush(stderr);
}

}  // namespace

QString indexFolder() { return folders().index; }
QString sitesFolder() { return folders().sites; }
QString thumbnailsFolder() { return folders().thumbnails; }
QString templatesFolder() { return folders().templates; }
void setIndexFolder(const QString& name) { setName(folders().index, name); }
void setSitesFolder(const QString& name) { setName(folders().sites, name); }
void setThumbnailsFolder(const QString& name) { setName(folders().thumbnails, name); }
void setTemplatesFolder(const QString& name) { setName(folders().templates, name); }

// Only the joined form is standardised: "../z" against /x/y becomes /x/z, but "/a/../b" is
// returned unchanged.
QString resolvePathAgainst(const QString& name, const QString& reference) {
  if (name.startsWith(u'/')) return name;
  if (name.startsWith(u'~')) return text::homeDirectory() + name.mid(1);
  QString joined = reference;
  if (!joined.endsWith(u'/')) joined += u'/';
  return text::standardizedPath(joined + name);
}

QString vesmorDirectory() {
  Folders& f = folders();
  if (f.vesmorDirectory.isNull()) f.vesmorDirectory = text::homeDirectory() + QStringLiteral("/OrvixVesmor");
  return f.vesmorDirectory;
}

void setVesmorDirectory(const QString& path, const QString& baseDirectory) {
  // The comparison uses the path as passed in, before it is resolved. Calling vesmorDirectory()
  // here also fills in the default if nothing was set yet.
  if (path.isNull() || text::isWhiteString(path) || path == vesmorDirectory()) return;
  folders().vesmorDirectory = resolvingLinks(resolvePathAgainst(path, baseDirectory));
}

// An absolute folder name replaces the directory entirely, because resolvePathAgainst returns it
// as it stands.
QString indexDirectory() { return resolvePathAgainst(indexFolder(), vesmorDirectory()); }
QString resourcesDirectory() { return vesmorDirectory() + QStringLiteral("/Resources"); }
QString templatesDirectory() { return resolvePathAgainst(templatesFolder(), resourcesDirectory()); }

uint64_t allocatedExtraBytes() { return gAllocatedExtraBytes.load(std::memory_order_relaxed); }
void addAllocatedExtraBytes(uint64_t bytes) { gAllocatedExtraBytes.fetch_add(bytes, std::memory_order_relaxed); }

QString configurationFileInBaseDirectory(const QString& directory, const QString& defaultName,
                                         const QStringList& arguments) {
  QString candidate;
  if (!defaultName.isNull()) candidate = resolvePathAgainst(defaultName, directory);
  static const char* const kPrefixes[] = {"-configuration=", "-config=", "-cfg="};
  for (const QString& argument : arguments) {
    for (const char* prefix : kPrefixes) {
      const QString p = QString::fromLatin1(prefix);
      if (!hasPrefixNoCase(argument, p)) continue;
      const QString value = argument.mid(p.size()).trimmed();
      // The loop goes on after a match, so a later argument overrides an earlier one, and any of
      // them overrides the default name.
      if (!value.isEmpty()) candidate = resolvePathAgainst(value, directory);
      // An argument can match one prefix at most, since the equals sign is part of each. A blank
      // value also ends here and keeps the previous candidate.
      break;
    }
  }
  if (candidate.isNull()) {
    writeStandardError(QStringLiteral("Error: No configuration specified\n"));
    return QString();
  }
  if (QFileInfo::exists(candidate)) return candidate;
  const QString extension = text::pathExtension(candidate);
  if (extension.compare(u"plist", Qt::CaseInsensitive) != 0 &&
      extension.compare(u"cfg", Qt::CaseInsensitive) != 0) {
    // The suffix is appended, not exchanged: "conf.v2" is tried as "conf.v2.plist" and then as
    // "conf.v2.cfg".
    for (const char* suffix : {".plist", ".cfg"}) {
      const QString extended = candidate + QString::fromLatin1(suffix);
      if (QFileInfo::exists(extended)) return extended;
    }
  }
  writeStandardError(QStringLiteral("Error: Configuration not found at %1\n").arg(candidate));
  return QString();
}

QString configurationFileInBaseDirectory(const QString& directory, const QString& defaultName) {
  QFile cmdline(QStringLiteral("/proc/self/cmdline"));
  QStringList arguments;
  if (cmdline.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> parts = cmdline.readAll().split('\0');
    // Index 0 is the program name. Each argument ends with a NUL, so "prog\0-cfg=a\0" splits into
    // three parts with an empty last one, which is dropped; an empty argument in the middle is
    // kept. If the file cannot be opened, the list stays empty and the default name decides.
    for (qsizetype i = 1; i < parts.size(); ++i)
      if (!(i == parts.size() - 1 && parts[i].isEmpty())) arguments << QString::fromLocal8Bit(parts[i]);
  }
  return configurationFileInBaseDirectory(directory, defaultName, arguments);
}

void addObject(QStringList& lines, const QVariant& object, const QString& key) {
  switch (object.typeId()) {
    case QMetaType::QString:
      lines << key + u' ' + object.toString();
      break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      lines << key + u' ' + object.toString();
      break;
    case QMetaType::Bool:  // a property-list boolean is a number: 1 or 0
      // Handled apart from the numbers because QVariant would turn a boolean into "true" or
      // "false".
      lines << key + u' ' + (object.toBool() ? u'1' : u'0');
      break;
    default:
      break;
  }
}

std::optional<QStringList> configurationWithContentsOfFile(const QString& path) {
  const bool plist = path.endsWith(u".plist");
  if (!plist && !path.endsWith(u".cfg")) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (!plist) return text::configLines(QString::fromUtf8(bytes));
  const std::optional<QVariant> root = propertyListFromData(bytes);
  if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
  QStringList lines;
  const QVariantMap map = root->toMap();
  // A QVariantMap is sorted by key, so the lines follow the order of the keys and not that of the
  // file; the elements of an array keep their order. An array inside an array is dropped by
  // addObject.
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    if (it.value().typeId() == QMetaType::QVariantList || it.value().typeId() == QMetaType::QStringList) {
      for (const QVariant& element : it.value().toList()) addObject(lines, element, it.key());
    } else {
      addObject(lines, it.value(), it.key());
    }
  }
  return lines;
}

void initializeVesmorTables() {
  static std::once_flag once;
  // Callers that arrive while the tables are being built wait here until they are complete.
  std::call_once(once, [] {
    formats::initConversionTables();
    text::initSeparatorsAndTables();
    engine::AtomicString::initConversionTables();
  });
}

// Signal routing: the handler only writes one byte to a pipe (write(2) is
// async-signal-safe); the dispatcher thread reads it and calls the receiver
// under a mutex, so a receiver that clears itself is never called after.
namespace {

int gSignalPipe[2] = {-1, -1};
std::atomic<pid_t> gRoutingProcess{0};  // the process whose dispatcher reads the pipe
// Recursive because the dispatcher holds it while calling a receiver, which may itself set or
// clear receivers on the same thread.
std::recursive_mutex gReceiverMutex;
SignalReceiver* gReceiver = nullptr;
SignalReceiver* gProcessReceiver = nullptr;

// A byte that no signal writes: it marks a point in the pipe's order
// (deliverCaughtSignals).
constexpr unsigned char kMark = 0;
std::mutex gMarkMutex;
std::condition_variable gMarkPassed;
// Both counters are guarded by gMarkMutex. Marks are numbered from 1, and gMarksPassed counts
// those the dispatcher has read.
uint64_t gMarksWritten = 0;
uint64_t gMarksPassed = 0;

bool isIndexSignal(int signalNumber) {
  return signalNumber == SIGHUP || signalNumber == SIGINT || signalNumber == SIGQUIT || signalNumber == SIGTERM;
}

extern "C" void routeSignal(int signalNumber) {
  // The handler can interrupt code between a failed call and its look at errno, so the value must
  // survive the write.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // The write end does not block: with a full pipe the byte is dropped instead of stopping the
  // interrupted thread.
  ssize_t ignored = write(gSignalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void dispatchSignals(int fd) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that no write end is open any more; this and any error other than an interruption
    // end the thread.
    if (n <= 0) return;
    if (byte == kMark) {
      std::lock_guard<std::mutex> lock(gMarkMutex);
      ++gMarksPassed;
      gMarkPassed.notify_all();
      continue;
    }
    // Held during the whole call, so a thread that replaces or clears a receiver waits until a
    // running call has returned.
    std::lock_guard<std::recursive_mutex> lock(gReceiverMutex);
    if (gProcessReceiver)
      gProcessReceiver->signal(byte);
    else if (gReceiver && isIndexSignal(byte))
      gReceiver->signal(byte);
  }
}

}  // namespace

void installSignalRouting() {
  static std::mutex installMutex;
  std::lock_guard<std::mutex> lock(installMutex);
  if (gRoutingProcess == getpid()) return;
  // A forked child inherits the handlers and the pipe but not the
  // dispatcher thread: it gets a pipe and a dispatcher of its own.
  for (int& fd : gSignalPipe) {
    // Closing these copies in a child leaves the parent's pipe working and keeps the child's
    // signals out of it.
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // gRoutingProcess is not updated on failure, so a later call tries again.
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
  fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
  // The pipe and its reader exist before any handler is installed, because a handler may write at
  // once. Only the write end is non-blocking; the dispatcher sleeps in read().
  std::thread(dispatchSignals, gSignalPipe[0]).detach();
  struct sigaction action {};
  action.sa_handler = routeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(s, &action, nullptr);
  gRoutingProcess = getpid();
}

// Works by the order of the pipe: when the mark has been read, all earlier bytes have been dealt
// with. Called from a receiver it would wait for ever, since the dispatcher thread would be
// waiting for itself.
void deliverCaughtSignals() {
  std::unique_lock<std::mutex> lock(gMarkMutex);
  if (gRoutingProcess != getpid()) return;
  // Written under the lock: marks reach the pipe in the order of their
  // numbers, after every signal byte written before.
  ssize_t written;
  do written = write(gSignalPipe[1], &kMark, 1);
  while (written < 0 && errno == EINTR);
  if (written != 1) return;
  // Counted only after a successful write, so numbers and marks in the pipe agree. The dispatcher
  // needs the same lock to count a mark and gets it once wait() releases it. With 4 marks written
  // and passed, this one is 5 and the wait ends when gMarksPassed reaches 5.
  const uint64_t mark = ++gMarksWritten;
  gMarkPassed.wait(lock, [mark] { return gMarksPassed >= mark; });
}

void routeSignals(std::initializer_list<int> signalNumbers) {
  installSignalRouting();
  struct sigaction action {};
  action.sa_handler = routeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : signalNumbers) {
    // A number must fit the single byte of the pipe, and 0 is taken by the mark. The system does
    // not let SIGKILL and SIGSTOP be caught.
    if (s <= 0 || s > 255 || s == SIGABRT || s == SIGKILL || s == SIGSTOP) continue;
    sigaction(s, &action, nullptr);
  }
}

void setProcessSignalReceiver(SignalReceiver* receiver) {
  std::lock_guard<std::recursive_mutex> lock(gReceiverMutex);
  gProcessReceiver = receiver;
}

void setSignalReceiver(SignalReceiver* receiver) {
  std::lock_guard<std::recursive_mutex> lock(gReceiverMutex);
  gReceiver = receiver;
}

// The lock covers only the reading of the pointer; it does not keep the receiver alive after the
// return.
SignalReceiver* signalReceiver() {
  std::lock_guard<std::recursive_mutex> lock(gReceiverMutex);
  return gReceiver;
}

void clearSignalReceiver(SignalReceiver* receiver) {
  std::lock_guard<std::recursive_mutex> lock(gReceiverMutex);
  // Comparing under the lock keeps a receiver that is going away from removing a newer one set in
  // its place.
  if (gReceiver == receiver) gReceiver = nullptr;
}

}  // namespace orvix::storage
