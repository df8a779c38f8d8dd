// Mail messages (RFC 5322 with MIME bodies) as the extractor registry reads
// them (".eml", ".emlx" and message/rfc822 files, registered by
// installMailMessageReader), through GMime: the subject, the people and the date from the header,
// and the text of every text part of the body.
//
//   std::optional<QVariantMap> md = mailMessageMetaDataOfFile("/home/u/Maildir/cur/1717….host:2,S");
//   QString text = md->value("kMDItemTextContent").toString();
//
// What is read:
// - the subject (RFC 2047 words decoded, adjacent words of one charset
//   together, as mail readers do: a character may be split over two) as
//   kMDItemSubject, From as
//   kMDItemAuthors and kMDItemAuthorEmailAddresses, To and Cc as
//   kMDItemRecipients and kMDItemRecipientEmailAddresses (names, or the
//   address where there is no name), Date as kMDItemContentCreationDate;
// - the text of every text part, attachments included: text/plain and text
//   parts without a subtype as they are, text/html through the HTML-to-text
//   service, text/enriched and text/richtext through HTML; of a
//   multipart/alternative one alternative (the plain one when it has text,
//   else the last with text); the file name of a text part that has one;
//   the subject and text of every enclosed message (message/rfc822), read
//   recursively; the signed part of multipart/signed. Encrypted parts and
//   non-text parts give no text and take nothing from the rest.
// - Charsets as declared; undeclared or wrong ones (and raw 8-bit header
//   bytes) by the 8-bit rule of the text library (stringWithEightBitFallback).
// - A multipart whose boundary is missing or wrong is read by the first
//   delimiter line of its body, and without one as plain text.
//
// Bounds: parts nest at most kMaximumMailDepth deep and at most
// kMaximumMailParts parts are read; past either the rest is left out with a
// "Truncated:" note (reading_notes.h). The text stops growing once it holds
// more than the service keeps (kMaximumTextLength).
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace orvix::extraction {

inline constexpr int kMaximumMailDepth = 16;
inline constexpr int kMaximumMailParts = 1000;
// Larger message files are not read (noted "Skipped:").
inline constexpr qint64 kMaximumMailFileSize = qint64(64) << 20;

// Metadata under Spotlight attribute names (above). Blanks and an mbox
// "From " line before the header are passed over; bytes without a header
// are read as plain text (by the 8-bit rule); nothing for blank bytes.
std::optional<QVariantMap> mailMessageMetaData(const QByteArray& message);

// The message in a file: ".emlx" files start with the message's byte count
// on a line of its own (and end with a property list). Nothing, with a
// note, for a file that cannot be read or is over kMaximumMailFileSize.
std::optional<QVariantMap> mailMessageMetaDataOfFile(const QString& path);

// Registers the reader in the extractor registry (once; a second call does
// nothing).
void installMailMessageReader();

}  // namespace orvix::extraction
