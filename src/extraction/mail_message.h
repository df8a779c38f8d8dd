// Mail messages (RFC 5322 with MIME bodies) as the extractor registry reads
// them: the subject, the people and the date from the header, the text of
// the body's plain-text parts (HTML parts when there are none).
//
//   std::optional<QVariantMap> md = mailMessageMetaData(bytes);
//   QString text = md->value("kMDItemTextContent").toString();
//
// Header words in RFC 2047 form and body parts in any character set ICU
// knows are decoded; parts nest at most 16 deep; malformed messages give
// what could be read.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace orvix::extraction {

// Metadata under Spotlight attribute names: kMDItemSubject (the subject),
// kMDItemAuthors and kMDItemAuthorEmailAddresses (From), kMDItemRecipients and kMDItemRecipientEmailAddresses (To and Cc),
// kMDItemContentCreationDate (Date) and kMDItemTextContent. Nothing when
// the bytes hold no header.
std::optional<QVariantMap> mailMessageMetaData(const QByteArray& message);

// A header value with its RFC 2047 encoded words decoded.
QString decodedHeaderValue(const QByteArray& value);

}  // namespace orvix::extraction
