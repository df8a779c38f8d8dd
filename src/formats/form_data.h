// Bodies of HTML form submissions: "multipart/form-data" and URL-encoded
// fields, and the text shortcuts of byte buffers.
//
//   formDataUsingBoundary(body, "XyZ")   // {"a": "x", "f": bytes, "f_filename": "a.txt"}
//   URLEncodedFormData("a=1&b=%C3%A9")   // {"a": "1", "b": "\xC3\xA9"}
//
// Field values are raw bytes (QByteArray in the map); a field with a file
// name has a second entry "<name>_filename" holding the name as a string.
// Malformed bodies answer nothing or skip the part; nothing raises.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace orvix::formats {

// The fields of a multipart body; nothing when the body is not well formed
// at its ends (it must end with "--\r\n").
std::optional<QVariantMap> formDataUsingBoundary(const QByteArray& body, const QString& boundary);
// The fields of a URL-encoded body: "%hh" becomes that byte, other
// characters their UTF-8 bytes ("+" stays "+"); a later field of the same
// name replaces an earlier one.
QVariantMap URLEncodedFormData(const QByteArray& body);

// The bytes decoded as UTF-8 / in the string encoding; nil when they do
// not decode.
QString stringUsingUTF8Encoding(const QByteArray& data);
QString stringUsingEncoding(const QByteArray& data, uint64_t encoding);

}  // namespace orvix::formats
