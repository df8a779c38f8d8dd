// Web archives (".webarchive") and MHTML pages (".mht", ".mhtml"): a saved page with its main resource,
// subresources and the archives of its frames, stored as a property list
// (format in docs/formats/web-archive.md).
//
//   QString baseURL, source;
//   QString text = searchableTextOfFile(path, &baseURL, &source);
//
// Reading is bounded: frames nest at most 32 deep; an unreadable or damaged
// file gives null values, never an error.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvix::extraction {

struct WebResource {
  QByteArray data;
  QString url;
  QString mimeType;
  QString textEncodingName;
  QString frameName;
};

struct WebArchive {
  std::optional<WebResource> mainResource;
  QList<WebResource> subresources;
  QList<WebArchive> subframeArchives;

  // The archive stored in `data` (binary or XML property list); nothing when
  // it is none.
  static std::optional<WebArchive> fromData(const QByteArray& data);
  // The binary property list of the archive.
  QByteArray data() const;

  // The main resource's markup, or null when it is no markup.
  QString documentSource() const;
  // The main resource's URL.
  QString baseURL() const;
  // "\n\n" + text of the main frame, then of each subframe, recursively.
  QString searchableText() const;
  void appendSearchableTextTo(QString& text) const;
  // The resource (main or sub, at any depth) with that URL or its http/https
  // alternate; null when none.
  const WebResource* getSubresourceForURL(const QString& url) const;
  // The archive (this or a subframe archive at any depth) whose main resource
  // has that URL.
  const WebArchive* subArchiveForURL(const QString& url) const;
  // A copy whose main resource carries `url`; nothing for an empty URL or an
  // archive without main resource.
  std::optional<WebArchive> fixedArchiveWithURL(const QString& url) const;
  QByteArray fixedArchiveDataWithURL(const QString& url) const;
  // The source with archived images embedded as data URLs: each IMG whose
  // SRC or SRCSET names a resource of the archive (resolved against baseURL,
  // or the archive's own when it is null) gets that resource as a data URL
  // in place of its SRC, and loses its SRCSET. Needs the markup rewriter of
  // the services table (the source unchanged while it is not installed).
  QString sourceByEmbeddingImages(const QString& source, const QString& baseURL) const;
  // The structure as text ("mainResource: …", "\tsubresource: …"); logged.
  QString dump() const;
};

// The markup of a resource, or null when its MIME type is no markup type.
QString documentSource(const WebResource& resource);

// Splits MHTML (multipart/related, a page saved as MIME) into resources;
// the first part is the main resource. Every length is checked; nothing for
// damaged input.
std::optional<WebArchive> webArchiveFromMHTML(const QByteArray& mhtml);

QStringList webArchiveFileTypes();
bool isWebArchiveExtension(const QString& extension);
bool isWebArchiveFile(const QString& path);
// "mht" and "mhtml", any case: read as MHTML by the file functions below.
bool isMimeHTMLExtension(const QString& extension);
bool isMimeHTMLFile(const QString& path);

// The archive in a file (a web archive, or MHTML by its extension): its
// source and base URL through the pointers.
QString documentSourceOfFile(const QString& path, QString* baseURL = nullptr);
QString searchableTextOfFile(const QString& path, QString* baseURL = nullptr, QString* source = nullptr);

}  // namespace orvix::extraction
