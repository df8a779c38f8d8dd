// The articles of the tips-and-tutorials assistant: items (tips, tutorials,
// screencasts) with a plain-text summary derived from their HTML body, the
// slides of a tutorial, and the list row that shows one item.
#pragma once
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

class QLabel;

namespace orvix::assistants {

// One article. A value type; the summary derived from the HTML body is
// computed on the first summary() and kept with the item (copies made after
// that share the result).
class VXAcademyItem {
 public:
  bool hasSlides = false;
  bool unread = false;
  QString identifier;  // page link or feed identifier
  QString title;
  QString category;    // "tips", "tutorial", "screencast"
  QDateTime date;      // null: undated
  QString htmlBody;    // null: a plain article
  QUrl url;            // the article's web page
  QUrl videoURL;       // the video to embed
  QStringList tags;
  QVariant representedObject;  // the feed item the article was made from

  // The stored summary, else the one derived from the HTML body (stored
  // from then on); null when there is neither.
  const QString& summary() const;
  void setSummary(const QString& summary) { summary_ = summary; }
  // "<VXAcademyItem title (category)>"
  QString description() const;

 private:
  mutable QString summary_;
};

// One slide of a tutorial.
struct VXAcademySlide {
  QString title;
  QUrl imageURL;     // absolute, or empty
  QString htmlText;  // HTML fragment, or null
};

// Plain text of an HTML fragment for the list: block ends and line breaks
// separate words, script and style elements go with their content, the
// named references of the fixed table and numeric references are decoded,
// blanks collapse, and the text is cut at a word boundary after 300 UTF-16
// units with "…" appended.
QString academySummaryFromHTML(const QString& html);
// The character-reference step of the summary alone: the 14 named
// references in their fixed order (case ignored), then numeric ones.
QString decodeAcademyCharacterReferences(const QString& text);

// "Tips", "Tutorials", "Videos" for the three known categories (translated),
// any other key as it is (empty for a null key).
QString titleForAcademyCategory(const QString& category);
// The outline symbol of a category's rows: "lightbulb", "book",
// "play.rectangle", else "doc.text".
QString symbolForAcademyCategory(const QString& category);

// & < > " escaped in that order, for text and URLs put into HTML.
QString academyEscapedHTML(const QString& text);

// A date as the medium (rows) or long (reader) date style of the locale,
// without time.
QString academyMediumDate(const QDateTime& date);
QString academyLongDate(const QDateTime& date);

// A list row: unread dot, category icon, title, a two-line summary and the
// meta line "category · date".
class VXAcademyRowView : public QWidget {
  Q_OBJECT

 public:
  explicit VXAcademyRowView(QWidget* parent = nullptr);

  void setItem(const VXAcademyItem& item);
  const VXAcademyItem& item() const { return item_; }
  bool hasItem() const { return hasItem_; }
  // An invalid colour means the control accent colour.
  void setTintColor(const QColor& color);
  QColor tintColor() const { return tint_; }

  QLabel* iconView() const { return iconView_; }
  QWidget* unreadDot() const { return unreadDot_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* summaryLabel() const { return summaryLabel_; }
  QLabel* metaLabel() const { return metaLabel_; }
  // The dot's current fill; transparent for a read item.
  QColor unreadDotColor() const { return dotColor_; }
  // The symbol name the icon was drawn from.
  QString iconSymbol() const { return iconSymbol_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fill();
  void updateDot();
  void layoutSubviews();

  QLabel* iconView_;
  QWidget* unreadDot_;
  QLabel* titleLabel_;
  QLabel* summaryLabel_;
  QLabel* metaLabel_;
  VXAcademyItem item_;
  bool hasItem_ = false;
  QColor tint_;
  QColor dotColor_ = Qt::transparent;
  QString iconSymbol_;
};

}  // namespace orvix::assistants
