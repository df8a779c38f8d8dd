/*
 * Extracts searchable text, notes and document attributes from PDF bytes by way of Poppler.
 * PopplerDocument and PopplerPage adapt the library to the PDFDocument and PDFPage interfaces, and
 * the functions below them work on those interfaces alone. A caller gets either one string for the
 * whole document, read by one thread or by several over separate page ranges, or a list with an
 * entry per page. Pages without usable text can go through an OCR engine, and a time budget can
 * end the reading early. installPDFText puts the whole chain behind the pdfContent service.
 */
#include "extraction/pdf_text/pdf_text.h"

#include <poppler/qt6/poppler-annotation.h>
#include <poppler/qt6/poppler-form.h>
#include <poppler/qt6/poppler-qt6.h>

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/threads.h"
#include "text/character_classes.h"
#include "text/junk_text.h"
#include "text/normalization.h"

namespace orvix::extraction {

namespace {

// A steady clock is not moved by changes of the system time. Its starting point is arbitrary, so
// only differences and sums with other readings of the same clock mean anything.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The normaliser works in place, so it is given a copy and the caller's string stays as it was.
QString cleaned(const QString& s) {
  QString copy = s;
  text::fixAndNormalizeString(copy, true);
  return copy;
}

// Tests the raw string before the dearer cleaning. Junk is rejected only when the caller asked for
// that; an empty string is rejected in either case.
bool countsAsText(const QString& s, bool ignoreJunk) {
  return !s.isEmpty() && !(ignoreJunk && text::isJunkString(s));
}

// Logs the dynamic type and message of an exception that ends here, so that one bad page does not
// cost the rest of the document.
void logPageException(const char* where, const std::exception& e) {
  logError(QStringLiteral("%1 (PDFDocument): %2:\n%3\n").arg(QLatin1String(where), QLatin1String(typeid(e).name()),
                                                             QString::fromUtf8(e.what())));
}

QString typeName(Poppler::Annotation::SubType t) {
  switch (t) {
    case Poppler::Annotation::AText:
      return QStringLiteral("Text");
    case Poppler::Annotation::ALine:
      return QStringLiteral("Line");
    // Poppler uses one subtype for squares and circles, so both come out under this name.
    case Poppler::Annotation::AGeom:
      return QStringLiteral("Square");
    case Poppler::Annotation::AHighlight:
      return QStringLiteral("Highlight");
    case Poppler::Annotation::AStamp:
      return QStringLiteral("Stamp");
    case Poppler::Annotation::AInk:
      return QStringLiteral("Ink");
    case Poppler::Annotation::ALink:
      return QStringLiteral("Link");
    case Poppler::Annotation::ACaret:
      return QStringLiteral("Caret");
    case Poppler::Annotation::AFileAttachment:
      return QStringLiteral("FileAttachment");
    case Poppler::Annotation::ASound:
      return QStringLiteral("Sound");
    case Poppler::Annotation::AMovie:
      return QStringLiteral("Movie");
    case Poppler::Annotation::AScreen:
      return QStringLiteral("Screen");
    case Poppler::Annotation::AWidget:
      return QStringLiteral("Widget");
    case Poppler::Annotation::ARichMedia:
      return QStringLiteral("RichMedia");
    default:
      return QStringLiteral("Unknown");
  }
}

class PopplerPage : public PDFPage {
 public:
  explicit PopplerPage(std::unique_ptr<Poppler::Page> page) : page_(std::move(page)) {}
  // The words in reading order (the order pdftotext writes them): a blank
  // between words of a line that have space between them, a line feed
  // between lines, and a word broken by a hyphen at a line end joined again.
  QString string() override {
    const std::vector<std::unique_ptr<Poppler::TextBox>> words = page_->textList();
    if (words.empty()) return QString();
    QString out;
    // A guess of eight characters per word, which saves repeated growth; a wrong guess does no
    // harm to the result.
    out.reserve(qsizetype(words.size()) * 8);
    for (size_t i = 0; i < words.size(); ++i) {
      const Poppler::TextBox* w = words[i].get();
      QString t = w->text();
      // The last word has no successor to compare with and is added as it stands, so a hyphen at
      // the very end of the page is kept.
      if (i + 1 == words.size()) {
        out += t;
        break;
      }
      // Poppler links the words of a line through nextWord, so a successor that differs from the
      // next list entry means that the line ends here.
      if (w->nextWord() == words[i + 1].get()) {
        out += t;
        // "exam-" at a line end followed by "ple" gives "example". A lone hyphen is longer than
        // nothing but not than one character, so it stays and gets its line feed.
        if (w->hasSpaceAfter()) out += u' ';
      } else if (t.size() > 1 && t.endsWith(u'-')) {
        t.chop(1);
        out += t;
      } else {
        out += t;
        out += u'\n';
      }
    }
    return out;
  }
  std::vector<PDFAnnotationInfo> annotations() override {
    // Links and form widgets never count: Poppler is not asked to make
    // them (which also spares reading every link's action).
    static const QSet<Poppler::Annotation::SubType> counted = {
        Poppler::Annotation::AText,   Poppler::Annotation::ALine,      Poppler::Annotation::AGeom,
        Poppler::Annotation::AHighlight, Poppler::Annotation::AStamp, Poppler::Annotation::AInk,
        Poppler::Annotation::ACaret,  Poppler::Annotation::AFileAttachment, Poppler::Annotation::ASound,
        Poppler::Annotation::AMovie,  Poppler::Annotation::AScreen,    Poppler::Annotation::ARichMedia};
    std::vector<PDFAnnotationInfo> out;
    for (const std::unique_ptr<Poppler::Annotation>& a : page_->annotations(counted)) {
      if (!a) continue;
      PDFAnnotationInfo info;
      // Poppler reports sticky notes and text written directly on the page under the same subtype,
      // and only textType tells them apart. The subtype is tested first because the cast is valid
      // for text annotations alone.
      info.type = a->subType() == Poppler::Annotation::AText &&
                          static_cast<Poppler::TextAnnotation*>(a.get())->textType() ==
                              Poppler::TextAnnotation::InPlace
                      ? QStringLiteral("FreeText")
                      : typeName(a->subType());
      info.contents = a->contents();
      out.push_back(std::move(info));
    }
    return out;
  }
  // At 72 dots per inch one point becomes one pixel, so a Letter page of 612 by 792 points gives
  // an image of that many pixels.
  QImage imageRepresentation() override { return page_->renderToImage(72.0, 72.0); }

 private:
  std::unique_ptr<Poppler::Page> page_;
};

class PopplerDocument : public PDFDocument {
 public:
  explicit PopplerDocument(std::unique_ptr<Poppler::Document> doc) : doc_(std::move(doc)) {}
  // A negative count is raised to 0 before the conversion; as an unsigned number, -1 would turn
  // into an enormous page count.
  uint64_t pageCount() override { return uint64_t(std::max(doc_->numPages(), 0)); }
  std::unique_ptr<PDFPage> pageAtIndex(uint64_t index) override {
    std::unique_ptr<Poppler::Page> page = doc_->page(int(index));
    // Callers treat null as a page to pass over, not as the end of the document.
    if (!page) return nullptr;
    return std::make_unique<PopplerPage>(std::move(page));
  }
  QVariantMap documentAttributes() override {
    QVariantMap a;
    for (const char* key : {"Title", "Subject", "Author", "Keywords"}) {
      const QString v = doc_->info(QLatin1String(key));
      // Empty texts and invalid dates get no key, so a key that is present has a usable value.
      if (!v.isEmpty()) a.insert(QLatin1String(key), v);
    }
    for (const char* key : {"CreationDate", "ModDate"}) {
      const QDateTime d = doc_->date(QLatin1String(key));
      if (d.isValid()) a.insert(QLatin1String(key), d);
    }
    return a;
  }

 private:
  std::unique_ptr<Poppler::Document> doc_;
};

// Runs the engine on a page image and waits for its completion, which may
// come from any thread, also before the wait begins.
void runOCR(PDFPage& page, OCREngine& engine, const std::function<void(const QString&)>& deliver) {
  // Waiting would block the event loop, so nothing is recognised on the main thread of a Qt
  // application. The page is then simply left without OCR text.
  if (QCoreApplication::instance() && isMainThread()) {
    logWarning(QStringLiteral("Can't wait for async completion handler on main thread"));
    return;
  }
  const QImage image = page.imageRepresentation();
  if (image.isNull()) return;
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  // The lambda captures locals by reference, which holds only because this function does not
  // return before the completion has run. The wait has no time limit, so the engine must call back
  // even when it recognised nothing.
  engine.ocrImage(image, [&](const QVariant& text) {
    // Runs on the engine's thread while the caller is blocked, so what deliver appends needs no
    // lock of its own. A result that is not a string is ignored but still ends the wait.
    if (text.typeId() == QMetaType::QString) deliver(text.toString());
    std::lock_guard<std::mutex> lock(m);
    finished = true;
    // Notified with the mutex still held: the waiting thread cannot leave the function and destroy
    // the condition variable until this block has finished with it.
    done.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  // The predicate covers a completion that came before the wait as well as spurious wake-ups.
  done.wait(lock, [&] { return finished; });
}

}  // namespace

std::unique_ptr<PDFDocument> PDFDocument::withData(const QByteArray& data) {
  if (data.isEmpty()) return nullptr;
  // Poppler reports every syntax error of a damaged file on its own; the
  // caller hears of an unreadable document once, by the null result.
  static const bool quiet = [] {
    // The handler applies to the whole process. Setting it inside the initialiser of a static
    // local makes it happen once, even when several threads open documents at the same time.
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    return true;
  }();
  (void)quiet;
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  // A document that still needs a password is treated like an unreadable one.
  if (!doc || doc->isLocked()) return nullptr;
  return std::make_unique<PopplerDocument>(std::move(doc));
}

// PopplerPage already avoids links and widgets; the test here holds for any PDFPage. A popup is
// only the window of another annotation, so counting it would count that annotation twice.
bool shouldIgnorePDFAnnotationType(const QString& type) {
  return type == u"Link" || type == u"Popup" || type == u"Widget";
}

QString searchableText(const PDFAnnotationInfo& a) {
  // Turns empty contents into a null string, so that callers can use isNull to mean that there is
  // nothing to search.
  const QString contents = a.contents.isEmpty() ? QString() : a.contents;
  if (!a.isTextWidget) return contents;
  // For a text field both parts are searchable: contents "City" and value "Paris" give "City
  // Paris".
  if (!contents.isNull() && !a.fieldValue.isEmpty()) return contents + u' ' + a.fieldValue;
  if (!a.fieldValue.isEmpty()) return a.fieldValue;
  return contents;
}

QString fixedAndNormalizedStringIncludingAnnotations(PDFDocument& document, bool includeAnnotations) {
  PDFTextOptions o;
  o.includeAnnotations = includeAnnotations;
  return fixedAndNormalizedString(document, o, nullptr, nullptr);
}

namespace {

// The pages [begin, end) of `document` read into `part`: each page's cleaned
// text followed by a line feed, the notes (uncleaned, each followed by one
// blank), and what the caller counts. Returns false when the time budget
// stopped the loop.
struct PagesText {
  QString text;
  QString annotationBlock;
  // Kept apart because OCR is reported only for a document in which no page had text of its own.
  bool ownText = false, ocrText = false;
  // Annotations that were not ignored, counted whether or not they have any contents.
  uint64_t used = 0;
};

// Which pages readPages reads, until when, and whether the caller counts
// the annotations.
struct PageSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  // A reading of the same clock that readPages uses, looked at only when the options set a
  // timeout.
  double deadline = 0;
  bool countAnnotations = false;
};

// Appends to part and does not clear it, so a caller that repeats a range has to start with an
// empty one.
bool readPages(PDFDocument& document, const PDFTextOptions& o, const PageSpan& span, PagesText& part) {
  const uint64_t begin = span.begin;
  const uint64_t end = span.end;
  const double deadline = span.deadline;
  const bool countAnnotations = span.countAnnotations;
  const std::function<double()> clock = o.clock ? o.clock : steadySeconds;
  for (uint64_t i = begin; i < end; ++i) {
    const double pageStart = o.timeout > 0 ? clock() : 0;
    try {
      std::unique_ptr<PDFPage> page = document.pageAtIndex(i);
      if (page) {
        bool pageHasText = false;
        const QString s = page->string();
        if (countsAsText(s, o.ignoreJunk)) {
          const QString c = cleaned(s);
          // Cleaning may leave only punctuation or blanks. Such a page counts as having no text
          // and remains a candidate for OCR.
          if (text::containsAlphaNumCharacter(c)) {
            part.text += c;
            part.text += u'\n';
            part.ownText = pageHasText = true;
          }
        }
        // Decided by the page text alone; notes on the page do not prevent OCR.
        if (!pageHasText && o.ocr) {
          runOCR(*page, *o.ocr, [&](const QString& recognised) {
            if (!countsAsText(recognised, o.ignoreJunk)) return;
            const QString c = cleaned(recognised);
            if (!text::containsAlphaNumCharacter(c)) return;
            part.text += c;
            part.text += u'\n';
            part.ocrText = true;
          });
        }
        if (o.includeAnnotations || countAnnotations) {
          for (const PDFAnnotationInfo& a : page->annotations()) {
            if (shouldIgnorePDFAnnotationType(a.type)) continue;
            ++part.used;
            // Lets the caller have the number of annotations without adding their text.
            if (!o.includeAnnotations) continue;
            const QString note = searchableText(a);
            if (!note.isNull() && !text::isWhiteString(note)) {
              part.annotationBlock += note;
              part.annotationBlock += u' ';
            }
          }
        }
      }
    } catch (const std::exception& e) {
      // Whatever the page had added before the exception stays in part, and the loop goes on to
      // the time check and the next page.
      logPageException("fixedAndNormalizedStringIncludingAnnotations", e);
    }
    if (o.timeout > 0) {
      const double now = clock();
      // Assumes that the next page takes as long as this one. With the deadline at 10, a page that
      // ran from 6 to 8.5 gives 2.5 + 8.5 = 11, so reading stops although 1.5 seconds are left.
      if ((now - pageStart) + now > deadline) return false;
    }
  }
  return true;
}

// Empties the parts while joining them. The notes of all parts follow the text of all pages and
// are cleaned as one block. Either output pointer may be null.
QString joinedText(std::vector<PagesText>& parts, uint64_t* usedAnnotations, bool* usedOCR) {
  QString result(QLatin1String(""));
  QString annotationBlock(QLatin1String(""));
  bool ownText = false, ocrText = false;
  uint64_t used = 0;
  if (parts.size() == 1 && !parts[0].text.isNull()) {
    // The usual case of one part moves its text and avoids copying a possibly very long string.
    result = std::move(parts[0].text);
  } else {
    qsizetype size = 0;
    for (const PagesText& p : parts) size += p.text.size();
    result.reserve(size);
    for (const PagesText& p : parts) result += p.text;
  }
  for (PagesText& p : parts) {
    annotationBlock += p.annotationBlock;
    ownText = ownText || p.ownText;
    ocrText = ocrText || p.ocrText;
    used += p.used;
    // Releases the memory of each part as soon as its notes and counters have been taken over.
    p = PagesText();
  }
  if (!annotationBlock.isEmpty()) result += cleaned(annotationBlock);
  if (usedOCR) *usedOCR = !ownText && ocrText;
  if (usedAnnotations) *usedAnnotations = used;
  return result;
}

}  // namespace

QString fixedAndNormalizedString(PDFDocument& document, const PDFTextOptions& o, uint64_t* usedAnnotations,
                                 bool* usedOCR) {
  const uint64_t count = document.pageCount();
  // The outputs are set before the early return, so they are valid for a document without pages
  // too.
  if (usedOCR) *usedOCR = false;
  if (usedAnnotations) *usedAnnotations = 0;
  if (count == 0) return QString();
  const std::function<double()> clock = o.clock ? o.clock : steadySeconds;
  const uint64_t n = std::min(count, o.maxPages);
  std::vector<PagesText> parts(1);
  // Reserves 4096 characters a page, 40960 for ten pages, and stops counting at 4096 pages so that
  // a huge page count does not reserve memory in proportion.
  parts[0].text.reserve(qsizetype(std::min<uint64_t>(n, 4096) * 4096));
  // The budget starts here, after the page count was asked for. Without a timeout the clock is not
  // read at all.
  const double deadline = (o.timeout > 0 ? clock() : 0) + o.timeout;
  readPages(document, o, {.end = n, .deadline = deadline, .countAnnotations = usedAnnotations != nullptr}, parts[0]);
  return joinedText(parts, usedAnnotations, usedOCR);
}

// The smallest of four limits decides: processors, the fixed maximum, enough pages per part, and
// the memory estimated from the file size. The inner maximum of 1 avoids a division by zero for an
// empty file; the outer one still gives one part when a limit is 0, as when the number of
// processors is unknown.
uint64_t pdfTextParts(uint64_t pages, uint64_t processors, uint64_t fileBytes) {
  const uint64_t memory = PDFTextPartsMemory / std::max<uint64_t>(fileBytes * PDFTextPartBytesPerByte, 1);
  return std::max<uint64_t>(
      1, std::min<uint64_t>({processors, PDFMostTextParts, pages / PDFPagesPerTextPart, memory}));
}

QString fixedAndNormalizedStringInParts(const QByteArray& data, PDFDocument& document, uint64_t parts) {
  const uint64_t n = document.pageCount();
  // No more parts than pages, so that no range is empty; the outer maximum keeps a request for 0
  // parts valid.
  parts = std::max<uint64_t>(1, std::min(parts, n));
  PDFTextOptions o;
  if (parts == 1 || n == 0) return fixedAndNormalizedString(document, o, nullptr, nullptr);
  // Contiguous page ranges, each read from a document of its own (a Poppler
  // document is used by one thread at a time); the texts joined in page
  // order make the one-thread text.
  std::vector<PagesText> texts(static_cast<size_t>(parts));
  // Neighbouring ranges share their boundary, so no page is lost or read twice. Ten pages in three
  // parts give 0 to 3, 3 to 6 and 6 to 10, the end being exclusive.
  const auto range = [&](uint64_t k) { return std::make_pair(n * k / parts, n * (k + 1) / parts); };
  std::vector<std::thread> threads;
  // Set by each part's thread, read after the joins.
  std::unique_ptr<bool[]> done(new bool[size_t(parts)]());
  for (uint64_t k = 1; k < parts; ++k) {
    try {
      threads.emplace_back([&, k] {
        try {
          std::unique_ptr<PDFDocument> own = PDFDocument::withData(data);
          // The ranges were computed from n, so a copy that reports another number of pages is not
          // used.
          if (!own || own->pageCount() != n) return;
          const auto [begin, end] = range(k);
          readPages(*own, o, {.begin = begin, .end = end}, texts[size_t(k)]);
          // Set last, so a part that was left early or threw counts as undone. The flags are
          // separate bool objects; the packed bits of a vector<bool> could not be written by
          // several threads at once.
          done[size_t(k)] = true;
        } catch (const std::exception& e) {
          logPageException("fixedAndNormalizedStringInParts", e);  // the part is read again below
        }
      });
    } catch (const std::system_error&) {
      // Threads that already run are kept; this part and the later ones keep their flag at false.
      break;  // no thread: the pages are read below
    }
  }
  // The calling thread reads the first range from the document it was given while the others work.
  readPages(document, o, {.begin = range(0).first, .end = range(0).second}, texts[0]);
  // The threads refer to locals of this function, so all must have ended before anything is read
  // from them or the function returns.
  for (std::thread& t : threads) t.join();
  // A part whose thread could not start or open the data is read here.
  for (uint64_t k = 1; k < parts; ++k) {
    if (done[size_t(k)]) continue;
    // Drops what a failed thread may have left, since reading again would otherwise repeat those
    // pages.
    texts[size_t(k)] = PagesText();
    readPages(document, o, {.begin = range(k).first, .end = range(k).second}, texts[size_t(k)]);
  }
  return joinedText(texts, nullptr, nullptr);
}

// Adds one entry for a page and tells whether it did. Page text and notes are judged separately,
// and one of them must contain a letter or digit after cleaning; otherwise the list stays
// unchanged.
bool appendPage(QVariantList& entries, const QString& pageText, const QString& annotationText, uint64_t index,
                bool ignoreJunk) {
  const bool pageCounts = countsAsText(pageText, ignoreJunk);
  const bool notesCount = !annotationText.isEmpty();
  if (!pageCounts && !notesCount) return false;
  const QString page = pageCounts ? text::fixedAndNormalizedString(pageText, true) : QString(QLatin1String(""));
  const QString notes = notesCount ? text::fixedAndNormalizedString(annotationText, true) : QString();
  const bool pageAlnum = text::containsAlphaNumCharacter(page);
  const bool notesAlnum = !notes.isEmpty() && text::containsAlphaNumCharacter(notes);
  if (!pageAlnum && !notesAlnum) return false;
  QVariantMap entry;
  // Present even when only the notes earned the entry, so readers of the list can rely on this
  // key, whereas "annotations" is optional.
  entry.insert(QStringLiteral("string"), page.isNull() ? QString(QLatin1String("")) : page);
  // The zero-based page in the document, not the position in the list; the two drift apart once a
  // page has been left out.
  entry.insert(QStringLiteral("index"), quint64(index));
  if (notesAlnum) entry.insert(QStringLiteral("annotations"), notes);
  entries.append(entry);
  return true;
}

std::optional<QVariantList> fixedAndNormalizedPageStrings(PDFDocument& document, const PDFTextOptions& o,
                                                          const std::optional<QSet<uint64_t>>& pages, bool* usedOCR,
                                                          uint64_t* stoppedAtIndex) {
  // The largest signed 64-bit value stands for not having stopped early.
  if (stoppedAtIndex) *stoppedAtIndex = uint64_t(INT64_MAX);
  if (usedOCR) *usedOCR = false;
  const uint64_t count = document.pageCount();
  // No value means a document without pages; an empty list means that its pages gave nothing.
  if (count == 0) return std::nullopt;
  const std::function<double()> clock = o.clock ? o.clock : steadySeconds;
  QVariantList entries;
  entries.reserve(qsizetype(std::min<uint64_t>(count, 100000)));
  const uint64_t n = std::min(count, o.maxPages);
  const double deadline = (o.timeout > 0 ? clock() : 0) + o.timeout;
  bool ownText = false, ocrText = false;
  for (uint64_t i = 0; i < n; ++i) {
    // Pages that were not asked for cost neither reading time nor a look at the clock.
    if (pages && !pages->contains(i)) continue;
    const double pageStart = o.timeout > 0 ? clock() : 0;
    try {
      std::unique_ptr<PDFPage> page = document.pageAtIndex(i);
      if (page) {
        QString notes;
        if (o.includeAnnotations) {
          for (const PDFAnnotationInfo& a : page->annotations()) {
            if (shouldIgnorePDFAnnotationType(a.type)) continue;
            const QString note = searchableText(a);
            if (note.isNull() || text::isWhiteString(note)) continue;
            notes += note;
            notes += u' ';
          }
        }
        // An entry earned by notes alone also counts here, so such a page is not sent to OCR.
        if (appendPage(entries, page->string(), notes, i, o.ignoreJunk)) {
          ownText = true;
        } else if (o.ocr) {
          runOCR(*page, *o.ocr, [&](const QString& recognised) {
            // The notes are passed again because the first attempt added no entry to hold them.
            if (appendPage(entries, recognised, notes, i, o.ignoreJunk)) ocrText = true;
          });
        }
      }
    } catch (const std::exception& e) {
      logPageException("fixedAndNormalizedPageStringsIncludingAnnotations", e);
    }
    if (o.timeout > 0) {
      const double now = clock();
      if ((now - pageStart) + now > deadline) {
        // Reports the last page read, and only if a wanted page remains. With pages 2 and 5
        // wanted, running out of time after 5 leaves the value untouched, since nothing was
        // missed.
        if (stoppedAtIndex) {
          uint64_t next = i + 1;
          if (pages)
            while (next < n && !pages->contains(next)) ++next;
          if (next < n) *stoppedAtIndex = i;
        }
        break;
      }
    }
  }
  if (usedOCR) *usedOCR = !ownText && ocrText;
  return entries;
}

// Collects one bit for each kind of character found: 0x01 letters, 0x02 digits, 0x04 East Asian
// characters, 0x08 surrogates, 0x10 private use, 0x20 null characters. "A1" gives 3. If reading
// fails, the bits found so far are returned.
uint16_t textCharacters(PDFPage& page) {
  uint16_t flags = 0;
  try {
    const QString s = page.string();
    for (QChar qc : s) {
      const char16_t c = qc.unicode();
      if (c == 0) flags |= 0x20;
      if (c >= 0xD800 && c <= 0xDFFF) flags |= 0x08;
      if (c >= 0xE000 && c <= 0xF8FF) flags |= 0x10;
      if (qc.isLetter())
        flags |= 0x01;
      else if (qc.isDigit())
        flags |= 0x02;
      // Tested independently of the letter bit, so the ideograph U+4E2D sets both and gives 5. The
      // last range covers CJK punctuation, Hiragana and Katakana.
      if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x30FF)) flags |= 0x04;
      // 63 is all six bits together; further characters could add nothing.
      if (flags == 63) break;
    }
  } catch (const std::exception& e) {
    logPageException("textCharacters", e);
  }
  return flags;
}

uint16_t textCharacters(PDFDocument& document) {
  uint16_t flags = 0;
  const uint64_t n = document.pageCount();
  // The same full set ends the walk over the pages, and a page that cannot be had adds no bits.
  for (uint64_t i = 0; i < n && flags != 63; ++i)
    if (std::unique_ptr<PDFPage> page = document.pageAtIndex(i)) flags |= textCharacters(*page);
  return flags;
}

std::optional<PDFContent> pdfContentOfData(const QByteArray& data) {
  std::unique_ptr<PDFDocument> doc = PDFDocument::withData(data);
  // Data that is no readable PDF: the caller, who knows the file or page it
  // came from, names it in its note.
  if (!doc) return std::nullopt;
  PDFContent content;
  // The open document serves for the page count, the first range and the attributes, while the raw
  // data lets the other threads open documents of their own.
  content.text = fixedAndNormalizedStringInParts(data, *doc, pdfTextParts(doc->pageCount(), std::thread::hardware_concurrency(), uint64_t(data.size())));
  content.attributes = doc->documentAttributes();
  return content;
}

void installPDFText() {
  // Changes one entry in a copy of the current table, so services that others installed before are
  // kept.
  ExtractionServices s = extractionServices();
  s.pdfContent = &pdfContentOfData;
  setExtractionServices(s);
}

}  // namespace orvix::extraction
