/*
 * Checks the mail reader at two levels: mailMessageMetaData on bytes in memory, and MIMETypeHelper
 * on .eml and .emlx files written to a temporary directory. The first test compares the fields of
 * one dense sample message and the empty result for input without a header; the second compares
 * title and text only.
 */
#include "extraction/mail_message.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"

namespace orvix::extraction {
namespace {

// Packs many cases into one message: a folded subject in two character sets, a comma inside a
// quoted name, a preamble, a multipart inside a multipart, a soft line break in mid-word and an
// attachment. Changing a line here shifts the expected values below.
const char kMessage[] =
    "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>\r\n"
    "To: \"Doe, Jane\" <jane@example.org>, bob@example.org\r\n"
    "Cc: Carol <carol@example.org>\r\n"
    "Subject: =?ISO-8859-1?B?R3L832U=?= =?UTF-8?Q?_aus_K=C3=B6ln?=\r\n"
    " folded\r\n"
    "Date: Tue, 01 Jul 2025 10:15:00 +0200\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Sch=F6ne Gr=FC=\r\n"
    "=DFe\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>html version</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment; filename=notes.txt\r\n"
    "\r\n"
    "attached text\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "WndlaXRlciBUZWlsIOKckw==\r\n"
    "--outer--\r\n";

TEST(MailMessage, HeaderAndPlainTextParts) {
  const std::optional<QVariantMap> md = mailMessageMetaData(kMessage);
  ASSERT_TRUE(md);
  EXPECT_EQ(md->value("kMDItemTitle").toString(), QString::fromUtf8("Grüße aus Köln folded"));
  EXPECT_EQ(md->value("kMDItemAuthors").toStringList(), QStringList({QString::fromUtf8("Jürgen Müller")}));
  EXPECT_EQ(md->value("kMDItemAuthorEmailAddresses").toStringList(), QStringList({"jm@example.org"}));
  // To comes before Cc, and bob, who has no display name, is listed by his address.
  EXPECT_EQ(md->value("kMDItemRecipients").toStringList(), QStringList({"Doe, Jane", "bob@example.org", "Carol"}));
  EXPECT_EQ(md->value("kMDItemRecipientEmailAddresses").toStringList().size(), 3);
  // 10:15 at +0200 is 08:15 UTC; comparing seconds since the epoch makes the check independent of
  // the machine's time zone.
  EXPECT_EQ(md->value("kMDItemContentCreationDate").toDateTime().toSecsSinceEpoch(), 1751357700);
  // One newline joins the two parts; the line break before each delimiter belongs to neither. The
  // attached text must not appear.
  EXPECT_EQ(md->value("kMDItemTextContent").toString(), QString::fromUtf8("Schöne Grüße\nZweiter Teil ✓"));
  EXPECT_FALSE(mailMessageMetaData("no header here\n").has_value());
  EXPECT_FALSE(mailMessageMetaData(QByteArray()).has_value());
}

TEST(MailMessage, EmlAndEmlxFilesThroughTheService) {
  QTemporaryDir dir;
  QFile eml(dir.filePath("a.eml"));
  ASSERT_TRUE(eml.open(QIODevice::WriteOnly));
  eml.write("Subject: Plain\n\nBody line\n");
  // Closing flushes the data, which the helper reads back by file name.
  eml.close();
  const QByteArray inner = "Subject: Counted\n\nCounted body\n";
  QFile emlx(dir.filePath("b.emlx"));
  ASSERT_TRUE(emlx.open(QIODevice::WriteOnly));
  // The first line holds the byte count of the message, here 31. The property list after those
  // bytes must stay out of the text expected below.
  emlx.write(QByteArray::number(inner.size()) + "\n" + inner + "<?xml version=\"1.0\"?><plist/>");
  emlx.close();
  MIMETypeHelper helper;
  EXPECT_FALSE(helper.isPlainFile(eml.fileName()));
  EXPECT_TRUE(helper.supportsFile(eml.fileName()));
  const ExtractedContent a = helper.openFile(eml.fileName());
  EXPECT_EQ(a.title(), "Plain");
  EXPECT_EQ(a.text(), "Body line\n");
  const ExtractedContent b = helper.openFile(emlx.fileName());
  EXPECT_EQ(b.title(), "Counted");
  EXPECT_EQ(b.text(), "Counted body\n");
}

}  // namespace
}  // namespace orvix::extraction
