// FindResult: one entry of the find panel's result list, made from a record
// of the index with its score, or from a lookup dictionary (sibling
// database, web page, search engine) with a type mask. It keeps the item's
// identity (type mask, date, score, title, URL, path, location, UUID) and
// the lazily made row data: author and information line from the record's
// metadata, the row icon and the large preview.
//
//   auto r = FindResult::withRecord(record, 0.8);
//   r->createMetaDataIfNecessary(vesmor);     // author and info, once
//   QString title = r->displayName();         // "Report.pdf (Report)"
//
// Dates are seconds since 2001-01-01 00:00 UTC; 0 means "no date".
//
// Thread-safety: created, grouped and given metadata on the main thread.
// The icon fields are guarded by the result data source's lock, the preview
// fields by the preview pane's lock (the callers hold them); the file
// preview functions run on any thread and read only the identity fields,
// which never change after creation on those threads.
#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/base/result_data_source_interface.h"
#include "ui/imaging/image.h"

namespace orvix::engine {
class Neuron;
}
namespace orvix::storage {
class Vesmor;
}

namespace orvix::app {

// Type-mask bits the result rules test.
inline constexpr uint32_t kMessagesTypeMask = 0x200;
inline constexpr uint32_t kContactsTypeMask = 0x400;
inline constexpr uint32_t kBookmarksTypeMask = 0x800;
inline constexpr uint32_t kHistoryTypeMask = 0x2000;
inline constexpr uint32_t kImagesTypeMask = 0x4000;
inline constexpr uint32_t kAudioTypeMask = 0x8000;
inline constexpr uint32_t kMoviesTypeMask = 0x10000;
inline constexpr uint32_t kMediaTypeMask = kImagesTypeMask | kAudioTypeMask | kMoviesTypeMask;

// YES when the string ends, in any case, in ".vx", ".vx3", ".vxp2", ".vx2"
// or ".mw2": a keyed file standing for one sibling-database item, named by
// its UUID, whose 'FILE' entry is the item's document. NO for null.
bool isSiblingDatabasePath(const QString& s);

// The medium date text of keyed metadata's date (its 'MODI', else 'CREA',
// else 'DATE' entry); null without one.
QString localizedDateOfMeta(const QByteArray& meta);

class FindResult {
 public:
  FindResult() = delete;
  FindResult(const FindResult&) = delete;
  FindResult& operator=(const FindResult&) = delete;
  ~FindResult();

  // From a record neuron of the index (a record without properties gives
  // an empty result of type 0).
  static FindResultRef withRecord(engine::Neuron* record, double score);
  // From a lookup dictionary: "Date" (seconds since 2001; absent: now),
  // "Score" (read as a float; absent: 0), "Name", "URL", "Path",
  // "Location", "UUID". The type mask is the one given.
  static FindResultRef withDictionary(const QVariantMap& dictionary, uint32_t typeMask);
  // Results alive in the process.
  static uint64_t numberOfFindResults();

  // ---- identity ----
  uint32_t typeMask() const { return typeMask_; }
  double date() const { return date_; }
  void setDate(double date) { date_ = date; }
  double score() const { return score_; }
  void setScore(double score) { score_ = score; }
  const QString& name() const { return name_; }
  void setName(const QString& name) { name_ = name; }
  // The URL string (`_strURL`): for files an absolute path.
  const QString& URL() const { return strURL_; }
  void setURL(const QString& url) { strURL_ = url; }
  const QString& path() const { return path_; }
  void setPath(const QString& path) { path_ = path; }
  const QString& location() const { return location_; }
  void setLocation(const QString& location) { location_ = location; }
  const QString& UUID() const { return uuid_; }
  void setUUID(const QString& uuid) { uuid_ = uuid; }
  uint64_t metaPos() const { return metaPos_; }
  uint32_t metaLen() const { return metaLen_; }
  // "FindResult <name>".
  QString description() const;

  // ---- derived ----
  // Null for date 0, else the medium date text.
  QString localizedDate() const;
  // The path when there is one, else the URL string.
  QString stringURL() const;
  // A contact of the address book ("addressbook://<unique id>").
  bool isContact() const { return stringURL().startsWith(QLatin1String("addressbook://")); }
  // The contact's unique id; empty for anything else.
  QString contactUniqueId() const { return isContact() ? stringURL().mid(14) : QString(); }
  // For a sibling item: the document its keyed file names, when that file
  // exists; else stringURL.
  QString resolvedStringURL() const;
  // A file URL for a path, else the URL parsed from stringURL.
  QUrl documentURL() const;
  QUrl resolvedDocumentURL() const;
  // The row title (see the rules in the source).
  QString displayName() const;

  // ---- metadata ----
  // The record's keyed metadata; null without index or metadata.
  QByteArray copyOfMeta(storage::Vesmor* vesmor) const;
  // Fills author and information line once; nothing without an index.
  void createMetaDataIfNecessary(storage::Vesmor* vesmor);
  const QString& author() const { return author_; }
  void setAuthor(const QString& author) { author_ = author; }
  const QString& info() const { return info_; }
  void setInfo(const QString& info) { info_ = info; }
  bool metaDataCreated() const { return metaDataCreated_; }

  // ---- row icon (under the data source's lock) ----
  // YES once, for sibling items, media files and contacts (their pictures);
  // marks the icon requested.
  bool shouldCreateIcon();
  void setIcon(ui::ImageRef icon);
  const ui::ImageRef& icon() const { return icon_; }
  bool iconCreated() const { return iconCreated_; }

  // ---- large preview (under the preview pane's lock) ----
  bool shouldCreatePreview();
  void setPreview(ui::ImageRef preview, bool isIcon);
  void invalidatePreview();
  const ui::ImageRef& preview() const { return preview_; }
  bool previewIsIcon() const { return previewIsIcon_; }
  bool previewCreating() const { return previewCreating_; }

  // ---- file previews (any thread) ----
  ui::ImageRef createFilePreviewWithSize(const QSizeF& size, bool always) const;
  // An EPUB book's cover, else the file's thumbnail, fitted into the size.
  static ui::ImageRef previewForFile(const QString& path, const QSizeF& size);

 private:
  struct Token {};

 public:
  // Use withRecord / withDictionary (make_shared needs this to be public).
  explicit FindResult(Token);

 private:
  uint32_t typeMask_ = 0;
  double date_ = 0;
  double score_ = 0;
  QString name_;
  QString strURL_;
  QString path_;
  QString location_;
  QString uuid_;
  QString author_;
  QString info_;
  ui::ImageRef preview_;
  ui::ImageRef icon_;
  bool metaDataCreated_ = false;
  bool previewCreating_ = false;
  bool previewIsIcon_ = false;
  bool iconCreated_ = false;
  uint64_t metaPos_ = 0;
  uint32_t metaLen_ = 0;
};

}  // namespace orvix::app
