// The index build from page records: one record neuron per record that
// passes the filters, its fields in nets 1-9, grouping rows by folder and
// host, duplicate detection, the meta blob, and the cross-linking pass.
#include "robot/index_build.h"

#include <QFile>
#include <cmath>
#include <unordered_map>

#include "platform/assertions.h"
#include "platform/log.h"
#include "robot/indexer.h"
#include "robot/page_records.h"
#include "robot/web_crawl.h"
#include "search/database_tables.h"
#include "search/query_matching.h"
#include "search/text_atomizing.h"
#include "storage/keyed_data.h"
#include "storage/vesmor_neuron.h"
#include "text/normalization.h"
#include "text/paths.h"
#include "text/wildcard.h"
#include "text/word_separation.h"
#include "web/transport/crawl_patterns.h"
#include "web/url_strings/url_scheme_predicates.h"
#include "web/urls/url.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_paths.h"
#include "web/urls/url_string_parts.h"
#include "web/urls/url_utilities.h"

namespace orvix::robot {

using engine::NeuralNet;
using engine::Neuron;
using namespace storage;

// ---- plain functions ----

QString cutForLengthCode(const QString& s) {
  // The test for a split pair only matters at the limit: if unit 32,766 (counted from 0) is a high
  // surrogate, its partner would fall outside, so the result has 32,766 units instead of 32,767.
  if (s.size() <= MaxLengthCodeUnits) return s;
  qsizetype n = MaxLengthCodeUnits;
  // Never end on the first half of a surrogate pair.
  if (s.at(n - 1).isHighSurrogate()) --n;
  return s.left(n);
}

int16_t lengthCodeOf(const QString& s) {
  // Capping n keeps both signs within int16_t. A string of 40,000 units gets 32,767 or -32,767,
  // and a non-ASCII character beyond the cap does not influence the sign.
  const qsizetype n = std::min<qsizetype>(s.size(), MaxLengthCodeUnits);
  if (n == 0) return 0;
  for (qsizetype i = 0; i < n; ++i)
    if (s.at(i).unicode() >= 0x80) return int16_t(n);
  return int16_t(-n);
}

uint64_t extraBytesOf(const QString& title, const QString& url) {
  return bytesOfLengthCode(lengthCodeOf(title)) + bytesOfLengthCode(lengthCodeOf(url));
}

namespace {

// removeMetaKey drops each key that is not listed here from the blob of a file index, so a field
// that has to be readable from that blob must be added to this list.
const uint32_t FileMetaKeys[] = {PageKey::AADR, PageKey::ALBM, PageKey::AUTH, PageKey::CHAT, PageKey::CMPS,
                                 PageKey::COMM, PageKey::COPY, PageKey::CREA, PageKey::DATE, PageKey::DESC,
                                 PageKey::FCMM, PageKey::FONE, PageKey::FURL, PageKey::KEYS, PageKey::MAIL,
                                 PageKey::MODI, PageKey::RADR, PageKey::RECI, PageKey::SZ64, PageKey::TAGS,
                                 PageKey::MBOF, PageKey::MBDG};

// Settings and running counts for one pass over one record. thumbnailsSeen grows during the pass,
// so each record needs a fresh MetaFilter; a reused one would drop thumbnails of the next record
// too early.
struct MetaFilter {
  bool fileIndex = true;
  bool noSnippet = false;
  uint64_t numberOfThumbnails = 1;
  uint64_t thumbnailsSeen[ScannerSlots] = {};
};

// Returning true removes the entry, false keeps it. The key ranges below are half open and take
// the keys of the slots as consecutive, which is also how the slot number is recovered by
// subtraction.
bool removeMetaKey(uint32_t, uint32_t key, void* context) {
  auto* f = static_cast<MetaFilter*>(context);
  if (f->fileIndex) {
    for (uint32_t k : FileMetaKeys)
      if (k == key) return false;
    return true;
  }
  if (key >= scannerObjectsKey(0) && key < scannerObjectsKey(ScannerSlots)) return false;
  if (key >= scannerThumbnailsKey(0) && key < scannerThumbnailsKey(ScannerSlots)) {
    const uint32_t slot = key - scannerThumbnailsKey(0);
    // The count is raised before it is compared. With numberOfThumbnails 1, the first thumbnail of
    // a slot gives 1 > 1 and stays, the second gives 2 > 1 and goes; with 0 none stays.
    return ++f->thumbnailsSeen[slot] > f->numberOfThumbnails;
  }
  if (key == PageKey::ICON) return false;
  if (key == PageKey::DESC) return f->noSnippet;
  return true;  // 'TEXT' too: see metaBlobOfRecord
}

bool isRecordWithURL(Neuron* n) {
  VesmorNeuron* r = asRecord(n);
  return r && isRecordRow(r) && r->properties().urlLen != 0;
}

// The first record row among the parents of a neuron.
Neuron* firstRecordParent(Neuron* n, bool needsURL) {
  if (!n) return nullptr;
  // The parents have to be loaded before the pool is fetched and walked, since the loop reads the
  // neurons straight from the pool.
  n->ensureParentsInMemory();
  const engine::DendriformPool* pool = n->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* p = engine::poolNeuron(*pool, i);
    if (needsURL ? isRecordWithURL(p) : isRecordRow(p)) return p;
  }
  return nullptr;
}

// True if a record already uses this neuron as a field. createRecord has to ask before it makes
// its own row, because afterwards the new row itself would be found as a parent.
bool belongsToRow(Neuron* n) { return firstRecordParent(n, false) != nullptr; }

QString lastComponentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

QString removeAnalyticsAndIndexPages(const QString& s) {
  if (s.isEmpty()) return s;
  // A null result is taken as "nothing to remove", so the second step then works on the original
  // string.
  const QString a = web::stringURLByRemovingAnalytics(s);
  return web::stringURLByRemovingIndexPages(a.isNull() ? s : a);
}

}  // namespace

QByteArray metaBlobOfRecord(QByteArray record, bool fileIndex, bool noSnippet, uint64_t numberOfThumbnails) {
  MetaFilter f;
  f.fileIndex = fileIndex;
  f.noSnippet = noSnippet;
  f.numberOfThumbnails = numberOfThumbnails;
  removeKeyedDataUsingHandler(record, &removeMetaKey, &f);
  return record;
}

// Duplicate detection relies on equal values leading to the same neuron: a field that comes back
// with a record row among its parents has been indexed before.
Ref<Neuron> addIndexValue(NeuralNet* net, const QString& value, uint64_t maxWords) {
  if (!net || value.isEmpty()) return nullptr;
  const search::WordFlags flags{0, SymbolUserFlag, 1};
  Ref<Neuron> c = search::atomizeString(
      *net, value,
      {.flags = flags, .wordMode = search::WordMode, .maxComponentCount = maxWords, .stringMode = search::NameMode});
  if (c) c->setUserFlags(ContentUserFlag);
  return c;
}

// ---- the robot's routines ----

struct Indexer::RecordFields {
  // Working state for one record, filled by cmdIndex and read and extended by createRecord. This
  // pointer does not own the bytes; they belong to the caller of cmdIndex and must outlive the
  // struct.
  const QByteArray* record = nullptr;
  QString urlNet, documentURL, title, text, keywords, description;
  uint64_t words = 0;
  uint32_t objectCounts[ScannerSlots] = {};
  uint64_t totalObjects = 0;
  uint32_t type = 0;
  bool noSnippet = false;
  bool fileIndex = false;
  bool isFile = false;
  // fields holds the plain pointers that createRow takes, and held keeps the same neurons
  // referenced meanwhile. The finished row goes into held as well, so the raw pointer createRecord
  // returns stays usable while cmdIndex still has its RecordFields.
  std::vector<Neuron*> fields;
  std::vector<Ref<Neuron>> held;
  bool hasTextOrDescription = false;
};

// The order decides: a link that matches indexLinks is accepted even if its host or the link
// itself is on one of the other two lists. A null host means the host is taken from the link, as
// cmdIndex does.
bool Indexer::dontIndexHost(const QString& host, const QString& link) const {
  for (const QString& p : ctx_.linkLists_.indexLinks)
    if (text::isCaseInsensitiveLikeWildcard(link, p)) return false;
  if (!ctx_.linkLists_.dontIndexHosts.isEmpty()) {
    const QString h = host.isNull() ? web::URL::fromString(link).host() : host;
    if (!h.isEmpty())
      for (const QString& p : ctx_.linkLists_.dontIndexHosts)
        if (text::isCaseInsensitiveLikeWildcard(h, p)) return true;
  }
  for (const QString& p : ctx_.linkLists_.dontIndexLinks)
    if (text::isCaseInsensitiveLikeWildcard(link, p)) return true;
  return false;
}

// The string a record's URL is indexed under in the URL net.
QString Indexer::indexURLString(const QString& stringURL, bool isFile) const {
  QString s;
  if (isFile) {
    s = stringURL;
  } else {
    // With indexDomain 1 the host is left out of the key, otherwise it is part of it. A URL that
    // cannot be parsed gives a null string, and cmdIndex then skips the record.
    const web::URL url = web::URLWithNormalizedStringURL(stringURL);
    if (url.isNull()) return QString();
    s = ctx_.indexDomain() == 1 ? web::pathWithParamsAndQuery(url) : web::absoluteStringWithHostAndPath(url);
  }
  // The home page of a single-site index ("/index.html") keeps its "/".
  const QString cleaned = removeAnalyticsAndIndexPages(s);
  return cleaned.isEmpty() && s.startsWith(u'/') ? QStringLiteral("/") : cleaned;
}

// Walks down from the root one component at a time, reusing rows with a matching title and
// creating the rest. If a row cannot be made or attached, the deepest row reached so far is
// returned, so the record still gets a parent.
Neuron* Indexer::groupingRowForURL(const QString& stringURL, bool isFile) {
  NeuralNet* inter = ctx_.net(InterNet);
  Neuron* row = ctx_.root();
  if (!inter || !row) return row;
  QStringList components;
  bool hostRows = false;
  qsizetype hostComponentCount = 0;
  if (isFile) {
    // The file name is cut off first: "/docs/2020/a.txt" gives the rows "docs" and "2020". A path
    // without a slash gives no components and so ends at the root.
    const QString folder = stringURL.left(std::max<qsizetype>(stringURL.lastIndexOf(u'/'), 0));
    for (const QString& c : folder.split(u'/', Qt::SkipEmptyParts)) components.append(text::normalizedString(c));
  } else {
    const web::URL url = web::URLWithNormalizedStringURL(stringURL);
    if (url.isNull()) return row;
    if (ctx_.indexDomain() != 1) {
      QStringList parts = web::hostComponents(text::normalizedString(url.host().toLower()));
      // Host parts are added last to first, so that hosts of one domain share their upper rows:
      // the parts www, example, com become com > example > www, followed by the folders of the
      // path.
      for (qsizetype i = parts.size() - 1; i >= 0; --i)
        if (!parts[i].isEmpty()) components.append(parts[i]);
      hostRows = true;
      hostComponentCount = components.size();
    }
    for (const QString& c : web::baseDirectory(url).split(u'/', Qt::SkipEmptyParts))
      components.append(text::normalizedString(c));
  }
  // Once one row has been created, nothing can exist below it, so the remaining components are
  // created without a look-up.
  bool making = false;
  for (qsizetype i = 0; i < components.size(); ++i) {
    const QString& c = components[i];
    if (c == u"/" || c.isEmpty()) continue;
    Neuron* next = nullptr;
    if (!making)
      if (VesmorNeuron* r = asRecord(row)) next = r->tableRowWithTitle(c);
    if (!next) {
      making = true;
      Ref<Neuron> made = inter->createContainer();
      VesmorNeuron* folder = asRecord(made.get());
      if (!folder) return row;
      folder->setUserFlags(search::FreeTableRowMark);
      folder->setTitleAndURL(cutForLengthCode(c), QString());
      if (!search::addRow(row, folder)) return row;
      next = folder;
    }
    row = next;
    // Only the row that completes the host gets the flag, in the example above "www" and neither
    // "com" nor the folders. It is set on reused rows too.
    if (hostRows && i + 1 == hostComponentCount && row != ctx_.root()) row->setUserFlags(0x100);
  }
  return row;
}

// Must run under indexLock_. Null stands for a filtered record as well as for a duplicate; only
// *duplicateOut tells them apart.
Neuron* Indexer::createRecord(RecordFields& r, bool* duplicateOut, QString* otherURL) {
  NeuralNet* inter = ctx_.net(InterNet);
  if (!inter) return nullptr;
  const double f = ctx_.textFraction_;
  // A fraction of 0.25 with 1,000 words indexes the first 250. Values of 0 or less and of 1 or
  // more leave the text unlimited. cmdIndex uses the same formula for its word counters, so the
  // two have to change together.
  const uint64_t textLimit = f > 0 && f < 1 ? uint64_t(std::floor(double(r.words) * f)) : NotFound;
  // The sign selects the method: negative compares embedded objects only, 0 turns duplicate
  // detection off, and a positive value is the size from which a shared text alone marks an HTML
  // page as a duplicate candidate.
  const int64_t m = ctx_.minDuplicates_;
  const uint64_t fieldMask = ctx_.indexTypes();
  // The 19 covers the fields that are not objects: text, title, keywords and description (4), file
  // name, document URL and whole URL (3), comments (2) and the metadata keys (10). A new kind of
  // field needs a higher number, or the assertion in add fails.
  const uint64_t capacity = r.totalObjects + 19;
  bool duplicate = false, check = false;
  Ref<Neuron> textContainer;
  Neuron* titleField = nullptr;
  Neuron* keywordsField = nullptr;
  Neuron* descriptionField = nullptr;

  auto add = [&](Ref<Neuron> c) -> Neuron* {
    if (!c) return nullptr;
    ORVIX_ASSERT(r.fields.size() < capacity);  // numFields<=totalFields
    r.fields.push_back(c.get());
    r.held.push_back(c);
    return c.get();
  };
  auto addTitleKeywordsDescription = [&]() {
    if (fieldMask & 0x1) titleField = add(addIndexValue(ctx_.net(TitleNet), r.title));
    if (fieldMask & 0x8) keywordsField = add(addIndexValue(ctx_.net(KeywordsNet), r.keywords));
    if (fieldMask & 0x4) {
      descriptionField = add(addIndexValue(ctx_.net(DescriptionNet), r.description));
      if (descriptionField) r.hasTextOrDescription = true;
    }
  };

  if (m < 0) {
    // Duplicates decided by the embedded objects alone: only HTML pages.
    if ((r.type & 0x1) == 0) return nullptr;
    duplicate = true;
  } else {
    if (r.words < ctx_.minWords_) return nullptr;
    textContainer = addIndexValue(ctx_.net(TextNet), r.text, textLimit);
    if (textContainer) {
      const bool shared = belongsToRow(textContainer.get());
      add(textContainer);
      r.hasTextOrDescription = true;
      if (m != 0 && shared) {
        if (r.type == 2) return nullptr;
        if (r.type & 0x1) {
          // With m = 20, a shared text whose container has 30 children is enough for a duplicate,
          // while one with 5 could be a coincidence and is only marked for the comparison of all
          // fields below. Either verdict can still be overturned by the objects.
          if (textContainer->counterOfChildren() >= uint64_t(m))
            duplicate = true;
          else
            check = true;
        }
      }
    } else {
      check = (r.type & 0x1) && m != 0;
    }
    addTitleKeywordsDescription();
    // A single shared field, such as a common title, proves nothing, so at least two are required.
    if (check && r.fields.size() >= 2 && !duplicate) {
      // Do all the fields belong to one existing record?
      std::unordered_map<Neuron*, uint64_t> marks;
      // One bit per field: three fields give 7, and a record that is a parent of all three
      // collects 1 | 2 | 4 = 7. At most four fields have been added by this point, so the shift
      // stays in range.
      const uint64_t all = (uint64_t(1) << r.fields.size()) - 1;
      for (size_t i = 0; i < r.fields.size() && i < 63; ++i) {
        Neuron* field = r.fields[i];
        field->ensureParentsInMemory();
        const engine::DendriformPool* pool = field->parentsPool();
        for (uint32_t j = 0; j < pool->count; ++j) {
          Neuron* p = engine::poolNeuron(*pool, j);
          if (isRecordRow(p)) marks[p] |= uint64_t(1) << i;
        }
      }
      for (const auto& [record, bits] : marks)
        if (bits == all) duplicate = true;
    }
  }

  // Objects of the scanners.
  Neuron* firstObject = nullptr;
  for (int slot = 0; slot < ScannerSlots; ++slot) {
    if (r.objectCounts[slot] == 0) continue;
    const bool snippets = ctx_.snippetsMask_ & (1u << slot);
    for (QString s : stringsForKey(*r.record, scannerObjectsKey(slot))) {
      if (!snippets) {
        s = web::stringURLWithoutScheme(s);
        if (s.isEmpty()) continue;
        if (!s.startsWith(u'/')) {
          // When objects alone decide, the host is dropped at the earliest of the three
          // separators, so copies of a page on different hosts still match: "example.com/js/a.js"
          // becomes "/js/a.js". A bare host leaves nothing and is skipped.
          if (m < 0) {
            qsizetype cut = -1;
            for (char16_t c : {u'/', u';', u'?'}) {
              const qsizetype i = s.indexOf(QChar(c));
              if (i >= 0 && (cut < 0 || i < cut)) cut = i;
            }
            s = cut >= 0 ? s.mid(cut) : QString();
          } else if (s.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) {
            s = s.mid(4);
          }
          s = removeAnalyticsAndIndexPages(s);
          if (s.isEmpty()) continue;
        }
      }
      Ref<Neuron> object = addIndexValue(ctx_.net(ObjectsNet), s);
      if (!object) continue;
      auto* o = dynamic_cast<ObjectNeuron*>(object.get());
      const uint32_t bit = 1u << slot;
      if (belongsToRow(object.get())) {
        // The old mask must be read before the bit is set, or each known object would seem to have
        // been seen by this scanner. An object known only from another slot clears the duplicate
        // verdict.
        const bool had = o && (o->scannerMask() & bit);
        if (o) o->setScannerMask(o->scannerMask() | bit);
        duplicate = duplicate && had;
      } else {
        // An object that no record uses yet shows that the page differs from the indexed ones, so
        // the page is kept even if its text was shared.
        ++ctx_.nObjects_;
        if (o) o->setScannerMask(o->scannerMask() | bit);
        if (ctx_.objectExtensionsMask_ & bit) {
          QString extension = web::URLWithNormalizedStringURL(s).pathExtension();
          if (!text::isValidPathExtension(extension)) extension = text::pathExtension(s);
          if (extension.isEmpty()) extension = QStringLiteral("unknown");
          extension = extension.toLower();
          if (extension == u"jpe") extension = QStringLiteral("jpg");
          makeKindIcon(extension);
        }
        duplicate = false;
      }
      Neuron* added = add(object);
      if (!firstObject) firstObject = added;
    }
  }

  if (duplicate) {
    Neuron* anchor = firstObject ? firstObject : textContainer.get();
    Neuron* other = firstRecordParent(anchor, duplicateMap_.has_value());
    // Remembers which record stands in for the dropped page, so that cmdLink can credit links to
    // the dropped URL to the record that was kept.
    if (other && duplicateMap_) {
      duplicateMap_->insert(r.urlNet, web::stringURLWithoutScheme(asRecord(other)->stringURL()));
    }
    if (other && otherURL) *otherURL = asRecord(other)->stringURL();
    // These fields may have been created just for the dropped page. Text and objects are not in
    // the list because a page still judged a duplicate here shares them with existing rows.
    for (Neuron* field : {titleField, keywordsField, descriptionField})
      if (field) field->disconnectContainerIfObsolete(false);
    *duplicateOut = true;
    return nullptr;
  }

  // In this mode the texts are added only after the duplicate test, so a dropped page leaves no
  // words in these nets. The minimum word count is not applied here.
  if (m < 0) {
    textContainer = addIndexValue(ctx_.net(TextNet), r.text, textLimit);
    if (add(textContainer)) r.hasTextOrDescription = true;
    addTitleKeywordsDescription();
  }

  // The URL is split into words for searching; a URL of several words also
  // gets one word neuron of its whole text, so that the record is found by
  // its URL (cross-links, look-ups by URL) as in indexes built elsewhere.
  auto addURLKey = [&](Neuron* searchable) {
    NeuralNet* urls = ctx_.net(URLNet);
    if (!urls || r.urlNet.isEmpty()) return;
    // A one-word URL already has a neuron of its whole text; adding it again would list the same
    // field twice in the row.
    if (searchable && urls->lookupNeuronWithString(r.urlNet) == searchable) return;
    Ref<Neuron> whole = search::createWordNeuron(*urls, reinterpret_cast<const char16_t*>(r.urlNet.constData()),
                                                 uint64_t(r.urlNet.size()), search::WordMode);
    if (!whole || whole.get() == searchable) return;
    whole->setUserFlags(ContentUserFlag);
    add(whole);
  };

  const QByteArray& rec = *r.record;
  if (r.fileIndex) {
    if (ctx_.kindIcons()) makeKindIcon(text::pathExtension(r.urlNet));
    // For files only the name is split into words, so folder names do not match a URL search. The
    // full path is still reachable through the whole-text neuron added by addURLKey below.
    add(addIndexValue(ctx_.net(URLNet), r.isFile ? lastComponentOf(r.urlNet) : r.urlNet));
    if (!r.documentURL.isEmpty() && !web::isDataStringURL(r.documentURL))
      add(addIndexValue(ctx_.net(URLNet), r.documentURL));
    addURLKey(nullptr);
    if (fieldMask & 0x80) {
      add(addIndexValue(ctx_.net(CommentsNet), stringForKey(rec, PageKey::COMM)));
      add(addIndexValue(ctx_.net(CommentsNet), stringForKey(rec, PageKey::FCMM)));
    }
    if (fieldMask & 0x100)
      for (uint32_t key : {PageKey::AUTH, PageKey::AADR, PageKey::RECI, PageKey::RADR, PageKey::MAIL, PageKey::CHAT,
                           PageKey::FONE, PageKey::COPY, PageKey::CMPS, PageKey::ALBM})
        add(addIndexValue(ctx_.net(MetaNet), stringForKey(rec, key)));
  } else {
    addURLKey(add(addIndexValue(ctx_.net(URLNet), r.urlNet)));
  }
  if (r.fields.empty()) return nullptr;
  Ref<Neuron> row = search::createRow(*inter, r.fields, false);
  if (!row) return nullptr;
  if (!r.noSnippet && r.hasTextOrDescription) row->setUserFlags(0x1000);
  r.held.push_back(row);
  return row.get();
}

bool Indexer::writeMetaBlob(const QByteArray& blob) {
  FILE* meta = ctx_.metaStorage();
  if (!meta || blob.isEmpty()) return false;
  std::lock_guard<std::mutex> lock(metaLock_);
  const size_t written = fwrite(blob.constData(), 1, size_t(blob.size()), meta);
  // The position advances by the bytes really written, even after a short write, so that the
  // offsets of later blobs still agree with the file.
  indexMetaPos_ += written;
  if (written != size_t(blob.size())) metaWriteFailed_ = true;
  return written == size_t(blob.size());
}

// Takes one record through the filters, cheap ones first, and then into the index. A skipped
// record returns clean_, an indexed one returns false.
bool Indexer::cmdIndex(QByteArray& record) {
  const bool fileIndex = ctx_.botCmd_ == CmdIndexFiles;
  if (record.isEmpty()) return clean_;
  // 1. What the record is.
  const uint64_t size = recordSize(record);
  const uint32_t scanners = unsignedForKey(record, PageKey::SCAN);
  const uint32_t type = unsignedForKey(record, PageKey::TYPE);
  const uint32_t language = unsignedForKey(record, PageKey::LANG);
  QString stringURL = stringForKey(record, PageKey::CANO);
  if (stringURL.isEmpty()) stringURL = stringForKey(record, PageKey::URL);
  if (stringURL.isEmpty()) return clean_;
  // 2. Filters.
  if (size > ctx_.maxIndexSize_) return clean_;
  if (ctx_.minObjects_ != 0 && scanners == 0) return clean_;
  if ((type & ctx_.types_) == 0) return clean_;
  // A language of 0 on either side lets the record pass, so pages without a known language are not
  // lost to the language filter.
  if (ctx_.languageCode_ != 0 && language != 0 && language != ctx_.languageCode_) return clean_;
  if (!ctx_.ignoreNoIndex_ && boolForKey(record, PageKey::NIDX)) return clean_;
  // The record of an mbox file: its messages are the records indexed.
  if (containsUnsignedLongLongForKey(record, PageKey::MBEN)) return clean_;
  if (dontIndexHost(QString(), stringURL)) return clean_;
  // 3. Objects.
  RecordFields r;
  r.record = &record;
  r.type = type;
  r.fileIndex = fileIndex;
  for (int slot = 0; slot < ScannerSlots; ++slot) {
    if ((scanners & (1u << slot)) == 0) continue;
    const uint64_t n = numberOfStringsForKey(record, scannerObjectsKey(slot));
    // Only the per-slot count is capped; createRecord merely tests it for 0 and reads all strings
    // of the slot. The field capacity there therefore depends on the uncapped total.
    r.objectCounts[slot] = uint32_t(std::min<uint64_t>(n, 32767));
    r.totalObjects += n;
  }
  if (r.totalObjects < ctx_.minObjects_) return clean_;
  // 4. Texts and word counts.
  r.title = stringForKey(record, PageKey::TITL);
  r.text = stringForKey(record, PageKey::TEXT);
  r.words = text::numberOfWordsUsingDefaultSeparation(r.text);
  const uint64_t metaWords = unsignedForKey(record, PageKey::WDCN);
  const double f = ctx_.textFraction_;
  const uint64_t textWords = f > 0 && f < 1 ? uint64_t(std::floor(double(r.words) * f)) : r.words;
  // 5. Progress.
  if (fileIndex) {
    if (ctx_.nIndexFiles_ > 0)
      ctx_.progress_->postDeterminate(r.title, QStringLiteral("Indexing"), ctx_.nFiles_.load(),
                                      ctx_.nIndexFiles_.load(), false);
    else
      ctx_.progress_->post(false, QStringLiteral("-") + r.title);
  }
  // 6. Match term.
  if (ctx_.matchTerm_ && !search::matchesStringUsingComparison(*ctx_.matchTerm_, r.title, 1) &&
      !search::matchesStringUsingComparison(*ctx_.matchTerm_, r.text, 1))
    return clean_;
  // 7. Limits.
  if (ctx_.maxIndexWords_ < uint64_t(INT64_MAX) && r.words > ctx_.maxIndexWords_) return clean_;
  // Reaching the limit counts as exceeding it: with a limit of 1,000 and 990 words counted so far,
  // a record of 10 words is skipped, but one of 9 still fits.
  if (ctx_.maxWordsInIndex_ != 0 &&
      textWords + metaWords + ctx_.nTextWords_ + ctx_.nMetaWords_ >= ctx_.maxWordsInIndex_)
    return clean_;
  // 8. URL, keywords, description.
  r.noSnippet = boolForKey(record, PageKey::NOSN);
  r.isFile = stringURL.startsWith(u'/');
  if (r.isFile) stringURL = text::normalizedString(stringURL);
  const QString keys = stringForKey(record, PageKey::KEYS), tags = stringForKey(record, PageKey::TAGS);
  r.keywords = keys.isEmpty() ? tags : tags.isEmpty() ? keys : keys + u' ' + tags;
  r.description = stringForKey(record, PageKey::DESC);
  // 9. Title fallback and the strings of the record neuron.
  if (r.title.trimmed().isEmpty()) {
    if (r.isFile)
      r.title = lastComponentOf(stringURL);
    else if (type & 0x41)
      r.title = web::displayString(web::URLWithNormalizedStringURL(stringURL));
    else
      r.title = web::URLWithNormalizedStringURL(stringURL).lastPathComponent();
    if (r.title.isEmpty()) r.title = stringURL;
  }
  // Only the copies kept in the record neuron are shortened; the nets receive the full title and
  // URL.
  const QString storedTitle = cutForLengthCode(r.title);
  const QString storedURL = cutForLengthCode(stringURL);
  // 10. The row and its grouping row.
  r.urlNet = indexURLString(stringURL, r.isFile);
  if (r.urlNet.isEmpty()) return clean_;
  if (fileIndex) {
    const QString furl = stringForKey(record, PageKey::FURL);
    r.documentURL = furl.startsWith(u'/') || furl.isEmpty() ? furl : indexURLString(furl, false);
    // A document URL that cannot be parsed is indexed in its raw form rather than dropped.
    if (r.documentURL.isNull() && !furl.isEmpty()) r.documentURL = furl;
  }
  bool duplicate = false;
  QString otherURL;
  Neuron* row = nullptr;
  {
    // One lock spans the duplicate test, the new row and its grouping row. Otherwise two threads
    // could both find no earlier record, or both create the same folder row.
    std::unique_lock<std::mutex> lock(indexLock_);
    row = createRecord(r, &duplicate, &otherURL);
    if (row) search::addRow(groupingRowForURL(stringURL, r.isFile), row);
    if (row && newRows_) newRows_->push_back(row->ID());
  }
  // 11. No row.
  VesmorNeuron* neuron = asRecord(row);
  if (!neuron) {
    if (duplicate && ctx_.verbose()) {
      const QString line = otherURL.isEmpty() ? QStringLiteral("Duplicate: %1\n").arg(stringURL)
                                              : QStringLiteral("Duplicate: %1 => %2\n").arg(stringURL, otherURL);
      ctx_.logString(line);
      if (FILE* c = ctx_.console()) {
        const QByteArray b = line.toUtf8();
        fwrite(b.constData(), 1, size_t(b.size()), c);
      }
    }
    return clean_;
  }
  // 12. Counters and properties.
  ctx_.nTextWords_ += textWords;
  ctx_.nMetaWords_ += metaWords;
  double date = 0;
  if (fileIndex)
    date = fileDate(record);
  else if (ctx_.useDateAdded_ && timeIntervalSinceReferenceDateForKey(record, PageKey::ADDE) != 0)
    date = timeIntervalSinceReferenceDateForKey(record, PageKey::ADDE);
  else
    date = timeIntervalSinceReferenceDateForKey(record, PageKey::DATE);
  RecordProperties p;
  p.typeMask = type;
  p.scannerMask = scanners;
  p.size = size;
  // Missing and negative dates become 0 and late ones stop at UINT32_MAX, because converting a
  // double outside the range of uint32_t is undefined.
  p.secondsSinceReferenceDate = date <= 0 ? 0 : uint32_t(std::min(std::round(date), double(UINT32_MAX)));
  if ((type & 0x1) && ctx_.thumbnailStorage_) {
    const QString icon = stringForKey(record, PageKey::ICON);
    if (!icon.isEmpty() && ctx_.thumbnailStorage_->existsDataForURL(icon)) neuron->setUserFlags(0x2000);
  }
  // 13. The meta blob.
  if (ctx_.metaStorage()) {
    const QByteArray blob = metaBlobOfRecord(record, fileIndex, r.noSnippet, ctx_.numberOfThumbnails());
    // The position has to be noted before writeMetaBlob moves it on. If the write fails, the
    // length is set to 0 and the record stays in the index without a blob.
    p.metaPos = indexMetaPos_;
    p.metaLen = uint32_t(blob.size());
    if (!writeMetaBlob(blob)) p.metaLen = 0;
  }
  neuron->setProperties(p);
  neuron->setTitleAndURL(storedTitle, storedURL);
  // 14. Kept.
  ++ctx_.nDone_;
  noteIndexedFields(r.fields);
  return false;
}

void Indexer::cmdLink(const QByteArray& record) {
  const QString url = stringForKey(record, PageKey::URL);
  if (url.isEmpty()) return;
  QString ownHost;
  if (ctx_.crossLinkMode() == 2) ownHost = web::URLWithNormalizedStringURL(url).host();
  int64_t used = 0;
  for (const QString& link : stringsForKey(record, PageKey::LINK)) {
    // Each entry has the form target#text: "example.com/a#More" credits the words "More" to the
    // record of "example.com/a". Entries without a "#" are skipped.
    const qsizetype hash = link.indexOf(u'#');
    if (hash < 0) continue;
    if (ctx_.crossLinkMode() == 2 && !ownHost.isEmpty() && link.startsWith(ownHost, Qt::CaseInsensitive)) continue;
    QString target = link.left(hash);
    const QString linkText = link.mid(hash + 1);
    if (!target.startsWith(u'/')) {
      if (ctx_.indexDomain() == 1) {
        // The target must get the same form as the keys made by indexURLString, which have no host
        // in a single-site index; otherwise the look-up below would find nothing.
        qsizetype cut = -1;
        for (char16_t c : {u'/', u';', u'?'}) {
          const qsizetype i = target.indexOf(QChar(c));
          if (i >= 0 && (cut < 0 || i < cut)) cut = i;
        }
        if (cut >= 0) target = target.mid(cut);
      }
      target = removeAnalyticsAndIndexPages(target);
    }
    Neuron* found = ctx_.recordForIndexURL(target);
    // A link through a learned forwarder stands for the page it forwards to.
    if (!found)
      if (web::CrawlPatterns* patterns = web().crawlPatterns()) {
        const web::URL direct = patterns->applyToStringURLWithoutScheme(target);
        if (direct) {
          const QString rewritten = indexURLString(direct.absoluteString(), false);
          if (!rewritten.isEmpty()) found = ctx_.recordForIndexURL(rewritten);
        }
      }
    if (!found && duplicateMap_) {
      const auto it = duplicateMap_->constFind(target);
      if (it != duplicateMap_->constEnd()) found = ctx_.recordForIndexURL(*it);
    }
    if (!found) continue;
    {
      // Only the change to the net and the connection need the lock. A link with empty text
      // connects nothing, yet still counts as used.
      std::lock_guard<std::mutex> lock(indexLock_);
      if (Ref<Neuron> words = addIndexValue(ctx_.net(LinksNet), linkText))
        found->connectChildToContainer(words.get(), 1);
    }
    ++used;
  }
  if (used > 0) {
    ctx_.nObjects_ += used;
    ++ctx_.nDone_;
  }
}

}  // namespace orvix::robot
