/*
 * Builds result entries from index records or lookup dictionaries and derives what a row shows:
 * title, information line, icon and preview. The title, URL, icon and preview functions start from
 * stringURL(), and an item with a UUID may be followed further, through its keyed file on disk, to
 * the document named there. A result made from a record holds just the position and length of its
 * metadata, so author and information line stay empty until createMetaDataIfNecessary() gets the
 * index. Flags let icon and preview work be claimed by one caller at a time.
 */
#include "app/results/find_result.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMimeDatabase>

#include "app/settings/settings.h"
#include "engine/neuron.h"
#include "formats/epub/epub.h"
#include "services/dates.h"
#include "storage/keyed_data.h"
#include "storage/vesmor.h"
#include "storage/vesmor_neuron.h"
#include "text/normalization.h"
#include "text/string_lines.h"
#include "ui/imaging/previews.h"
#include "web/urls/url_escapes.h"
#include "web/url_strings/url_scheme_predicates.h"
#include "web/urls/url_string_parts.h"

namespace orvix::app {

namespace {

// Atomic so that results created and released on different threads are still counted correctly.
std::atomic<uint64_t> liveResults{0};

using storage::fourCharCode;

// Trailing slashes go first, so "/a/b/" gives "b". A lone "/" is kept by the loop and then gives
// an empty name.
QString lastPathComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf(u'/');
  return slash < 0 ? p : p.mid(slash + 1);
}

// Cuts at the last dot: "a.b.vx" gives "a.b". A name whose only dot comes first, such as ".vx",
// stays whole.
QString withoutPathExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot <= 0 ? name : name.left(dot);
}

bool nonEmpty(const QString& s) { return !s.isEmpty(); }

// The 'FILE' entry of a sibling item's keyed file, when it names an
// existing file; null otherwise.
QString siblingDocument(const QString& keyedPath, QString* uti = nullptr) {
  const std::optional<QByteArray> data = storage::dataWithUncachedKeyedFile(keyedPath);
  if (!data) return {};
  const QString file = storage::stringForKey(*data, fourCharCode("FILE"));
  // Written before the file is checked, so the caller gets the type even when the document is
  // gone. It stays untouched when the keyed file yields no data.
  if (uti) *uti = storage::stringForKey(*data, fourCharCode("UTI "));
  if (file.isEmpty() || !QFileInfo::exists(file)) return {};
  return file;
}

// Whether a uniform type identifier, or a MIME type, is a movie, audio or
// image type.
bool isMediaType(const QString& uti) {
  if (uti.isEmpty()) return false;
  static const char* const kPrefixes[] = {"public.image", "public.movie", "public.audio", "public.audiovisual-content",
                                          "public.jpeg", "public.png", "public.tiff", "public.mpeg",
                                          "com.apple.quicktime-movie", "image/", "video/", "audio/"};
  for (const char* p : kPrefixes) {
    if (uti.startsWith(QLatin1String(p))) return true;
  }
  // A MIME type named by the identifier's last component ("public.heic").
  const QMimeType type = QMimeDatabase().mimeTypeForName(uti);
  if (!type.isValid()) return false;
  // The database also resolves aliases, so the type's own name can carry a media prefix that the
  // given string lacked.
  return type.inherits(QStringLiteral("image/x-generic")) || type.name().startsWith(u"image/") ||
         type.name().startsWith(u"video/") || type.name().startsWith(u"audio/");
}

}  // namespace

bool isSiblingDatabasePath(const QString& s) {
  if (s.isNull()) return false;
  // Tested at the very end of the string, so ".vx" does not cover "b.vx3" and each extension needs
  // its own entry.
  static const char* const kExtensions[] = {".vx", ".vx3", ".vxp2", ".vx2", ".mw2"};
  for (const char* e : kExtensions) {
    if (s.endsWith(QLatin1String(e), Qt::CaseInsensitive)) return true;
  }
  return false;
}

QString localizedDateOfMeta(const QByteArray& meta) {
  for (uint32_t key : {storage::KeyedKey::MODI, storage::KeyedKey::CREA, storage::KeyedKey::DATE}) {
    // An entry that holds an invalid date is passed over like an absent one, and the next key is
    // tried.
    const std::optional<QDateTime> date = storage::dateForKey(meta, key);
    if (date && date->isValid()) return services::localizedDateDescription(*date);
  }
  return {};
}

FindResult::FindResult(Token) { ++liveResults; }

FindResult::~FindResult() { --liveResults; }

uint64_t FindResult::numberOfFindResults() { return liveResults.load(); }

FindResultRef FindResult::withRecord(engine::Neuron* record, double score) {
  auto result = std::make_shared<FindResult>(Token{});
  result->score_ = score;
  const storage::VesmorNeuron* r = storage::asRecord(record);
  // Without a record the caller still gets a usable object: the score is set, type and date stay
  // 0, and the strings are null.
  if (!r) return result;
  const storage::RecordProperties& p = r->properties();
  result->typeMask_ = p.typeMask;
  result->date_ = double(p.secondsSinceReferenceDate);
  result->name_ = r->title();
  result->strURL_ = r->stringURL();
  result->metaPos_ = p.metaPos;
  result->metaLen_ = p.metaLen;
  // An indexed sibling item: its keyed file is named by its UUID.
  if (p.typeMask == kPellagonTypeMask && result->strURL_.startsWith(u'/') &&
      isSiblingDatabasePath(result->strURL_)) {
    // "/Db/1A2B-3C.vx3" gives "1A2B-3C". The mask must equal the sibling mask; one extra bit
    // leaves the UUID empty, and the keyed file is then never followed.
    result->uuid_ = withoutPathExtension(lastPathComponent(result->strURL_));
  }
  return result;
}

FindResultRef FindResult::withDictionary(const QVariantMap& d, uint32_t typeMask) {
  auto result = std::make_shared<FindResult>(Token{});
  result->typeMask_ = typeMask;
  const QVariant date = d.value(QStringLiteral("Date"));
  // A "Date" of 0 is present and therefore kept as "no date"; the current time is used just when
  // the key is absent.
  result->date_ = date.isValid() ? date.toDouble() : secondsSinceReferenceDate();
  result->score_ = double(d.value(QStringLiteral("Score")).toFloat());
  result->name_ = d.value(QStringLiteral("Name")).toString();
  result->strURL_ = d.value(QStringLiteral("URL")).toString();
  result->path_ = d.value(QStringLiteral("Path")).toString();
  result->location_ = d.value(QStringLiteral("Location")).toString();
  result->uuid_ = d.value(QStringLiteral("UUID")).toString();
  return result;
}

QString FindResult::description() const { return QStringLiteral("FindResult <%1>").arg(name_); }

QString FindResult::localizedDate() const {
  if (date_ == 0) return {};
  return services::localizedDateDescription(storage::dateWithTimeIntervalSinceReferenceDate(date_));
}

QString FindResult::stringURL() const { return path_.isEmpty() ? strURL_ : path_; }

QString FindResult::resolvedStringURL() const {
  const QString s = stringURL();
  // Both the UUID and the extension are required. The keyed file is read again on each call, so a
  // document that appears or vanishes is noticed.
  if (!uuid_.isEmpty() && isSiblingDatabasePath(s)) {
    const QString file = siblingDocument(s);
    if (!file.isEmpty()) return file;
  }
  return s;
}

QUrl FindResult::documentURL() const {
  const QString s = stringURL();
  // Parsing a bare path as a URL would leave it without a scheme and take a "#" in a file name as
  // the start of a fragment.
  if (s.startsWith(u'/')) return QUrl::fromLocalFile(s);
  return QUrl(s);
}

QUrl FindResult::resolvedDocumentURL() const {
  const QString s = resolvedStringURL();
  if (s.startsWith(u'/')) return QUrl::fromLocalFile(s);
  if (uuid_.isEmpty()) return QUrl(s);
  // Strict parsing rejects a UUID that cannot stand as a host. Such a UUID is percent-escaped
  // below, while a plain one like "CC-3" is used as it is.
  QUrl link(QStringLiteral("x-pellagon-item://%1").arg(uuid_), QUrl::StrictMode);
  if (link.isValid() && !link.host().isEmpty()) return link;
  return QUrl(QStringLiteral("x-pellagon-item://%1").arg(web::stringByAddingPercentEscapesToURLHost(uuid_)));
}

QString FindResult::displayName() const {
  if (name_.isEmpty()) return author_;
  constexpr uint32_t kNoFileName =
      kMessagesTypeMask | kContactsTypeMask | kBookmarksTypeMask | kHistoryTypeMask | kPellagonTypeMask;
  const QString s = stringURL();
  if (!(typeMask_ & kNoFileName) && s.startsWith(u'/')) {
    const QString normalized = text::normalizedString(s);
    // The file name is added when neither form of the path ends with the title: "/Docs/Report.pdf"
    // titled "Report" gives "Report.pdf (Report)", without the author. Titled "report.PDF" it
    // matches, and the title stands alone.
    if (!s.endsWith(name_, Qt::CaseInsensitive) && !normalized.endsWith(name_, Qt::CaseInsensitive) &&
        !isSiblingDatabasePath(normalized)) {
      return QStringLiteral("%1 (%2)").arg(lastPathComponent(normalized), name_);
    }
  }
  if (!author_.isEmpty()) return name_ + u' ' + QChar(0x2014) + u' ' + author_;
  return name_;
}

QByteArray FindResult::copyOfMeta(storage::Vesmor* vesmor) const {
  if (!vesmor || metaLen_ == 0) return {};
  return vesmor->copyOfMetaAtPos(metaPos_, metaLen_);
}

void FindResult::createMetaDataIfNecessary(storage::Vesmor* vesmor) {
  // A call without an index leaves the flag unset, so a later call with one can still fill the
  // fields.
  if (!vesmor || metaDataCreated_) return;
  const QByteArray meta = copyOfMeta(vesmor);
  if (meta.isNull()) {
    // The location is tested for null, which is what a dictionary without "Location" leaves.
    info_ = !location_.isNull() ? location_ : web::displayStringURL(strURL_);
    metaDataCreated_ = true;
    return;
  }
  // The array size of 5 is four characters and the terminator, so a key of another length does not
  // compile.
  auto string = [&meta](const char (&key)[5]) { return storage::stringForKey(meta, fourCharCode(key)); };
  const QString date = localizedDateOfMeta(meta);
  const QString auth = string("AUTH");
  author_ = nonEmpty(auth) ? auth : string("AADR");
  const QString reci = string("RECI");
  const QString recipient = nonEmpty(reci) ? reci : string("RADR");
  // A recipient takes precedence: the detail keys are not looked at when there is one.
  if (nonEmpty(recipient)) {
    const QString line = text::firstLine(recipient);
    info_ = date.isEmpty() ? QString(QChar(0x2192)) + u' ' + line
                           : QString(QChar(0x2192)) + u' ' + line + QStringLiteral(", ") + date;
  } else {
    QString detail;
    // Listed by priority; the first key with a usable value supplies the detail.
    static constexpr uint32_t kDetailKeys[] = {fourCharCode("MAIL"), fourCharCode("FONE"), fourCharCode("FURL"),
                                               fourCharCode("COMM"), fourCharCode("FCMM"), fourCharCode("DESC"),
                                               fourCharCode("ALBM"), fourCharCode("CMPS"), fourCharCode("COPY")};
    for (uint32_t key : kDetailKeys) {
      const QString v = storage::stringForKey(meta, key);
      if (!nonEmpty(v)) continue;
      if (key == fourCharCode("FURL") && web::isDataStringURL(v)) continue;
      detail = v;
      break;
    }
    if (nonEmpty(detail)) {
      const QString line = text::firstLine(detail);
      info_ = date.isEmpty() ? line : line + QStringLiteral(", ") + date;
    } else {
      // With no date either, the information line ends up empty.
      info_ = date;
    }
  }
  metaDataCreated_ = true;
}

bool FindResult::shouldCreateIcon() {
  if (iconCreated_) return false;
  // Set before the answer is known, so a result that needs no icon is not examined again.
  iconCreated_ = true;
  return !uuid_.isEmpty() || (typeMask_ & kMediaTypeMask) != 0 || isContact();
}

void FindResult::setIcon(ui::ImageRef icon) {
  if (icon_ != icon) icon_ = std::move(icon);
  // Also set for a null icon, so a failed attempt is not repeated.
  iconCreated_ = true;
}

bool FindResult::shouldCreatePreview() {
  if (previewCreating_) return false;
  previewCreating_ = true;
  return true;
}

void FindResult::setPreview(ui::ImageRef preview, bool isIcon) {
  if (preview_ != preview) preview_ = std::move(preview);
  previewIsIcon_ = isIcon;
  // Releases the claim taken by shouldCreatePreview(), even when the preview is null; until then
  // further requests are refused.
  previewCreating_ = false;
}

// Leaves previewCreating_ alone, so a preview being made keeps its claim and no second one is
// started.
void FindResult::invalidatePreview() {
  preview_.reset();
  previewIsIcon_ = false;
}

ui::ImageRef FindResult::createFilePreviewWithSize(const QSizeF& size, bool always) const {
  const QString path = stringURL();
  if (!uuid_.isEmpty() && isSiblingDatabasePath(path)) {
    QString uti;
    const QString file = siblingDocument(path, &uti);
    // Whitespace around the stored type would defeat the prefix test, hence the trimming.
    if (!file.isEmpty() && (always || isMediaType(uti.trimmed()))) {
      if (ui::ImageRef preview = previewForFile(file, size)) return preview;
    }
  }
  // Also reached when the document gave no preview. With "always" the keyed file itself is then
  // tried; otherwise the type mask must have a media bit.
  if (always || (typeMask_ & kMediaTypeMask)) return previewForFile(path, size);
  return nullptr;
}

ui::ImageRef FindResult::previewForFile(const QString& path, const QSizeF& size) {
  if (path.isEmpty()) return nullptr;
  if (formats::EPUBParser::isEPUBFile(path)) {
    const QImage cover = formats::EPUBParser::coverForFile(path);
    // A book without a cover gives no preview; it does not fall back to the file thumbnail.
    if (cover.isNull()) return nullptr;
    ui::ImageRef image = ui::Image::withQImage(cover);
    return image ? image->thumbForSize(size) : nullptr;
  }
  return ui::previewForFile(path, size, false);
}

}  // namespace orvix::app
