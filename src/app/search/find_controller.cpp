/*
 * Drives a search panel: it turns typed text, dropped data or the front application's item into
 * lookups in a locked index, hands the hits to the results object and tells the panel to redraw.
 * Typed text goes through performSearch to searchString. See-also requests go through
 * relatedString, relatedURL or relatedFiles, which pass work to one another by the kind of input.
 * Code that reads records takes the index with lockedVesmor and must unlock it before calling
 * another method that locks. Two remembered values, lastRelation_ and lastScriptObject_, keep
 * timer ticks from repeating a lookup for an unchanged item. A search that meets a loading index
 * is remembered and run again by indexDidLoad.
 */
#include "app/search/find_controller.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QAction>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>

#include "engine/neuron.h"
#include "platform/log.h"
#include "platform/read_access.h"
#include "search/query_terms.h"
#include "services/internet_locations.h"
#include "services/link_resolution.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/vesmor_neuron.h"
#include "search/wildcard_lookup.h"
#include "text/character_classes.h"
#include "text/fast_word_enumerator.h"
#include "text/mutable_string.h"
#include "text/normalization.h"
#include "text/word_separation.h"
#include "web/urls/url.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_string_parts.h"

namespace orvix::app {

QString FindPanelPort::validatedReferrer(const QUrl& url) const {
  return web::validatedReferrer(web::URL::fromQUrl(url));
}

namespace {

const QString NoResults = QStringLiteral("No results");
const QString FileNotIndexed = QStringLiteral("File not indexed");
const QString EnginesCategory = QStringLiteral("Engines");
const QString WebCategory = QStringLiteral("Web");
const QString PellagonCategory = QStringLiteral("Pellagon");
const QString HistoryKey = QStringLiteral("addLastSearchToHistory");
const QString OpenPanelKey = QStringLiteral("_openPanel");
const QString FindPasteboardKey = QStringLiteral("NSPasteboardFindString");
// The two high bits tag answers that come from the panel's engine and web queries and are also
// passed as the additional type mask. The two lower ones are tested against the typeMask() of
// index records.
constexpr uint32_t EnginesTypeMask = 0x80000000;
constexpr uint32_t WebTypeMask = 0x40000000;
constexpr uint32_t MessageTypeMask = 0x200;
constexpr uint32_t ContactTypeMask = 0x400;
// 511 sets the nine low bits. 399 is 511 - 112, so it leaves out the bits worth 16, 32 and 64 and
// makes the address lookup narrower than a typed search.
constexpr uint64_t SearchFieldMask = 511;
constexpr uint64_t AddressFieldMask = 399;

// Full-width and half-width forms to their normal forms (the <wide> and
// <narrow> decompositions), then composed again (half-width sound marks).
QString foldWidths(const QString& s) {
  // ICU functions do nothing when handed a status that already holds a failure, so one check after
  // both calls covers them. On failure the text goes back unchanged.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return s;
  bool changed = false;
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size();) {
    char32_t c = s.at(i).unicode();
    qsizetype n = 1;
    // A valid surrogate pair is read as one code point and advances the index by two. A lone
    // surrogate advances it by one and is copied through as it is.
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
      n = 2;
    }
    const int type = u_getIntPropertyValue(UChar32(c), UCHAR_DECOMPOSITION_TYPE);
    icu::UnicodeString decomposition;
    // Restricting the decomposition to the wide and narrow types leaves other compatibility
    // characters alone: full-width A (U+FF21) becomes a plain A, while a superscript two stays a
    // superscript two.
    if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getRawDecomposition(UChar32(c), decomposition)) {
      out += QString(reinterpret_cast<const QChar*>(decomposition.getBuffer()), decomposition.length());
      changed = true;
    } else {
      out += s.mid(i, n);
    }
    i += n;
  }
  // Text without any width form is returned untouched, so it is not recomposed here either.
  if (!changed) return s;
  icu::UnicodeString u(reinterpret_cast<const UChar*>(out.utf16()), int32_t(out.size()));
  // Composition joins marks that were separate characters in half-width text: U+FF76 U+FF9E
  // unfolds to U+30AB U+3099, which composes to the single U+30AC. If composing fails, the
  // unfolded text is still returned.
  icu::UnicodeString composed = nfc->normalize(u, status);
  if (U_FAILURE(status)) return out;
  return QString(reinterpret_cast<const QChar*>(composed.getBuffer()), composed.length());
}

// The URL of the indexed item whose URL ends with `suffix`: through the URL
// net's strings, else by a scan of the records.
QString recordURLWithSuffix(storage::SimpleVesmor& v, const QString& suffix) {
  // Both callers hold the index lock here. The result is a string and not the record, so that it
  // can be used after the lock is released.
  storage::VesmorNeuron* r = storage::asRecord(v.recordForIndexURLWithSuffix(suffix));
  if (!r) r = storage::asRecord(v.recordForURLWithSuffix(suffix));
  return r ? r->stringURL() : QString();
}

// Absent records and absent hits both give an empty array. Callers that want to clear the list
// altogether pass std::nullopt to setResults instead.
search::SignalNeuronArray signalsOf(const std::optional<search::RecordSet>& records) {
  if (!records) return {};
  std::optional<search::SignalNeuronArray> hits = search::signalNeuronsWithStimulatedNeurons(&*records);
  return hits ? std::move(*hits) : search::SignalNeuronArray{};
}

}  // namespace

// ---- plain functions ----

QString normalizedSearchString(const QString& text) {
  // Widths are folded before the blanks are handled because the ideographic space U+3000 unfolds
  // to an ordinary space, which trimming and collapsing then see. searchString applies this
  // function again to text performSearch has already put through it, so a second pass must not
  // change the meaning of a query.
  if (text.isEmpty()) return QString();
  QString s = text;
  text::fixAndNormalizeString(s, true);
  s = foldWidths(s);
  text::convertLigaturesToCharacters(s);
  text::trimWhiteSpaces(s);
  text::removeMultipleWhiteSpaces(s);
  // Asian words stay as typed: the index looks a word holding Chinese,
  // Japanese or Korean text up as the sequence of its pieces, one a character,
  // so that its parts must stand together. (Blanks put between a word's
  // dictionary parts would join them with AND, and answer files holding the
  // parts apart.)
  return s;
}

// The slashes on both sides make this match a whole folder name inside the path. A path that ends
// with the folder itself, without a trailing slash, does not match. The dotted name needs its own
// test because "/Files" does not occur in "/.Files".
bool isPellagonDatabaseInternalPath(const QString& path) {
  return path.contains(QStringLiteral("/Files.noindex/"), Qt::CaseInsensitive) ||
         path.contains(QStringLiteral("/.Files.noindex/"), Qt::CaseInsensitive);
}

// The sibling database's item files are small keyed files.
constexpr qint64 kMaximumDatabaseFileSize = 16 * 1024 * 1024;

// Each suffix has to be listed in full, since the test looks at the end of the path: "a.vx3" does
// not end with ".vx".
bool hasPellagonDatabaseSuffix(const QString& path) {
  for (const char* suffix : {".vx", ".vx3", ".vxp2", ".vx2", ".mw2"})
    if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
  return false;
}

// The identifier is percent-encoded only when the plain text fails strict parsing, so one that
// already forms a valid URL is not encoded a second time.
QString pellagonItemURLForUUID(const QString& uuid) {
  const QString text = QStringLiteral("x-pellagon-item://%1").arg(uuid);
  if (QUrl(text, QUrl::StrictMode).isValid()) return text;
  return QStringLiteral("x-pellagon-item://%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(uuid)));
}

// Makes one quoted phrase of each address line and joins them with OR: lines with the words Ann
// Lee and Bob Ray give "Ann Lee" OR "Bob Ray". A run of line breaks counts as one separator. Lines
// without words are skipped, so no empty phrase or dangling OR arises, and input without any words
// gives an empty query that the caller must test for.
QString addressQuery(const QString& addressLines) {
  QStringList phrases;
  for (const QString& line : addressLines.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
    const std::optional<QStringList> words = text::wordsUsingDefaultSeparation(line);
    if (!words || words->isEmpty()) continue;
    phrases << QLatin1Char('"') + words->join(QLatin1Char(' ')) + QLatin1Char('"');
  }
  return phrases.join(QStringLiteral(" OR "));
}

// ---- the controller ----

FindController::FindController(Settings& settings, Scheduler& scheduler, const FindControllerParts& parts,
                               QObject* parent)
    : QObject(parent),
      settings_(settings),
      scheduler_(scheduler),
      index_(parts.index),
      panel_(parts.panel ? *parts.panel : noPanel_),
      results_(parts.results ? *parts.results : noResults_),
      application_(parts.application ? *parts.application : noApplication_) {
  // Panel, results and application are references that fall back to noPanel_, noResults_ and
  // noApplication_ when a part is null, so the methods call them without a test. index_ remains a
  // pointer that may be null and has to be tested before use.
  liveUpdate_ = settings_.liveUpdate();
}

// The delayed calls capture a bare this pointer, so both keys must be cancelled before the object
// goes away. The front-item callbacks are guarded by a QPointer instead.
FindController::~FindController() {
  scheduler_.cancel(HistoryKey);
  scheduler_.cancel(OpenPanelKey);
}

// The hot key toggles with FindSender::None, which togglePanel treats differently from a click or
// menu command: it may focus the search field where a sender would hide the panel.
void FindController::observeHotKey() {
  hotKeyObserver_ = ScopedObserver(NotificationCenter::defaultCenter(),
                                   QStringLiteral("OrvixHotkeyReleasedNotification"), [this](const Notification& n) {
                                     if (n.object.toUInt() == PanelHotKeyID) togglePanel(FindSender::None);
                                   });
}

QString FindController::findPboardString() const {
  return settings_.defaults().stringForKey(FindPasteboardKey);
}

void FindController::copyToFindPboard(const QString& text) {
  settings_.defaults().setValue(text.isEmpty() ? QVariant() : QVariant(text), FindPasteboardKey);
}

// Never waits for the lock. Null means that there is no index or that it is busy, and callers give
// up in both cases. A non-null result is locked, and the caller must unlock it on every path.
storage::SimpleVesmor* FindController::lockedVesmor() {
  storage::SimpleVesmor* v = index_ ? index_->vesmor() : nullptr;
  if (!v || !v->tryLock()) return nullptr;
  return v;
}

// ---- search ----

void FindController::performSearch(FindSender sender) {
  const QString text = panel_.searchText();
  if (sender != FindSender::None) copyToFindPboard(text);
  // The pending history entry is dropped before the search runs, so an earlier text does not reach
  // the history even if this search fails.
  scheduler_.cancel(HistoryKey);
  const QString query = normalizedSearchString(text);
  searchAfterLoad_ = false;
  // With the second argument true, an empty result still counts as an answer. False therefore
  // means that the terms are not valid or that the index could not be locked, and the branches
  // below tell these cases apart.
  if (!searchString(query, true, true)) {
    if (query.isEmpty()) {
      didClearFindField();
    } else if (waitsForIndex()) {
      // The index is still loading (the application has just started, or
      // the robot's new index replaces the old one): the field's text runs
      // again when the load ends, so nothing is lost and nothing beeps.
      searchAfterLoad_ = true;
      loadIndexNow();
    } else if (sender != FindSender::None) {
      application_.beep();
    }
    return;
  }
  results_.setAdditionalTypeMask(EnginesTypeMask);
  panel_.loadResultsAndScroll(true, NoResults, false, QString());
  panel_.setDropMode(false);
  // Forgetting the last see-also item lets the next live tick or request process the front item
  // again, even if it has not changed since before this search.
  invalidateRelations();
  // A search typed within a second of the previous one reaches the history
  // once, with its final text.
  scheduler_.performAfterDelay(HistoryKey, 1.0, [this, query] { panel_.addLastSearchToHistory(query); });
  // Kept for didSelect, which falls back on it as the engines' term when the panel's current item
  // is not a string.
  lastSearch_ = query;
  lockHistory_ = true;
  panel_.didPerformSearch(query);
  lockHistory_ = false;
}

// Takes no lock itself: both callers already hold it, and the returned neurons must be used before
// they release it. A typeMask of 0 means no filter; otherwise one shared bit is enough to keep a
// record. No result at all (std::nullopt) is kept apart from an empty set.
std::optional<search::RecordSet> FindController::findQueryTerms(const search::QueryTerms& terms, uint64_t fieldMask,
                                                                uint64_t typeMask) {
  storage::SimpleVesmor* v = index_ ? index_->vesmor() : nullptr;
  if (!v) return std::nullopt;
  std::optional<search::RecordSet> results = v->findQueryTerms(terms, fieldMask, false, 3, nullptr);
  if (!results) return results;
  // Filtering comes before sorting and normalizing, so records that are dropped have no influence
  // on the normalized values. The normalizing step expects its input sorted.
  if (typeMask) {
    std::erase_if(*results, [typeMask](engine::Neuron* n) {
      storage::VesmorNeuron* record = storage::asRecord(n);
      return !record || (uint64_t(record->typeMask()) & typeMask) == 0;
    });
  }
  search::sortStimulatedNeuronsDescending(*results);
  search::normalizeSortedStimulatedNeurons(results->data(), results->size());
  return results;
}

// Returns whether the list now reflects this query. `always` lets an empty index result replace
// the list, and `engines` allows the panel's engine query as well. See-also for web pages passes
// false for both, so that a miss leaves the current list for the caller to deal with.
bool FindController::searchString(const QString& query, bool always, bool engines) {
  const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(normalizedSearchString(query));
  if (!terms.isValid()) return false;
  storage::SimpleVesmor* v = lockedVesmor();
  if (!v) return false;
  const std::optional<search::RecordSet> found = findQueryTerms(terms, SearchFieldMask, 0);
  bool answer = false;
  if (always || (found && !found->empty())) {
    // The neurons are converted to result entries while the lock is still held, because `found`
    // points into the index.
    results_.setResults(signalsOf(found));
    results_.setSearchString(query);
    answer = true;
  }
  v->unlock();
  // The sibling database is not present on this system (isPellagonRunning
  // answers no), so its lookup is never started.
  // The configuration is read only where it decides something: reading it
  // stores it again, which a keystroke should not cost.
  if (isPellagonRunning() && settings_.configuration().value(QStringLiteral("SearchPellagon")).toBool()) {
    if (!answer) results_.removeAll();
    answer = true;
  }
  if (engines && settings_.configuration().value(QStringLiteral("SearchEngines")).toBool()) {
    const std::optional<QVariantList> reply = panel_.queryTerm(query);
    // Without a reply, a list that holds nothing but the engines category is left standing. In the
    // other cases the list is emptied first if the index did not fill it, so that old hits are not
    // mixed with the new query's.
    if (reply || !results_.containsOnlyCategory(EnginesCategory)) {
      if (!answer) results_.removeAll();
      if (reply) results_.appendDictionaries(*reply, EnginesCategory, EnginesTypeMask);
      answer = true;
    }
  }
  return answer;
}

// Passes an empty message, so an emptied field does not show "No results" as a search without hits
// would.
void FindController::didClearFindField() {
  results_.setResults(std::nullopt);
  panel_.hidePreview();
  panel_.loadResultsAndScroll(true, QString(), false, QString());
}

QString FindController::completionForWildcard(const QString& wildcard) {
  // Under the index lock: a load replaces the nets the lookup walks.
  storage::SimpleVesmor* v = lockedVesmor();
  if (!v) return QString();
  QString completion;
  if (engine::NeuralNet* net = v->net(storage::TextNet)) {
    const std::optional<std::vector<engine::Neuron*>> matches =
        search::lookupAtomicStringsMatchingWildcard(*net, wildcard, 2048, 1, 0);
    if (matches && !matches->empty()) {
      engine::FastArray<engine::Neuron> array(*matches);
      // Of the matching strings the most frequent one wins. It is copied into `completion` before
      // the unlock, and without a match the completion stays empty.
      if (engine::Neuron* best = engine::mostFrequentNeuron(array)) completion = best->string();
    }
  }
  v->unlock();
  return completion;
}

// ---- see-also ----

void FindController::invalidateRelations() {
  // Invalid values match no valid answer, so the comparisons in performRelatedLive and
  // frontItemRead let the next item through even when it is the same as before.
  lastRelation_ = QVariant();
  lastScriptObject_ = QVariant();
}

// A timer tick counts only while live update is on and the panel allows it. A direct request skips
// both tests.
void FindController::performRelated(bool fromTimer) {
  if (fromTimer) {
    if (liveUpdate_ && panel_.canPerformLiveUpdate()) performRelatedLive(true);
    return;
  }
  performRelatedLive(false);
}

// Asks for a relation first and for the front item only if the relation is missing or gives no
// list. True means that a request was started, not that anything was listed. Every way out of the
// callbacks has to clear readingFrontItem_, or no later request would start.
bool FindController::performRelatedLive(bool live) {
  if (!index_ || !index_->didLoadBrain()) return false;
  if (!reader_) return false;
  // One front-item request at a time: a slow application makes the live
  // ticks wait, never the event loop.
  if (readingFrontItem_) return false;
  readingFrontItem_ = true;
  // The answers arrive later: a controller that has gone meanwhile hears nothing.
  QPointer<FindController> self(this);
  reader_->readRelation(live, [this, self](QVariant relation) {
    if (!self) return;
    if (relation.isValid()) {
      if (relation == lastRelation_) {
        readingFrontItem_ = false;
        return;
      }
      bool answer = false;
      if (relation.typeId() == QMetaType::QString) {
        answer = relatedString(relation.toString());
      } else if (relation.typeId() == QMetaType::QUrl) {
        answer = relatedURL(relation.toUrl(), QString());
      }
      // Once a relation has filled the list, the remembered front item no longer describes what is
      // shown. Clearing it lets that same item be listed again later.
      if (answer) lastScriptObject_ = QVariant();
      // Remembered even when the lookup gave nothing, so an unchanged relation stops at the
      // comparison above on the next tick and is not looked up again.
      lastRelation_ = relation;
      if (answer) {
        readingFrontItem_ = false;
        return;
      }
    }
    reader_->readFrontItem([this, self](FrontItem item) {
      if (self) frontItemRead(item);
    });
  });
  return true;
}

// The flag is cleared first, so each early return below leaves the controller ready for the next
// request.
void FindController::frontItemRead(const FrontItem& item) {
  readingFrontItem_ = false;
  if (!item.ok || !item.value.isValid()) return;
  // The front item is the same as last time, so the list is left alone and the user's position in
  // it is not disturbed by a live tick.
  if (item.value == lastScriptObject_) return;
  QString urlText, display;
  bool direct = false;
  if (item.value.typeId() == QMetaType::QString) {
    urlText = web::stringByFormattingURL(item.value.toString());
  } else if (item.value.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = item.value.toMap();
    const QString textValue = map.value(QStringLiteral("text")).toString();
    // Text in the item is looked up at once. Resetting lastRelation_ afterwards lets a relation
    // that was listed earlier be listed again, as the list now shows something else.
    if (!textValue.isEmpty() && relatedString(textValue)) lastRelation_ = QVariant();
    const QString filename = map.value(QStringLiteral("filename")).toString();
    if (textValue.isEmpty() && !filename.isEmpty()) {
      // The lock is held just for the suffix lookup and released before relatedURLText runs, since
      // the methods behind it take the lock themselves. A file name found in the index takes
      // precedence over the identifier, URL and path below.
      if (storage::SimpleVesmor* v = lockedVesmor()) {
        urlText = recordURLWithSuffix(*v, filename);
        v->unlock();
        direct = !urlText.isEmpty();
      }
    }
    if (!direct) {
      // The first non-empty value wins, in the order UUID, URL, path. A display name is passed on
      // only with a UUID.
      const QString uuid = map.value(QStringLiteral("UUID")).toString();
      if (!uuid.isEmpty()) {
        urlText = QStringLiteral("x-pellagon-item://%1").arg(uuid);
        display = map.value(QStringLiteral("name")).toString();
      } else if (!map.value(QStringLiteral("URL")).toString().isEmpty()) {
        urlText = web::stringByFormattingURL(map.value(QStringLiteral("URL")).toString());
      } else {
        urlText = map.value(QStringLiteral("path")).toString();
      }
    }
  }
  if (!urlText.isEmpty() && relatedURLText(urlText, display)) lastRelation_ = QVariant();
  // Stored whether or not a lookup succeeded, so an item that cannot be listed is not tried again
  // on each tick. invalidateRelations lifts this.
  lastScriptObject_ = item.value;
}

bool FindController::relatedURLText(const QString& urlText, const QString& display) {
  const web::URL parsed = web::URLWithStringOrPath(urlText);
  if (!parsed) return false;
  QUrl url = parsed.toQUrl();
  // Links in local paths are resolved before the file is looked up, so a link and its target lead
  // to the same record.
  if (url.isLocalFile()) url = QUrl::fromLocalFile(services::stringByResolvingLinksInPath(url.toLocalFile()));
  return relatedURL(url, display);
}

bool FindController::relatedString(const QString& text) {
  // Text without a letter or digit has nothing to look up and is refused.
  if (text.isNull() || !text::containsAlphaNumCharacter(text)) return false;
  // Text that reads as an internet location is treated as a URL and not as words. If it cannot be
  // parsed after all, the text lookup below still runs.
  const QString location = web::possibleInternetLocation(text);
  if (!location.isEmpty()) {
    const web::URL url = web::URLWithStringOrPath(location);
    if (url) return relatedURL(url.toQUrl(), QString());
  }
  storage::SimpleVesmor* v = lockedVesmor();
  if (!v) return false;
  results_.setResults(v->seeAlsoForString(text));
  panel_.loadResultsAndScroll(true, NoResults, false, QString());
  v->unlock();
  panel_.didPerformRelated(text, QString());
  return true;
}

void FindController::showList(uint32_t additionalTypeMask) {
  results_.setAdditionalTypeMask(additionalTypeMask);
  panel_.loadResultsAndScroll(true, NoResults, false, QString());
}

// Chooses the lookup by scheme: address book entries and local files go to relatedFiles, items of
// the sibling database have their own branch, and anything else is treated as a web page. A web
// page returns true even when nothing was found, since the panel still follows it.
bool FindController::relatedURL(const QUrl& url, const QString& displayString) {
  if (!url.isValid() || url.isEmpty()) return false;
  const web::URL parsed = web::URL::fromQUrl(url);
  if (parsed.resourceSpecifier().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  // Address book entries are passed on as URL text. relatedFiles does not try to resolve links in
  // text that contains "://".
  if (scheme == QLatin1String("addressbook")) return relatedFiles(parsed.absoluteString());
  if (url.isLocalFile()) return relatedFiles(url.toLocalFile());
  // Read once into a local copy, after the file branches that do not need it, because each reading
  // of the configuration also stores it.
  const QVariantMap configuration = settings_.configuration();
  if (scheme == QLatin1String("x-pellagon-item")) {
    // The sibling database is not present here: the history and the field
    // still follow, with no lookup.
    if (!configuration.value(QStringLiteral("SearchPellagon")).toBool() || !isPellagonRunning()) {
      panel_.didPerformRelated(url, displayString);
      return true;
    }
    const bool emptied = !results_.containsOnlyCategory(PellagonCategory);
    if (emptied) {
      results_.removeAll();
      showList(0);
    }
    panel_.didPerformRelated(url, displayString);
    return true;
  }
  // A web page: its words as a query, and the web's answer about its referrer.
  const std::optional<QStringList> words =
      text::wordsUsingDefaultSeparation(web::absoluteStringWithHostAndPath(parsed));
  // The words are joined with hyphens so that the query has no blanks between them: a, b and c
  // give a-b-c.
  const QString query = words ? words->join(QLatin1Char('-')) : QString();
  const QString referrer = panel_.validatedReferrer(url);
  // A miss leaves the list untouched here, so `found` tells the branches below whether the old
  // list is still in place and has to be removed.
  const bool found = searchString(query, false, false);
  if (!referrer.isEmpty() && configuration.value(QStringLiteral("SearchWeb")).toBool()) {
    const std::optional<QVariantList> answer = panel_.queryReferrer(referrer);
    // Web answers are appended to fresh index hits, or to an emptied list if there were none. With
    // neither hits nor an answer, a list of nothing but web results stays, while a mixed one is
    // cleared.
    if (answer || !results_.containsOnlyCategory(WebCategory)) {
      if (!found) results_.removeAll();
      if (answer) results_.appendDictionaries(*answer, WebCategory, WebTypeMask);
      showList(WebTypeMask);
    } else if (found) {
      showList(WebTypeMask);
    }
  } else if (found) {
    showList(!referrer.isEmpty() ? WebTypeMask : 0);
  }
  panel_.didPerformRelated(url, displayString);
  return true;
}

// Lists what is related to one indexed file or address book entry. It returns true even when the
// item is not indexed: the panel then shows "File not indexed" and still follows the item.
bool FindController::relatedFiles(const QString& pathOrURL) {
  if (pathOrURL.isEmpty()) return false;
  QString path = pathOrURL;
  // An internet location file stands for its target, so the target is looked up instead.
  // relatedURL may lead back here if that target is a local file. No lock is held yet, which that
  // second pass needs.
  if (services::isInternetLocationFile(path)) {
    const QString target = services::resolveInternetLocation(path);
    const web::URL url = web::URLWithStringOrPath(target);
    return url ? relatedURL(url.toQUrl(), QString()) : false;
  }
  // The lock is held from here until the list has been loaded. No statement in between returns,
  // and an early exit added there would have to unlock first.
  storage::SimpleVesmor* v = lockedVesmor();
  if (!v) return false;
  engine::Neuron* record = v->recordForURL(path);
  // The path is tried as given and then with its links resolved. The resolved path replaces the
  // original, so the suffix test and the URL given to the panel below use it too.
  if (!record && !path.contains(QLatin1String("://"))) {
    path = services::stringByResolvingLinksInPath(path);
    record = v->recordForURL(path);
  }
  QString display;
  if (record) {
    std::optional<search::RecordSet> related = v->seeAlsoForNeuron(record, 0);
    // The item itself does not belong in its own see-also list.
    if (related) std::erase(*related, record);
    results_.setResults(signalsOf(related));
    storage::VesmorNeuron* r = storage::asRecord(record);
    const uint32_t type = r ? r->typeMask() : 0;
    if (r && (type & (MessageTypeMask | ContactTypeMask))) {
      // A message lists the contacts of its addresses; a contact the
      // messages of its mail addresses.
      const bool message = type & MessageTypeMask;
      const QByteArray meta = v->copyOfMetaForRecord(record);
      // The addresses come from the record's metadata, under AADR for a message and MAIL for a
      // contact. The lookup then asks for the opposite type: a message with 0x200 searches for
      // records with 0x400, and a contact the other way round.
      const QString addresses =
          storage::stringForKey(meta, storage::fourCharCode(message ? "AADR" : "MAIL"));
      display = r->title();
      const QString query = normalizedSearchString(addressQuery(addresses));
      const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(query);
      if (!query.isEmpty() && terms.isValid()) {
        std::optional<search::RecordSet> cross =
            findQueryTerms(terms, AddressFieldMask, message ? ContactTypeMask : MessageTypeMask);
        if (cross) {
          std::erase(*cross, record);
          // Records already listed as related are taken out, so that nothing appears twice once
          // the cross hits are appended.
          if (related) std::erase_if(*cross, [&](engine::Neuron* n) {
            return std::find(related->begin(), related->end(), n) != related->end();
          });
          if (!cross->empty()) results_.appendResults(signalsOf(cross));
        }
      }
    }
  } else {
    results_.setResults(std::nullopt);
  }
  storage::VesmorNeuron* found = storage::asRecord(record);
  const bool mail = found && (found->typeMask() & (MessageTypeMask | ContactTypeMask));
  // Messages and contacts already have their title from the index, so the file is not opened for
  // them. For the listed suffixes the title is read from the file even if it is not indexed. Data
  // that cannot be read or fails the check leaves the title empty and is logged.
  if (!mail && hasPellagonDatabaseSuffix(path)) {
    // A dropped file is outside input: its records are read only when every
    // length checks out against the bytes that are there.
    // Only a regular file of sensible size, opened without blocking (a
    // FIFO would hold the main thread until a writer appears).
    const std::optional<QByteArray> data = readRegularFile(path, kMaximumDatabaseFileSize);
    if (data && storage::isValid(*data))
      display = storage::stringForKey(*data, storage::fourCharCode("TITL"));
    else
      logWarning(QStringLiteral("Ignoring the damaged database file %1.").arg(path));
  }
  panel_.loadResultsAndScroll(true, record ? NoResults : FileNotIndexed, false, QString());
  v->unlock();
  const QUrl source = path.contains(QLatin1String("://")) ? QUrl(path) : QUrl::fromLocalFile(path);
  panel_.didPerformRelated(source, display);
  return true;
}

// An empty suffix, a busy index and an unknown suffix all end in relatedFiles with an empty path,
// which returns false. The lock is released before the final call because relatedFiles takes it
// again.
bool FindController::relatedFilename(const QString& urlSuffix) {
  if (urlSuffix.isEmpty()) return relatedFiles(QString());
  storage::SimpleVesmor* v = lockedVesmor();
  if (!v) return relatedFiles(QString());
  const QString url = recordURLWithSuffix(*v, urlSuffix);
  v->unlock();
  return relatedFiles(url);
}

namespace {

const QString MailDragType = QStringLiteral("Super-secret Automator pasteboard type");
const QString MailDragType2 = QStringLiteral("com.apple.mail.PasteboardTypeAutomator");

QStringList localFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

QUrl remoteURL(const QMimeData* data) {
  if (!data || !data->hasUrls()) return QUrl();
  for (const QUrl& url : data->urls())
    if (!url.isLocalFile()) return url;
  return QUrl();
}

}  // namespace

// Local files take precedence over other content: exactly one is accepted, and two or more are
// refused even if the data also holds text. Without local files, a remote URL or non-empty text is
// enough.
bool FindController::canPerformRelated(const QMimeData* data) const {
  if (!data) return false;
  const QStringList files = localFiles(data);
  if (!files.isEmpty()) return files.size() == 1;
  return remoteURL(data).isValid() || (data->hasText() && !data->text().isEmpty());
}

// Tries the content in a fixed order: a single mail message, one local file, a remote URL, then
// plain text. A mail list of another shape is not an error, and the search moves on to the next
// kind.
bool FindController::performRelatedForMimeData(const QMimeData* data) {
  if (!data) return false;
  for (const QString& type : {MailDragType, MailDragType2}) {
    if (!data->hasFormat(type)) continue;
    // A list of one message as JSON: [{"id": number}]
    const QJsonDocument doc = QJsonDocument::fromJson(data->data(type));
    if (doc.isArray() && doc.array().size() == 1 && doc.array().at(0).isObject()) {
      const QJsonValue id = doc.array().at(0).toObject().value(QStringLiteral("id"));
      // The identifier may be a JSON string or a number. With [{"id": 4711}] the lookup asks for
      // the indexed item whose URL ends with "4711.emlx".
      const QString number = id.isString() ? id.toString() : QString::number(id.toInteger());
      return relatedFilename(QStringLiteral("%1.emlx").arg(number));
    }
  }
  const QStringList files = localFiles(data);
  if (files.isEmpty()) {
    if (const QUrl url = remoteURL(data); url.isValid()) return relatedURL(url, QString());
    if (data->hasText() && !data->text().isEmpty()) return relatedString(data->text());
    return false;
  }
  if (files.size() == 1) return relatedFiles(files.first());
  return false;
}

bool FindController::performSeeAlsoForMimeData(const QMimeData* data) {
  if (!performRelatedForMimeData(data)) {
    application_.beep();
    return false;
  }
  // The panel opens after the lookup, through attach, which does not start a front-item request
  // that could replace the dropped item's list.
  openPanelIfNecessary();
  invalidateRelations();
  return true;
}

// Without an index object there is nothing to wait for, so performSearch beeps instead of
// deferring the search. An index that is loaded but being replaced counts as waiting.
bool FindController::waitsForIndex() const {
  if (!index_) return false;
  if (!index_->didLoadBrain()) return true;
  const storage::SimpleVesmor* v = index_->vesmor();
  return v && v->isLoading();
}

void FindController::indexDidLoad() {
  // Live see-also looks at the front item again with the new index.
  invalidateRelations();
  if (!searchAfterLoad_) return;
  // Cleared before the test below, so a search that is no longer wanted is dropped and does not
  // come back after a later load.
  searchAfterLoad_ = false;
  // Only the text still in the field, and only while the field searches:
  // a see-also request or an emptied field since then wins.
  if (panel_.isDropMode() || panel_.searchText().trimmed().isEmpty()) return;
  // FindSender::None keeps this repeated search from writing to the find pasteboard and from
  // beeping if it fails.
  performSearch(FindSender::None);
}

bool FindController::lookupStringAction(const QString& text) {
  if (text.isEmpty()) return false;
  openPanelIfNecessary();
  // performSearch reads its text from the panel, so the panel must receive the text first.
  panel_.setSearchMode(text);
  performSearch(FindSender::Controller);
  return true;
}

// ---- panel control ----

void FindController::togglePanel(FindSender sender) {
  const bool visible = panel_.isVisible();
  const bool attached = panel_.isAttached();
  const bool seeAlso = panel_.isDropMode();
  const bool hasSender = sender != FindSender::None;
  // Handles three states in turn: a detached visible panel comes to the front on the hot key, an
  // attached visible one is hidden or focused, and everything else goes on to open the panel.
  if (!hasSender && !attached && visible) {
    if (seeAlso) {
      panel_.orderFrontRegardless();
    } else {
      application_.activateIgnoringOtherApps();
      panel_.makeKeyAndOrderFront();
      panel_.makeSearchFieldFirstResponder();
    }
    return;
  }
  if (visible && !application_.isHidden() && attached) {
    if (hasSender || seeAlso) {
      panel_.orderOut();
      return;
    }
    // In an attached panel in search mode the hot key works in two steps: the first press puts the
    // focus in the search field, and a press while the field has the focus hides the panel.
    if (panel_.searchFieldIsFirstResponder()) {
      panel_.orderOut();
      return;
    }
    application_.orderFrontVisiblePreferencesPanel();
    application_.activateIgnoringOtherApps();
    panel_.makeSearchFieldFirstResponder();
    return;
  }
  // In see-also mode the application is not activated, so opening the panel does not take the
  // front place from the application whose item is to be looked up.
  if (!seeAlso) {
    if (hasSender) {
      application_.orderFrontVisiblePreferencesPanel();
    } else {
      application_.activateIgnoringOtherApps();
      panel_.clearFirstResponder();
    }
  }
  // The find pasteboard fills an empty field in search mode, and text already typed is kept.
  if (panel_.searchText().isEmpty()) {
    const QString find = findPboardString();
    if (!find.isEmpty() && !panel_.isDropMode()) panel_.setSearchText(find);
  }
  panel_.willOpenWindow();
  // Repeated toggles within 0.01 s open the panel once.
  scheduler_.performAfterDelay(OpenPanelKey, 0.01, [this] { openPanel(FindSender::None); });
}

// Unlike togglePanel this does not hide the panel. The toggle is called only when the panel is
// closed or the application hidden, and its hiding branches need the opposite.
void FindController::showPanel() {
  if (!panel_.isVisible() || application_.isHidden()) {
    togglePanel(FindSender::None);
    return;
  }
  // Open already: to the front, with the focus where the key gives it.
  if (panel_.isDropMode()) {
    panel_.orderFrontRegardless();
    return;
  }
  application_.activateIgnoringOtherApps();
  panel_.makeKeyAndOrderFront();
  panel_.makeSearchFieldFirstResponder();
}

void FindController::openPanel(FindSender sender) {
  // A controller that opens the panel brings its own list, so the front-item request is left out
  // for it. Otherwise the request's answer could replace that list.
  if (sender != FindSender::Controller && panel_.isDropMode()) performRelated(false);
  if (panel_.statusWindowIsOnScreen()) panel_.setAttached(true);
  // The size is adjusted only while the panel is closed, so an open one does not jump.
  if (!panel_.isVisible()) panel_.resize();
  panel_.shouldOpenWindow(!panel_.isDropMode(), settings_.fractionOfWidth());
  if (index_) index_->loadBrainNow();
}

void FindController::attach() {
  // A delayed open still waiting would call openPanel with FindSender::None and, in see-also mode,
  // request the front item over the caller's list.
  scheduler_.cancel(OpenPanelKey);
  openPanel(FindSender::Controller);
}

void FindController::openPanelIfNecessary() {
  if (panel_.isVisible() && !application_.isHidden()) return;
  panel_.willOpenWindow();
  attach();
}

void FindController::toggleMode(bool seeAlso) {
  if (seeAlso) {
    panel_.clearFirstResponder();
    panel_.setRelatedMode(QVariant(), QString());
  } else {
    panel_.setSearchMode(QString());
    panel_.makeSearchFieldFirstResponder();
  }
}

void FindController::focusSearchField() { panel_.makeSearchFieldFirstResponder(); }

void FindController::setLiveUpdate(bool on) {
  liveUpdate_ = on;
  settings_.setLiveUpdate(on);
  panel_.setLiveUpdate(on);
  // Switching on acts at once and does not wait for the next timer tick.
  if (on && panel_.canPerformLiveUpdate()) performRelatedLive(true);
}

void FindController::toggleLiveUpdate() {
  setLiveUpdate(!liveUpdate_);
  updatePreferencesPanel();
}

void FindController::toggleIconPreviews() {
  panel_.setIconPreviews(!panel_.iconPreviews());
  panel_.resize();
  updatePreferencesPanel();
}

void FindController::toggleAdditionalDetails() {
  panel_.setAdditionalDetails(!panel_.additionalDetails());
  panel_.resize();
  updatePreferencesPanel();
}

void FindController::toggleAutoHideAttached() {
  panel_.setAutoHideAttached(!panel_.autoHideAttached());
  updatePreferencesPanel();
}

void FindController::toggleViewOptions() { panel_.toggleFilterPanel(); }

void FindController::toggleWebSearch() {
  panel_.setEnabledForTypeMask(!panel_.isTypeMaskEnabled(EnginesTypeMask), EnginesTypeMask);
}

void FindController::updatePreferencesPanel() {
  application_.reselectGeneralPaneIfCurrent();
  panel_.filterPanelDidChangeSettings();
}

void FindController::didChangeCategoryOrder() {
  if (results_.didChangeCategoryOrder()) panel_.reloadResultsAndUpdateTypeMask(true);
}

void FindController::didChangeCategories() {
  if (results_.didChangeCategories()) {
    // The enabled types are set again from the settings after the categories have changed and
    // before the panel reloads, so the reload uses the stored selection.
    results_.setEnabledTypeMask(settings_.selectedTypeMask());
    panel_.reloadResultsAndUpdateTypeMask(true);
  }
}

void FindController::didChangeEnabledTypeMask(uint32_t mask) {
  if (results_.setEnabledTypeMask(mask)) panel_.reloadResultsAndUpdateTypeMask(false);
}

// Selecting the engines or web category fetches its answer for the current item if the list does
// not hold that category yet. The selection itself is stored in every case.
void FindController::didSelect(bool selected, uint32_t typeMask) {
  if (selected && typeMask == EnginesTypeMask) {
    const QVariant current = panel_.currentItem();
    // The current item serves as the term if it is a string; otherwise the last successful typed
    // search does.
    const QString term = current.typeId() == QMetaType::QString ? current.toString() : lastSearch_;
    if (!term.isEmpty() && !results_.rootItems().contains(EnginesCategory))
      if (const std::optional<QVariantList> answer = panel_.queryTerm(term))
        panel_.addDictionaries(*answer, EnginesCategory, EnginesTypeMask);
  } else if (selected && typeMask == WebTypeMask) {
    const QVariant current = panel_.currentItem();
    if (current.typeId() == QMetaType::QUrl) {
      const QString referrer = panel_.validatedReferrer(current.toUrl());
      if (!referrer.isEmpty() && !results_.rootItems().contains(WebCategory))
        if (const std::optional<QVariantList> answer = panel_.queryReferrer(referrer))
          panel_.addDictionaries(*answer, WebCategory, WebTypeMask);
    }
  }
  settings_.setSelected(selected, typeMask);
}

// The panel reloads only if the results report a change, but the setting is stored either way.
// didChangeSorting works the same way.
void FindController::didChangeRelevancy(double value) {
  if (results_.setRelevancy(value)) panel_.reloadResultsAndUpdateTypeMask(false);
  settings_.setRelevancy(value);
}

void FindController::didChangeSorting(int sorting) {
  if (results_.setSorting(sorting)) panel_.reloadResultsAndUpdateTypeMask(false);
  settings_.setSorting(sorting);
}

void FindController::orderFrontPreferencesPanel() {
  application_.activateIgnoringOtherApps();
  application_.orderFrontPreferencesPanel();
}

void FindController::orderFrontAboutPanel() {
  application_.orderFrontAboutPanel();
  application_.activateIgnoringOtherApps();
}

bool FindController::assistantLoadRequest(const QUrl& url, bool trustedOrigin) {
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("x-orvixvesmornollet") && scheme != QLatin1String("x-orvixvesmorpro")) return true;
  // The application's own requests never navigate; they act only for the
  // assistant's own pages and the user's own navigations.
  if (!trustedOrigin) return false;
  const QString specifier = web::URL::fromQUrl(url).resourceSpecifier();
  if (specifier.isEmpty()) return false;
  if (specifier.compare(QLatin1String("//preferences"), Qt::CaseInsensitive) == 0) {
    orderFrontPreferencesPanel();
  } else if (specifier.compare(QLatin1String("//systempreferences"), Qt::CaseInsensitive) == 0) {
    application_.openSystemSettings();
  } else if (specifier.compare(QLatin1String("//bug-report"), Qt::CaseInsensitive) == 0 ||
             specifier.compare(QLatin1String("//bugReport"), Qt::CaseInsensitive) == 0) {
    application_.bugReport();
  }
  return false;
}

void FindController::applicationWillResignActive() { panel_.windowDidDeactivate(true); }

void FindController::windowDidBecomeKey(QObject* window) {
  // When another window gets the focus, an attached panel is hidden. It stays for its own windows,
  // when detached, when its auto-hide is on and for the Quick Look panel.
  if (!window || panel_.isPanelWindow(window)) return;
  if (!panel_.isAttached() || panel_.autoHide()) return;
  if (window == application_.quickLookPanel()) return;
  panel_.orderOut();
}

bool FindController::validateMenuItem(QAction& item) {
  static const QStringList supportActions{
      QStringLiteral("welcome:"),   QStringLiteral("tutorials:"),     QStringLiteral("support:"),
      QStringLiteral("website:"),   QStringLiteral("frequentlyAskedQuestions:"), QStringLiteral("feedback:"),
      QStringLiteral("bugreport:"), QStringLiteral("forum:"),         QStringLiteral("downloads:"),
      QStringLiteral("bookmarklets:"), QStringLiteral("releaseNotes:"), QStringLiteral("welcomeAssistant:"),
      QStringLiteral("whatsNew:"),  QStringLiteral("hiddenPreferences:"), QStringLiteral("installExtras:"),
      QStringLiteral("academy:")};
  // Items are recognized by their object name. A name that matches no branch keeps its text and is
  // enabled.
  const QString action = item.objectName();
  auto check = [&](bool on) {
    item.setCheckable(true);
    item.setChecked(on);
  };
  bool enabled = true;
  if (supportActions.contains(action)) {
    enabled = true;
  } else if (action == QLatin1String("checkVersion:")) {
    enabled = application_.validateCheckVersionMenuItem(item);
  } else if (action == QLatin1String("toggleIndex:")) {
    if (application_.isUpdatingIndex()) {
      item.setText(tr("Cancel Indexing"));
      // Once the user has cancelled, the item stays disabled until the running update ends, so a
      // second cancel cannot be sent.
      enabled = !application_.userCancelledIndexing();
    } else {
      item.setText(tr("Update Index"));
    }
  } else if (action == QLatin1String("toggleIconPreviews:")) {
    check(panel_.iconPreviews());
  } else if (action == QLatin1String("toggleAdditionalDetails:")) {
    check(panel_.additionalDetails());
  } else if (action == QLatin1String("toggleAutoHideAttached:")) {
    check(panel_.autoHideAttached());
  } else if (action == QLatin1String("toggleLiveUpdate:")) {
    check(liveUpdate_);
  } else if (action == QLatin1String("toggleMode:")) {
    // The two mode items share one action name and differ in their data: the one with a non-zero
    // value is checked in see-also mode, the one with 0 in search mode.
    check((item.data().toInt() != 0) == panel_.isDropMode());
  } else if (action == QLatin1String("toggleViewOptions:")) {
    item.setText(panel_.isFilterPanelVisible() ? tr("Hide View Options") : tr("Show View Options"));
    enabled = panel_.displaysPreview();
  } else if (action == QLatin1String("toggleWebSearch:")) {
    item.setText(panel_.isTypeMaskEnabled(EnginesTypeMask) ? tr("Hide Web Search") : tr("Show Web Search"));
    enabled = panel_.displaysPreview();
  } else if (action == QLatin1String("goBack:")) {
    enabled = panel_.canGoBack();
  } else if (action == QLatin1String("goForward:")) {
    enabled = panel_.canGoForward();
  }
  item.setEnabled(enabled);
  return enabled;
}

}  // namespace orvix::app
