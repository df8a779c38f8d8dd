/*
 * Reads files without leaving them in the page cache, recognises RTF, turns bytes into diagnostic
 * text, and appends to or searches byte buffers. The functions keep no state between calls and
 * need no order. Each logging function only passes on text built by its formatting counterpart, so
 * the layout can be checked without reading the log.
 */
#include "services/data_utilities.h"

#include "platform/log.h"

#include <QFile>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvix::services {

std::optional<QByteArray> dataWithUncachedContentsOfFile(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // A folder also opens with O_RDONLY, so the type is checked here, on the descriptor that will be
  // read and not on the path.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Tell the kernel the file is read once from start to end, then drop the
  // pages that reading brought into the cache.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  QByteArray data;
  // The size is only a capacity hint. The loop runs until read() returns 0, so a file that grows
  // or shrinks meanwhile is still read to its real end.
  data.reserve(static_cast<qsizetype>(st.st_size));
  char buffer[1 << 16];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<qsizetype>(n));
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  if (failed) return std::nullopt;
  // An empty file gives an empty, non-null array; nullopt is kept for failure.
  if (data.isNull()) data = QByteArray("");
  return data;
}

bool isRTFData(const QByteArray& data) { return isRTFData(data, nullptr); }

bool isRTFData(const QByteArray& data, bool* cocoa) {
  if (cocoa) *cocoa = false;
  const qsizetype start = data.indexOf("{\\rtf");
  if (start < 0) return false;
  if (cocoa) *cocoa = data.indexOf("\\cocoartf", start) >= 0;
  return true;
}

bool isRTFString(const QString& s) {
  return s.size() > 6 && s.startsWith(QLatin1String("{\\rtf1")) && s.endsWith(u'}');
}

QString hexDumpText(const QByteArray& data) {
  QString out;
  for (qsizetype line = 0; line < data.size(); line += 16) {
    QString text, hex;
    for (qsizetype i = line; i < line + 16; ++i) {
      if (i < data.size()) {
        const auto b = static_cast<uint8_t>(data[i]);
        text.append(b > 31 ? QChar(b) : QChar(u' '));
        hex.append(QString::asprintf("%02x ", b));
      } else {
        text.append(u' ');
      }
    }
    // Both values go into one arg() call, so a "%2" among the dumped characters is not taken for a
    // placeholder.
    out.append(QStringLiteral("%1: %2\n").arg(text, hex));
  }
  return out;
}

QString arrayDumpText(const QByteArray& data) {
  if (data.isEmpty()) return QString();
  QString out = QStringLiteral("const unsigned char data[] = {\n\t");
  for (qsizetype i = 0; i < data.size(); ++i) {
    const auto b = static_cast<uint8_t>(data[i]);
    // The last byte is tested first: with exactly 16 bytes the sixteenth closes the array instead
    // of opening another row.
    if (i == data.size() - 1) out.append(QString::asprintf("0x%02x\n};\n ", b));
    else if ((i + 1) % 16 == 0) out.append(QString::asprintf("0x%02x,\n\t", b));
    else out.append(QString::asprintf("0x%02x, ", b));
  }
  return out;
}

void dump(const QByteArray& data) {
  if (data.isEmpty()) return;
  const QString text = hexDumpText(data);
  logMessage(LogLevel::Plain, data.size() <= 16 ? text : QStringLiteral("\n%1\n").arg(text));
}

void dumpAsArray(const QByteArray& data) {
  if (data.isEmpty()) return;
  logMessage(LogLevel::Plain, QStringLiteral("\n%1\n").arg(arrayDumpText(data)));
}

void appendString(QByteArray& data, const QString& s) {
  if (!s.isNull()) data.append(s.toUtf8());
}

void appendFormat(QByteArray& data, const char* format, ...) {
  if (!format) return;
  va_list arguments;
  va_start(arguments, format);
  const QString text = QString::vasprintf(format, arguments);
  va_end(arguments);
  data.append(text.toUtf8());
}

const char* memstr(const char* bytes, const char* string, uint64_t length) {
  if (!bytes || !string || !*string || length == 0) return nullptr;
  const size_t n = std::strlen(string);
  if (length < n) return nullptr;
  // memmem works by length, so zero bytes in the searched data do not end the search.
  const void* hit = ::memmem(bytes, length, string, n);
  return static_cast<const char*>(hit);
}

}  // namespace orvix::services
