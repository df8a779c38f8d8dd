// The scanner plug-ins on web pages: running them, keeping their objects
// and snippets, tying objects to the thumbnails the page shows for them, and
// cutting accepted snippets out of a page before its text is extracted.
#include <dlfcn.h>
#include <unicode/coll.h>

#include <QUrl>
#include <algorithm>
#include <memory>

#include "formats/charsets.h"
#include "formats/html/html_to_text.h"
#include "platform/log.h"
#include "robot/page_records.h"
#include "robot/scanner_plugin.h"
#include "robot/web_crawl.h"
#include "storage/keyed_data.h"
#include "web/transport/url_errors.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_utilities.h"

namespace orvix::robot {

using namespace storage;
using web::URL;

namespace {

// Shifted by one against the slot numbers, so that entry 0 can serve slots out of range; slot 0 is
// "Audio" and slot 3 is "Galleries".
const char* const ShortNames[ScannerSlots + 1] = {
    "None",     "Audio",  "Video",    "Recipes", "Galleries", "Wallpapers", "Webcams", "Downloads", "Documents",
    "Spreadsheets", "TeX", "Vcards", "Feeds", "Email", "Password", "Code", "Scripts", "Twitter"};

// Callback handed to the plug-ins; the opaque pointer must be the vector that objectsOfHTML or
// snippetsOfHTML passes along. The text is copied into a QString, so the plug-in keeps ownership
// of its buffer.
void appendPair(void* list, const char* text, size_t length, int kind) {
  if (!list || !text) return;
  static_cast<std::vector<std::pair<QString, int>>*>(list)->emplace_back(
      QString::fromUtf8(text, qsizetype(length)), kind);
}

// Callback for acceptSnippet. The target already holds the original text, so a plug-in that
// accepts without calling this leaves the snippet as it was.
void replaceText(void* result, const char* text, size_t length, int) {
  if (!result || !text) return;
  *static_cast<QString*>(result) = QString::fromUtf8(text, qsizetype(length));
}

bool isImageExtension(const QString& extension) {
  for (const char* e : {"jpg", "jpe", "jp2", "png", "jpeg", "webp"})
    if (extension.compare(QLatin1StringView(e), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// The Finder's order: numbers by value, letters by the user's collation.
int finderCompare(const QString& a, const QString& b) {
  // One collator per thread, built at first use. A failed creation is remembered as null, and
  // comparisons on that thread then merely ignore case.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    // Numeric collation puts "img2" before "img10"; secondary strength lets accents count but not
    // upper and lower case.
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    c->setStrength(icu::Collator::SECONDARY);
    return c;
  }();
  if (!collator) return QString::compare(a, b, Qt::CaseInsensitive);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collator->compare(reinterpret_cast<const char16_t*>(a.utf16()), int32_t(a.size()),
                                               reinterpret_cast<const char16_t*>(b.utf16()), int32_t(b.size()),
                                               status);
  return U_FAILURE(status) ? QString::compare(a, b, Qt::CaseInsensitive) : int(r);
}

QString fileNameOf(const QString& s) {
  const URL u = URL::fromString(s);
  return u ? u.lastPathComponent() : QString();
}

}  // namespace

// ---- the plug-in ----

ScannerPlugin::ScannerPlugin(void* handle, int slot) : handle_(handle), slot_(slot) {
  // dlsym gives null for a function the plug-in does not export. Each of the three is therefore
  // optional, and the methods below test the pointer before calling.
  objects_ = reinterpret_cast<OrvixScannerObjectsOfHTML>(dlsym(handle, "orvixScannerObjectsOfHTML"));
  snippets_ = reinterpret_cast<OrvixScannerSnippetsOfHTML>(dlsym(handle, "orvixScannerSnippetsOfHTML"));
  accept_ = reinterpret_cast<OrvixScannerAcceptSnippet>(dlsym(handle, "orvixScannerAcceptSnippet"));
}

ScannerPlugin::~ScannerPlugin() {
  // The plug-in owns its library handle; the three function pointers are invalid once the library
  // is unloaded.
  if (handle_) dlclose(handle_);
}

std::vector<std::pair<QString, int>> ScannerPlugin::objectsOfHTML(const QByteArray& html, const QString& url,
                                                                  const QString& baseURL) const {
  std::vector<std::pair<QString, int>> out;
  // The UTF-8 temporaries live only until the call returns, so a plug-in must not hold on to these
  // pointers.
  if (objects_) objects_(html.constData(), size_t(html.size()), url.toUtf8().constData(),
                         baseURL.toUtf8().constData(), &appendPair, &out);
  return out;
}

QStringList ScannerPlugin::snippetsOfHTML(const QByteArray& html, const QString& url) const {
  std::vector<std::pair<QString, int>> out;
  if (snippets_) snippets_(html.constData(), size_t(html.size()), url.toUtf8().constData(), &appendPair, &out);
  QStringList list;
  for (auto& [text, kind] : out)
    if (kind == 0) list.append(text);
  return list;
}

// Gives nullopt when the plug-in rejects the text, otherwise the text, possibly rewritten through
// replaceText. A plug-in without this function accepts everything unchanged.
std::optional<QString> ScannerPlugin::acceptSnippet(const QString& text) const {
  if (!accept_) return text;
  QString result = text;
  const QByteArray bytes = text.toUtf8();
  if (accept_(bytes.constData(), size_t(bytes.size()), &replaceText, &result) == 0) return std::nullopt;
  return result;
}

// ---- running the scanners ----

const char* WebCrawl::scannerShortName(int slot) {
  return slot >= 0 && slot < ScannerSlots ? ShortNames[slot + 1] : ShortNames[0];
}

// Sorts by file name first and by the whole address only on a tie, so /b/img2.jpg comes before
// /a/img10.jpg.
bool WebCrawl::objectLessThan(const QString& a, const QString& b) {
  const int byName = finderCompare(fileNameOf(a), fileNameOf(b));
  if (byName != 0) return byName < 0;
  return finderCompare(a, b) < 0;
}

// Runs the plug-ins over a page, stores what they find in the record together with a mask of
// successful slots, and returns the source, without the accepted snippets if strip is set. The
// plug-ins work on the uncut source, because cutting waits until the last one has run.
QString WebCrawl::addScanners(const QString& source, const URL& url, const ScannerOptions& options) {
  const auto& [referrer, baseURL, thumbnails, record, existingMask, strip] = options;
  if (source.isEmpty()) {
    if (record) setUnsigned(*record, 0, PageKey::SCAN);
    return source;
  }
  // The all-ones mask stands for "no earlier scan known"; with any other value, differences from
  // that scan are logged.
  const bool known = existingMask != UINT64_MAX;
  std::vector<const ScannerPlugin*> scanners;
  for (const auto& s : ctx_.scanners_) scanners.push_back(s.get());
  std::sort(scanners.begin(), scanners.end(),
            [](const ScannerPlugin* a, const ScannerPlugin* b) { return a->slot() < b->slot(); });
  // Without a record nothing is scanned; the slots set in the earlier mask are just logged as
  // lost.
  if (!record) {
    if (known)
      for (const ScannerPlugin* s : scanners)
        if (existingMask & (1ULL << s->slot()))
          ctx_.logString(QStringLiteral("-%1: %2\n")
                             .arg(QLatin1StringView(scannerShortName(s->slot())), web::redactedStringURL(url)));
    return source;
  }
  const URL base = baseURL ? baseURL : url;
  const uint64_t encoding = formats::defaultURLEncoding(source);
  const QByteArray html = source.toUtf8();
  const QString urlString = url.absoluteString(), baseString = base.absoluteString();
  const uint64_t numThumbs = ctx_.numberOfThumbnails();
  QStringList cut;
  uint32_t mask = 0;
  for (const ScannerPlugin* scanner : scanners) {
    const int slot = scanner->slot();
    const uint32_t bit = 1u << slot;
    const bool needsThumbs = ctx_.requiresThumbnailsMask_ & bit;
    bool found = false;
    QStringList objects;
    if (scanner->hasObjects()) {
      bool allImages = true;
      for (const auto& [text, kind] : scanner->objectsOfHTML(html, urlString, baseString)) {
        URL object;
        // Kind 0 is resolved against the base address, kind 1 must already be a complete address,
        // and other kinds are skipped.
        if (kind == 0)
          object = web::URLRelativeTo(base, text, true, encoding);
        else if (kind == 1)
          object = URL::fromString(text);
        else
          continue;
        if (!object) continue;
        // Session IDs and analytics go before the duplicate test, so two links differing only in
        // these count once. The same form is the key looked up in the thumbnails map below, which
        // must use it too.
        const QString form =
            web::stringURLByRemovingSessionIDs(web::stringURLByRemovingAnalytics(object.absoluteString()));
        if (form.isEmpty() || objects.contains(form, Qt::CaseInsensitive)) continue;
        if (allImages && needsThumbs && !isImageExtension(object.pathExtension())) allImages = false;
        objects.append(form);
      }
      // Slot 3 needs at least minImages_ objects. With fewer nothing is stored, and since the list
      // is not empty the snippet branch below is skipped as well.
      if (!objects.isEmpty() && !(slot == 3 && uint64_t(objects.size()) < ctx_.minImages_)) {
        bool keep = true;
        if (thumbnails && !thumbnails->isEmpty() && (ctx_.thumbnailsMask_ & bit)) {
          QList<QUrl> thumbs;
          uint64_t queued = 0;
          for (const QString& o : objects) {
            const QString t = thumbnails->value(o);
            if (t.isEmpty()) continue;
            const URL tu = URL::fromString(t);
            if (!tu) continue;
            // For slot 1 a thumbnail of this name is neither queued nor recorded, so it does not
            // satisfy needsThumbs either.
            if (slot == 1 && tu.lastPathComponent().compare(u"cam.jpg", Qt::CaseInsensitive) == 0) continue;
            // The limit applies to successful queueing only, not to the record: with a limit of 2
            // and five usable thumbnails, at most two are queued here but five addresses are
            // recorded.
            if (queued < numThumbs && queueThumbnail(tu, referrer, bit)) ++queued;
            thumbs.append(QUrl(t));
          }
          // Objects that are all images can do without a thumbnail; a single other extension makes
          // at least one thumbnail necessary where the slot requires them.
          if (needsThumbs && !allImages && thumbs.isEmpty())
            keep = false;
          else if (!thumbs.isEmpty())
            addURLs(*record, thumbs, scannerThumbnailsKey(slot));
        } else if (needsThumbs && !allImages) {
          keep = false;  // no thumbnails shown for objects that need one
        }
        if (keep) {
          std::sort(objects.begin(), objects.end(), &objectLessThan);
          addStrings(*record, objects, scannerObjectsKey(slot));
          mask |= bit;
          found = true;
        }
      }
    }
    // Snippets are only a fallback for a slot without objects, which is why both can share
    // scannerObjectsKey.
    if (objects.isEmpty() && scanner->hasSnippets()) {
      QStringList texts;
      for (const QString& snippet : scanner->snippetsOfHTML(html, urlString)) {
        const QString text =
            formats::stringByConvertingHTMLtoPlainTextNonUmlauted(snippet, {.reformat = true}).trimmed();
        const std::optional<QString> kept = scanner->acceptSnippet(text);
        if (!kept) continue;
        texts.append(*kept);
        // The raw HTML is remembered, not the accepted plain text, because only the raw form can
        // be found again in the source.
        if (strip) cut.append(snippet);
      }
      if (!texts.isEmpty()) {
        addStrings(*record, texts, scannerObjectsKey(slot));
        mask |= bit;
        found = true;
      }
    }
    // Logs changes only: a slot set in the earlier mask but not found now gives a "-" line, a new
    // one a "+" line.
    if (known && found != bool(existingMask & bit))
      ctx_.logString(QStringLiteral("%1%2: %3\n")
                         .arg(QChar(found ? u'+' : u'-'))
                         .arg(QLatin1StringView(scannerShortName(slot)), web::redactedStringURL(url)));
  }
  // Written even when zero, so a page scanned without result differs from one without the key.
  setUnsigned(*record, mask, PageKey::SCAN);
  if (!strip || cut.isEmpty()) return source;
  QString out = source;
  for (const QString& s : cut) out.replace(s, QString());
  return out;
}

// Cuts accepted snippets without touching a record, for the slots in snippetsMask_. Here only the
// plug-in's verdict counts; a rewritten text is ignored. Null stays null, and an empty source
// comes back as it is.
QString WebCrawl::stripSnippets(const QString& source, const URL& url) {
  if (source.isNull()) return QString();
  if (ctx_.snippetsMask_ == 0 || source.isEmpty()) return source;
  std::vector<const ScannerPlugin*> scanners;
  for (const auto& s : ctx_.scanners_)
    if ((ctx_.snippetsMask_ & (1u << s->slot())) && s->hasSnippets()) scanners.push_back(s.get());
  std::sort(scanners.begin(), scanners.end(),
            [](const ScannerPlugin* a, const ScannerPlugin* b) { return a->slot() < b->slot(); });
  const QByteArray html = source.toUtf8();
  QStringList cut;
  for (const ScannerPlugin* scanner : scanners)
    for (const QString& snippet : scanner->snippetsOfHTML(html, url.absoluteString())) {
      const QString text = formats::stringByConvertingHTMLtoPlainTextNonUmlauted(snippet, {.reformat = true}).trimmed();
      if (scanner->acceptSnippet(text)) cut.append(snippet);
    }
  QString out = source;
  for (const QString& s : cut) out.replace(s, QString());
  return out;
}

}  // namespace orvix::robot
