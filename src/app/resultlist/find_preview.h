// FindPreview: the preview pane above the result list. It shows the
// selected result: a picture (a file's thumbnail, a page snapshot, a
// contact's photo, or an icon) with frame and shadow, the title in a bold
// font that grows with the pane's width, and detail lines from the
// record's metadata. Without a result it shows a message ("No result
// selected", "No results"). The result can be dragged out; a double click
// opens it.
//
// File thumbnails are made on a small pool of threads (never one thread per
// result); a result asked for is "pending" until its thumbnail is done and
// is shown only if it is still the one asked for, so quick selections show
// only the last one.
//
//   FindPreview preview(dataSource, snapshots);
//   preview.setFindView(&view);
//   preview.setResult(result);       // shown now, or when its thumbnail is made
//
// Main thread, except the thumbnail jobs.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/findpanel/find_panel_delegate.h"
#include "app/base/result_data_source_interface.h"
#include "platform/threads.h"
#include "ui/imaging/image.h"

namespace orvix::app {

class FindView;
class SnapshotImages;

inline constexpr QSize kPreviewSize{174, 174};
inline constexpr QSize kThumbnailSize{146, 174};
// Thumbnail jobs run on at most this many threads.
inline constexpr int kPreviewThreads = 3;

// What the detail lines are made of: the record's metadata entries by
// four-character key, the result's location, URL, title and dates.
struct PreviewFacts {
  QString author, authorAddresses, recipients, recipientAddresses, comment, fileComment, description, keywords,
      album, composer, copyright, mail, phone, fileURL;
  uint64_t size = 0;
  QString location;
  QString url;    // the result's URL string
  QString title;  // the shown title
  QString metaDate, resultDate;
};
// The detail lines, in order (labels translated); empty values give none.
QStringList previewDetailLines(const PreviewFacts& facts);

// The title's point size for a pane `width` wide: 13 at 300 points and 5
// more per further 480 points (to the next whole point); 13 again when the
// title is wider than the text column at that size. When a word of the
// title (`widestWordAt`: the widest run between line-break opportunities)
// is wider than the column at that size, the size steps down a point at a
// time, not below 11, to the first size where every word fits; where none
// does, the size stays and the wide word is cut.
inline constexpr int kSmallestTitleSize = 11;
int previewTitleFontSize(double width, const std::function<double(int pointSize)>& titleWidthAt, double columnWidth,
                         const std::function<double(int pointSize)>& widestWordAt = {});

// Where the title and the detail lines go, in the pane's own coordinates
// with y rising upwards: each entry is the rectangle an item is drawn in,
// as high as its wrapped text plus 4; lines below 40 points are cut to the
// whole text lines that fit, and the lines after a cut one are dropped.
// The title stays above 40 points too: a title of more lines than fit
// keeps the whole lines of `titleLineHeight` that do (none when not one
// fits), and no detail line follows it.
struct PreviewTextLayout {
  QRectF title;               // empty without a title (or without room for one line of it)
  int titleLines = -1;        // the title's lines that fit when it is cut; -1: all
  QList<QRectF> lines;        // one per drawn detail line
};
PreviewTextLayout layoutPreviewText(double penStart, double textX, double textWidth, double titleHeight,
                                    const QList<double>& lineHeights, double oneLineHeight,
                                    double titleLineHeight = 0);

// A text broken into lines no wider than `width` in `font`, at its own line
// breaks and else only where Unicode allows a line break, so a word is never
// split over two lines; a word alone wider than a line is cut to the line
// and ended with "…", and the next word starts the next line.
QStringList breakIntoLines(const QString& text, const QFont& font, double width);
// The width in `font` of the widest run of `text` between two line-break
// opportunities (its trailing blanks not counted).
double widestWordWidth(const QString& text, const QFont& font);

class FindPreview : public QWidget, public ResultPreviewPane {
  Q_OBJECT
 public:
  FindPreview(IResultDataSource& source, SnapshotImages& snapshots, QWidget* parent = nullptr);
  ~FindPreview() override;

  void setFindView(FindView* view) { findView_ = view; }
  // Tests: how thumbnails are made (default: the result's file preview).
  using ThumbnailMaker = std::function<ui::ImageRef(const FindResult& result, const QSizeF& size)>;
  void setThumbnailMaker(ThumbnailMaker maker) { maker_ = std::move(maker); }
  // Waits for the thumbnail jobs (tests, shutdown).
  void waitForThumbnails() { workers_.waitForDone(); }

  // Asks for a result (null: none) to be shown.
  void setResult(const FindResultRef& result);
  FindResultRef result() const { return result_; }
  FindResultRef pendingResult() const { return nextResult_; }
  QString error() const { return error_; }
  // The message shown without a result (null: "No result selected").
  void setError(const QString& error);
  // Shows `text` in place of a result that cannot be shown (a message its
  // mailbox no longer holds).
  void showUnavailable(const FindResultRef& result, const QString& text);
  // Rebuilds the picture of the shown result (a page snapshot arrived).
  void updatePreview();
  // Drops picture, lines, title, message and result.
  void invalidate();
  // ---- ResultPreviewPane (the find panel) ----
  void setMessage(const QString& message) override { setError(message); }
  void clearResult() override { setResult(nullptr); }

  QString title() const { return title_; }
  QStringList detailLines() const { return info_; }
  const QImage& picture() const { return preview_; }
  bool isIcon() const { return isIcon_; }
  // The pane drawn into an image (drag image: no background).
  QImage renderImage(bool dragging);
  // Where the title and the detail lines are drawn at the pane's present
  // size (empty without a title and lines), and the lines' font.
  PreviewTextLayout textLayout() const;
  // The title's lines as drawn (a cut title's last one ends with "…"), and
  // its font at the pane's present width.
  QStringList titleLines() const;
  // Each detail line as drawn: its text lines, in order.
  QList<QStringList> detailTextLines() const;
  QFont titleFont() const;
  static QFont detailFont();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void showResult(const FindResultRef& result);  // on the main thread
  void choosePicture(const FindResultRef& result);
  void draw(QPainter& p, bool dragging);
  // The title and the lines laid out in the text column, with their places.
  struct PreviewText {
    std::unique_ptr<QTextLayout> title;
    std::vector<std::unique_ptr<QTextLayout>> lines;
    PreviewTextLayout layout;
  };
  PreviewText layOutText() const;

  IResultDataSource& source_;
  SnapshotImages& snapshots_;
  QPointer<FindView> findView_;
  ThumbnailMaker maker_;
  std::mutex lock_;  // the results' preview fields while jobs hand them over
  FindResultRef nextResult_;
  FindResultRef result_;
  QImage preview_;
  QString title_;
  QString error_;
  QStringList info_;
  QPoint pressAt_;
  bool isIcon_ = false;
  bool dragged_ = false;
  bool doubleClicked_ = false;
  // The thumbnail jobs; last, so that they end before the state above goes.
  WorkerGroup workers_{kPreviewThreads};
};

}  // namespace orvix::app
