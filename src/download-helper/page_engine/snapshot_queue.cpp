// The background snapshot queue of the page engine.
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include "services/contracts/download_helper_contract.h"
#include "download-helper/page_engine/page_engine.h"
#include "download-helper/page_engine/page_access.h"
#include "platform/log.h"

#include <algorithm>
#include <utility>

namespace orvix::download_helper {

using extraction::WebArchive;
using extraction::WebResource;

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
  bool downloading = false;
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

void BackgroundSnapshotQueue::remove(const QString& url) {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->url != url) continue;
    Entry* entry = entries_.takeAt(i);
    const bool wasLoading = entry->downloading;
    if (!entry->capturing) delete entry;  // stops its load with its page
    if (wasLoading) startWaiting();
    return;
  }
}

void BackgroundSnapshotQueue::clear() {
  const QList<Entry*> all = std::exchange(entries_, {});
  for (Entry* entry : all) {
    if (!entry->capturing) delete entry;
  }
}

void BackgroundSnapshotQueue::startWaiting() {
  for (int i = 0; i < entries_.size() && i < BackgroundSnapshotLoads; ++i) {
    Entry* entry = entries_[i];
    if (entry->downloading) continue;
    entry->downloading = true;
    LoadOptions options;
    options.url = QUrl(entry->url);
    options.referrer = entry->referrer;
    options.userAgent = entry->userAgent;
    options.width = entry->width;
    options.timeout = timeout_;
    // Background snapshots send and keep cookies only when the switch says
    // so (the helper turns it off).
    options.handleCookies = PageEngine::handleSnapshotCookies();
    const quint64 id = entry->id;
    entry->page = engine_->startLoad(options, [this, id](LoadedPage*) {
      // Taken up outside the engine's signal, one capture at a time.
      engine_->runExclusive([self = QPointer<BackgroundSnapshotQueue>(this), id] {
        if (self) self->finished(id);
      });
    });
    if (!entry->page) {  // cannot happen for a checked URL; keeps the slot free
      entries_.removeAt(i--);
      delete entry;
    }
  }
}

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
    data = snapshotWithSize(*engine_, *entry->page, entry->thumbSize, entry->full);
  } else {
    logWarning(QStringLiteral("Background snapshot failed: %1").arg(url));
  }
  const bool removed = !entries_.removeOne(entry);
  delete entry;  // frees the slot
  if (!removed) startWaiting();
  if (removed || data.isEmpty() || !store_) return;
  if (store_(url, data)) emit stored(url);
}

}  // namespace orvix::download_helper
