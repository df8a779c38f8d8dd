// Byte-buffer helpers: reading a file without filling the page cache, RTF
// recognition, diagnostic dumps, UTF-8 appends and a C-string search in
// bytes.
//
//   dataWithUncachedContentsOfFile("/big/file.pdf")  // the bytes, pages dropped
//   memstr(p, "\r\n\r\n", n)                          // first blank line
//
// Pure functions apart from the file read and the dumps (which only log).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace orvix::services {

// The whole file, read so that its pages do not stay in the system's file
// cache (posix_fadvise DONTNEED); nothing when it cannot be read.
std::optional<QByteArray> dataWithUncachedContentsOfFile(const QString& path);

// True when the bytes hold "{\rtf" anywhere.
bool isRTFData(const QByteArray& data);
// The same; *cocoa (when given) tells whether "\cocoartf" occurs at or after
// the first "{\rtf" (RTF written by a platform text system).
bool isRTFData(const QByteArray& data, bool* cocoa);
// True when the string is longer than 6 characters, starts with "{\rtf1"
// and ends with "}".
bool isRTFString(const QString& s);

// The hex dump and the C-array text of the bytes ("" for no bytes), and the
// operations that log them.
QString hexDumpText(const QByteArray& data);
QString arrayDumpText(const QByteArray& data);
void dump(const QByteArray& data);
void dumpAsArray(const QByteArray& data);

// Appends the string's UTF-8 bytes (nothing for nil).
void appendString(QByteArray& data, const QString& s);
// Appends the UTF-8 bytes of the printf-formatted text.
void appendFormat(QByteArray& data, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The first occurrence of the C string (without its terminator) in the
// first length bytes; null for a null or empty string, a length of 0 or
// shorter than the string, or no occurrence.
const char* memstr(const char* bytes, const char* string, uint64_t length);

}  // namespace orvix::services
