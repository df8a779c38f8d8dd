// The MHTML reader and the background snapshot queue of the page engine.
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include "download-helper/download_helper_contract.h"
#include "download-helper/page_engine.h"
#include "platform/log.h"

#include <algorithm>
#include <utility>

namespace orvix::download_helper {

using extraction::WebArchive;
using extraction::WebResource;

// --- MHTML ------------------------------------------------------------------

namespace {

// The value of a header field (case-insensitive name) in a header block;
// folded lines are joined.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
  // The first matching field wins. A missing field and an empty one both give an empty result, and
  // lines without a name before the colon are skipped.
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) return line.mid(colon + 1).trimmed();
  }
  return {};
}

// Splits a block into lines with LF or CRLF endings. A line starting with a space or tab continues
// the one before it: "Content-Type: multipart/related;" followed by an indented boundary="x"
// becomes one line, which lets parameter() find the boundary.
QList<QByteArray> headerLines(const QByteArray& block) {
  QList<QByteArray> lines;
  for (QByteArray line : block.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (!lines.isEmpty() && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
      lines.last() += ' ' + line.trimmed();
    } else {
      lines.append(line);
    }
  }
  return lines;
}

// A parameter of a structured header value ("boundary", "charset").
QByteArray parameter(const QByteArray& value, const QByteArray& name) {
  for (const QByteArray& part : value.split(';')) {
    // Only the first "=" separates name and value, so a value such as "a=b" stays whole.
    const qsizetype eq = part.indexOf('=');
    if (eq <= 0) continue;
    if (part.left(eq).trimmed().compare(name, Qt::CaseInsensitive) != 0) continue;
    QByteArray v = part.mid(eq + 1).trimmed();
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    return v;
  }
  return {};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes quoted-printable: "=3D" becomes 3 * 16 + 13 = 61, the character "=". An "=" at a line end
// joins the lines, whether the break is CRLF, LF or CR.
QByteArray decodeQuotedPrintable(const QByteArray& in) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '=') {
      out += c;
      continue;
    }
    if (i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\r')) {  // soft line break
      ++i;
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      continue;
    }
    if (i + 2 < in.size()) {
      const int h = hexValue(in[i + 1]), l = hexValue(in[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    // An "=" without two hex digits after it is kept as it stands, and the characters after it are
    // copied by the next rounds.
    out += c;
  }
  return out;
}

}  // namespace

// Cuts the text at the boundary lines and decodes each part. The first part becomes the main
// resource, later ones subresources. No result if the header block or boundary is missing, a part
// has no blank line after its headers, its base64 is broken, or no complete part was found.
std::optional<WebArchive> webArchiveFromMHTML(const QByteArray& mhtml) {
  const qsizetype headerEnd = mhtml.indexOf("\r\n\r\n") >= 0 ? mhtml.indexOf("\r\n\r\n") : mhtml.indexOf("\n\n");
  if (headerEnd <= 0) return std::nullopt;
  const QList<QByteArray> top = headerLines(mhtml.left(headerEnd));
  const QByteArray boundary = parameter(headerValue(top, "Content-Type"), "boundary");
  if (boundary.isEmpty()) return std::nullopt;
  const QByteArray delimiter = "--" + boundary;
  WebArchive archive;
  qsizetype pos = mhtml.indexOf(delimiter, headerEnd);
  while (pos >= 0) {
    qsizetype start = pos + delimiter.size();
    if (mhtml.mid(start, 2) == "--") break;  // closing delimiter
    const qsizetype next = mhtml.indexOf(delimiter, start);
    // Parts read before the cut are kept; only the unfinished one is dropped.
    if (next < 0) break;  // a part without its end: damaged or cut
    QByteArray part = mhtml.mid(start, next - start);
    const qsizetype sep = part.indexOf("\r\n\r\n") >= 0 ? part.indexOf("\r\n\r\n") : part.indexOf("\n\n");
    if (sep < 0) return std::nullopt;
    // Skips the blank line, which is four bytes with CRLF and two with LF.
    const qsizetype bodyStart = sep + (part.mid(sep, 4) == "\r\n\r\n" ? 4 : 2);
    // Trimming removes the line break left over from the delimiter line, which would otherwise be
    // an empty first header line.
    const QList<QByteArray> headers = headerLines(part.left(sep).trimmed());
    QByteArray body = part.mid(bodyStart);
    // The last line break before a delimiter belongs to the delimiter, not to the body, so exactly
    // one is removed.
    if (body.endsWith("\r\n")) body.chop(2);
    else if (body.endsWith('\n')) body.chop(1);
    const QByteArray encoding = headerValue(headers, "Content-Transfer-Encoding").toLower();
    if (encoding == "base64") {
      // Encoded bodies are wrapped into lines, and strict decoding fails on any foreign character,
      // so all white space goes first.
      auto decoded = QByteArray::fromBase64Encoding(body.simplified().replace(' ', ""), QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) return std::nullopt;
      body = *decoded;
    } else if (encoding == "quoted-printable") {
      body = decodeQuotedPrintable(body);
    }
    const QByteArray type = headerValue(headers, "Content-Type");
    WebResource resource;
    resource.data = body;
    resource.mimeType = QString::fromLatin1(type.split(';').first().trimmed().toLower());
    const QByteArray charset = parameter(type, "charset");
    resource.textEncodingName = charset.isEmpty() ? QString() : QString::fromLatin1(charset);
    resource.url = QString::fromUtf8(headerValue(headers, "Content-Location"));
    if (!archive.mainResource) {
      if (resource.textEncodingName.isEmpty() && resource.mimeType.startsWith(QLatin1String("text/"))) {
        resource.textEncodingName = QStringLiteral("UTF-8");
      }
      archive.mainResource = resource;
    } else if (!resource.url.startsWith(QLatin1String("cid:"))) {
      archive.subresources.append(resource);
    }
    // One delimiter ends this part and starts the next, so the search resumes on it and not after
    // it.
    pos = next;
  }
  if (!archive.mainResource) return std::nullopt;
  return archive;
}

// --- background snapshot queue ---------------------------------------------------

struct BackgroundSnapshotQueue::Entry {
  QString url;
  QString referrer;
  QString userAgent;
  QSize thumbSize;
  int width = 1024;
  bool full = false;
  // Made when the load starts, not when queued.
  std::unique_ptr<LoadedPage> page;
  // Set when the load starts and never reset: the entry holds its slot through the capture until
  // it is deleted.
  bool downloading = false;
  // Callbacks carry this number rather than a pointer, so one that arrives after the entry was
  // removed finds nothing. The URL would not do, as the same one can be queued twice.
  quint64 id = 0;
  bool capturing = false;  // its picture is being taken: finished() deletes it
};

BackgroundSnapshotQueue::BackgroundSnapshotQueue(PageEngine* engine, StoreFunction store, double timeout,
                                                 QObject* parent)
    : QObject(parent), engine_(engine), store_(std::move(store)), timeout_(timeout) {}

BackgroundSnapshotQueue::~BackgroundSnapshotQueue() { clear(); }

void BackgroundSnapshotQueue::add(const QString& url, const QString& referrer, const QString& userAgent,
                                  const QSize& thumbSize, int width, bool full) {
  const QUrl u(url, QUrl::StrictMode);
  // Scheme-less or otherwise unusable addresses are ignored.
  if (!PageEngine::isLoadableURL(u) || u.isLocalFile()) return;
  // Filled by position, so the values must follow the order of Entry's fields.
  auto* entry = new Entry{url, referrer, userAgent, thumbSize, width, full, nullptr, false, ++nextId_, false};
  entries_.append(entry);
  startWaiting();
}

bool BackgroundSnapshotQueue::contains(const QString& url) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry* e) { return e->url == url; });
}

int BackgroundSnapshotQueue::loadingCount() const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry* e) { return e->downloading; }));
}

// Removes only the first entry with this URL; duplicates stay queued.
void BackgroundSnapshotQueue::remove(const QString& url) {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->url != url) continue;
    Entry* entry = entries_.takeAt(i);
    const bool wasLoading = entry->downloading;
    // During a capture finished() is still using the entry further up the call stack, so it is
    // only taken off the list here and deleted there.
    if (!entry->capturing) delete entry;  // stops its load with its page
    if (wasLoading) startWaiting();
    return;
  }
}

void BackgroundSnapshotQueue::clear() {
  // The list is emptied before anything is deleted, so code that runs during the deletions sees an
  // empty queue.
  const QList<Entry*> all = std::exchange(entries_, {});
  for (Entry* entry : all) {
    if (!entry->capturing) delete entry;
  }
}

// The slots are the first BackgroundSnapshotLoads places of the list. With a limit of 2 and A, B,
// C queued, A and B load; when A goes, C moves up to second place and starts on the next call.
// Entries already loading are skipped, so calling this again does no harm.
void BackgroundSnapshotQueue::startWaiting() {
  for (int i = 0; i < entries_.size() && i < BackgroundSnapshotLoads; ++i) {
    Entry* entry = entries_[i];
    if (entry->downloading) continue;
    // Set before startLoad(), so a nested call cannot start the same entry twice.
    entry->downloading = true;
    LoadOptions options;
    options.url = QUrl(entry->url);
    options.referrer = entry->referrer;
    options.userAgent = entry->userAgent;
    options.width = entry->width;
    options.timeout = timeout_;
    // Background snapshots neither send nor keep cookies.
    options.handleCookies = false;
    const quint64 id = entry->id;
    entry->page = engine_->startLoad(options, [this, id](LoadedPage*) {
      // Taken up outside the engine's signal, one capture at a time.
      engine_->runExclusive([self = QPointer<BackgroundSnapshotQueue>(this), id] {
        if (self) self->finished(id);
      });
    });
    if (!entry->page) {  // cannot happen for a checked URL; keeps the slot free
      // Stepping back makes the loop visit the entry that has just moved into this place.
      entries_.removeAt(i--);
      delete entry;
    }
  }
}

// Takes the picture of a loaded entry, frees its slot, and only then stores the result. The URL is
// copied first because it is needed after the entry is deleted.
void BackgroundSnapshotQueue::finished(quint64 id) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry* e) { return e->id == id; });
  if (it == entries_.end()) return;  // removed meanwhile
  Entry* entry = *it;
  const QString url = entry->url;
  // The entry stays queued (and holds its slot) until its picture is
  // stored; removing it meanwhile only takes it off the list.
  entry->capturing = true;
  QByteArray data;
  if (entry->page && entry->page->ok) {
    engine_->measure(*entry->page);
    data = jpegData(engine_->snapshot(*entry->page, entry->thumbSize, entry->full), 75);
  } else {
    logWarning(QStringLiteral("Background snapshot failed: %1").arg(url));
  }
  // False from removeOne() means remove() or clear() took the entry off during the capture.
  // remove() has then already refilled the slot, and the picture is thrown away.
  const bool removed = !entries_.removeOne(entry);
  delete entry;  // frees the slot
  if (!removed) startWaiting();
  if (removed || data.isEmpty() || !store_) return;
  // The signal is sent only if the store function reports success; a failed load has left data
  // empty and returned above.
  if (store_(url, data)) emit stored(url);
}

}  // namespace orvix::download_helper
