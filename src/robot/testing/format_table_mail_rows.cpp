// The format table's mail: single messages, Maildir files and every MIME shape
// people keep.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "robot/testing/format_table.h"

namespace orvix::robot::format_table {
namespace {

// The people and date of the mail fixtures.
std::vector<std::pair<uint32_t, QString>> aliceToBob() {
  return {{PageKey::AUTH, "Alice Example"}, {PageKey::AADR, "alice@example.org"}, {PageKey::RECI, "Bob Example"},
          {PageKey::RADR, "bob@example.org"}};
}
QDateTime June4() { return QDateTime::fromString(QStringLiteral("2024-06-04T07:30:00Z"), Qt::ISODate); }

QByteArray message(const QByteArray& subject, const QByteArray& body) {
  return "From: Alice Example <alice@example.org>\n"
         "To: Bob Example <bob@example.org>\n"
         "Date: Mon, 03 Jun 2024 10:00:00 +0200\n"
         "Subject: " + subject + "\n"
         "Message-ID: <" + subject.toLower().replace(' ', '.') + "@example.org>\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\n"
         "\n" + body + "\n";
}

}  // namespace

std::vector<FormatRow> mailRows() {
  return {
      // Mail: the subject is the title, sender, recipients and date the
      // attributes; encoded words are decoded.
      {"mail message .eml", "message.eml", bytes(message("Emlian subject", "The mail body holds pestrigolm.")),
       "pestrigolm", "Emlian subject", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Alice Example"}, {PageKey::AADR, "alice@example.org"}, {PageKey::RECI, "Bob Example"},
        {PageKey::RADR, "bob@example.org"}},
       QDateTime::fromString(QStringLiteral("2024-06-03T08:00:00Z"), Qt::ISODate)},
      {".eml with encoded words", "invitation.eml",
       bytes("From: \"Quist, Dora\" <dora@example.org>\r\n"
             "To: =?ISO-8859-1?Q?Ren=E9e?= <renee@example.org>, carla@example.org\r\n"
             "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?Q?_zum_Sommerfest?=\r\n"
             "Date: Tue, 01 Jul 2025 10:15:00 +0200 (CEST)\r\n"
             "\r\n"
             "Bring a lantern and the gooseberry tart.\r\n"),
       "gooseberry", "Gr\u00fc\u00dfe zum Sommerfest", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Quist, Dora"}, {PageKey::RECI, "Ren\u00e9e\ncarla@example.org"},
        {PageKey::RADR, "renee@example.org\ncarla@example.org"}},
       QDateTime::fromString(QStringLiteral("2025-07-01T08:15:00Z"), Qt::ISODate)},
      {"Maildir message", "Maildir/cur/1717400000.M1P1.host:2,S",
       bytes(message("Maildirian subject", "The maildir body holds wobblequent.")), "wobblequent",
       "Maildirian subject", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Alice Example"}, {PageKey::RECI, "Bob Example"}},
       QDateTime::fromString(QStringLiteral("2024-06-03T08:00:00Z"), Qt::ISODate)},
      // A message fetched from a mail service: its first fields are none
      // that the MIME database tests for.
      {"Maildir message from a mail service", "Maildir/new/1717400001.M2P1.mail.example.org",
       bytes("Delivered-To: bo@example.org\n"
             "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\n\tb=c2lnbmF0dXJl\n"
             "From: =?UTF-8?Q?Ann_M=C3=BCller?= <ann@example.org>\n"
             "To: Bo Quill <bo@example.org>\n"
             "Subject: =?UTF-8?B?UsOpc3Vtw6kgb2YgdGhlIHJlZ2F0dGE=?=\n"
             "Date: Mon, 03 Jun 2024 07:33:20 +0000\n"
             "\n"
             "The spinnaker tore at the third mark.\n"),
       "spinnaker", "R\u00e9sum\u00e9 of the regatta", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Ann M\u00fcller"}, {PageKey::AADR, "ann@example.org"}, {PageKey::RECI, "Bo Quill"}},
       QDateTime::fromSecsSinceEpoch(1717400000)},
      // Mail as people keep it: one message of testdata/mail per MIME shape,
      // with the words of its attachments and enclosed messages.
      {"mail multipart/signed", "mail/signed.eml", fixture("mail/signed.eml"), "quillsignet", "Signed minutes",
       Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail signed, RFC 2231 parameters", "mail/signed-rfc2231.eml", fixture("mail/signed-rfc2231.eml"),
       "marrowquiet", "Sign\u00e9d again", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail forwarded message", "mail/forwarded.eml", fixture("mail/forwarded.eml"), "frondelhaze",
       "Fwd: Inner agenda", Reader::Helper, Outcome::Text, aliceToBob(), June4(), {"obsidrake", "velmorit"}},
      {"mail multipart without MIME-Version", "mail/no-mime-version.eml", fixture("mail/no-mime-version.eml"),
       "tarnwhistle", "Without a version", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail multipart without boundary", "mail/no-boundary.eml", fixture("mail/no-boundary.eml"), "brindleplume",
       "Boundary forgotten", Reader::Helper, Outcome::Text, aliceToBob(), June4(), {"quorlestone", "tally"}},
      {"mail text without subtype", "mail/text-no-subtype.eml", fixture("mail/text-no-subtype.eml"), "crumblewand",
       "Text without subtype", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail base64 text attachment", "mail/text-attachment.eml", fixture("mail/text-attachment.eml"),
       "lanternsoup", "Notes attached", Reader::Helper, Outcome::Text, aliceToBob(), June4(),
       {"gravelmint", "wimbleplot", "\u00fcbersicht"}},
      {"mail body marked as attachment", "mail/attached-body.eml", fixture("mail/attached-body.eml"), "snarkelbury",
       "Ledger as attachment", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      // Its words are the body's text, never its markup: the tags, the style
      // sheet's rules and the head's title find nothing.
      {"mail HTML only", "mail/html-only.eml", fixture("mail/html-only.eml"), "plumbrightly",
       "Men\u00fc of the day", Reader::Helper, Outcome::Text, aliceToBob(), June4(), {"caf\u00e9"},
       {"color", "red", "style", "ignored"}},
      {"mail text/enriched", "mail/enriched.eml", fixture("mail/enriched.eml"), "grommetine", "Enriched note",
       Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail encrypted part beside text", "mail/encrypted-beside-text.eml", fixture("mail/encrypted-beside-text.eml"),
       "ravelhorn", "Partly secret", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail image beside an alternative", "mail/image-attachment.eml", fixture("mail/image-attachment.eml"),
       "fennelquay", "Photo of the quay", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail raw 8-bit Latin-1", "mail/eight-bit.eml", fixture("mail/eight-bit.eml"), "schm\u00f6rkelgut",
       "B\u00fccher und zwiebelkraut", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "J\u00fcrgen Kr\u00e4mer"}, {PageKey::RECI, "Bob Example"}}, June4()},
      {"Maildir message, Content-Type first", "Maildir/cur/1717480000.M9P1.host:2,S",
       fixture("mail/content-type-first"), "hollowfinch", "Typed by its header", Reader::Helper, Outcome::Text,
       {{PageKey::RECI, "Bob Example"}}, June4()},
      {"Maildir message, mbox line first", "Maildir/cur/1717480001.M10P1.host:2,S", fixture("mail/mbox-line-first"),
       "mossgrapple", "Saved from an mbox", Reader::Helper, Outcome::Text, {{PageKey::RECI, "Bob Example"}}},
      // Headers folded as RFC 5322 allows: a title and attributes with single
      // blanks, never the tab of the folded line.
      {"mail with folded subject and sender", "mail/folded.eml",
       bytes("From: Alice\r\n\tExample <alice@example.org>\r\n"
             "To: Bob Example <bob@example.org>\r\n"
             "Subject: Folded\r\n\tsubject\r\n  line\r\n"
             "Date: Tue, 04 Jun 2024 07:30:00 +0000\r\n"
             "\r\n"
             "The folded message holds quandlefrost.\r\n"),
       "quandlefrost", "Folded subject line", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      // A generated message with no more than MIME-Version and Content-Type
      // in its header: a message all the same, read by the mail reader.
      {"Maildir message, MIME-Version first", "Maildir/cur/1717480002.M11P1.host:2,S",
       bytes("MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nThe body holds thistlewane.\n"),
       "thistlewane", "1717480002.M11P1.host:2,S", Reader::Helper, Outcome::Text, {}, std::nullopt, {},
       {"charset", "version"}},
      // A header line without a colon before the empty line: that line and
      // all after it are the body.
      {"mail header ended by a line without a colon", "mail/colonless.eml",
       bytes("From: Alice Example <alice@example.org>\n"
             "To: Bob Example <bob@example.org>\n"
             "Subject: Header cut short\n"
             "Date: Tue, 04 Jun 2024 07:30:00 +0000\n"
             "this line has no colon\n"
             "The body holds marblequist.\n"),
       "marblequist", "Header cut short", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
  };
}

}  // namespace orvix::robot::format_table
