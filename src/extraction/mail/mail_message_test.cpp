#include "extraction/mail/mail_message.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "extraction/html/html_services.h"
#include "extraction/metadata_importer.h"
#include "extraction/reading_notes.h"
#include "extraction/mime_type_helper.h"
#include "extraction/type_identifiers.h"

namespace orvix::extraction {
namespace {

// The mail reader and the HTML converter, as the programs install them.
class MailMessage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installHTMLExtractionServices();
    installMailMessageReader();
  }
};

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

TEST_F(MailMessage, HeaderAndPlainTextParts) {
  const std::optional<QVariantMap> md = mailMessageMetaData(kMessage);
  ASSERT_TRUE(md);
  EXPECT_EQ(md->value("kMDItemSubject").toString(), QString::fromUtf8("Grüße aus Köln folded"));
  EXPECT_FALSE(md->contains("kMDItemTitle"));  // the subject becomes the title, once
  EXPECT_EQ(md->value("kMDItemAuthors").toStringList(), QStringList({QString::fromUtf8("Jürgen Müller")}));
  EXPECT_EQ(md->value("kMDItemAuthorEmailAddresses").toStringList(), QStringList({"jm@example.org"}));
  EXPECT_EQ(md->value("kMDItemRecipients").toStringList(), QStringList({"Doe, Jane", "bob@example.org", "Carol"}));
  EXPECT_EQ(md->value("kMDItemRecipientEmailAddresses").toStringList().size(), 3);
  EXPECT_EQ(md->value("kMDItemContentCreationDate").toDateTime().toSecsSinceEpoch(), 1751357700);
  // One alternative (the plain one); the text attachment with its name.
  EXPECT_EQ(md->value("kMDItemTextContent").toString().toStdString(),
            "Schöne Grüße\nnotes.txt\nattached text\nZweiter Teil ✓");
  // A file named as a message that holds none is read as text.
  const std::optional<QVariantMap> none = mailMessageMetaData("// no header here\n");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->value("kMDItemTextContent").toString(), "// no header here\n");
  EXPECT_FALSE(none->contains("kMDItemSubject"));
  EXPECT_FALSE(mailMessageMetaData(QByteArray()).has_value());
  EXPECT_FALSE(mailMessageMetaData(" \n\n").has_value());
}

TEST_F(MailMessage, DatesAsMailersWriteThem) {
  const struct {
    const char* date;
    qint64 seconds;  // 0: no date
  } cases[] = {
      {"Tue, 01 Jul 2025 10:15:00 +0200", 1751357700},
      {"Tue, 01 Jul 2025 10:15:00 +0200 (CEST)", 1751357700},
      {"1 Jul 2025 08:15:00 GMT", 1751357700},
      {"Tue, 1 Jul 2025 04:15:00 EDT", 1751357700},
      {"Tue, 01 Jul 2025 10:15 +0200", 1751357700},
      {"yesterday", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const std::optional<QVariantMap> md = mailMessageMetaData(QByteArray("Subject: s\nDate: ") + c.date + "\n\nbody\n");
    ASSERT_TRUE(md);
    const QDateTime date = md->value("kMDItemContentCreationDate").toDateTime();
    EXPECT_EQ(date.isValid() ? date.toSecsSinceEpoch() : 0, c.seconds);
  }
}

// A Maildir message has no extension; its type (by content) is a message,
// which is read by the mail reader, not as plain text. Messages fetched from
// a mail service begin with fields shared-mime-info does not look for.
TEST_F(MailMessage, MaildirFilesAreReadAsMessages) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("cur"));
  ASSERT_TRUE(QDir(dir.path()).mkpath("new"));
  const char kRest[] =
      "From: Ann <a@example.org>\nTo: Bo <b@example.org>\n"
      "Subject: =?UTF-8?B?UsOpc3Vtw6k=?=\nDate: Mon, 03 Jun 2024 07:33:20 +0000\n\nMaildir body\n";
  const struct {
    const char* name;
    QByteArray firstFields;
  } cases[] = {
      {"1717400000.M1P1.host:2,S", "Return-Path: <a@example.org>\n"},
      {"1717400001.M2P1.mail.example.org:2,RS",
       "Delivered-To: b@example.org\nX-Spam-Score: 0\nDKIM-Signature: v=1; a=rsa-sha256;\n\tb=abc\n"},
      {"1717400002.M3P1.host", ""},
      // A new message's name ends in the host name, here with an extension
      // that names another type.
      {"1717400003.M4P1.mail.example.org", "Delivered-To: b@example.org\n"},
      // An mbox line first (shared-mime-info says "application/mbox").
      {"1717400004.M5P1.host:2,S", "From a@example.org Mon Jun  3 07:33:20 2024\n"},
  };
  MIMETypeHelper helper;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QLatin1String(std::string_view(c.name).ends_with(".org") ? "new/" : "cur/") +
                                      QLatin1String(c.name));
    EXPECT_TRUE(isMaildirMessageFile(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.firstFields + kRest);
    file.close();
    EXPECT_EQ(typeOfFile(path), "message/rfc822");
    EXPECT_FALSE(helper.isPlainFile(path));
    EXPECT_TRUE(helper.supportsFile(path));
    const ExtractedContent content = helper.openFile(path);
    EXPECT_EQ(content.title(), QString::fromUtf8("Résumé"));
    EXPECT_FALSE(content.contains(ContentKey::Description));
    EXPECT_EQ(content.string(ContentKey::Author), "Ann");
    EXPECT_EQ(content.string(ContentKey::AuthorAddresses), "a@example.org");
    EXPECT_EQ(content.string(ContentKey::Recipient), "Bo");
    EXPECT_EQ(content.string(ContentKey::RecipientAddresses), "b@example.org");
    EXPECT_EQ(content.date(ContentKey::Creation).toSecsSinceEpoch(), 1717400000);
    EXPECT_EQ(content.text(), "Maildir body\n");
  }
  // A first field a message begins with, followed by others, makes a
  // message without From, Date or Subject; a file with an extension keeps
  // the type its name gives.
  const struct {
    const char* name;
    const char* content;
    const char* type;
  } firstLines[] = {
      {"cur/1717400005.M6P1.host:2,S", "Content-Type: text/plain; charset=utf-8\nMIME-Version: 1.0\n\nbody\n",
       "message/rfc822"},
      {"cur/1717400006.M7P1.host:2,S", "Received: from a by b\nX-Id: 1\n", "message/rfc822"},  // a header alone
      {"saved-message", "From a@example.org Mon Jun  3 07:33:20 2024\nX-Id: 1\n\nbody\n", "message/rfc822"},
      // Generated messages may hold nothing but MIME-Version and Content-Type.
      {"cur/1717400007.M8P1.host:2,S", "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nbody\n",
       "message/rfc822"},
      {"saved-mime", "MIME-Version: 1.0\nContent-Type: text/plain\n\nbody\n", "message/rfc822"},
      // In a Maildir any header makes a message.
      {"new/1717400008.M9P1.host", "X-Id: 1\n\nbody\n", "message/rfc822"},
      {"snippet", "Content-Type: text/plain\n\nonly one field\n", "text/plain"},
      {"saved.txt", "Return-Path: <a@example.org>\nFrom: a@example.org\nSubject: s\n\nbody\n", "text/plain"},
  };
  for (const auto& c : firstLines) {
    SCOPED_TRACE(c.name);
    QFile file(dir.filePath(QLatin1String(c.name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    file.close();
    EXPECT_EQ(typeOfFile(file.fileName()), QLatin1String(c.type));
  }
  EXPECT_FALSE(isMaildirMessageFile(dir.filePath("cur")));
  EXPECT_FALSE(isMaildirMessageFile(dir.filePath("cur/notes.txt")));
  EXPECT_FALSE(isMaildirMessageFile(dir.filePath("mail/1717400000.M1P1.host")));
  // Text without a mail header stays plain text.
  const struct {
    const char* name;
    const char* content;
  } plain[] = {
      {"notes", "Todo: call Ann\nFrom: the office\n\nmore\n"},  // no date, subject or id
      {"letter", "Dear Ann,\nFrom: me\nSubject: x\n\n"},  // not a field line first
      {"unended", "Delivered-To: b@example.org\nFrom: a@example.org\nSubject: no end"},  // no header end
      {"mail.txt", "Delivered-To: b@example.org\nFrom: a@example.org\nSubject: s\n\nbody\n"},  // named text
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QLatin1String(c.name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    file.close();
    EXPECT_EQ(typeOfFile(path), "text/plain");
  }
}

// Headers as RFC 5322 folds them: the line breaks go, and a title or an
// attribute shows each run of white space (a folded line's tab too) as one
// blank. A header block that meets a line that is no field before its
// empty line ends there, and that line starts the body, as a standard
// parser reads it (Python's email package: "missing header body separator").
TEST_F(MailMessage, FoldedHeadersAndHeadersThatEndWithoutAnEmptyLine) {
  const std::optional<QVariantMap> folded = mailMessageMetaData(
      "From: Ann\r\n\tExample <ann@example.org>\r\n"
      "To: \"Bo\r\n  Quill\" <bo@example.org>\r\n"
      "Subject: Quarterly\r\n\treport  for\r\n the\tboard\r\n"
      "\r\n"
      "body\r\n");
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->value("kMDItemSubject").toString().toStdString(), "Quarterly report for the board");
  EXPECT_EQ(folded->value("kMDItemAuthors").toStringList(), QStringList({"Ann Example"}));
  EXPECT_EQ(folded->value("kMDItemRecipients").toStringList(), QStringList({"Bo Quill"}));

  const struct {
    const char* kind;
    QByteArray message;
    const char* subject;
    const char* text;
  } cases[] = {
      {"the body right after", "From: a@example.org\nSubject: Cut short\nthis line has no colon\nbody word\n",
       "Cut short", "this line has no colon\nbody word\n"},
      {"an empty line later", "Subject: Cut short\nno colon here\n\nbody word\n", "Cut short",
       "no colon here\n\nbody word\n"},
      {"CRLF lines", "Subject: Cut short\r\nFrom: a@example.org\r\nno colon\r\nbody word\r\n", "Cut short",
       "no colon\r\nbody word\r\n"},
      {"a folded field is no such line", "Subject: Not\n cut\n\nbody word\n", "Not cut", "body word\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::optional<QVariantMap> md = mailMessageMetaData(c.message);
    ASSERT_TRUE(md);
    EXPECT_EQ(md->value("kMDItemSubject").toString().toStdString(), c.subject);
    EXPECT_EQ(md->value("kMDItemTextContent").toString().toStdString(), c.text);
  }
}

// Adjacent encoded words of one charset are decoded together, as mail
// readers do: a mailer may split a character's bytes over two words (here
// 😀, F0 9F | 98 80), and base64 words decoded one by one lost it and all
// that followed. Words of different charsets, or with text between them,
// stay apart.
TEST_F(MailMessage, EncodedWordsSplitInsideACharacter) {
  const struct {
    const char* kind;
    const char* subject;
    const char* expected;
  } cases[] = {
      {"base64, split inside the emoji", "=?UTF-8?B?8KCut+mHjuWutiDwnw==?= =?UTF-8?B?mIAgZW5k?=", "𠮷野家 😀 end"},
      {"base64, three words", "=?UTF-8?B?8KCut+k=?= =?UTF-8?B?h47lrrYg8J8=?= =?UTF-8?B?mIAgZW5k?=", "𠮷野家 😀 end"},
      {"quoted-printable", "=?UTF-8?Q?=F0=A0=AE=B7=E9=87=8E=E5=AE=B6_=F0=9F?= =?UTF-8?Q?=98=80_end?=", "𠮷野家 😀 end"},
      {"base64 then quoted-printable", "=?UTF-8?B?8KCut+mHjuWutiDwnw==?= =?utf-8?q?=98=80_end?=", "𠮷野家 😀 end"},
      {"folded between the words", "=?UTF-8?B?8KCut+mHjuWutiDwnw==?=\r\n =?UTF-8?B?mIAgZW5k?=", "𠮷野家 😀 end"},
      {"text before and after", "Re: =?UTF-8?B?8KCut+mHjuWutiDwnw==?= =?UTF-8?B?mIAgZW5k?= (2)",
       "Re: 𠮷野家 😀 end (2)"},
      {"other charsets stay apart", "=?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?Q?_aus_K=C3=B6ln?=", "Grüße aus Köln"},
      {"text between stays", "=?UTF-8?Q?caf=C3=A9?= and =?UTF-8?Q?cr=C3=A8me?=", "café and crème"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::optional<QVariantMap> md =
        mailMessageMetaData(QByteArray("Subject: ") + c.subject + "\r\nFrom: =?UTF-8?B?QW5uIPCf?= =?UTF-8?B?mIAgTGVl?= "
                            "<ann@example.org>\r\n\r\nbody\r\n");
    ASSERT_TRUE(md);
    EXPECT_EQ(md->value("kMDItemSubject").toString().toStdString(), c.expected);
    EXPECT_EQ(md->value("kMDItemAuthors").toStringList(), QStringList{QString::fromUtf8("Ann 😀 Lee")});
  }
}

TEST_F(MailMessage, EmlAndEmlxFilesThroughTheService) {
  QTemporaryDir dir;
  QFile eml(dir.filePath("a.eml"));
  ASSERT_TRUE(eml.open(QIODevice::WriteOnly));
  eml.write("Subject: Plain\n\nBody line\n");
  eml.close();
  const QByteArray inner = "Subject: Counted\n\nCounted body\n";
  QFile emlx(dir.filePath("b.emlx"));
  ASSERT_TRUE(emlx.open(QIODevice::WriteOnly));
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

// Text parts in their declared charset; undeclared or wrong ones, and raw
// 8-bit header bytes, by the 8-bit rule.
TEST_F(MailMessage, CharsetsAsDeclaredElseTheEightBitRule) {
  const struct {
    const char* kind;
    QByteArray contentType;
    QByteArray body;
    const char* text;
  } cases[] = {
      {"declared Latin-1", "text/plain; charset=iso-8859-1", "Gr\xFC\xDF" "e", "Grüße"},
      {"declared KOI8-R", "text/plain; charset=koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"undeclared UTF-8", "text/plain", "Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},
      {"undeclared 8-bit", "text/plain", "caf\xE9 cr\xE8me br\xFBl\xE9" "e", "café crème brûlée"},
      {"UTF-8 declared, Windows-1252 written", "text/plain; charset=utf-8", "\x93quoted\x94 na\xEFve", "“quoted” naïve"},
      {"ASCII declared, UTF-8 written", "text/plain; charset=us-ascii", "\xC3\xA9t\xC3\xA9", "été"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::optional<QVariantMap> md =
        mailMessageMetaData("Subject: s\nContent-Type: " + c.contentType + "\n\n" + c.body + "\n");
    ASSERT_TRUE(md);
    EXPECT_EQ(md->value("kMDItemTextContent").toString().trimmed().toStdString(), c.text);
  }
  const std::optional<QVariantMap> raw =
      mailMessageMetaData("From: Ren\xE9 <r@example.org>\nSubject: Gr\xFC\xDF" "e\n\nbody\n");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->value("kMDItemSubject").toString(), QString::fromUtf8("Grüße"));
  EXPECT_EQ(raw->value("kMDItemAuthors").toStringList(), QStringList{QString::fromUtf8("René")});
}

// Thousands of parts or deep nesting: the text of what the bounds allow
// and a note for the rest; a multipart that lost its boundary is read by
// its delimiter lines.
TEST_F(MailMessage, BoundsAndBrokenMultiparts) {
  QByteArray many = "Subject: many\nContent-Type: multipart/mixed; boundary=b\n\n";
  for (int i = 0; i < 5000; ++i) many += "--b\nContent-Type: text/plain\n\npartword" + QByteArray::number(i) + "\n";
  many += "--b--\n";
  QByteArray deep = "Subject: deep\n";
  for (int i = 0; i < 40; ++i) deep += "Content-Type: multipart/mixed; boundary=d" + QByteArray::number(i) + "\n\n--d" + QByteArray::number(i) + "\n";
  deep += "Content-Type: text/plain\n\ndeepword\n";
  const QByteArray shallow = "Subject: shallow\nContent-Type: multipart/mixed; boundary=s\n\n--s\n\nshallowword\n"
                             "--s\nContent-Type: multipart/mixed; boundary=t\n\n--t\n\ninnerword\n--t--\n--s--\n";
  const QByteArray boundaryless = "Subject: lost\nContent-Type: multipart/mixed\n\n--x\nContent-Type: text/plain\n\n"
                                  "foundword\n--x\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n"
                                  "iVBORw0KGgo=\n--x--\n";
  const QByteArray undelimited = "Subject: plain\nContent-Type: multipart/alternative\n\nbareword here\n";
  const struct {
    const char* kind;
    QByteArray message;
    QStringList words, absent;
    QString note;  // the start of the reason of the one "Truncated:" note, or none
  } cases[] = {
      {"5000 parts", many, {"partword0", "partword998"}, {"partword1200", "partword4999"},
       "only the first 1000 parts"},
      {"40 levels", deep, {}, {"deepword"}, "parts nested more than 16 deep"},
      {"two levels", shallow, {"shallowword", "innerword"}, {}, {}},
      {"no boundary parameter", boundaryless, {"foundword"}, {"iVBORw0KGgo"}, {}},
      {"no delimiter line", undelimited, {"bareword"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ReadingNoteScope scope;
    const std::optional<QVariantMap> md = mailMessageMetaData(c.message);
    ASSERT_TRUE(md);
    const QString text = md->value("kMDItemTextContent").toString();
    for (const QString& w : c.words) EXPECT_TRUE(text.contains(w)) << w.toStdString();
    for (const QString& w : c.absent) EXPECT_FALSE(text.contains(w)) << w.toStdString();
    const std::vector<ReadingNote> notes = scope.take();
    if (c.note.isEmpty()) {
      EXPECT_TRUE(notes.empty());
    } else {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].kind, ReadingNoteKind::Truncated);
      EXPECT_TRUE(notes[0].reason.startsWith(c.note)) << notes[0].reason.toStdString();
    }
  }
}

}  // namespace
}  // namespace orvix::extraction
