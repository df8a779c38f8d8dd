/*
 * Checks how mbox files are split into messages, fingerprinted and addressed by key, and which
 * folders count as message stores. Each test builds its files in a temporary folder through write,
 * then compares what the functions return with values worked out from the bytes written. readAll
 * drives open and next until next gives false; headerAt and copyMboxMessage are called directly.
 * Offsets come from the sizes of the pieces or are counted into the literals, so editing a literal
 * can shift what a later step points at. Some tests rewrite the same path several times, which
 * makes the order of their steps matter.
 */
#include "services/mail_stores.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

namespace orvix::services {
namespace {

// Creates the parent folders, then replaces whatever the path held, since WriteOnly truncates; the
// tests that rewrite a file rely on no old bytes staying behind. The file is closed, and so
// flushed, as the QFile goes out of scope. A failed open ends this helper only, not the test that
// called it.
void write(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

// A copy of what one call of next gave, needed because readAll hands the reader the same
// MboxMessage for every message.
struct Read {
  QByteArray id;
  QByteArray bytes;
  bool whole;
  uint32_t status;
  bool overLimit;
};

// Must use EXPECT rather than ASSERT for the open, because a fatal gtest assertion cannot stand in
// a function that returns a value.
std::vector<Read> readAll(const QString& path, uint64_t from = 0, uint64_t limit = 1 << 20) {
  std::vector<Read> out;
  MboxReader reader(path);
  QString error;
  EXPECT_TRUE(reader.open(from, &error)) << error.toStdString();
  MboxMessage m;
  for (;;) {
    // A new buffer each round keeps the bytes of one message from running into those of the next.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    if (!reader.next(&m, &sink, limit)) break;
    out.push_back({m.messageID, sink.data(), m.whole, m.mozillaStatus, m.overLimit});
  }
  return out;
}

// The shapes mboxes come in, whole and damaged: which messages the reader
// gives, with which bytes.
TEST(MboxReader, SplitsMessagesAtSeparatorsOnlyAndKeepsWholeOnes) {
  struct Case {
    const char* name;
    QByteArray mbox;
    std::vector<QByteArray> ids;      // one per message given
    std::vector<bool> whole;
    QByteArray bodyOfFirst;           // a piece the first message's bytes hold
  };
  const std::vector<Case> cases = {
      {"two plain", "From a@x Mon Jan  1 00:00:00 2024\nMessage-ID: <1@x>\nSubject: one\n\nbody one\n\n"
                    "From b@x Mon Jan  1 00:00:00 2024\nMessage-ID: <2@x>\nSubject: two\n\nbody two\n",
       {"1@x", "2@x"}, {true, true}, "Subject: one\n\nbody one\n"},
      {"quoted From", "From a@x Mon\nMessage-ID: <1@x>\n\nline\n\n>From here on\n>>From kept once\n\n"
                      "From b@x Mon\nMessage-ID: <2@x>\n\nb\n",
       {"1@x", "2@x"}, {true, true}, "\nFrom here on\n>From kept once\n"},
      {"unquoted From in a body", "From a@x Mon\nMessage-ID: <1@x>\n\nWe met.\n\nFrom what I heard, it went well.\n"
                                  "\n"
                                  "From b@x Mon\nMessage-ID: <2@x>\n\nb\n",
       {"1@x", "2@x"}, {true, true}, "\nFrom what I heard, it went well.\n"},
      {"mixed line ends", "From a@x Mon\r\nMessage-ID: <1@x>\r\nSubject: crlf\r\n\r\nbody\r\n\r\n"
                          "From b@x Mon\nMessage-ID: <2@x>\n\nlf body\n",
       {"1@x", "2@x"}, {true, true}, "Subject: crlf\r\n\r\nbody\r\n"},
      {"truncated last", "From a@x Mon\nMessage-ID: <1@x>\n\nwhole\n\nFrom b@x Mon\nMessage-ID: <2@x>\nSubj",
       {"1@x", "2@x"}, {true, false}, "whole"},
      {"cut in the body", "From a@x Mon\nMessage-ID: <1@x>\n\nbody without an end", {"1@x"}, {false}, "body without"},
      {"folded ID, none", "From a@x Mon\nMessage-ID:\n <1@x>\n\na\n\nFrom b@x Mon\nSubject: none\n\nb\n",
       {"1@x", ""}, {true, true}, "a\n"},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    write(path, c.mbox);
    const std::vector<Read> got = readAll(path);
    // Fatal, because the loop below indexes ids and whole by positions in got, and got[0] is read
    // after it.
    ASSERT_EQ(got.size(), c.ids.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, c.ids[i]) << i;
      EXPECT_EQ(got[i].whole, c.whole[i]) << i;
      EXPECT_FALSE(got[i].bytes.startsWith("From ")) << i;
    }
    EXPECT_TRUE(got[0].bytes.contains(c.bodyOfFirst)) << got[0].bytes.toStdString();
    EXPECT_TRUE(isMboxFile(path));
  }
}

TEST(MboxReader, ResumesAtAnOffsetBoundsMessagesAndReadsTheDeletedFlag) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Inbox");
  // 63 bytes, of which 52 remain without the "From " line, so it fits the limit of 1000 used
  // below. The second message has 5044 such bytes and does not. Status 0009 contains the 0x0008
  // bit that isDeleted tests.
  const QByteArray first = "From - Mon\nX-Mozilla-Status: 0009\nMessage-ID: <1@x>\n\nexpunged\n\n";
  const QByteArray second = "From - Mon\nX-Mozilla-Status: 0001\nMessage-ID: <2@x>\n\n" + QByteArray(5000, 'w') + "\n\n";
  write(path, first + second);
  std::vector<Read> all = readAll(path, 0, 1000);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].status, 0x9u);
  EXPECT_FALSE(all[0].overLimit);
  EXPECT_TRUE(all[1].overLimit);
  EXPECT_LE(all[1].bytes.size(), 1000) << "over the limit: the rest is not written";
  // The size of the first message is the offset of the second one's "From " line, so reading
  // starts there and gives one message.
  std::vector<Read> rest = readAll(path, uint64_t(first.size()));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].id, "2@x");

  MboxReader wrong(path);
  QString error;
  // Offset 3 lies inside the first "From " line, so open must refuse it and say why.
  EXPECT_FALSE(wrong.open(3, &error));
  EXPECT_FALSE(error.isEmpty());

  // The fingerprint up to the old end stays when the file only grows.
  const std::optional<uint64_t> before = mboxFingerprint(path, uint64_t(first.size() + second.size()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write("From - Tue\nMessage-ID: <3@x>\n\nnew\n");
  f.close();
  // The old end is passed again, although the file is longer now: the appended message lies
  // outside both compared spans.
  EXPECT_EQ(mboxFingerprint(path, uint64_t(first.size() + second.size())), before);
  // The same bytes in another order and with the same total size, so a fingerprint that looked at
  // the length alone would not notice.
  write(path, second + first);
  EXPECT_NE(mboxFingerprint(path, uint64_t(first.size() + second.size())), before);
  // Status lines rewritten in place keep it; any other byte does not.
  const QByteArray tb = "From - Mon\nX-Mozilla-Status: 0001\nX-Mozilla-Keys:         \nMessage-ID: <t@x>\n\nbody\n\n";
  // One copy is 84 bytes, so 200 make 16800: the head span covers bytes 0 to 4095 and the tail
  // begins at 12704. The first and last copies, changed below, each lie in one of them.
  write(path, tb.repeated(200));
  const uint64_t end = uint64_t(tb.size() * 200);
  const std::optional<uint64_t> kept = mboxFingerprint(path, end);
  QByteArray marked = tb.repeated(200);
  for (qsizetype at : {qsizetype(0), marked.size() - tb.size()}) {
    // The "From " line takes 11 bytes and "X-Mozilla-Status: " 18, which puts the four digits at
    // 29. The keys line starts at 34 and its padding at 49, so "$work" at 50 overwrites blanks
    // only. Both replacements keep the length, so nothing after them moves.
    marked.replace(at + 29, 4, "0009");
    marked.replace(at + 50, 5, "$work");
  }
  write(path, marked);
  EXPECT_EQ(mboxFingerprint(path, end), kept);
  // The copy ends in "body" and two line ends, so the third byte from the end is the "y": body
  // text inside the tail span, which must count.
  marked[marked.size() - 3] = 'B';
  write(path, marked);
  EXPECT_NE(mboxFingerprint(path, end), kept);
}

// The status lines mutt and the other mbox programs rewrite in place keep
// the fingerprint wherever they stand in either compared span: the head's
// first line after the "From " line, one in its middle, its last whole
// line, and the same in the tail (its first line the one after the line
// the span cuts), with LF and CRLF lines. Their names count: a name
// changed at the same place changes it.
TEST(MboxReader, StatusLinesOfOtherMailProgramsRewrittenInPlaceKeepTheFingerprint) {
  // before and after must have the same length, as a rewrite in place cannot move the bytes behind
  // it.
  struct Field {
    QByteArray name, before, after;
  };
  const Field fields[] = {{"Status: ", "O ", "RO"}, {"X-Status: ", "F ", "AF"}, {"X-Keywords: ", "work    ", "$label1 "}};
  enum Place { First, Middle, Last };
  QTemporaryDir dir;
  const QString path = dir.filePath("Inbox");
  for (const QByteArray& eol : {QByteArray("\n"), QByteArray("\r\n")})
    for (const Field& field : fields) {
      // 50 messages (the head ends inside them), then the one whose line
      // begins the tail, 5 after it, and the last one's body padded to put
      // it there.
      QByteArray bytes;
      // Puts the tested field directly after the "From " line and the other two behind it, so that
      // each field in turn can be the first line of a span. pad lengthens the body only.
      const auto add = [&](int i, qsizetype pad) {
        bytes += "From mutt Mon Jan  1 10:00:00 2024" + eol + field.name + field.before + eol;
        for (const Field& other : fields)
          if (other.name != field.name) bytes += other.name + other.before + eol;
        bytes += "Message-ID: <" + QByteArray::number(i) + "@x>" + eol + "Subject: number " +
                 QByteArray::number(i) + eol + eol + "body " + QByteArray(pad, 'p') + eol + eol;
      };
      for (int i = 0; i < 50; ++i) add(i, 0);
      ASSERT_GT(bytes.size(), 4096);
      // Where the tested field's line of message 50 will start: its "From " line is 34 characters
      // and a line end.
      const qsizetype tailLine = bytes.size() + 34 + eol.size();
      for (int i = 50; i < 56; ++i) add(i, 0);
      const qsizetype unpadded = bytes.size();
      add(56, 0);
      // Message 56 is added once without padding to measure it, then cut off and added again with
      // the missing bytes. The file then ends 4095 bytes after tailLine, so the 4096-byte tail
      // starts one byte earlier, on the line end of the "From " line. The first whole line of the
      // tail is thus the tested field.
      const qsizetype pad = tailLine + 4095 - bytes.size();
      ASSERT_GT(pad, 0);
      bytes.truncate(unpadded);
      add(56, pad);
      ASSERT_EQ(bytes.size(), tailLine + 4095);
      ASSERT_EQ(bytes.mid(tailLine - 1, field.name.size() + 1), '\n' + field.name);
      const uint64_t end = uint64_t(bytes.size()), tailStart = end - 4096;
      write(path, bytes);
      const std::optional<uint64_t> kept = mboxFingerprint(path, end);
      // Without this, two empty results would compare equal below and the test would pass without
      // a fingerprint.
      ASSERT_TRUE(kept);
      // The lines of the field wholly inside [from, to).
      const auto lines = [&](qsizetype from, qsizetype to) {
        std::vector<qsizetype> out;
        // Searching for the line end together with the name keeps "Status: " from matching inside
        // "X-Status: ". The search starts one byte before from, so a line that begins exactly
        // there is found too.
        for (qsizetype at = bytes.indexOf('\n' + field.name, std::max<qsizetype>(0, from - 1)); at >= 0 && at + 1 < to;
             at = bytes.indexOf('\n' + field.name, at + 1)) {
          const qsizetype lineEnd = bytes.indexOf(eol, at + 1);
          // A line that the end of the span cuts is left out: its value may lie partly outside the
          // compared bytes.
          if (at + 1 >= from && lineEnd + eol.size() <= to) out.push_back(at + 1);
        }
        return out;
      };
      // The tail starts one byte after tailStart, past the line end that the span begins with. At
      // least three lines in each span make the first, middle and last ones different.
      const std::vector<qsizetype> head = lines(0, 4096), tail = lines(qsizetype(tailStart) + 1, bytes.size());
      ASSERT_GE(head.size(), 3u);
      ASSERT_GE(tail.size(), 3u);
      ASSERT_EQ(tail.front(), tailLine);
      for (const bool inTail : {false, true})
        for (const Place place : {First, Middle, Last}) {
          const std::vector<qsizetype>& span = inTail ? tail : head;
          const qsizetype at = place == First ? span.front() : place == Last ? span.back() : span[span.size() / 2];
          SCOPED_TRACE(QStringLiteral("%1 %2 %3 of the %4 at %5")
                           .arg(QString::fromLatin1(field.name), QLatin1String(eol.size() == 1 ? "LF" : "CRLF"),
                                QLatin1String(place == First ? "first" : place == Last ? "last" : "middle"),
                                QLatin1String(inTail ? "tail" : "head"))
                           .arg(at)
                           .toStdString());
          QByteArray rewritten = bytes;
          rewritten.replace(at + field.name.size(), field.after.size(), field.after);
          ASSERT_EQ(rewritten.size(), bytes.size());
          write(path, rewritten);
          EXPECT_EQ(mboxFingerprint(path, end), kept);
          // Turns "Status" into "Ytatus" or "X-Status" into "Y-Status". The line is then no status
          // line, and its bytes count.
          rewritten[at] = 'Y';
          write(path, rewritten);
          EXPECT_NE(mboxFingerprint(path, end), kept);
        }
    }
}

TEST(MailStores, KeysNameOneMessageAndCopyIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Local Folders/Inbox");
  const QByteArray firstMessage = "From a\nMessage-ID: <a/b%c@x>\nSubject: first\n\none\n\n";
  write(path, firstMessage + "From b\nSubject: second\n\ntwo\n");
  // "/" becomes "%2F", so the key stays a single name below the mbox, and "%" becomes "%25", so
  // that an escape can be told from a percent sign in the ID. The offset 0 goes unused, because
  // there is an ID.
  const QString key = mboxMessageKey(path, "a/b%c@x", 0);
  EXPECT_EQ(key, path + "/a%2Fb%25c@x");
  const std::optional<MboxMessageRef> ref = mboxMessageOfKey(key);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->mbox, path);
  EXPECT_EQ(ref->messageID, "a/b%c@x");
  QBuffer sink;
  sink.open(QIODevice::WriteOnly);
  QString error;
  // 999 is past the end of this 78-byte file, so the hint cannot lead to any message.
  ASSERT_TRUE(copyMboxMessage(*ref, 999, &sink, &error)) << error.toStdString();  // a wrong hint: found by scan
  EXPECT_EQ(sink.data(), "Message-ID: <a/b%c@x>\nSubject: first\n\none\n\n");

  // With no ID the key carries the offset, here "@50", the size of the first message. The copy
  // then needs no hint, as the reference holds the offset itself.
  const std::optional<MboxMessageRef> byOffset = mboxMessageOfKey(mboxMessageKey(path, {}, uint64_t(firstMessage.size())));
  ASSERT_TRUE(byOffset && byOffset->offset);
  QBuffer second;
  second.open(QIODevice::WriteOnly);
  ASSERT_TRUE(copyMboxMessage(*byOffset, std::nullopt, &second, &error)) << error.toStdString();
  EXPECT_EQ(second.data(), "Subject: second\n\ntwo\n");

  EXPECT_FALSE(mboxMessageOfKey(dir.path() + "/Local Folders"));  // a folder's child is a file
  // The mbox's own path is refused as well: it is an existing file, and what it lies in is a
  // folder.
  EXPECT_FALSE(mboxMessageOfKey(path));
}

TEST(MailStores, StoresOfTheDesktopsMailProgramsAndTheirSummaryFiles) {
  QTemporaryDir home;
  // existingMessageStores returns real paths, so the expected ones must start from the resolved
  // home in case the temporary folder is reached through a link.
  const QString h = QFileInfo(home.path()).canonicalFilePath();
  write(h + "/.thunderbird/profiles.ini",
        "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n\n"
        "[Profile1]\nName=other\nIsRelative=0\nPath=" + (h + "/elsewhere").toUtf8() + "\n");
  // The folders of the second profile, ~/elsewhere, are not created, so they appear in the full
  // list but not among the existing stores.
  QDir().mkpath(h + "/.thunderbird/abc.default/Mail/Local Folders");
  QDir().mkpath(h + "/.thunderbird/abc.default/ImapMail");
  QDir().mkpath(h + "/.local/share/local-mail");
  // The Flatpak build's profile linked to the same folder: one store.
  write(h + "/.var/app/org.mozilla.Thunderbird/.thunderbird/profiles.ini",
        "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n");
  ASSERT_TRUE(QFile::link(h + "/.thunderbird/abc.default", h + "/.var/app/org.mozilla.Thunderbird/.thunderbird/abc.default"));
  // Only home is set. The expected paths show the empty fields falling back to ~/Maildir,
  // ~/.local/share and ~/.cache.
  const MailStoreEnvironment e{h, {}, {}, {}};
  const QString flatpak = h + "/.var/app/org.mozilla.Thunderbird/.thunderbird/abc.default";
  // The full list keeps the linked profile under its own path; resolving links and dropping
  // repeats is left to existingMessageStores. This exact comparison has to come before ~/Mail is
  // created below, which can add an entry.
  EXPECT_EQ(messageStoreList(e),
            QStringList({h + "/Maildir", h + "/.thunderbird/abc.default/Mail", h + "/.thunderbird/abc.default/ImapMail",
                         h + "/elsewhere/Mail", h + "/elsewhere/ImapMail", flatpak + "/Mail", flatpak + "/ImapMail",
                         h + "/.local/share/evolution/mail/local", h + "/.cache/evolution/mail",
                         h + "/.local/share/local-mail"}));
  EXPECT_EQ(existingMessageStores(e),
            QStringList({h + "/.thunderbird/abc.default/Mail", h + "/.thunderbird/abc.default/ImapMail",
                         h + "/.local/share/local-mail"}));

  // ~/Mail is Claws Mail's only when it has MH's shape or Claws Mail's
  // configuration names it (or another folder).
  write(h + "/Mail/Receipts/invoice-2024.txt", "a document");
  // A regular file with a numeric name directly in ~/Mail is not enough to give it MH's shape.
  write(h + "/Mail/2024", "a document named by a year");
  EXPECT_FALSE(messageStoreList(e).contains(h + "/Mail"));
  write(h + "/Mail/inbox/1", "From: a@example.org\n\nx\n");
  write(h + "/Mail/inbox/2", "From: a@example.org\n\nx\n");
  // Receipts and the file 2024 are still there, so one folder holding nothing but numbered
  // messages is enough.
  EXPECT_TRUE(messageStoreList(e).contains(h + "/Mail")) << "numbered messages only";
  QFile::remove(h + "/Mail/inbox/1");
  // The inbox now mixes "2" with a named file, which ends the match until a ".mh_sequences" file
  // settles it.
  write(h + "/Mail/inbox/notes.txt", "x");
  EXPECT_FALSE(messageStoreList(e).contains(h + "/Mail"));
  write(h + "/Mail/inbox/.mh_sequences", "unseen: 2\n");
  EXPECT_TRUE(messageStoreList(e).contains(h + "/Mail"));
  write(h + "/.claws-mail/folderlist.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<folderlist>\n"
        "<folder type=\"mh\" name=\"Claws\" path=\"Claws &amp; Co\" sort=\"0\">\n"
        "<folderitem type=\"inbox\" name=\"inbox\" path=\"inbox\"/>\n</folder>\n"
        "<folder type=\"imap\" name=\"remote\" account_id=\"1\"/>\n</folderlist>\n");
  // The path is taken relative to home, with "&amp;" decoded. The folder was never created, as the
  // list names stores whether they exist or not.
  EXPECT_TRUE(messageStoreList(e).contains(h + "/Claws & Co"));

  const QString inbox = h + "/.thunderbird/abc.default/Mail/Local Folders/Inbox";
  write(inbox, "");
  EXPECT_FALSE(isMboxFile(inbox)) << "an empty file is an mbox only beside its summary";
  write(inbox + ".msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->");
  EXPECT_TRUE(isMboxFile(inbox));
  EXPECT_FALSE(isMboxFile(inbox + ".msf"));
  // The target now starts with a "From " line, so the link is not refused for its content.
  write(inbox, "From - Mon Jan  1 10:00:00 2024\nSubject: x\n\nx\n");
  ASSERT_TRUE(QFile::link(inbox, inbox + "Link"));
  EXPECT_FALSE(isMboxFile(inbox + "Link")) << "a link is no mbox";
  for (const char* summary : {"Inbox.msf", "a.ev-summary", "b.cmeta", ".mh_sequences", "x.index", "folders.db"})
    EXPECT_TRUE(isMailSummaryFile(QString::fromLatin1(summary))) << summary;
  // No file 12 was written: the name alone decides.
  EXPECT_TRUE(isMHMessage(h + "/Mail/inbox/12"));
  EXPECT_FALSE(isMHMessage(h + "/Mail/inbox/12a"));
}

// The status lines of messages read before, through their offsets.
TEST(MboxReader, ReadsTheHeaderAtAnOffsetWithoutMovingOn) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Inbox");
  const QByteArray first = "From - Mon\nX-Mozilla-Status: 0001\nMessage-ID: <1@x>\n\nbody\n\n";
  const QByteArray second = "From - Mon\r\nX-Mozilla-Status: 0009\r\nMessage-ID: <2@x>\r\n\r\nbody\r\n";
  // The third message has neither an empty line after its header nor a last line end, so its
  // header never ends.
  write(path, first + second + "From - Mon\nMessage-ID: <3@x>\n" + QByteArray(9000, 'x'));
  MboxReader reader(path);
  MboxMessage m;
  // headerAt works before any open, and the calls need not follow the order of the file.
  ASSERT_TRUE(reader.headerAt(uint64_t(first.size()), &m));
  EXPECT_EQ(m.messageID, "2@x");
  EXPECT_TRUE(m.isDeleted());
  ASSERT_TRUE(reader.headerAt(0, &m));
  EXPECT_EQ(m.messageID, "1@x");
  EXPECT_FALSE(m.isDeleted());
  EXPECT_FALSE(reader.headerAt(5, &m)) << "no message begins there";
  EXPECT_FALSE(reader.headerAt(uint64_t(first.size() + second.size()), &m)) << "its header never ends";
  // The reading goes on from where it was.
  QString error;
  ASSERT_TRUE(reader.open(0, &error));
  // Looks ahead to the second message; the next call must still give the first one, and the call
  // after it the second. The null sink has the messages parsed but not written.
  ASSERT_TRUE(reader.headerAt(uint64_t(first.size()), &m));
  ASSERT_TRUE(reader.next(&m, nullptr, 1 << 20));
  EXPECT_EQ(m.messageID, "1@x");
  ASSERT_TRUE(reader.next(&m, nullptr, 1 << 20));
  EXPECT_EQ(m.messageID, "2@x");
}

}  // namespace
}  // namespace orvix::services
