/*
 * Searches the text of a document's pages for strings or wildcard patterns on background threads
 * and reports hits to the find delegate through queued calls on the thread of findContext_. Both
 * public entry points fill a FindRequest and hand it to beginFind, which takes a new generation
 * number from the shared currentCycle_ counter. A worker whose number no longer matches the
 * counter stops, and its queued callbacks deliver nothing. Matching runs over normalized text, and
 * pageRangeOfHit translates a hit back into the page's own units, from which its string and
 * rectangles are taken.
 */
#include "extraction/pdf_toolkit/pdf_document.h"

#include <poppler-qt6.h>

#include <QThread>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "extraction/pdf_text/pdf_text.h"
#include "platform/log.h"
#include "search/query_matching.h"
#include "search/text_search.h"
#include "text/fast_word_enumerator.h"
#include "text/normalization.h"

#include "extraction/pdf_toolkit/pdf_document_internal.h"

namespace orvix::extraction::pdf {

using namespace detail;

// ---------------------------------------------------------------------------
// Find

Range pageRangeOfHit(const QString& pageText, const QString& normalized, Range hit, uint64_t previousEnd) {
  const QString piece = normalized.mid(qsizetype(hit.location), qsizetype(hit.length));
  // Starting at previousEnd keeps a repeated word from mapping to the same place twice. With "café
  // café" decomposed on the page, the second hit has normalized location 5 and previousEnd 5; the
  // decomposed piece is then found at 6 with length 5.
  const qsizetype from = qsizetype(std::max(hit.location, previousEnd));
  if (piece.isEmpty() || from > pageText.size()) return Range{};
  qsizetype at = pageText.indexOf(piece, from);
  qsizetype length = piece.size();
  if (at < 0) {
    const QString decomposed = piece.normalized(QString::NormalizationForm_D);
    at = pageText.indexOf(decomposed, from);
    length = decomposed.size();
  }
  if (at < 0) {
    // The hit mixes both forms: compare canonically where its first
    // character starts.
    const QChar first = piece.normalized(QString::NormalizationForm_D).at(0);
    for (qsizetype i = from; i < pageText.size() && at < 0; ++i) {
      if (pageText.at(i).decompositionTag() == QChar::NoDecomposition ? pageText.at(i) != first
                                                                      : pageText.at(i).decomposition().at(0) != first)
        continue;
      // A mixed form is longer than the composed piece, so windows of growing length are tried.
      // "résumé" with only its first accent decomposed has 7 units against 6 and matches at n = 7.
      for (qsizetype n = 1; n <= 3 * piece.size() && i + n <= pageText.size(); ++n) {
        if (pageText.mid(i, n).normalized(QString::NormalizationForm_C) == piece) {
          at = i;
          length = n;
          break;
        }
      }
    }
  }
  if (at < 0) return Range{};
  return Range{uint64_t(at), uint64_t(length)};
}

void XPDFDocument::beginFindOccurrencesOfStrings(const QStringList& strings, const PDFFindOptions& options) {
  beginFind(strings, {.comparison = options.caseSensitive ? 0u : 1u,
                      .anchored = options.anchored,
                      .exactPhrase = options.exactPhrase,
                      .minCharacters = 1});
}

void XPDFDocument::beginFindOccurrencesOfWildcards(const QStringList& patterns, uint64_t comparison,
                                                   uint64_t minCharacters) {
  beginFind(patterns, {.wildcards = true, .comparison = comparison, .anchored = true, .minCharacters = minCharacters});
}

// Raising the counter makes the running worker's generation stale. This does not wait for the
// worker to stop.
void XPDFDocument::cancelFindString() { currentCycle_->fetch_add(1); }

void XPDFDocument::beginFind(const QStringList& strings, const FindRequest& request) {
  const bool wildcards = request.wildcards;
  const uint64_t comparison = request.comparison;
  const bool anchored = request.anchored;
  const bool exactPhrase = request.exactPhrase;
  const uint64_t minCharacters = request.minCharacters;
  if (QThread::currentThread() != findContext_->thread()) {
    logWarning("beginFindOccurrences should be called from the document's thread.");
  }
  if (strings.isEmpty() || !findDelegate_) return;
  cancelFindString();
  // fetch_add returns the old value, hence the + 1: from 4, the cancel above makes 5 and this
  // makes 6, which is the generation.
  const uint64_t generation = currentCycle_->fetch_add(1) + 1;
  isFinding_.fetch_add(1);
  // Finished workers are let go here.
  std::erase_if(findThreads_, [](const std::unique_ptr<QThread>& t) { return t->isFinished(); });
  const QByteArray data = bytes_;
  auto cycle = currentCycle_;
  QPointer<QObject> context = findContext_.get();
  PDFFindDelegate* delegate = findDelegate_;
  std::atomic<int>* finding = &isFinding_;
  auto post = [context](std::function<void()> f) {
    if (context) QMetaObject::invokeMethod(context.data(), std::move(f), Qt::QueuedConnection);
  };
  std::unique_ptr<QThread> thread(QThread::create([=]() {
    auto current = [&] { return cycle->load() == generation; };
    post([=] {
      if (cycle->load() == generation) delegate->documentDidBeginDocumentFind();
    });
    // Pages are searched by a few readers at once, each over its own copy of
    // the document (a reader is not safe across threads); this thread hands
    // each page's hits on in page order as soon as the pages before it are
    // done.
    std::unique_ptr<Poppler::Document> first = Poppler::Document::loadFromData(data);
    const int pageCount = first ? first->numPages() : 0;
    // The inner max keeps the upper bound at 1 or more, as std::clamp requires. With 8 threads
    // reported, a 2-page document gets 2 readers and a 100-page one gets 4.
    const int readers = std::clamp(QThread::idealThreadCount() - 1, 1, std::min(4, std::max(1, pageCount)));
    struct PageResult {
      bool done = false;
      bool searched = false;  // a page with text that was searched
      std::vector<PDFSelection> hits;
    };
    std::vector<PageResult> results(size_t(std::max(0, pageCount)));
    std::mutex mutex;
    std::condition_variable pageDone;
    std::atomic<int> nextPage{0};
    // Returning false marks a page without searchable text, for which no page callbacks are sent.
    const auto searchPage = [&](Poppler::Page& page, int i, std::vector<PDFSelection>& hits) {
      const PageText t = pageTextOf(page);
      const QString normalized = text::normalizedString(t.text);
      if (t.text.isEmpty() || !hasLetterOrDigit(normalized)) return false;
      auto e = text::FastWordEnumerator::enumeratorWithString(normalized);
      if (!e) return false;
      QStringList list = strings;
      uint64_t position = 0, previousEnd = 0;
      while (position < e->length() && current()) {
        const Range rest{position, e->length() - position};
        const Range hit = wildcards
                              ? search::rangeOfNextWildcard(*e, list, false, rest, comparison, minCharacters)
                              : search::findNextQueryTerm(*e, list, false, rest,
                                                          {.caseSensitive = !(comparison & 1),
                                                           .anchored = anchored,
                                                           .exactPhrase = exactPhrase});
        // An empty hit would leave position where it is and the loop would never end.
        if (!hit.found() || hit.length == 0) break;
        Range mapped = hit;
        if (normalized.size() < t.text.size()) {
          mapped = pageRangeOfHit(t.text, normalized, hit, previousEnd);
          if (!mapped.found()) {
            position = hit.end();
            continue;
          }
        }
        PDFSelection s;
        s.pageIndex = i;
        s.location = mapped.location;
        s.length = mapped.length;
        s.string = t.text.mid(qsizetype(mapped.location), qsizetype(mapped.length));
        s.rects = rectsOfRange(t, mapped.location, mapped.length);
        hits.push_back(std::move(s));
        // previousEnd counts units of the page text, position units of the normalized text; the
        // two must not be mixed.
        previousEnd = mapped.end();
        position = hit.end();
      }
      return true;
    };
    const auto searchPages = [&](Poppler::Document* doc) {
      if (!doc) return;
      // The atomic counter gives each page index to one reader only.
      for (int i = nextPage.fetch_add(1); i < pageCount && current(); i = nextPage.fetch_add(1)) {
        PageResult r;
        // done is set even when the page cannot be loaded; otherwise the collecting loop would
        // wait for it until the search is superseded.
        r.done = true;
        if (std::unique_ptr<Poppler::Page> page = doc->page(i)) r.searched = searchPage(*page, i, r.hits);
        {
          std::lock_guard lock(mutex);
          results[size_t(i)] = std::move(r);
        }
        pageDone.notify_all();
      }
    };
    std::vector<std::unique_ptr<QThread>> helpers;
    for (int k = 1; k < readers; ++k) {
      helpers.emplace_back(QThread::create([&] {
        std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
        // A reader that cannot open its copy leaves the pages to the others.
        searchPages(doc.get());
      }));
      helpers.back()->start();
    }
    // The first document gets its own thread so that this one is free to collect results while
    // pages are still being searched.
    std::thread own([&] { searchPages(first.get()); });
    for (int i = 0; i < pageCount; ++i) {
      PageResult r;
      {
        std::unique_lock lock(mutex);
        // A superseded search wakes nobody: look again now and then.
        while (!results[size_t(i)].done && current()) pageDone.wait_for(lock, std::chrono::milliseconds(50));
        if (!current()) break;
        r = std::move(results[size_t(i)]);
      }
      if (!r.searched) continue;
      post([=, hits = std::move(r.hits)] {
        if (cycle->load() != generation) return;
        delegate->documentDidBeginPageFind(i);
        for (const PDFSelection& s : hits) {
          // The generation is tested again before each hit because a delegate call may itself
          // cancel or start a search.
          if (cycle->load() != generation) return;
          delegate->didMatchString(s);
        }
        delegate->documentDidEndPageFind(i);
      });
    }
    // A superseded search stops its readers at their next page.
    own.join();
    // The readers hold references to this function's locals, so they must all end before it
    // returns.
    for (auto& h : helpers) h->wait();
    post([=] {
      if (cycle->load() == generation) delegate->documentDidEndDocumentFind();
      // This runs for a superseded search too, so each search lowers the counter it raised. Being
      // posted last, it comes after the page callbacks.
      finding->fetch_sub(1);
    });
  }));
  thread->start();
  findThreads_.push_back(std::move(thread));
}

}  // namespace orvix::extraction::pdf
