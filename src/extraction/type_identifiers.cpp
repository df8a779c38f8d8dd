#include "extraction/type_identifiers.h"

#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <sys/stat.h>
#include <unistd.h>

#include "text/paths.h"

namespace orvix::extraction {
namespace {

struct Group {
  const char* identifier;
  std::initializer_list<const char*> mimeTypes;  // a trailing "/" matches a whole top-level type
};

// Groups of type identifiers. Types without a Linux counterpart (alias
// files, AppleScript, Automator, Interface Builder, text clippings) have no
// members and so never match.
const Group kGroups[] = {
    {"public.symlink", {"inode/symlink"}},
    {"public.folder", {"inode/directory"}},
    {"public.directory", {"inode/directory"}},
    {"public.source-code",
     {"text/x-csrc", "text/x-chdr", "text/x-c++src", "text/x-c++hdr", "text/x-objcsrc", "text/x-python",
      "text/x-python3", "application/x-shellscript", "text/x-java", "application/x-perl", "application/x-ruby",
      "text/rust", "text/x-go", "application/javascript", "text/javascript", "text/x-makefile", "text/x-cmake",
      "text/x-pascal", "text/x-fortran", "text/x-haskell", "text/x-lua", "application/x-php", "application/sql",
      "text/x-tcl", "text/x-csharp", "text/x-swift", "text/x-kotlin", "text/x-scala", "text/x-erlang",
      "text/x-ocaml", "text/x-lisp", "text/x-scheme", "text/x-ada", "text/x-dsrc", "text/x-asm"}},
    {"net.daringfireball.markdown", {"text/markdown", "text/x-markdown"}},
    {"net.mutlimarkdown.text", {"text/markdown", "text/x-markdown"}},
    {"public.message", {"message/rfc822", "application/mbox"}},
    {"public.contact", {"text/vcard", "text/x-vcard", "text/directory"}},
    {"public.vcard", {"text/vcard", "text/x-vcard", "text/directory"}},
    {"com.adobe.pdf", {"application/pdf"}},
    {"public.html", {"text/html", "application/xhtml+xml"}},
    {"com.apple.webarchive", {"application/x-webarchive"}},
    {"public.url", {"application/x-mswinurl", "application/x-webloc"}},
    {"public.movie", {"video/"}},
    {"public.audio", {"audio/"}},
    {"public.image", {"image/"}},
    {"public.font", {"font/", "application/x-font-ttf", "application/x-font-otf"}},
    {"public.archive",
     {"application/zip", "application/x-tar", "application/gzip", "application/x-7z-compressed",
      "application/vnd.rar", "application/x-rar", "application/x-bzip", "application/x-bzip2", "application/x-xz",
      "application/x-iso9660-image", "application/x-compressed-tar", "application/x-bzip-compressed-tar",
      "application/x-xz-compressed-tar", "application/zstd", "application/x-cpio", "application/x-lzma",
      "application/x-archive", "application/x-rpm", "application/vnd.debian.binary-package"}},
    {"public.content",
     {"text/", "image/", "audio/", "video/", "application/pdf", "application/postscript", "application/rtf",
      "application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint",
      "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.spreadsheet",
      "application/vnd.oasis.opendocument.presentation", "application/vnd.oasis.opendocument.graphics",
      "application/vnd.oasis.opendocument.text-template", "application/vnd.sun.xml.writer",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      "application/vnd.openxmlformats-officedocument.presentationml.presentation", "application/epub+zip",
      "application/vnd.wordperfect", "application/x-abiword", "application/x-webarchive"}},
    {"public.text", {"text/"}},
    {"public.plain-text", {"text/plain"}},
    {"com.microsoft.excel.xls", {"application/vnd.ms-excel"}},
    {"com.microsoft.word.doc", {"application/msword"}},
    {"com.microsoft.powerpoint.ppt", {"application/vnd.ms-powerpoint"}},
};

const QMimeDatabase& database() {
  static const QMimeDatabase db;
  return db;
}

bool matches(const QMimeType& type, const char* pattern) {
  const QLatin1String p(pattern);
  if (p.endsWith(u'/')) {
    if (type.name().startsWith(p)) return true;
    for (const QString& parent : type.allAncestors()) {
      if (parent.startsWith(p)) return true;
    }
    return false;
  }
  return type.inherits(p);
}

// Whether a file typed by its content begins with a mail header: field lines
// (and folded continuations) up to an empty line, up to the end of a file
// that ends there, or after three fields up to a line that is no field. It
// is a message when
// - its first line is an mbox "From " line, or its first field is one a
//   message begins with (Content-Type, MIME-Version, From, Received,
//   Return-Path, Delivered-To), and a further field follows; or
// - the header holds From and a Date, Subject or Message-ID (a message
//   fetched from a mail service may begin with "X-…" or "DKIM-Signature:"); or
// - the file lies in a Maildir (`inMaildir`), which holds messages only:
//   any header will do (a generated message may hold no more than
//   MIME-Version and Content-Type).
// shared-mime-info knows a message only by a few first fields, and calls
// one that begins with an mbox line "application/mbox".
bool beginsWithMailHeader(const QString& path, bool inMaildir = false) {
  constexpr qsizetype kHead = 64 * 1024;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(kHead);
  const bool whole = head.size() < kHead;
  bool from = false, other = false, firstStarts = false, mbox = false;
  int fields = 0;
  // Blanks before the header are passed over, as the mail reader does.
  qsizetype pos = 0;
  while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t' || head[pos] == '\r' || head[pos] == '\n')) ++pos;
  if (QByteArrayView(head).sliced(pos).startsWith("From ")) {
    mbox = true;
    pos = head.indexOf('\n', pos) + 1;
    if (pos <= 0) return false;
  }
  const auto isMessage = [&] {
    return fields > 0 && (inMaildir || ((mbox || firstStarts) && fields >= (mbox ? 1 : 2)) || (from && other));
  };
  while (pos < head.size()) {
    qsizetype end = head.indexOf('\n', pos);
    if (end < 0) return false;  // the header does not end within the head
    QByteArray line = head.mid(pos, end - pos);
    pos = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) return isMessage();
    if (line[0] == ' ' || line[0] == '\t') {
      if (fields == 0) return false;
      continue;
    }
    // A line that is no field ends the header only after three fields that
    // already make a message (mailers that leave out the empty line).
    const qsizetype colon = line.indexOf(':');
    bool field = colon > 0;
    for (qsizetype i = 0; field && i < colon; ++i) {
      const uchar c = uchar(line[i]);
      field = c >= 33 && c <= 126;  // field names are printable ASCII without blanks
    }
    if (!field) return fields >= (inMaildir ? 1 : 3) && isMessage();
    const QByteArray name = line.left(colon).toLower();
    if (fields == 0) {
      firstStarts = name == "content-type" || name == "mime-version" || name == "from" || name == "received" ||
                    name == "return-path" || name == "delivered-to";
    }
    ++fields;
    from = from || name == "from";
    other = other || name == "date" || name == "subject" || name == "message-id";
  }
  // A file that is a header alone.
  return whole && isMessage();
}

}  // namespace

QString typeOfFile(const QString& path) {
  if (path.isEmpty()) return {};
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return QStringLiteral("inode/symlink");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("inode/directory");
  const QString extension = text::pathExtension(path);
  if (extension.compare(QLatin1String("webarchive"), Qt::CaseInsensitive) == 0) {
    return QStringLiteral("application/x-webarchive");
  }
  if (extension.compare(QLatin1String("webloc"), Qt::CaseInsensitive) == 0) {
    return QStringLiteral("application/x-webloc");
  }
  // A Maildir message's name ends in its host name and flags, which file
  // name patterns misread ("….example.org" as an Org document).
  if (S_ISREG(st.st_mode) && isMaildirMessageFile(path)) {
    const QMimeType byContent = database().mimeTypeForFile(path, QMimeDatabase::MatchContent);
    if (byContent.inherits(QStringLiteral("message/rfc822")) || beginsWithMailHeader(path, true)) {
      return QStringLiteral("message/rfc822");
    }
  }
  const QMimeType type = database().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
  if (!type.isValid()) return {};
  if (type.isDefault() && ::access(native.constData(), R_OK) != 0) return {};
  // Text or an mbox by content alone (no file-name pattern matched) that is
  // a mail message: a saved message often has no extension.
  if ((type.name() == QLatin1String("text/plain") || type.name() == QLatin1String("application/mbox")) &&
      S_ISREG(st.st_mode) && database().mimeTypesForFileName(path).isEmpty() && beginsWithMailHeader(path)) {
    return QStringLiteral("message/rfc822");
  }
  return type.name();
}

bool isMaildirMessageFile(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash <= 0) return false;
  const QStringView name = QStringView(path).mid(slash + 1);
  qsizetype digits = 0;
  while (digits < name.size() && name[digits].isDigit() && name[digits].unicode() < 128) ++digits;
  if (digits == 0 || digits >= name.size() || name[digits] != u'.') return false;
  const QStringView folder = QStringView(path).left(slash);
  return folder.endsWith(u"/cur") || folder.endsWith(u"/new") || folder == u"cur" || folder == u"new";
}

namespace {

bool computeTypeConformsTo(const QString& mimeType, const QString& group) {
  const QMimeType type = database().mimeTypeForName(mimeType);
  if (group == QLatin1String("public.item") || group == QLatin1String("public.data")) return true;
  if (group.contains(u'/')) return type.isValid() ? type.inherits(group) : mimeType == group;
  // Rich text, markup and mail messages inherit text/plain in
  // shared-mime-info, but are no plain text to read as it stands: a message
  // (a Maildir file has no extension) is read for its subject, people and
  // date by the mail reader.
  if (group == QLatin1String("public.plain-text") &&
      (typeConformsTo(mimeType, QStringLiteral("application/rtf")) ||
       typeConformsTo(mimeType, QStringLiteral("public.html")) ||
       typeConformsTo(mimeType, QStringLiteral("message/rfc822")))) {
    return false;
  }
  for (const Group& g : kGroups) {
    if (group != QLatin1String(g.identifier)) continue;
    for (const char* pattern : g.mimeTypes) {
      if (type.isValid() ? matches(type, pattern)
                         : (mimeType == QLatin1String(pattern) ||
                            (QLatin1String(pattern).endsWith(u'/') && mimeType.startsWith(QLatin1String(pattern))))) {
        return true;
      }
    }
    return false;
  }
  return false;
}

}  // namespace

bool typeConformsTo(const QString& mimeType, const QString& group) {
  if (mimeType.isEmpty() || group.isEmpty()) return false;
  // The answer depends only on the two names and the MIME database, which
  // does not change while the program runs; asking the database walks its
  // type hierarchy, and a crawl asks the same few questions for every file.
  thread_local QHash<QString, bool> answers;
  const QString key = mimeType + u'\n' + group;
  if (const auto it = answers.constFind(key); it != answers.cend()) return *it;
  const bool answer = computeTypeConformsTo(mimeType, group);
  answers.insert(key, answer);
  return answer;
}

}  // namespace orvix::extraction
