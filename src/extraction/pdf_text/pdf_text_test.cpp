/*
 * Checks the text extraction in two ways: on in-memory documents whose page texts, notes and clock
 * a test sets itself, and on real PDF bytes opened through PDFDocument::withData. The real bytes
 * are fixtures, a small PDF written object by object, or copies to which Poppler has added notes
 * and which it has saved again. Expected results come from the cleaning and joining rules, from
 * pdftotext run on the same file, or from the one-thread text that every split into parts must
 * reproduce. The fake OCR engine answers from a second thread, so the calling code has to wait for
 * it.
 */
#include "extraction/pdf_text/pdf_text.h"

#include <gtest/gtest.h>
#include <poppler/qt6/poppler-annotation.h>
#include <poppler/qt6/poppler-qt6.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <thread>

#include "text/normalization.h"

namespace orvix::extraction {
namespace {

// ORVIX_PDF_FIXTURES must be a string literal, because it is joined with "/" at compile time.
QString fixture(const char* name) { return QStringLiteral(ORVIX_PDF_FIXTURES "/") + QLatin1String(name); }

// The document saved with the annotations added to it (empty on failure).
QByteArray savedWithChanges(Poppler::Document& source) {
  QBuffer saved;
  saved.open(QIODevice::WriteOnly);
  std::unique_ptr<Poppler::PDFConverter> converter = source.pdfConverter();
  converter->setOutputDevice(&saved);
  // Without WithChanges the converter writes the document as it was loaded, and the added notes
  // would be missing from the copy.
  converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
  return converter->convert() ? saved.data() : QByteArray();
}

// A file that cannot be opened gives empty bytes. withData returns null for those, so a missing
// fixture shows up as a failed ASSERT_TRUE on the document.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lets two texts be compared by their words and word order. Our pages end in a line feed and
// pdftotext's in a form feed; both become one blank here, and the trim drops the last one.
QString collapsed(QString s) {
  s.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
  return s.trimmed();
}

// The reference text, printed to standard output through the "-" argument. Null when the program
// cannot start, needs more than 60 seconds or exits with an error; the caller asserts that the
// text is not empty, so two empty texts cannot pass as equal.
QString pdftotext(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  // Works in place. Our text arrives already cleaned, so the reference is normalized too before
  // the two are compared.
  text::fixAndNormalizeString(out, true);
  return out;
}

// A document of pages given as strings, with notes; the clock advances by
// one second per page read.
class FakeDocument : public PDFDocument {
 public:
  // A null `text` stands for a page without a text layer.
  struct Page {
    QString text;
    std::vector<PDFAnnotationInfo> notes;
  };
  explicit FakeDocument(std::vector<Page> pages) : pages_(std::move(pages)) {}
  uint64_t pageCount() override { return pages_.size(); }
  // The second is added when the page is fetched, before its text is asked for. The index is not
  // checked, so it must be below pageCount().
  std::unique_ptr<PDFPage> pageAtIndex(uint64_t i) override {
    ++reads;
    now += 1.0;
    return std::make_unique<FakePage>(pages_[i]);
  }
  QVariantMap documentAttributes() override { return {}; }
  int reads = 0;
  // Public so that a test can return it from PDFTextOptions::clock and set it back to 0 between
  // runs.
  double now = 0;

 private:
  // Holds a copy of the page data, so a page stays usable independently of the document's vector.
  struct FakePage : PDFPage {
    explicit FakePage(const Page& p) : page(p) {}
    QString string() override { return page.text; }
    std::vector<PDFAnnotationInfo> annotations() override { return page.notes; }
    QImage imageRepresentation() override {
      // Any non-null image will do, since the fake engine does not look at the pixels. They are
      // filled because a new QImage leaves them uninitialised.
      QImage image(4, 4, QImage::Format_RGB32);
      image.fill(Qt::white);
      return image;
    }
    Page page;
  };
  std::vector<Page> pages_;
};

// Leaves isTextWidget false and fieldValue null, so even a "Widget" note made here carries
// contents alone.
PDFAnnotationInfo note(const char* type, const char* text) {
  PDFAnnotationInfo a;
  a.type = QLatin1String(type);
  a.contents = QString::fromUtf8(text);
  return a;
}

// An engine that answers from another thread, after the caller waits.
class ThreadedOCR : public OCREngine {
 public:
  // The answer is a QVariant so that a test can also hand back something that is not a string.
  explicit ThreadedOCR(QVariant answer) : answer_(std::move(answer)) {}
  void ocrImage(const QImage& image, std::function<void(const QVariant&)> completion) override {
    // Counted on the calling thread before the worker starts, so tests can read `calls` without a
    // lock.
    ++calls;
    EXPECT_FALSE(image.isNull());
    // The thread is detached, so it takes copies of the completion and the answer and touches
    // neither the engine nor `image`, which may be gone by the time it runs. The short sleep makes
    // it likely that the caller is already waiting when the answer comes.
    std::thread([completion, a = answer_] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      completion(a);
    }).detach();
  }
  int calls = 0;

 private:
  QVariant answer_;
};

TEST(PDFText, PagesMatchPdftotext) {
  for (const char* name : {"tasn1-pages.pdf", "shared-mime-info-page.pdf"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<PDFDocument> doc = PDFDocument::withData(readAll(fixture(name)));
    ASSERT_TRUE(doc);
    const QString ours = fixedAndNormalizedStringIncludingAnnotations(*doc, true);
    const QString theirs = pdftotext(fixture(name));
    ASSERT_FALSE(theirs.isEmpty()) << "pdftotext (poppler-utils) is needed";
    // Notes are switched on for our text although pdftotext prints none, so this equality also
    // requires that the fixtures yield no note text.
    EXPECT_EQ(collapsed(ours), collapsed(theirs));
    EXPECT_TRUE(ours.endsWith(u'\n'));
    // Normalizing a second time must change nothing, which shows that the text is already in NFC.
    EXPECT_EQ(ours, ours.normalized(QString::NormalizationForm_C));
  }
}

TEST(PDFText, NotesFollowThePageTextOneBlankEach) {
  // Notes added through Poppler's annotation API, saved, read again.
  std::unique_ptr<Poppler::Document> source = Poppler::Document::loadFromData(readAll(fixture("shared-mime-info-page.pdf")));
  ASSERT_TRUE(source);
  {
    std::unique_ptr<Poppler::Page> page = source->page(0);
    Poppler::TextAnnotation sticky(Poppler::TextAnnotation::Linked);
    sticky.setContents(QStringLiteral("first note"));
    // Boundaries are fractions of the page size, from 0 to 1, not points.
    sticky.setBoundary(QRectF(0.1, 0.1, 0.05, 0.05));
    // addAnnotation leaves the ownership with the caller, which is why annotations on the stack
    // can be passed.
    page->addAnnotation(&sticky);
    Poppler::HighlightAnnotation highlight;
    highlight.setContents(QStringLiteral("second\u00A0note"));
    highlight.setBoundary(QRectF(0.2, 0.2, 0.1, 0.02));
    // The four corners repeat the boundary: x from 0.2 to 0.2 + 0.1 = 0.3, y from 0.2 to 0.2 +
    // 0.02 = 0.22.
    Poppler::HighlightAnnotation::Quad q{};
    q.points[0] = QPointF(0.2, 0.2);
    q.points[1] = QPointF(0.3, 0.2);
    q.points[2] = QPointF(0.3, 0.22);
    q.points[3] = QPointF(0.2, 0.22);
    highlight.setHighlightQuads({q});
    page->addAnnotation(&highlight);
    Poppler::TextAnnotation blank(Poppler::TextAnnotation::Linked);
    // Holds no letter or digit, so it must add nothing to the text, not even its separating blank,
    // yet it still raises the annotation count to 3.
    blank.setContents(QStringLiteral("   "));
    blank.setBoundary(QRectF(0.5, 0.5, 0.05, 0.05));
    page->addAnnotation(&blank);
  }
  const QByteArray saved = savedWithChanges(*source);
  ASSERT_FALSE(saved.isEmpty());

  std::unique_ptr<PDFDocument> doc = PDFDocument::withData(saved);
  ASSERT_TRUE(doc);
  const QString plain = fixedAndNormalizedStringIncludingAnnotations(*doc, false);
  const QString withNotes = fixedAndNormalizedStringIncludingAnnotations(*doc, true);
  ASSERT_TRUE(plain.endsWith(u'\n'));
  // The no-break space inside the second note must survive the cleaning; the blank after each note
  // is an ordinary one.
  EXPECT_EQ(withNotes, plain + QStringLiteral("first note second\u00A0note "));
  uint64_t used = 0;
  PDFTextOptions o;
  o.includeAnnotations = false;
  fixedAndNormalizedString(*doc, o, &used, nullptr);
  EXPECT_EQ(used, 3u);  // counted also when not included, blank ones too
}

TEST(PDFText, DocumentTextRules) {
  FakeDocument two({{QStringLiteral("Page one"), {note("Link", "a link"), note("Popup", "popup"), note("Widget", "w")}},
                    {QStringLiteral("Page two\uE000\U0001F600"), {note("Highlight", "the note")}}});
  // `used` and `ocr` start with values the call must not leave behind, so the checks below prove
  // that both outputs are written.
  uint64_t used = 99;
  bool ocr = true;
  PDFTextOptions o;
  // U+E000 is a private-use unit and becomes the blank after "two", while the valid surrogate pair
  // of U+1F600 stays whole. Link, Popup and Widget notes are skipped, which leaves one used
  // annotation.
  EXPECT_EQ(fixedAndNormalizedString(two, o, &used, &ocr),
            QStringLiteral("Page one\nPage two \U0001F600\nthe note "));
  EXPECT_EQ(used, 1u);
  EXPECT_FALSE(ocr);

  o.maxPages = 0;
  EXPECT_EQ(fixedAndNormalizedString(two, o, &used, &ocr), QStringLiteral(""));
  // QString compares null and "" as equal, so the line above cannot tell them apart. Null is
  // reserved for a document without pages. The call also shows that both output pointers may be
  // null.
  EXPECT_FALSE(fixedAndNormalizedString(two, o, nullptr, nullptr).isNull());
  EXPECT_EQ(used, 0u);
  PDFTextOptions all;
  // The same distinction for entries: maxPages 0 gives an empty list, a document without pages
  // gives nullopt.
  auto entries = fixedAndNormalizedPageStrings(two, o, std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->isEmpty());

  FakeDocument none({});
  EXPECT_TRUE(fixedAndNormalizedString(none, all, &used, &ocr).isNull());
  EXPECT_FALSE(fixedAndNormalizedPageStrings(none, all, std::nullopt, &ocr, nullptr));
  EXPECT_FALSE(ocr);
}

TEST(PDFText, PunctuationPagesGoToOCROnlyWithoutOwnText) {
  FakeDocument doc({{QStringLiteral(" .,;- "), {}}, {QString(), {}}});
  ThreadedOCR engine(QStringLiteral("recognised words"));
  PDFTextOptions o;
  o.ocr = &engine;
  bool usedOCR = false;
  // Neither page holds a letter or digit, so both go to the engine, and its answer replaces the
  // punctuation instead of being added to it.
  EXPECT_EQ(fixedAndNormalizedString(doc, o, nullptr, &usedOCR),
            QStringLiteral("recognised words\nrecognised words\n"));
  EXPECT_EQ(engine.calls, 2);
  EXPECT_TRUE(usedOCR);

  FakeDocument mixed({{QStringLiteral("own text"), {}}, {QStringLiteral("..."), {}}});
  EXPECT_EQ(fixedAndNormalizedString(mixed, o, nullptr, &usedOCR), QStringLiteral("own text\nrecognised words\n"));
  EXPECT_FALSE(usedOCR);  // a page had its own text

  // QVariant(42).toString() would give "42", so this checks that the answer's type is tested and
  // not merely converted. Both pages then count as empty and leave no line feed either.
  ThreadedOCR nothing{QVariant(42)};
  o.ocr = &nothing;
  EXPECT_EQ(fixedAndNormalizedString(doc, o, nullptr, &usedOCR), QStringLiteral(""));
  EXPECT_FALSE(usedOCR);
}

TEST(PDFText, PageEntriesAndTheTimeBudget) {
  FakeDocument doc({{QString(), {note("Text", "only a note")}},
                    {QStringLiteral("second"), {}},
                    {QStringLiteral("third"), {}},
                    {QStringLiteral("fourth"), {}}});
  PDFTextOptions o;
  ThreadedOCR engine(QStringLiteral("never"));
  o.ocr = &engine;
  // Time moves only when a page is fetched, so the budget test does not depend on the speed of the
  // machine.
  o.clock = [&] { return doc.now; };
  o.timeout = 2.5;  // pages take one second each: the third would end at 3
  uint64_t stopped = 0;
  const auto entries = fixedAndNormalizedPageStrings(doc, o, std::nullopt, nullptr, &stopped);
  ASSERT_TRUE(entries);
  // Pages 0 and 1 end at 1 and 2 seconds; a third would end at 3, past 2.5. `stopped` is thus 1,
  // the index of the last page read. Page 0 has no text but keeps its entry because of its note.
  ASSERT_EQ(entries->size(), 2);
  const QVariantMap first = entries->at(0).toMap();
  EXPECT_EQ(first.value(QStringLiteral("string")).toString(), QStringLiteral(""));
  EXPECT_EQ(first.value(QStringLiteral("annotations")).toString(), QStringLiteral("only a note "));
  EXPECT_EQ(first.value(QStringLiteral("index")).toULongLong(), 0u);
  EXPECT_EQ(engine.calls, 0);  // a page with a note is not sent to OCR
  EXPECT_EQ(stopped, 1u);

  // The budget never stops on the last page; a page set skips pages.
  doc.now = 0;
  o.timeout = 100;
  const auto some = fixedAndNormalizedPageStrings(doc, o, QSet<uint64_t>{1, 3}, nullptr, &stopped);
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 2);
  // "index" is the page's place in the document, not in the result: the second entry is page 3.
  EXPECT_EQ(some->at(1).toMap().value(QStringLiteral("index")).toULongLong(), 3u);
  EXPECT_EQ(stopped, uint64_t(INT64_MAX));

  // Without a budget no time is read.
  int ticks = 0;
  PDFTextOptions plain;
  plain.clock = [&] { return double(++ticks); };
  fixedAndNormalizedString(doc, plain, nullptr, nullptr);
  EXPECT_EQ(ticks, 0);
}

TEST(PDFText, TextCharactersAndDamagedData) {
  FakeDocument doc({{QStringLiteral("a1"), {}}, {QStringLiteral("\u4E2D\uE001"), {}}});
  // The kinds of all pages are combined: "a" gives 0x01, "1" 0x02, U+4E2D 0x04 and U+E001 0x10.
  EXPECT_EQ(textCharacters(doc), 0x01 | 0x02 | 0x04 | 0x10);
  const QByteArray real = readAll(fixture("tasn1-pages.pdf"));
  for (const QByteArray& bad : {QByteArray("garbage, not a PDF"), QByteArray("%PDF-1.4\n1 0 obj <<"),
                                real.left(real.size() / 2), QByteArray()}) {
    EXPECT_FALSE(PDFDocument::withData(bad));
    EXPECT_FALSE(pdfContentOfData(bad));
  }
  const std::optional<PDFContent> content = pdfContentOfData(real);
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->text.contains(QStringLiteral("ASN.1")));
}

// Damaged copies of a real document (bytes flipped, cut short) either give
// nothing or a document whose text can be read; nothing crashes (run under
// ASan in the sanitizer build).
TEST(PDFText, DamagedCopiesOfARealDocument) {
  const QByteArray real = readAll(fixture("shared-mime-info-page.pdf"));
  ASSERT_FALSE(real.isEmpty());
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed: each run damages the same bytes, so a
  // failure can be repeated. The unsigned arithmetic wraps around by definition.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 40; ++round) {
    QByteArray bytes = real;
    const int flips = 1 + int(next() % 64);
    // Replaces between 1 and 64 bytes. The new value is taken from bits 16 to 23, since the low
    // bits of such a generator repeat after short periods.
    for (int i = 0; i < flips; ++i) bytes[qsizetype(next() % uint32_t(bytes.size()))] = char(next() >> 16);
    // Rounds 3, 7, up to 39 are also cut, to a length from 0 to one byte less than the whole.
    if (round % 4 == 3) bytes.truncate(qsizetype(next() % uint32_t(bytes.size())));
    if (std::unique_ptr<PDFDocument> doc = PDFDocument::withData(bytes)) {
      fixedAndNormalizedStringIncludingAnnotations(*doc, true);
      textCharacters(*doc);
    }
  }
}

// A PDF of `pages` pages, each with its own line of text in a standard font;
// some pages are left without text.
QByteArray pagesPdf(int pages) {
  QByteArray out("%PDF-1.4\n");
  std::vector<qsizetype> offsets;
  // Numbers objects by the order of the calls: the offset is stored first, so the new size of
  // `offsets` is the object's number. The references written by hand below hold only while
  // catalog, page tree and font come first, in this order.
  const auto object = [&](const QByteArray& body) {
    offsets.push_back(out.size());
    out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
  };
  // 1 catalog, 2 page tree, 3 font, then a page and its contents per page.
  QByteArray kids;
  // Page i is object 4 + 2i and its contents 5 + 2i; the second page is object 6 with contents 7.
  for (int i = 0; i < pages; ++i) kids += QByteArray::number(4 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> "
           "/Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>");
    // Pages 4, 9, 14 and so on get an empty stream. The others hold a word of their own, 7 times
    // the index, so page 23 says w154 and a misplaced page shows in the text.
    const QByteArray text = i % 5 == 3 ? QByteArray() : "BT /F1 12 Tf 20 100 Td (Page " + QByteArray::number(i + 1) +
                                                           " says w" + QByteArray::number(i * 7) + ") Tj ET";
    object("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream");
  }
  // Taken before the table is written, because startxref must give the table's own position.
  const qsizetype xref = out.size();
  out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size()) + 1) + "\n0000000000 65535 f \n";
  // The PDF format wants entries of exactly 20 bytes: ten digits, a blank, five digits, a blank,
  // the letter and a two-byte line end, here a blank and a line feed. Entry 0 is the free one
  // above, hence the + 1 in both counts.
  for (qsizetype o : offsets) out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size()) + 1) +
         " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

// A long document is read by several threads, each over its own page range:
// for every split, also more parts than pages, the text (page texts, then
// the notes of every page in page order) is the one-thread text.
TEST(PDFText, TextReadInPartsEqualsTheOneThreadText) {
  std::unique_ptr<Poppler::Document> source = Poppler::Document::loadFromData(pagesPdf(23));
  ASSERT_TRUE(source);
  // Puts notes on the first and last pages and between them, so that most splits have notes in
  // several parts.
  for (int i : {0, 6, 11, 22}) {
    std::unique_ptr<Poppler::Page> page = source->page(i);
    ASSERT_TRUE(page);
    Poppler::TextAnnotation sticky(Poppler::TextAnnotation::Linked);
    sticky.setContents(QStringLiteral("note of page %1").arg(i + 1));
    sticky.setBoundary(QRectF(0.1, 0.1, 0.05, 0.05));
    page->addAnnotation(&sticky);
  }
  const QByteArray data = savedWithChanges(*source);
  ASSERT_FALSE(data.isEmpty());

  std::unique_ptr<PDFDocument> doc = PDFDocument::withData(data);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pageCount(), 23u);
  const QString whole = fixedAndNormalizedStringIncludingAnnotations(*doc, true);
  ASSERT_TRUE(whole.startsWith(QStringLiteral("Page 1 says w0\nPage 2 says w7\n")));
  ASSERT_TRUE(whole.contains(QStringLiteral("Page 23 says w154\n")));
  EXPECT_FALSE(whole.contains(QStringLiteral("Page 4 ")));
  // All notes follow the last page's text. Simply joining each part's finished text would put page
  // 1's note ahead of later pages, so the parts must keep page text and notes apart.
  ASSERT_TRUE(whole.endsWith(QStringLiteral("note of page 1 note of page 7 note of page 12 note of page 23 ")));
  for (uint64_t parts : {1, 2, 3, 4, 7, 8, 23, 40}) {
    SCOPED_TRACE(parts);
    // Opened anew for each split, so that no split works on a document an earlier one has already
    // read.
    std::unique_ptr<PDFDocument> fresh = PDFDocument::withData(data);
    EXPECT_EQ(fixedAndNormalizedStringInParts(data, *fresh, parts), whole);
  }
  // A text of no page stays an empty, not a null, string.
  std::unique_ptr<PDFDocument> blank = PDFDocument::withData(pagesPdf(1).replace("(Page 1 says w0)", "()"));
  ASSERT_TRUE(blank);
  // The bytes are built again in the same way because `data` and the document must match. Four
  // parts are asked for a single page.
  const QString none = fixedAndNormalizedStringInParts(pagesPdf(1).replace("(Page 1 says w0)", "()"), *blank, 4);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_FALSE(none.isNull());
}

TEST(PDFText, PartsFollowThePagesTheProcessorsAndTheFileSize) {
  constexpr uint64_t MiB = uint64_t(1) << 20;
  // `parts` is the expected result: the smallest of the limits by pages, processors, memory and
  // PDFMostTextParts, but at least 1.
  struct Case {
    uint64_t pages, processors, bytes, parts;
  };
  // Pages: 199 / 100 gives 1 part, 200 / 100 gives 2. Memory: a part is reckoned at 8 times the
  // file, so 7 MiB takes 56 MiB and 512 / 56 allows 9, cut to 8 by the processors; 30 MiB takes
  // 240 MiB and allows 2; 200 MiB takes 1600 MiB, more than the whole allowance, and still gets
  // one part.
  for (const Case& c : std::vector<Case>{
           {0, 8, MiB, 1},
           {PDFPagesPerTextPart * 2 - 1, 8, MiB, 1},
           {PDFPagesPerTextPart * 2, 8, MiB, 2},
           {PDFPagesPerTextPart * 100, 8, 7 * MiB, 8},  // a 7 MB manual of 10,000 pages
           {PDFPagesPerTextPart * 100, 3, MiB, 3},
           {PDFPagesPerTextPart * 100, 64, MiB, PDFMostTextParts},
           {PDFPagesPerTextPart * 100, 0, MiB, 1},  // processors unknown
           {PDFPagesPerTextPart * 100, 8, 30 * MiB, 2},
           {PDFPagesPerTextPart * 100, 8, 200 * MiB, 1},
       }) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, " << c.processors << " processors, " << c.bytes);
    EXPECT_EQ(pdfTextParts(c.pages, c.processors, c.bytes), c.parts);
  }
}

}  // namespace
}  // namespace orvix::extraction
