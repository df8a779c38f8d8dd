// Where the desktop's mail programs keep mail, and the mbox files among it.
//
// The message stores are the folders the robot crawls for mail when
// messages are indexed: the terminal programs' Maildir ($MAILDIR, else
// ~/Maildir), Thunderbird's profiles ("Mail" and "ImapMail" of every profile
// listed in the profiles.ini of ~/.thunderbird, ~/.mozilla-thunderbird or
// the Snap and Flatpak builds' folders),
// Evolution's local folders and IMAP caches, KMail's local Maildir and the
// MH folders of Claws Mail (those its folderlist.xml names, and ~/Mail when
// it has MH's shape: a ".mh_sequences" file, or folders of numbered
// messages only; otherwise ~/Mail is a folder like any other). The launcher appends the existing ones to
// the folders of a run and removes them from the user's list; the robot reads
// messages inside them one by one.
//
// An mbox file holds many messages: each becomes a record of its own, keyed
// by the mbox's path, a "/" and the message's Message-ID (escaped), or "@"
// and its offset when it has none. A regular file has no children, so such a
// key can never be the path of a file:
//
//   /home/u/.thunderbird/p/Mail/Local Folders/Inbox/1234@example.org
//   /home/u/.thunderbird/p/Mail/Local Folders/Inbox/@40960
//
//   MboxReader reader(path);
//   reader.open(0, &error);
//   MboxMessage m;
//   while (reader.next(&m, &sink, limit)) { ... }
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class QIODevice;

namespace orvix::services {

// The folders that the message stores are looked for in.
struct MailStoreEnvironment {
  QString home;
  QString maildir;    // $MAILDIR, or empty
  QString dataHome;   // $XDG_DATA_HOME, else ~/.local/share
  QString cacheHome;  // $XDG_CACHE_HOME, else ~/.cache
  // From this process's environment.
  static MailStoreEnvironment current();
};

// Every message store of the environment, existing or not, in a fixed
// order (Thunderbird's only as far as its profiles.ini files list them).
QStringList messageStoreList(const MailStoreEnvironment& environment);
// Those of them that exist as folders, by their real paths, each once.
QStringList existingMessageStores(const MailStoreEnvironment& environment);

// Summary and index files the mail programs keep beside their messages
// (".msf", ".ev-summary", ".cmeta", ".mh_sequences", KMail's ".index" …):
// never messages.
bool isMailSummaryFile(const QString& path);
// Whether a file inside a message store is an mbox: a regular file, no
// summary file, that begins with an mbox "From " line, or an empty file with
// a ".msf" summary beside it (a Thunderbird folder emptied by a compaction),
// and no message of an MH folder (a name of digits beside a ".mh_sequences"
// file), whatever its first line.
bool isMboxFile(const QString& path);
// Whether a file inside a message store is an MH message (Claws Mail): a
// name of digits only.
bool isMHMessage(const QString& path);

// The record key of a message of `mbox`: its Message-ID (without the angle
// brackets) escaped so that it holds no "/", or its offset when the ID is
// empty.
QString mboxMessageKey(const QString& mbox, const QByteArray& messageID, uint64_t offset);

// What a message key names.
struct MboxMessageRef {
  QString mbox;
  QByteArray messageID;            // empty when the key holds an offset
  std::optional<uint64_t> offset;  // set when the key holds an offset
};
// The message a record key names, when the key lies directly below a
// regular file (an mbox) and is no file itself; nothing otherwise.
std::optional<MboxMessageRef> mboxMessageOfKey(const QString& key);

// One message of an mbox, as the reader met it.
struct MboxMessage {
  uint64_t offset = 0;  // of its "From " line
  uint64_t end = 0;     // the offset after its last byte
  uint64_t length = 0;  // of the message without the "From " line
  QByteArray header;    // its header (at most 256 KiB of it)
  QByteArray messageID; // without angle brackets; empty when it has none
  uint32_t mozillaStatus = 0;
  bool overLimit = false;  // longer than the limit: its bytes were not all written
  bool whole = true;       // false: the file ended inside it (the header unended or no line end)
  // With `MboxReader::setBodyDigests`: the digest of its body (the bytes
  // after the blank line that ends the header, as written out), whatever
  // the limit; it tells apart messages whose headers and lengths agree.
  QByteArray bodyDigest;
  bool isDeleted() const { return (mozillaStatus & 0x0008) != 0; }  // expunged, awaiting a compaction
};

// Reads an mbox one message at a time from a start offset, in a buffer of
// fixed size: memory stays bounded whatever the size of the file or of one
// of its lines. A message starts at a "From " line at the start or after an
// empty line and followed by a header field line; any other "From " line
// is body text. Lines end in LF or CRLF, mixed freely. Quoted ">From " lines
// lose one ">" as the message is written out.
class MboxReader {
 public:
  explicit MboxReader(const QString& path);
  ~MboxReader();
  MboxReader(const MboxReader&) = delete;
  MboxReader& operator=(const MboxReader&) = delete;

  // Opens the file and goes to `offset`, where a "From " line must begin;
  // false (and why) when it cannot be opened or no message begins there.
  bool open(uint64_t offset, QString* error);
  // The next message: its bytes (without the "From " line) written to
  // `sink` when there is one, at most `limit` of them. False at the end of
  // the file or on a read error (`error()`).
  bool next(MboxMessage* message, QIODevice* sink, uint64_t limit);
  const QString& error() const { return error_; }
  // Whether `next` gives each message's `bodyDigest` (off at first).
  void setBodyDigests(bool on) { bodyDigests_ = on; }
  // The header of the message whose "From " line begins at `offset` (its
  // offset, Message-ID and X-Mozilla-Status; nothing else of `message` is
  // set), read without moving the reading position: a reading pass over
  // the stored offsets of a file whose bytes only changed in place. False
  // when no "From " line begins there or the header does not end.
  bool headerAt(uint64_t offset, MboxMessage* message);

 private:
  bool readLine(QByteArray* line, bool* ended);
  bool fill();

  QString path_;
  int fd_ = -1;
  QByteArray buffer_;
  qsizetype begin_ = 0, end_ = 0;
  uint64_t position_ = 0;  // file offset of buffer_[begin_]
  bool eof_ = false;
  QString error_;
  bool bodyDigests_ = false;
  // The line that begins the next message, already read.
  QByteArray pendingLine_;
  bool pending_ = false;
  uint64_t pendingOffset_ = 0;
};

// Writes the message a key names to `sink`, found through `offsetHint`
// when the message there has the key's ID, else by a scan of the mbox.
bool copyMboxMessage(const MboxMessageRef& ref, std::optional<uint64_t> offsetHint, QIODevice* sink,
                     QString* error);

// Fingerprint of the bytes [0, 4 KiB) and [end − 4 KiB, end) of a file
// (the tail from its first line start), the values of the status and
// keyword lines mail programs rewrite in place left out (Thunderbird's
// X-Mozilla lines, "Status:", "X-Status:", "X-Keywords:"): an mbox whose
// fingerprint up to its old end is unchanged only grew, or had status lines
// rewritten in place.
std::optional<uint64_t> mboxFingerprint(const QString& path, uint64_t end);

}  // namespace orvix::services
