/*
 * Draws a preview pane: a picture on the left, a title and detail lines on the right, or a message
 * when there is no text. A selected result enters through setResult, which either shows it at once
 * or has a worker fetch its picture first; both ways end in showResult, which copies the picture,
 * title and facts into the pane. nextResult_ names the result still waited for, so a late delivery
 * for another one is dropped, and lock_ guards the results' preview state shared with the workers.
 * Painting and the text queries lay the text out afresh from those copies. The layout counts y
 * upwards from the bottom edge, and draw flips it for Qt.
 */
#include "app/resultlist/find_preview.h"
#include "app/results/message_copies.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRunnable>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/brkiter.h>

#include "app/findpanel/panel_images.h"
#include "app/resultlist/find_view.h"
#include "app/resultlist/snapshot_images.h"
#include "app/results/find_result.h"
#include "services/contacts.h"
#include "services/icons/workspace_icons.h"
#include "services/number_formatting.h"
#include "storage/keyed_data.h"
#include "text/normalization.h"
#include "text/string_compare.h"
#include "web/url_strings/url_scheme_predicates.h"
#include "web/urls/url_string_parts.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::app {

namespace {
// These count in the layout's upward y. The picture is centred in the height above kBottomStrip,
// text may not go below kLinesStop, and kColumn is the picture's column, after which the text
// starts 12 further right, at x 186.
constexpr double kBottomStrip = 36;
constexpr double kLinesStop = 40;
constexpr double kColumn = 174;

QImage toQImage(const ui::ImageRef& image) {
  if (!image) return {};
  const auto rep = image->createBitmapImageRepIfNecessary();
  return rep ? rep->toQImage() : QImage();
}

QImage scaledToThumb(const QImage& image) {
  if (image.isNull()) return image;
  return image.scaled(kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString first(const QString& a, const QString& b) { return a.isEmpty() ? b : a; }

QFont boldFont(double points) {
  QFont f;
  f.setPointSizeF(points);
  f.setBold(true);
  return f;
}

QFont smallBoldFont() { return boldFont(10); }

// Lays `layout` out in lines `width` wide (breakIntoLines), each line as
// given. Answers the height of its lines.
double layOutWrapped(QTextLayout& layout, double width) {
  // The layout's text is replaced by the broken lines joined with line separators, so text
  // positions read from it later refer to that longer text and not to the one passed in. NoWrap
  // keeps Qt from adding breaks of its own to those chosen here.
  const QStringList lines = breakIntoLines(layout.text(), layout.font(), width);
  layout.setText(lines.join(QChar::LineSeparator));
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

QString withLineSeparators(QString text) {
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}
}  // namespace

// The order of the calls is the order on the pane. A fact that is empty gives no line, and where
// two sources exist the first non-empty one wins, such as the author's name over the author's
// addresses.
QStringList previewDetailLines(const PreviewFacts& f) {
  QStringList lines;
  auto add = [&lines](const char* label, const QString& value) {
    if (!value.isEmpty()) lines << FindPreview::tr(label).arg(value);
  };
  add("Author: %1", first(f.author, f.authorAddresses));
  const QString recipients = first(f.recipients, f.recipientAddresses);
  if (!recipients.isEmpty()) {
    const QString arrow(QChar(0x2192));
    QString v = recipients;
    // Recipients are separated by line feeds, and each gets its own arrow: "Ann\nBob" becomes "→
    // Ann\n→ Bob", one detail line with two text lines.
    v.replace(u'\n', QStringLiteral("\n") + arrow + u' ');
    lines << arrow + u' ' + v;
  }
  add("Comment: %1", first(f.comment, f.fileComment));
  add("Description: %1", f.description);
  // Works on a copy because replace changes the string in place and the facts are const. "red
  // blue" is shown as "red, blue".
  QString keywords = f.keywords;
  add("Keywords: %1", keywords.replace(u' ', QStringLiteral(", ")));
  add("Album: %1", f.album);
  add("Composer: %1", f.composer);
  add("Copyright: %1", f.copyright);
  // At most one of these sources is shown: the location, else the mail address or phone number,
  // else the URL. The file URL is preferred, but an empty one or a data string gives way to the
  // result's URL, and a data string is not shown at all.
  if (!f.location.isEmpty()) {
    add("Location: %1", f.location);
  } else if (!f.mail.isEmpty() || !f.phone.isEmpty()) {
    lines << first(f.mail, f.phone);
  } else {
    QString url = f.fileURL;
    if (url.isEmpty() || web::isDataStringURL(url)) url = f.url;
    if (!url.isEmpty() && !web::isDataStringURL(url)) {
      if (url.startsWith(u'/')) {
        const QFileInfo info(url);
        // The file name is left out when the title already ends the path, compared without case
        // and also against the normalized path. "/docs/Report.pdf" titled "report.pdf" gives only
        // "Folder: docs".
        const bool nameEndsTitle = !f.title.isEmpty() && (text::hasSuffixNoCase(url, f.title) ||
                                                          text::hasSuffixNoCase(text::normalizedString(url), f.title));
        if (!nameEndsTitle) add("File: %1", info.fileName());
        // Only the innermost folder is named. A file directly under "/" has no folder name, so add
        // drops the line.
        add("Folder: %1", QFileInfo(info.path()).fileName());
      } else {
        lines << web::displayStringURL(url);
      }
    }
  }
  add("Date: %1", first(f.metaDate, f.resultDate));
  if (f.size != 0) add("Size: %1", services::stringForSize(f.size));
  return lines;
}

namespace {
// Where a line of `text` may end: Unicode's line-break opportunities, each
// with whether the break is forced (a line feed or line separator before
// it, or the end of the text).
struct LineBreaks {
  QList<qsizetype> at;
  QList<bool> forced;
};
// ICU's line breaker, not Qt's: Qt 6.4's breaks inside a name such as
// "host:2,S" (after the ":" before a digit), where Unicode's rules keep it
// whole.
LineBreaks lineBreaks(const QString& text) {
  LineBreaks breaks;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> finder(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !finder) {
    breaks.at << text.size();  // no breaker: the text as one word
    breaks.forced << true;
    return breaks;
  }
  // ICU counts positions in UTF-16 units as QString does, so its breaks index `text` directly. The
  // iterator reads from `unicode`, which therefore has to live until the loop ends.
  const icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
  finder->setText(unicode);
  for (int32_t at = finder->next(); at != icu::BreakIterator::DONE; at = finder->next()) {
    if (at <= 0) continue;
    const QChar before = text.at(at - 1);
    const bool mandatory = before == u'\n' || before == QChar::LineSeparator || before == QChar::ParagraphSeparator;
    breaks.at << at;
    // The end of the text counts as forced, so breakIntoLines stops there as at a line feed.
    breaks.forced << (mandatory || at == text.size());
  }
  return breaks;
}

// The width of text[from, to) without the blanks it ends with (they hang
// past the edge).
double widthWithoutTrailingBlanks(const QFontMetricsF& metrics, const QString& text, qsizetype from, qsizetype to) {
  // isSpace also covers line feeds and separators, so the character that forces a break adds no
  // width to its line.
  qsizetype end = to;
  while (end > from && text.at(end - 1).isSpace()) --end;
  return metrics.horizontalAdvance(text.mid(from, end - from));
}
}  // namespace

// A word here is the stretch between two neighbouring break opportunities, so the parts of a
// hyphenated name can count separately. Empty text answers 0.
double widestWordWidth(const QString& text, const QFont& font) {
  const QFontMetricsF metrics(font);
  double widest = 0;
  qsizetype from = 0;
  for (const qsizetype at : lineBreaks(text).at) {
    widest = std::max(widest, widthWithoutTrailingBlanks(metrics, text, from, at));
    from = at;
  }
  return widest;
}

// Fills each line greedily with as many words as fit. If 10 equal characters fit, "one two three"
// has breaks at 4, 8 and 13, whose widths without end blanks are 3, 7 and 13; the first line is
// "one two " and the second starts at 8 with "three". Lines keep their trailing blanks but lose
// the character that forced the break.
QStringList breakIntoLines(const QString& text, const QFont& font, double width) {
  const QFontMetricsF metrics(font);
  auto widthOf = [&](qsizetype from, qsizetype to) { return widthWithoutTrailingBlanks(metrics, text, from, to); };
  const LineBreaks found = lineBreaks(text);
  const QList<qsizetype>& breaks = found.at;
  const QList<bool>& forced = found.forced;
  QStringList lines;
  auto addLine = [&](qsizetype from, qsizetype to) {
    QString line = text.mid(from, to - from);
    while (!line.isEmpty() && (line.back() == u'\n' || line.back() == QChar::LineSeparator ||
                               line.back() == QChar::ParagraphSeparator))
      line.chop(1);
    lines << line;
  };
  qsizetype start = 0;
  qsizetype next = 0;  // the first break after start
  while (start < text.size()) {
    // The furthest break that fits, stopping at a forced one.
    qsizetype chosen = -1;
    qsizetype i = next;
    for (; i < breaks.size(); ++i) {
      // The width is tested before the forced flag, so a forced break that lies too far right is
      // not taken, and the line ends at the last break that fitted.
      if (widthOf(start, breaks[i]) > width) break;
      chosen = i;
      if (forced[i]) break;
    }
    if (chosen >= 0) {
      addLine(start, breaks[chosen]);
      start = breaks[chosen];
      next = chosen + 1;
      continue;
    }
    // Not even the first word fits: the word alone on its line, cut and
    // ended with an ellipsis; the next line starts with the next word.
    const qsizetype wordEnd = i < breaks.size() ? breaks[i] : text.size();
    // addLine is used for its removal of line-break characters; the line is then taken back to be
    // cut. Since wordEnd lies beyond start, the loop advances even when nothing fits.
    addLine(start, wordEnd);
    QString word = lines.takeLast();
    while (!word.isEmpty() && word.back().isSpace()) word.chop(1);
    const QString cut = metrics.elidedText(word, Qt::ElideRight, width);
    // In a column too narrow even for the cut word, the ellipsis alone stands in, so the word
    // still takes up a line.
    lines << (cut.isEmpty() ? QString(QChar(0x2026)) : cut);
    start = wordEnd;
    next = i + 1;
  }
  // Empty text gives one empty line, so callers get at least one.
  if (lines.isEmpty()) lines << QString();
  return lines;
}

int previewTitleFontSize(double width, const std::function<double(int)>& titleWidthAt, double columnWidth,
                         const std::function<double(int)>& widestWordAt) {
  // The size grows by one point per 96 of width, rounded up: 300 gives 13, 540 gives 2.5 rounded
  // to 3, so 16, and 780 gives 18. Below 300 it shrinks, as 204 gives 12. A title that does not
  // fit the column on one line at an enlarged size drops straight to 13, without trying the sizes
  // between.
  int size = int(std::ceil((width - 300) / 480 * 5)) + 13;
  if (size > 13 && titleWidthAt && titleWidthAt(size) > columnWidth) size = 13;
  // A common word a point or two wider than the column ("documentation" at
  // the default width) reads better whole in a slightly smaller title than
  // cut with an ellipsis.
  if (widestWordAt && widestWordAt(size) > columnWidth)
    for (int smaller = size - 1; smaller >= kSmallestTitleSize; --smaller)
      if (widestWordAt(smaller) <= columnWidth) return smaller;
  // Reached when the widest word fits, or when no smaller size helps; in the second case
  // breakIntoLines cuts the word.
  return size;
}

// `pen` is the upper edge of the next text, in y counted upwards, and moves down by each block's
// height. A rectangle's y is thus its lower edge: with pen at 200 and a title 19.2 high, h is 24
// and the title covers 176 to 200. Blocks are rounded up and get 4 points of space.
PreviewTextLayout layoutPreviewText(double pen, double textX, double textWidth, double titleHeight,
                                    const QList<double>& lineHeights, double oneLineHeight, double titleLineHeight) {
  PreviewTextLayout layout;
  if (titleHeight > 0) {
    const double h = std::ceil(titleHeight) + 4;
    if (pen - h >= kLinesStop || titleLineHeight <= 0) {
      pen -= h;
      layout.title = QRectF(textX, pen, textWidth, h);
    } else {
      // A title too long for the pane (a long file name) keeps the whole
      // lines above the 40-point strip; nothing follows it.
      const int n = int(std::floor((pen - kLinesStop - 4) / titleLineHeight));
      layout.titleLines = std::max(n, 0);
      if (n >= 1) layout.title = QRectF(textX, pen - n * titleLineHeight - 4, textWidth, n * titleLineHeight + 4);
      return layout;
    }
  }
  // Each line is as high as its own wrapped text: a value that wraps keeps
  // all its text lines, and the next line starts below them.
  for (double bounding : lineHeights) {
    const double h = std::ceil(bounding) + 4;
    pen -= h;
    if (pen >= kLinesStop) {
      layout.lines << QRectF(textX, pen, textWidth, h);
      continue;
    }
    // pen has already moved below the limit, so adding h back gives the room left. A block of
    // three 14-point lines starting at 60 has h 46 and pen 14; the room is 14 - 40 + 46 = 20,
    // which holds one line, placed from 46 to 60. Whole text lines are kept so that the clip in
    // draw does not slice through letters.
    const double n = oneLineHeight > 0 ? std::floor((pen - kLinesStop + h) / oneLineHeight) : 0;
    if (n >= 1) {
      const double top = pen + h;  // where the line would have started
      layout.lines << QRectF(textX, top - n * oneLineHeight, textWidth, n * oneLineHeight);
    }
    // Nothing follows a block that did not fit, even if a later one is shorter. The rectangles
    // therefore match the first detail lines index by index, which draw and detailTextLines rely
    // on.
    break;
  }
  return layout;
}

// ---- the pane ----

FindPreview::FindPreview(IResultDataSource& source, SnapshotImages& snapshots, QWidget* parent)
    : QWidget(parent), source_(source), snapshots_(snapshots) {
  setObjectName(QStringLiteral("preview"));
  maker_ = [](const FindResult& r, const QSizeF& size) { return r.createFilePreviewWithSize(size, true); };
}

FindPreview::~FindPreview() {
  // The jobs use this pane's lock_ through `this`, so they have to be finished before the members
  // are destroyed.
  workers_.cancel();
  workers_.waitForDone();
}

// Forgetting nextResult_ first makes the delivery of any running job stale, even when the user
// returns to the result already shown. A null result empties the pane through showResult, whose
// test passes because nextResult_ is null too.
void FindPreview::setResult(const FindResultRef& result) {
  nextResult_.reset();
  if (result && result == result_) return;
  if (!result) {
    showResult(nullptr);
    return;
  }
  nextResult_ = result;
  // Files and contacts get their picture from a worker; the rest at once.
  if (!result->stringURL().startsWith(u'/') && !result->isContact()) {
    showResult(result);
    return;
  }
  // A message of an mbox is previewed through its private copy, made only
  // when the mailbox still holds that message.
  QString messageCopy;
  if (isMboxMessageResult(*result)) {
    const MessageCopy copy = copyOfMessage(*result, source_.vesmor());
    // Without a copy there is nothing to preview: the pane shows the reason in place of the
    // result's text, and no worker is started.
    if (copy.status != MessageCopy::Status::Copied) {
      showUnavailable(result, copy.status == MessageCopy::Status::Changed ? mailboxChangedText() : copy.reason);
      return;
    }
    messageCopy = copy.path;
  }
  bool start;
  {
    // The worker ends the in-progress state under this same lock. If the user goes from A to B and
    // back while A's job runs, no second job starts; nextResult_ is A again, so the first job's
    // delivery is accepted.
    std::lock_guard<std::mutex> guard(lock_);
    start = result->shouldCreatePreview();
  }
  if (!start) return;  // a job for it is running; it shows the result when done
  // The job gets its own copy of the maker and does not read the member from the worker thread.
  // Capturing `result` keeps it alive until the job is over.
  ThumbnailMaker maker = maker_;
  workers_.run([this, maker, result, messageCopy] {
    ui::ImageRef image;
    if (result->isContact()) {
      // The address book may ask a server: only ever from here.
      const QImage picture =
          QImage::fromData(services::AddressBook::thumbnailDataForUniqueId(result->contactUniqueId()));
      if (!picture.isNull()) image = ui::Image::withQImage(picture);
    } else {
      image = messageCopy.isEmpty() ? maker(*result, QSizeF(kThumbnailSize))
                                    : FindResult::previewForFile(messageCopy, QSizeF(kThumbnailSize));
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Called even with a null image: otherwise the in-progress state would stay set.
      // choosePicture then falls back to an icon.
      result->setPreview(image, false);  // also ends its preview-in-progress state
    }
    // showResult changes the widget, which Qt allows only on the main thread, so it is handed over
    // here and not called by the worker.
    WorkerGroup::deliver(this, [this, result] { showResult(result); });
  });
}

void FindPreview::showResult(const FindResultRef& result) {
  // A thumbnail for a result the user has left is ignored.
  if (result == result_ || result != nextResult_) return;
  // Has to come before the new values are stored, since it clears all of the fields filled below.
  // For a null result it is the whole work.
  invalidate();
  if (result) {
    std::lock_guard<std::mutex> guard(lock_);
    // The picture has to be taken before invalidatePreview below drops it from the result; the
    // other way round a file would show its icon. The lock is held here because choosePicture does
    // not take it itself.
    choosePicture(result);
    result->invalidatePreview();  // the pane keeps the picture, not the result
    result_ = result;
    title_ = result->name();
    const QByteArray meta = result->copyOfMeta(source_.vesmor());
    // The array type char[5] accepts only four-character literals with their terminating zero, so
    // a key of another length does not compile.
    auto s = [&meta](const char (&key)[5]) { return storage::stringForKey(meta, storage::fourCharCode(key)); };
    PreviewFacts f;
    f.author = s("AUTH");
    f.authorAddresses = s("AADR");
    f.recipients = s("RECI");
    f.recipientAddresses = s("RADR");
    f.comment = s("COMM");
    f.fileComment = s("FCMM");
    f.description = s("DESC");
    f.keywords = s("KEYS");
    f.album = s("ALBM");
    f.composer = s("CMPS");
    f.copyright = s("COPY");
    f.mail = s("MAIL");
    f.phone = s("FONE");
    f.fileURL = s("FURL");
    // Without meta the size is 0, which previewDetailLines takes as no size line.
    f.size = meta.isEmpty() ? 0 : storage::unsignedLongLongForKey(meta, storage::fourCharCode("SZ64"));
    f.location = result->location();
    f.url = result->URL();
    f.title = title_;
    f.metaDate = meta.isEmpty() ? QString() : localizedDateOfMeta(meta);
    f.resultDate = result->localizedDate();
    info_ = previewDetailLines(f);
  }
  update();
  nextResult_.reset();
}

// The caller must hold lock_, as the result's preview is read here. A file uses its own preview,
// else its icon. Other results try a page snapshot or a contact picture, and when that is null
// fall through to the web location image or the icon of the URL's scheme. isIcon_ decides in draw
// whether the picture gets a shadow and frame, so the web location image, which leaves it false,
// has both.
void FindPreview::choosePicture(const FindResultRef& r) {
  const QString url = r->stringURL();
  preview_ = QImage();
  isIcon_ = false;
  if (url.startsWith(u'/')) {
    preview_ = toQImage(r->preview());
    isIcon_ = r->previewIsIcon();
    if (preview_.isNull()) {
      // For a message of an mbox the icon is asked for the path of its private copy, not for the
      // result's own URL string.
      preview_ = services::iconForFile(isMboxMessageResult(*r) ? messageCopyPath(url) : url, true, kPreviewSize);
      isIcon_ = true;
    }
    return;
  }
  if (snapshots_.isSnapshotURL(url)) {
    preview_ = scaledToThumb(snapshots_.cachedImageForStringURL(url));
  } else if (r->isContact()) {
    preview_ = scaledToThumb(toQImage(r->preview()));  // read by the worker
  }
  if (!preview_.isNull()) return;
  if (web::isHTTPStringURL(url)) {
    preview_ = scaledToThumb(panelImage(QStringLiteral("InternetLocationHTTP")).toImage());
  } else {
    preview_ = services::cachedIconForURLScheme(QUrl(url), true, kPreviewSize);
    isIcon_ = true;
  }
}

void FindPreview::showUnavailable(const FindResultRef& result, const QString& text) {
  nextResult_.reset();
  // Clears the old error and result, so it has to precede the two assignments. It also leaves the
  // title and detail lines empty, without which draw would not reach the message.
  invalidate();
  result_ = result;  // shown: selecting it again changes nothing
  error_ = text;
  update();
}

void FindPreview::setError(const QString& error) {
  // The text appears only while the pane has neither title nor detail lines. draw tests for null,
  // not for empty, so an empty non-null string also suppresses the standard message.
  error_ = error;
  update();
}

void FindPreview::updatePreview() {
  if (!result_) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the picture is chosen again; the title and detail lines stay as showResult stored them.
    choosePicture(result_);
  }
  update();
}

void FindPreview::invalidate() {
  // Leaves nextResult_ alone, so showResult can call it while a result is still expected, and asks
  // for no repaint; the callers here do that themselves.
  preview_ = QImage();
  isIcon_ = false;
  info_.clear();
  title_.clear();
  error_.clear();
  result_.reset();
}

// ---- drawing ----

void FindPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  draw(p, false);
}

QImage FindPreview::renderImage(bool dragging) {
  QImage image(size(), QImage::Format_ARGB32_Premultiplied);
  // Dragging leaves out the background and overlay in draw, so the parts without picture or text
  // stay transparent in the drag image.
  image.fill(Qt::transparent);
  QPainter p(&image);
  draw(p, dragging);
  return image;
}

void FindPreview::draw(QPainter& p, bool dragging) {
  const double W = width(), H = height();
  // Turns a rectangle with upward y into Qt's downward y: in a pane 300 high, y 36 with height 250
  // becomes a top edge at 300 - 36 - 250 = 14.
  auto flip = [H](const QRectF& r) { return QRectF(r.x(), H - r.y() - r.height(), r.width(), r.height()); };
  p.setRenderHint(QPainter::Antialiasing);
  if (!dragging) {
    p.fillRect(rect(), QColor::fromRgbF(0.115f, 0.115f, 0.115f));
    const QPixmap background = panelImage(QStringLiteral("Preview-area-background"));
    if (!background.isNull())
      p.drawPixmap(flip(QRectF(4, kBottomStrip, W - 8, 250)), background, QRectF(0, 0, W - 8, 250));
  }
  // A missing picture still takes up the standard size, so the text keeps its place. layOutText
  // repeats this size and the Y below; both have to change together, or the title no longer starts
  // level with the picture's top.
  const QSizeF picture = preview_.isNull() ? QSizeF(kPreviewSize) : QSizeF(preview_.size());
  const double X = std::floor((kColumn - picture.width()) / 2) + 8;
  // For a pane 300 high and a picture 128 high, Y is (300 - 128 + 36) / 2 = 104, which leaves 68
  // both above the picture and between it and the bottom strip.
  const double Y = std::floor((H - picture.height() + kBottomStrip) / 2);
  const QRectF pictureRect = flip(QRectF(X, Y, picture.width(), picture.height()));
  if (!preview_.isNull()) {
    if (!isIcon_) {  // shadow: no offset, blur 2, black at 0.8
      p.setPen(Qt::NoPen);
      // The outer rectangle is drawn first with alpha 0.8 / 3, then the inner one with 0.4 over
      // it, so the shadow darkens towards the picture, which covers the middle.
      for (int i = 2; i >= 1; --i) {
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.8 / (i + 1)));
        p.drawRect(pictureRect.adjusted(-i, -i, i, i));
      }
    }
    p.drawImage(pictureRect, preview_);
    if (!isIcon_) {  // the frame: top, bottom and left pieces
      // Without antialiasing the one-pixel lines stay sharp; it is switched on again for what
      // follows.
      p.setRenderHint(QPainter::Antialiasing, false);
      p.setPen(QColor::fromRgbF(1, 1, 1, 0.35));
      p.drawLine(pictureRect.topLeft(), pictureRect.topRight() - QPointF(1, 0));
      p.drawLine(pictureRect.bottomLeft(), pictureRect.bottomRight() - QPointF(1, 0));
      p.drawLine(pictureRect.topLeft(), pictureRect.bottomLeft());
      p.setRenderHint(QPainter::Antialiasing);
    }
  }
  if (!title_.isEmpty() || !info_.isEmpty()) {
    const PreviewText text = layOutText();
    p.setPen(Qt::white);
    if (!text.layout.title.isEmpty()) {
      p.save();
      const QRectF r = flip(text.layout.title);
      p.setClipRect(r);
      text.title->draw(&p, r.topLeft());
      p.restore();
    }
    for (qsizetype i = 0; i < text.layout.lines.size(); ++i) {
      p.save();
      const QRectF r = flip(text.layout.lines[i]);
      // The layout holds the whole wrapped text even when its rectangle was cut, so the clip is
      // what hides the lines that do not fit.
      p.setClipRect(r);
      text.lines[size_t(i)]->draw(&p, r.topLeft());
      p.restore();
    }
  } else {
    const int selected = findView_ ? int(findView_->selectedResults().size() +
                                         (findView_->selectedItem().isGroup() ? 1 : 0))
                                   : 0;
    // A selected group counts as one item. With exactly one item selected and no error the area
    // stays blank, as while a worker still prepares the picture; without a view the count is 0 and
    // the message shows.
    if (!error_.isNull() || selected != 1) {
      p.setFont(boldFont(18));
      p.setPen(Qt::white);
      const QString message = error_.isNull() ? tr("No result selected") : error_;
      p.drawText(flip(QRectF(4, kBottomStrip, W - 8, 250)), Qt::AlignCenter | Qt::TextWordWrap, message);
    }
  }
  if (!dragging) {
    const QPixmap overlay = panelImage(QStringLiteral("Preview-area-overlay"));
    if (!overlay.isNull() && overlay.width() > 1) p.drawPixmap(QPointF(0, H - overlay.height()), overlay);
  }
}

// Computes everything from the present size, title, lines and picture and keeps nothing, so
// painting and the queries agree. The text begins level with the picture's top edge, Y plus its
// height, and is the pane's width less 214 wide: 326 in a pane 540 wide.
FindPreview::PreviewText FindPreview::layOutText() const {
  const double W = width(), H = height();
  const QSizeF picture = preview_.isNull() ? QSizeF(kPreviewSize) : QSizeF(preview_.size());
  const double Y = std::floor((H - picture.height() + kBottomStrip) / 2);
  const double TX = kColumn + 12, TW = W - TX - 28;
  PreviewText text;
  double titleHeight = 0, titleLine = 0;
  if (!title_.isEmpty()) {
    text.title = std::make_unique<QTextLayout>(withLineSeparators(title_), titleFont());
    titleHeight = layOutWrapped(*text.title, TW);
    if (text.title->lineCount() > 0) titleLine = text.title->lineAt(0).height();
  }
  QList<double> heights;
  for (const QString& line : info_) {
    text.lines.push_back(std::make_unique<QTextLayout>(withLineSeparators(line), detailFont()));
    heights << layOutWrapped(*text.lines.back(), TW);
  }
  // A cut line keeps whole text lines: the pitch of the laid-out lines
  // (whole pixels), not the font's fractional height.
  double oneLine = QFontMetricsF(detailFont()).height();
  if (!text.lines.empty() && text.lines.front()->lineCount() > 0) oneLine = text.lines.front()->lineAt(0).height();
  text.layout = layoutPreviewText(Y + picture.height(), TX, TW, titleHeight, heights, oneLine, titleLine);
  const int kept = text.layout.titleLines;
  // `kept` is negative for a whole title and 0 when no line fits, and neither needs an ellipsis.
  if (text.title && kept >= 1 && kept < text.title->lineCount()) {
    // The last line that fits ends the cut title with an ellipsis: the
    // lines from there on joined again, each break given back the one blank
    // it took (a line already ends with the blank it broke at).
    const QString laidOut = text.title->text();
    // `last` points into the present layout, so its start has to be used before text.title is
    // replaced below. With the lines "My long ", "file " and "name.pdf" and two kept, the rest
    // joins to "file name.pdf", which is elided to the column's width, for instance to "file na…".
    const QTextLine last = text.title->lineAt(kept - 1);
    QString rest;
    for (const QChar c : laidOut.mid(last.textStart())) {
      if (c != QChar::LineSeparator) rest += c;
      else if (!rest.isEmpty() && !rest.back().isSpace()) rest += u' ';
    }
    const QString shown =
        laidOut.left(last.textStart()) + QFontMetricsF(text.title->font()).elidedText(rest, Qt::ElideRight, TW);
    text.title = std::make_unique<QTextLayout>(shown, text.title->font());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::NoWrap);
    text.title->setTextOption(option);
    // Laid out directly and not through layOutWrapped: the text already holds its line separators
    // and the last line has been cut to fit, so it must not be broken anew.
    text.title->beginLayout();
    double y = 0;
    for (QTextLine line = text.title->createLine(); line.isValid(); line = text.title->createLine()) {
      line.setLineWidth(TW);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    text.title->endLayout();
  }
  return text;
}

PreviewTextLayout FindPreview::textLayout() const {
  if (title_.isEmpty() && info_.isEmpty()) return {};
  return layOutText().layout;
}

QFont FindPreview::titleFont() const {
  const double W = width(), TW = W - (kColumn + 12) - 28;
  // The first measure takes the title as a single line, the second its widest unbreakable word.
  // Both use the bold font of the size being tried, and the column width must equal the one in
  // layOutText.
  return boldFont(previewTitleFontSize(
      W, [this](int size) { return QFontMetricsF(boldFont(size)).horizontalAdvance(title_); }, TW,
      [this](int size) { return widestWordWidth(withLineSeparators(title_), boldFont(size)); }));
}

QStringList FindPreview::titleLines() const {
  if (title_.isEmpty()) return {};
  const PreviewText text = layOutText();
  QStringList lines;
  // A negative count means the title was not cut, so all of its lines are answered; 0 gives an
  // empty list.
  const int count = text.layout.titleLines < 0 ? text.title->lineCount()
                                                : std::min(text.layout.titleLines, text.title->lineCount());
  for (int i = 0; i < count; ++i) {
    const QTextLine line = text.title->lineAt(i);
    QString part = text.title->text().mid(line.textStart(), line.textLength());
    // A line's text length includes the separator that ended it, which is not part of what the
    // reader sees.
    if (part.endsWith(QChar::LineSeparator)) part.chop(1);
    lines << part;
  }
  return lines;
}

QList<QStringList> FindPreview::detailTextLines() const {
  if (info_.isEmpty()) return {};
  const PreviewText text = layOutText();
  QList<QStringList> shown;
  for (qsizetype i = 0; i < text.layout.lines.size(); ++i) {
    const QTextLayout& layout = *text.lines[size_t(i)];
    QStringList lines;
    for (int j = 0; j < layout.lineCount(); ++j) {
      QString part = layout.text().mid(layout.lineAt(j).textStart(), layout.lineAt(j).textLength());
      if (part.endsWith(QChar::LineSeparator)) part.chop(1);
      lines << part;
    }
    shown << lines;
  }
  return shown;
}

QFont FindPreview::detailFont() { return smallBoldFont(); }

// ---- mouse ----

void FindPreview::mousePressEvent(QMouseEvent* event) {
  dragged_ = false;
  // Kept both to measure how far the pointer has moved and as the hot spot of the drag image,
  // which is as large as the pane and so shares its coordinates.
  pressAt_ = event->position().toPoint();
  QWidget::mousePressEvent(event);
}

void FindPreview::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || dragged_ || !result_) return;
  if ((event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
  auto* data = new QMimeData;
  // The drag takes ownership of the data through setMimeData; without a drag it has to be deleted
  // here.
  if (source_.writeResults({result_}, data)) {
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(renderImage(true)));
    drag->setHotSpot(pressAt_);
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
  } else {
    delete data;  // a failed write cancels the drag silently
  }
  // Also set after a failed write, so further moves with the button held do not try again until
  // the next press or double click.
  dragged_ = true;
}

void FindPreview::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends this event in place of the second press, so the drag flag is reset here too. Opening
  // waits for the release, and a drag begun in between prevents it.
  dragged_ = false;
  doubleClicked_ = true;
  QWidget::mouseDoubleClickEvent(event);
}

void FindPreview::mouseReleaseEvent(QMouseEvent* event) {
  const bool open = doubleClicked_ && !dragged_;
  // Cleared before the view is called, so the flag does not outlast this release whatever opening
  // the result sets off.
  doubleClicked_ = false;
  if (open && findView_) findView_->doubleClickedResult(false, event->modifiers());
  QWidget::mouseReleaseEvent(event);
}

}  // namespace orvix::app
