// SHA-1 and SHA-256 digests of data, files and folder contents.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvix::services {

QByteArray SHA1Digest(const QByteArray& data);                // 20 bytes
QString SHA1DigestStringValue(const QByteArray& data);        // 40 lower-case hex digits
QByteArray SHA256Digest(const QByteArray& data);              // 32 bytes
QString SHA256DigestStringValue(const QByteArray& data);      // 64 lower-case hex digits

// The SHA-1 of a file's bytes, or of a folder's regular, non-hidden,
// non-empty files fed one after the other in ascending order of their
// relative paths (names and structure are not fed). Nothing for a missing
// path, an unreadable file, or a folder without such a file.
std::optional<QByteArray> SHA1DigestAtPath(const QString& path);
// The hexadecimal form, or the empty string when there is no digest.
QString SHA1DigestStringValueAtPath(const QString& path);

}  // namespace orvix::services
