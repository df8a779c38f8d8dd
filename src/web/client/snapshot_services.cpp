/*
 * Turns page addresses into requests to the download helper, which queues, stores, returns and
 * previews page snapshots. Methods that work on stored or queued pages first check the address
 * with isSnapshotURL and then send snapshotKey, the address without its anchor, so all anchors of
 * a page share one snapshot. A request takes a proxy from the client with a timeout for its kind
 * of work, and a failed call is reported to the client and becomes an empty, false or partial
 * result. Storing differs: addSnapshotData returns once the data is accepted, and a worker thread
 * makes the call and queues the page if storing fails.
 */
#include "web/client/snapshot_services.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QImageReader>

#include "services/contracts/download_helper_contract.h"
#include "platform/log.h"
#include "ui/imaging/web_thumbnails.h"
#include "web/transport/download_request.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"

namespace orvix::web {

namespace dh = orvix::download_helper;
using services::HelperProxy;

namespace {

// Width, then height, nested as a single argument. Queue and preview requests share it, so both
// ask for pictures of the same size.
QCborValue queuedThumbsize() { return QCborArray{QueuedSnapshotWidth, QueuedSnapshotHeight}; }

// The keys of the snapshot URLs among the strings, in order.
QStringList snapshotKeys(const QStringList& urls) {
  QStringList keys;
  for (const QString& s : urls) {
    const URL url = URL::fromString(s);
    // Strings that do not parse or are not snapshot URLs are dropped silently, so the result may
    // be shorter than the input. Duplicates stay: two addresses that differ only in their anchor
    // give the same key twice.
    if (url && isSnapshotURL(url)) keys.append(snapshotKey(url));
  }
  return keys;
}

// Callers nest the result as one argument, so a list of any length remains a single parameter of
// the request.
QCborArray textArray(const QStringList& list) {
  QCborArray a;
  for (const QString& s : list) a.append(s);
  return a;
}

}  // namespace

// The validity test comes first, so an address that did not parse gives false without being
// classified.
bool isSnapshotURL(const URL& url) { return url && isRemoteWebKitURL(url); }
bool isSnapshotURL(const QString& url) { return !url.isEmpty() && isSnapshotURL(URL::fromString(url)); }

bool isSnapshotURL(const QVariantMap& entry) {
  const auto uri = entry.constFind(QStringLiteral("URIDictionary"));
  if (uri == entry.constEnd()) return isSnapshotURL(entry.value(QStringLiteral("")).toString());
  // A value of another type is logged and refused; the entry's own address is not tried as a
  // fallback.
  if (uri->typeId() != QMetaType::QVariantMap) {
    logWarning(QStringLiteral("Unknown URIDictionary: %1").arg(QString::fromLatin1(uri->typeName())));
    return false;
  }
  return isSnapshotURL(uri->toMap().value(QStringLiteral("")).toString());
}

// Compares the text of two addresses up to the receiver's anchor, ignoring case in the whole
// string, path included. For "a/p#x", n is 3: "A/p#y" matches, since its character 3 is '#', while
// "a/page" has 'a' there and does not.
bool isEqualToSnapshotURL(const QString& receiver, const QString& other) {
  if (receiver.isEmpty() || other.isEmpty()) return false;
  qsizetype n = receiver.indexOf(QLatin1Char('#'));
  if (n < 0) n = receiver.size();
  if (other.size() < n) return false;
  if (QStringView(receiver).left(n).compare(QStringView(other).left(n), Qt::CaseInsensitive) != 0) return false;
  // The other address is at least n long at this point, so once the sizes differ, index n exists.
  return other.size() == n || other.at(n) == QLatin1Char('#');
}

// This string identifies a page in the requests to the helper. A change in its form would ask for
// snapshots under other keys than those they were stored with.
QString snapshotKey(const URL& url) { return URLWithoutAnchor(url).absoluteString(); }

// Missing and undecodable data both give a null image, so callers need a single test for having no
// picture.
QImage snapshotImageFromData(const QByteArray& data) {
  if (data.isEmpty()) return QImage();
  std::optional<QImage> image = ui::decodeWebImage(data);
  return image ? *image : QImage();
}

SnapshotServices::SnapshotServices(DownloaderClient& client) : client_(client) {
  // One worker: stores run one at a time, in the order submitted, on one
  // thread kept for the life of the services.
  worker_.setExpiryTimeout(-1);
}

// Submitted stores use this object, so they must finish before its members are destroyed. This can
// block while the helper answers.
SnapshotServices::~SnapshotServices() { waitForStores(); }

// Covers the fallback of a failed store too, because that runs inside the same job.
void SnapshotServices::waitForStores() { worker_.waitForDone(); }

// The common shape of the synchronous methods: check, take a proxy, call;
// a failure is handed to the client (which may stop the helper) and gives
// the empty result.
#define SNAPSHOT_CALL(selector, timeout, args, onFailure)                                   \
  DownloaderConnection connection;                                                           \
  HelperProxy proxy = client_.downloaderUsingTimeout(timeout, &connection);                  \
  if (!proxy) onFailure;                                                                     \
  Result<QCborValue> r = proxy.call(selector, args);                                         \
  if (!r) {                                                                                  \
    client_.handleDownloaderException(QLatin1String(selector), r.error(),                    \
                                      services::isPortError(r.error()) ? connection : nullptr); \
    onFailure;                                                                               \
  }

bool SnapshotServices::addSnapshotToQueue(const QString& url) {
  const URL parsed = URL::fromString(url);
  if (!isSnapshotURL(parsed)) return false;
  const QString key = snapshotKey(parsed);
  // The macro declares `connection`, `proxy` and `r` in this scope, which is where the names used
  // below come from; a second use in the same scope would redeclare them.
  SNAPSHOT_CALL(dh::request::ShouldDownloadSnapshot, DownloaderQueueTimeout, QCborArray{key}, return false);
  if (!r->toBool(false)) return false;
  // The outcome of the send is not examined, so true means that the helper agreed to take the
  // page, not that a snapshot exists.
  proxy.send(dh::request::DownloadSnapshotInBackgroundFull,
             QCborArray{key, QCborValue(QCborValue::Null), QCborValue(QCborValue::Null), queuedThumbsize(),
                        QueuedSnapshotPageWidth});
  return true;
}

void SnapshotServices::addSnapshotsToQueue(const QStringList& urls) {
  const QStringList keys = snapshotKeys(urls);
  if (keys.isEmpty()) return;
  DownloaderConnection connection;
  HelperProxy proxy = client_.downloaderUsingTimeout(DownloaderQueueTimeout, &connection);
  if (!proxy) return;
  // A helper that knows the batch request gets all keys in one message and picks the missing ones
  // itself. Otherwise each key costs one blocking question before it is sent.
  if (proxy.respondsTo(dh::request::DownloadMissingSnapshotsInBackgroundFull)) {
    proxy.send(dh::request::DownloadMissingSnapshotsInBackgroundFull,
               QCborArray{textArray(keys), QCborValue(QCborValue::Null), QCborValue(QCborValue::Null),
                          queuedThumbsize(), QueuedSnapshotPageWidth});
    return;
  }
  for (const QString& key : keys) {
    Result<QCborValue> r = proxy.call(dh::request::ShouldDownloadSnapshot, QCborArray{key});
    if (!r) {
      client_.handleDownloaderException(QLatin1String(dh::request::ShouldDownloadSnapshot), r.error(), connection);
      // Keys sent before the failure stay queued; the remaining ones are not tried.
      return;
    }
    if (r->toBool(false)) {
      proxy.send(dh::request::DownloadSnapshotInBackgroundFull,
                 QCborArray{key, QCborValue(QCborValue::Null), QCborValue(QCborValue::Null), queuedThumbsize(),
                            QueuedSnapshotPageWidth});
    }
  }
}

void SnapshotServices::removeSnapshotFromQueue(const QString& url) {
  const URL parsed = URL::fromString(url);
  if (!isSnapshotURL(parsed)) return;
  DownloaderConnection connection;
  HelperProxy proxy = client_.downloaderUsingTimeout(DownloaderQueueTimeout, &connection);
  if (proxy) proxy.send(dh::request::RemoveBackgroundSnapshotFromQueue, QCborArray{snapshotKey(parsed)});
}

bool SnapshotServices::queuedSnapshot(const QString& url) {
  const URL parsed = URL::fromString(url);
  if (!isSnapshotURL(parsed)) return false;
  SNAPSHOT_CALL(dh::request::QueueContainsBackgroundSnapshot, DownloaderQueueTimeout,
                QCborArray{snapshotKey(parsed)}, return false);
  // False also covers a helper that could not be reached or did not answer properly.
  return r->toBool(false);
}

int SnapshotServices::numberOfQueuedSnapshots(const QStringList& urls) {
  const QStringList keys = snapshotKeys(urls);
  if (keys.isEmpty()) return 0;
  DownloaderConnection connection;
  HelperProxy proxy = client_.downloaderUsingTimeout(DownloaderQueueTimeout, &connection);
  if (!proxy) return 0;
  if (proxy.respondsTo(dh::request::NumberOfQueuedBackgroundSnapshots)) {
    Result<QCborValue> r = proxy.call(dh::request::NumberOfQueuedBackgroundSnapshots, QCborArray{textArray(keys)});
    if (!r) {
      client_.handleDownloaderException(QLatin1String(dh::request::NumberOfQueuedBackgroundSnapshots), r.error(),
                                        connection);
      return 0;
    }
    return int(r->toInteger(0));
  }
  // Without the batch request the keys are asked one by one, and a failure returns what was
  // counted so far: if the first of three is queued, the second is not and the third call fails,
  // the answer is 1.
  int count = 0;
  for (const QString& key : keys) {
    Result<QCborValue> r = proxy.call(dh::request::QueueContainsBackgroundSnapshot, QCborArray{key});
    if (!r) {
      client_.handleDownloaderException(QLatin1String(dh::request::QueueContainsBackgroundSnapshot), r.error(),
                                        connection);
      return count;
    }
    if (r->toBool(false)) ++count;
  }
  return count;
}

bool SnapshotServices::existsSnapshot(const QString& url) {
  const URL parsed = URL::fromString(url);
  if (!isSnapshotURL(parsed)) return false;
  // A failed call gives false as well, so false does not prove that the snapshot is absent.
  SNAPSHOT_CALL(dh::request::ExistsSnapshot, DownloaderStoreTimeout, QCborArray{snapshotKey(parsed)}, return false);
  return r->toBool(false);
}

void SnapshotServices::removeSnapshot(const QString& url) {
  const URL parsed = URL::fromString(url);
  if (!isSnapshotURL(parsed)) return;
  // There is no result to give, so the failure action is a bare return, and a successful reply is
  // not looked at.
  SNAPSHOT_CALL(dh::request::RemoveSnapshot, DownloaderStoreTimeout, QCborArray{snapshotKey(parsed)}, return);
}

QByteArray SnapshotServices::dataForSnapshot(const QString& url) {
  const URL parsed = URL::fromString(url);
  if (!isSnapshotURL(parsed)) return QByteArray();
  SNAPSHOT_CALL(dh::request::DataForSnapshot, DownloaderStoreTimeout, QCborArray{snapshotKey(parsed)},
                return QByteArray());
  // A reply of another type, such as null, counts as no snapshot.
  return r->isByteArray() ? r->toByteArray() : QByteArray();
}

// Both the wait for the helper and the decoding happen on the calling thread.
QImage SnapshotServices::imageForSnapshot(const QString& url) { return snapshotImageFromData(dataForSnapshot(url)); }

bool SnapshotServices::addSnapshotData(const QByteArray& data, const QString& url) {
  const URL parsed = URL::fromString(url);
  if (data.isEmpty() || !isSnapshotURL(parsed)) return false;
  const QString key = snapshotKey(parsed);
  // The job outlives this call, so the data and strings are captured by value; the byte array is
  // implicitly shared, which keeps that cheap.
  worker_.run([this, data, key, url] {
    DownloaderConnection connection;
    HelperProxy proxy = client_.downloaderUsingTimeout(DownloaderStoreTimeout, &connection);
    // Stays false when there is no proxy, when the call fails and when the helper refuses the
    // data, so all three lead to the fallback below.
    bool stored = false;
    if (proxy) {
      Result<QCborValue> r = proxy.call(dh::request::AddSnapshot, QCborArray{data, key});
      if (!r) {
        client_.handleDownloaderException(QLatin1String(dh::request::AddSnapshot), r.error(),
                                          services::isPortError(r.error()) ? connection : nullptr);
      } else {
        stored = r->toBool(false);
      }
    }
    if (!stored) {
      // The snapshot is not lost: the helper makes one itself.
      logWarning(QStringLiteral("addSnapshotData:forURL: (SnapshotServices): could not store %1; queued instead")
                     .arg(key));
      // A terminated client is not asked again. The fallback takes the original address, because
      // addSnapshotToQueue parses it and derives the key itself.
      if (!client_.isTerminated()) addSnapshotToQueue(url);
    }
  });
  return true;
}

bool SnapshotServices::addSnapshotImage(const QImage& image, const QString& url) {
  if (image.isNull()) return false;
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // JPEG has no alpha channel, hence the conversion first. If encoding writes nothing, the array
  // stays empty and addSnapshotData returns false.
  image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 75);
  return addSnapshotData(jpeg, url);
}

QImage SnapshotServices::snapshotPreviewForWebArchive(const QByteArray& archive) {
  if (archive.isEmpty()) return QImage();
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas in the list would split it into several macro arguments.
  SNAPSHOT_CALL(dh::request::SnapshotPreviewForWebArchiveFull, DownloaderPreviewTimeout,
                (QCborArray{archive, queuedThumbsize(), QueuedSnapshotPageWidth, SnapshotPreviewRenderTimeout}),
                return QImage());
  return r->isByteArray() ? snapshotImageFromData(r->toByteArray()) : QImage();
}

QImage SnapshotServices::snapshotPreviewForHTML(const QString& html, const QString& baseURL) {
  if (html.isEmpty()) return QImage();
  const URL base = URL::fromString(baseURL);
  // The base address is optional: one that does not parse is sent as null and the preview is still
  // requested. It is not checked with isSnapshotURL.
  const QCborValue key = base ? QCborValue(snapshotKey(base)) : QCborValue(QCborValue::Null);
  SNAPSHOT_CALL(dh::request::SnapshotPreviewForHTMLFull, DownloaderPreviewTimeout,
                (QCborArray{html, key, queuedThumbsize(), QueuedSnapshotPageWidth, SnapshotPreviewRenderTimeout}),
                return QImage());
  return r->isByteArray() ? snapshotImageFromData(r->toByteArray()) : QImage();
}

QByteArray SnapshotServices::sendThumbnailRequest(const QString& url) {
  const URL parsed = URL::fromString(url);
  if (!parsed) return QByteArray();
  // This goes to the network directly, not through the helper. The qualifier selects the namespace
  // function, which the member of the same name would otherwise hide.
  return web::sendThumbnailRequest(parsed, QString());
}

}  // namespace orvix::web
