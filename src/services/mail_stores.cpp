#include "services/mail_stores.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <cerrno>
#include <cstring>

namespace orvix::services {

namespace {

QString environmentPath(const char* name) {
  const QByteArray v = qgetenv(name);
  return v.isEmpty() ? QString() : QFile::decodeName(v);
}

bool isFolder(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const QString& path, struct stat* out = nullptr) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

// The profile folders a Thunderbird profiles.ini lists, relative ones below
// the folder of the file.
QStringList thunderbirdProfiles(const QString& base) {
  QStringList out;
  QFile file(base + QStringLiteral("/profiles.ini"));
  if (!file.open(QIODevice::ReadOnly)) return out;
  bool inProfile = false, relative = true;
  QString path;
  const auto flush = [&] {
    if (inProfile && !path.isEmpty()) out << (relative ? base + u'/' + path : path);
    path.clear();
    relative = true;
  };
  // Bounded: a profiles.ini is a few hundred bytes.
  const QList<QByteArray> lines = file.read(1 << 20).split('\n');
  for (QByteArray line : lines) {
    line = line.trimmed();
    if (line.startsWith('[')) {
      flush();
      inProfile = line.startsWith("[Profile");
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (!inProfile || eq <= 0) continue;
    const QByteArray key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
    if (key == "Path")
      path = QString::fromUtf8(value);
    else if (key == "IsRelative")
      relative = value != "0";
  }
  flush();
  return out;
}

// The MH folders Claws Mail's own configuration names (the "mh" folders of
// its folderlist.xml, relative ones below the home folder).
QStringList clawsMailFolders(const QString& home) {
  QStringList out;
  QFile file(home + QStringLiteral("/.claws-mail/folderlist.xml"));
  if (!file.open(QIODevice::ReadOnly)) return out;
  // Bounded: the list names a user's folders, a few KiB.
  const QByteArray xml = file.read(4 << 20);
  for (qsizetype at = xml.indexOf("<folder "); at >= 0; at = xml.indexOf("<folder ", at + 1)) {
    const qsizetype end = xml.indexOf('>', at);
    if (end < 0) break;
    const QByteArray tag = xml.mid(at, end - at);
    const auto attribute = [&tag](const char* name) {
      const QByteArray key = QByteArray(" ") + name + "=\"";
      const qsizetype from = tag.indexOf(key);
      if (from < 0) return QByteArray();
      const qsizetype begin = from + key.size(), close = tag.indexOf('"', begin);
      return close < 0 ? QByteArray() : tag.mid(begin, close - begin);
    };
    if (attribute("type") != "mh") continue;
    QString path = QString::fromUtf8(attribute("path"))
                       .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                       .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
                       .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                       .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                       .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    if (path.isEmpty()) continue;
    out << (path.startsWith(u'/') ? path : home + u'/' + path);
  }
  return out;
}

bool isDigitName(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// Whether a folder holds MH folders: it or a folder in it holds the
// ".mh_sequences" file, or a folder in it holds messages named by numbers
// and nothing else.
bool hasMHShape(const QString& folder) {
  const auto look = [](const QString& path, QStringList* subfolders) {
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir) return false;
    bool numbered = false, other = false;
    int seen = 0;
    while (const dirent* e = ::readdir(dir)) {
      if (++seen > 4096) break;
      const char* name = e->d_name;
      if (std::strcmp(name, ".mh_sequences") == 0) {
        ::closedir(dir);
        return true;
      }
      if (name[0] == '.') continue;
      struct stat st {};
      const QString child = path + u'/' + QFile::decodeName(name);
      if (::lstat(QFile::encodeName(child).constData(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (subfolders) *subfolders << child;
      } else if (S_ISREG(st.st_mode)) {
        (isDigitName(name) ? numbered : other) = true;
      }
    }
    ::closedir(dir);
    return !subfolders && numbered && !other;
  };
  QStringList subfolders;
  if (look(folder, &subfolders)) return true;
  for (const QString& sub : subfolders)
    if (look(sub, nullptr)) return true;
  return false;
}

bool isHeaderField(const char* s, qsizetype n) {
  qsizetype i = 0;
  while (i < n && uchar(s[i]) > 32 && uchar(s[i]) < 127 && s[i] != ':') ++i;
  return i > 0 && i < n && s[i] == ':';
}

bool isBlankLine(const QByteArray& line) { return line == "\n" || line == "\r\n"; }

// The value of a header field (unfolded), or a null array.
QByteArray headerField(const QByteArray& header, const char* name) {
  const qsizetype nameLength = qsizetype(std::strlen(name));
  QByteArray value;
  bool inField = false;
  for (const QByteArray& raw : header.split('\n')) {
    const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
    if (inField) {
      if (line.startsWith(' ') || line.startsWith('\t')) {
        value += ' ' + line.trimmed();
        continue;
      }
      break;
    }
    if (line.size() > nameLength && line.at(nameLength) == ':' &&
        qstrnicmp(line.constData(), name, size_t(nameLength)) == 0) {
      value = line.mid(nameLength + 1).trimmed();
      inField = true;
    }
  }
  return value;
}

QByteArray messageIDOfHeader(const QByteArray& header) {
  const QByteArray v = headerField(header, "Message-ID");
  if (v.isEmpty()) return {};
  const qsizetype open = v.indexOf('<'), close = open < 0 ? -1 : v.indexOf('>', open + 1);
  if (open >= 0 && close > open + 1) return v.mid(open + 1, close - open - 1).trimmed();
  return v.split(' ').first();
}

// The digest `MboxMessage::bodyDigest` holds: 16 bytes of a SHA-256.
class MboxBodyDigest {
 public:
  void add(const char* data, qsizetype size) { hash_.addData(QByteArrayView(data, size)); }
  QByteArray result() const { return hash_.result().left(16); }

 private:
  QCryptographicHash hash_{QCryptographicHash::Sha256};
};

constexpr qsizetype kBufferSize = 1 << 20;
constexpr qsizetype kLineChunk = 64 << 10;  // a longer line comes in pieces
constexpr qsizetype kHeaderLimit = 256 << 10;

}  // namespace

MailStoreEnvironment MailStoreEnvironment::current() {
  MailStoreEnvironment e;
  e.home = environmentPath("HOME");
  e.maildir = environmentPath("MAILDIR");
  e.dataHome = environmentPath("XDG_DATA_HOME");
  e.cacheHome = environmentPath("XDG_CACHE_HOME");
  return e;
}

QStringList messageStoreList(const MailStoreEnvironment& e) {
  QStringList out;
  const auto add = [&out](const QString& path) {
    QString p = QDir::cleanPath(path);
    if (!p.isEmpty() && p.startsWith(u'/') && !out.contains(p)) out << p;
  };
  const QString dataHome = e.dataHome.isEmpty() ? e.home + QStringLiteral("/.local/share") : e.dataHome;
  const QString cacheHome = e.cacheHome.isEmpty() ? e.home + QStringLiteral("/.cache") : e.cacheHome;
  add(e.maildir.isEmpty() ? e.home + QStringLiteral("/Maildir") : e.maildir);
  // Debian's package, older installs, and the Snap and Flatpak builds.
  for (const char* base : {"/.thunderbird", "/.mozilla-thunderbird", "/snap/thunderbird/common/.thunderbird",
                           "/.var/app/org.mozilla.Thunderbird/.thunderbird"})
    for (const QString& profile : thunderbirdProfiles(e.home + QLatin1String(base))) {
      add(profile + QStringLiteral("/Mail"));
      add(profile + QStringLiteral("/ImapMail"));
    }
  add(dataHome + QStringLiteral("/evolution/mail/local"));
  add(cacheHome + QStringLiteral("/evolution/mail"));
  add(dataHome + QStringLiteral("/local-mail"));
  // Claws Mail's MH folders: those its configuration names, and ~/Mail only
  // when it has MH's shape (a folder of that name may hold documents).
  for (const QString& folder : clawsMailFolders(e.home)) add(folder);
  if (const QString mail = e.home + QStringLiteral("/Mail"); !out.contains(mail) && hasMHShape(mail)) add(mail);
  return out;
}

QStringList existingMessageStores(const MailStoreEnvironment& e) {
  QStringList out;
  for (const QString& store : messageStoreList(e)) {
    if (!isFolder(store)) continue;
    // By its real path, once: a store reached through a link (a Flatpak
    // profile linked to the usual one) is the same store.
    const QString real = QFileInfo(store).canonicalFilePath();
    if (!real.isEmpty() && !out.contains(real)) out << real;
  }
  return out;
}

bool isMailSummaryFile(const QString& path) {
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  if (name.startsWith(u'.')) return true;  // .mh_sequences, .claws_cache, .directory, .index …
  static const char* const kSuffixes[] = {".msf",  ".ev-summary", ".ev-summary-meta", ".cmeta", ".index",
                                          ".ids",  ".sorted",     ".db",              ".db-journal", ".sqlite",
                                          ".dat",  ".json",       ".lock",            ".html",   ".tmp"};
  for (const char* s : kSuffixes)
    if (name.endsWith(QLatin1String(s), Qt::CaseInsensitive)) return true;
  return false;
}

bool isMboxFile(const QString& path) {
  if (isMailSummaryFile(path)) return false;
  // A link is never read as an mbox: the file it names is read by its own
  // path when it lies in a store, and not at all when it lies outside.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A file of an MH folder (a name of digits beside its ".mh_sequences") is
  // one message, also one saved with an mbox "From " line first.
  if (isMHMessage(path) && isRegularFile(path.left(path.lastIndexOf(u'/') + 1) + QStringLiteral(".mh_sequences")))
    return false;
  if (st.st_size == 0) return isRegularFile(path + QStringLiteral(".msf"));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  return f.read(5) == "From ";
}

bool isMHMessage(const QString& path) {
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  if (name.isEmpty() || name.size() > 19) return false;
  for (QChar c : name)
    if (c < u'0' || c > u'9') return false;
  return true;
}

QString mboxMessageKey(const QString& mbox, const QByteArray& messageID, uint64_t offset) {
  if (messageID.isEmpty()) return mbox + QStringLiteral("/@") + QString::number(offset);
  QByteArray escaped;
  escaped.reserve(messageID.size());
  for (qsizetype i = 0; i < messageID.size(); ++i) {
    const uchar c = uchar(messageID.at(i));
    if (c <= 32 || c >= 127 || c == '%' || c == '/' || (i == 0 && c == '@'))
      escaped += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    else
      escaped += char(c);
  }
  return mbox + u'/' + QString::fromLatin1(escaped);
}

std::optional<MboxMessageRef> mboxMessageOfKey(const QString& key) {
  const qsizetype slash = key.lastIndexOf(u'/');
  if (!key.startsWith(u'/') || slash <= 0 || slash == key.size() - 1) return std::nullopt;
  MboxMessageRef ref;
  ref.mbox = key.left(slash);
  if (!isRegularFile(ref.mbox)) return std::nullopt;
  const QString last = key.mid(slash + 1);
  if (last.startsWith(u'@')) {
    bool ok = false;
    const uint64_t offset = last.mid(1).toULongLong(&ok);
    if (!ok) return std::nullopt;
    ref.offset = offset;
  } else {
    ref.messageID = QByteArray::fromPercentEncoding(last.toLatin1());
  }
  return ref;
}

MboxReader::MboxReader(const QString& path) : path_(path) {}

MboxReader::~MboxReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool MboxReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.constData() + begin_, size_t(end_ - begin_));
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) return true;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, size_t(buffer_.size() - end_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = QString::fromLocal8Bit(std::strerror(errno));
      eof_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    end_ += n;
    return true;
  }
}

// The next line (or the next piece of a line longer than kLineChunk), with
// its line end; `ended` says whether the piece ends the line.
bool MboxReader::readLine(QByteArray* line, bool* ended) {
  for (;;) {
    const qsizetype available = end_ - begin_;
    const qsizetype span = std::min(available, kLineChunk);
    const char* s = buffer_.constData() + begin_;
    const void* nl = std::memchr(s, '\n', size_t(span));
    if (nl || span == kLineChunk || (eof_ && available > 0)) {
      const qsizetype n = nl ? static_cast<const char*>(nl) - s + 1 : span;
      *line = QByteArray(s, n);
      *ended = nl != nullptr;
      begin_ += n;
      position_ += uint64_t(n);
      return true;
    }
    if (eof_ || !fill()) {
      if (end_ - begin_ > 0) continue;
      return false;
    }
  }
}

bool MboxReader::open(uint64_t offset, QString* error) {
  if (fd_ >= 0) ::close(fd_);
  begin_ = end_ = 0;
  eof_ = pending_ = false;
  error_.clear();
  fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (offset > 0 && ::lseek(fd_, off_t(offset), SEEK_SET) < 0) {
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  buffer_.resize(kBufferSize);
  position_ = offset;
  QByteArray line;
  bool ended = false;
  const uint64_t at = position_;
  if (!readLine(&line, &ended)) {
    if (!error_.isEmpty()) *error = error_;
    return error_.isEmpty();  // nothing at the offset: no messages
  }
  if (!line.startsWith("From ")) {
    *error = QStringLiteral("no message begins at offset %1").arg(offset);
    return false;
  }
  while (!ended && readLine(&line, &ended)) {
  }
  pending_ = true;
  pendingOffset_ = at;
  return true;
}

bool MboxReader::next(MboxMessage* m, QIODevice* sink, uint64_t limit) {
  if (!pending_) return false;
  pending_ = false;
  *m = MboxMessage();
  m->offset = pendingOffset_;
  bool inHeader = true, headerDone = false, previousBlank = false, lastEnded = true;
  std::optional<MboxBodyDigest> digest;
  if (bodyDigests_) digest.emplace();
  QByteArray line;
  bool ended = false;
  for (;;) {
    const uint64_t at = position_;
    if (!readLine(&line, &ended)) {
      m->end = position_;
      m->whole = headerDone && lastEnded && error_.isEmpty();
      break;
    }
    const bool lineStart = lastEnded;
    lastEnded = ended;
    if (lineStart && previousBlank && ended && line.startsWith("From ")) {
      // A separator only when a header field follows: a "From " line that
      // the sender's program did not quote stays in the body.
      if (end_ - begin_ < kLineChunk && !eof_) fill();
      const qsizetype available = std::min(end_ - begin_, kLineChunk);
      if (available > 0 && isHeaderField(buffer_.constData() + begin_, available)) {
        pending_ = true;
        pendingOffset_ = at;
        m->end = at;
        break;
      }
    }
    const bool blank = lineStart && isBlankLine(line);
    const bool inBody = !inHeader;
    if (inHeader) {
      if (blank) {
        inHeader = false;
        headerDone = true;
      } else if (m->header.size() < kHeaderLimit) {
        m->header += line;
      }
    }
    previousBlank = blank;
    // ">From " (and ">>From " …) lose one ">": the quoting of the format.
    qsizetype skip = 0;
    if (lineStart && line.startsWith('>')) {
      qsizetype i = 0;
      while (i < line.size() && line.at(i) == '>') ++i;
      if (line.mid(i, 5) == "From ") skip = 1;
    }
    const qsizetype n = line.size() - skip;
    if (digest && inBody) digest->add(line.constData() + skip, n);
    if (m->length + uint64_t(n) > limit) m->overLimit = true;
    if (sink && !m->overLimit && sink->write(line.constData() + skip, n) != n) m->overLimit = true;
    m->length += uint64_t(n);
  }
  if (digest) m->bodyDigest = digest->result();
  m->messageID = messageIDOfHeader(m->header);
  bool ok = false;
  const QByteArray status = headerField(m->header, "X-Mozilla-Status").left(4);
  const uint32_t v = status.toUInt(&ok, 16);
  if (ok) m->mozillaStatus = v;
  return true;
}

bool MboxReader::headerAt(uint64_t offset, MboxMessage* m) {
  if (fd_ < 0) {
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
  }
  *m = MboxMessage();
  m->offset = offset;
  // A header is read 4 KiB at a time: the status line follows the "From "
  // line, and most headers end within the first few KiB.
  constexpr qsizetype kChunk = 4096;
  QByteArray bytes;
  qsizetype scanned = 0;  // bytes of whole lines looked at
  bool first = true;
  for (;;) {
    const qsizetype have = bytes.size();
    bytes.resize(have + kChunk);
    ssize_t n;
    do n = ::pread(fd_, bytes.data() + have, size_t(kChunk), off_t(offset + uint64_t(have)));
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    bytes.resize(have + n);
    for (;;) {
      const qsizetype nl = bytes.indexOf('\n', scanned);
      if (nl < 0) break;
      const QByteArray line = bytes.mid(scanned, nl + 1 - scanned);
      scanned = nl + 1;
      if (first) {
        if (!line.startsWith("From ")) return false;
        first = false;
        continue;
      }
      if (isBlankLine(line)) {
        m->messageID = messageIDOfHeader(m->header);
        bool ok = false;
        const uint32_t v = headerField(m->header, "X-Mozilla-Status").left(4).toUInt(&ok, 16);
        if (ok) m->mozillaStatus = v;
        return true;
      }
      m->header += line;
    }
    if (n == 0 || bytes.size() > kHeaderLimit) return false;
  }
}

bool copyMboxMessage(const MboxMessageRef& ref, std::optional<uint64_t> offsetHint, QIODevice* sink,
                     QString* error) {
  const auto matches = [&ref](const MboxMessage& m) {
    return ref.offset ? m.offset == *ref.offset : m.messageID == ref.messageID;
  };
  const auto copyAt = [&](uint64_t offset) {
    MboxReader reader(ref.mbox);
    MboxMessage m;
    return reader.open(offset, error) && reader.next(&m, sink, uint64_t(1) << 40) && m.whole;
  };
  std::optional<uint64_t> found;
  if (ref.offset) offsetHint = ref.offset;
  if (offsetHint) {
    MboxReader reader(ref.mbox);
    MboxMessage m;
    QString ignored;
    if (reader.open(*offsetHint, &ignored) && reader.next(&m, nullptr, 0) && matches(m)) found = m.offset;
  }
  if (!found && !ref.offset) {
    MboxReader reader(ref.mbox);
    if (!reader.open(0, error)) return false;
    MboxMessage m;
    while (reader.next(&m, nullptr, 0))
      if (matches(m)) {
        found = m.offset;
        break;
      }
  }
  if (!found) {
    if (error->isEmpty()) *error = QStringLiteral("the message is no longer in %1").arg(ref.mbox);
    return false;
  }
  return copyAt(*found);
}

std::optional<uint64_t> mboxFingerprint(const QString& path, uint64_t end) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  constexpr uint64_t kSpan = 4096;
  const QByteArray head = f.read(qint64(std::min(end, kSpan)));
  if (uint64_t(head.size()) != std::min(end, kSpan)) return std::nullopt;
  const uint64_t tailStart = end > kSpan ? end - kSpan : 0;
  if (!f.seek(qint64(tailStart))) return std::nullopt;
  QByteArray tail = f.read(qint64(end - tailStart));
  if (uint64_t(tail.size()) != end - tailStart) return std::nullopt;
  // A mail program rewrites the status lines of a message in place
  // (deleted, moved, read, replied, tagged): Thunderbird its X-Mozilla
  // lines, mutt and the other mbox programs "Status:", "X-Status:" and
  // "X-Keywords:". Their values count for nothing, so that such a change
  // keeps the fingerprint (the messages' statuses are looked at again
  // through their offsets). The tail begins at a line, so that no status
  // line is cut; each span's first line is a line like the others (the
  // tail's may well be a status line).
  if (tailStart > 0) {
    const qsizetype nl = tail.indexOf('\n');
    tail = nl < 0 ? QByteArray() : tail.mid(nl + 1);
  }
  QByteArray headCopy = head;
  for (QByteArray* span : {&headCopy, &tail})
    for (const char* field : {"X-Mozilla-Status: ", "X-Mozilla-Status2: ", "X-Mozilla-Keys: ", "Status: ",
                              "X-Status: ", "X-Keywords: "})
      for (qsizetype at = span->indexOf(field); at >= 0; at = span->indexOf(field, at + 1)) {
        if (at > 0 && span->at(at - 1) != '\n') continue;
        for (qsizetype i = at + qsizetype(std::strlen(field));
             i < span->size() && span->at(i) != '\n' && span->at(i) != '\r'; ++i)
          (*span)[i] = ' ';
      }
  const uLong a = ::crc32(0, reinterpret_cast<const Bytef*>(headCopy.constData()), uInt(headCopy.size()));
  const uLong b = ::crc32(0, reinterpret_cast<const Bytef*>(tail.constData()), uInt(tail.size()));
  return (uint64_t(a) << 32) | uint64_t(b);
}

}  // namespace orvix::services
