// The "Tips & Tutorials" window: a searchable list of short articles (tips,
// tutorials, screencasts) beside a reader. The reader is a locked-down web
// view fed with generated HTML: scripts run only in pages made for an
// embedded video player, links never navigate it (they open in the default
// browser), and its context menu offers no navigation, download or reload.
#pragma once
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <optional>

#include "assistants/support/academy_items.h"
#include "assistants/assistant_window.h"

class QAction;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QHBoxLayout;
class QTabBar;
class QWebEngineProfile;

namespace orvix::services {
class Defaults;
}

namespace orvix::assistants {

class VXAcademyAssistant;
class VXWelcomePageIndicator;

using VXAcademySlidesCompletion = std::function<void(std::optional<QList<VXAcademySlide>>)>;

// Where the assistant gets its articles and slides. Only the item list is
// required; the other calls have defaults that do nothing.
class VXAcademyAssistantDataSource {
 public:
  virtual ~VXAcademyAssistantDataSource() = default;
  virtual QList<VXAcademyItem> itemsForAcademyAssistant(VXAcademyAssistant* assistant) = 0;
  virtual void academyAssistantDidReadItem(VXAcademyAssistant* assistant, const VXAcademyItem& item);
  // Whether academyAssistantLoadSlides does anything: without it a tutorial
  // shows its body.
  virtual bool canLoadSlides() const { return false; }
  // Loads a tutorial's slides; the completion runs on the main thread,
  // with no value when there are none.
  virtual void academyAssistantLoadSlides(VXAcademyAssistant* assistant, const VXAcademyItem& item,
                                          VXAcademySlidesCompletion completion);
  // True when the source handled the URL (the assistant then opens
  // nothing itself).
  virtual bool academyAssistantOpenURL(VXAcademyAssistant* assistant, const QUrl& url);
};

// The reader's page: link activations are refused and handed to a handler;
// every other navigation is allowed.
class VXAcademyWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  VXAcademyWebPage(QWebEngineProfile* profile, QObject* parent);
  std::function<void(const QUrl&)> linkHandler;
  std::function<bool()> scriptsAllowed;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// The reader's web view; its context menu loses every item that would
// navigate, download, reveal or reload.
class VXAcademyWebView : public QWebEngineView {
  Q_OBJECT

 public:
  explicit VXAcademyWebView(QWidget* parent = nullptr);
  // Removes the navigation, download and reload actions of the page from
  // a menu, then separators that lead, repeat or trail.
  static void pruneContextMenu(QMenu* menu, QWebEnginePage* page);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QAction* printAction_ = nullptr;  // "print:", owned by the view
};

// The complete reader page around a fragment: doctype, utf-8, viewport, the
// reader's style sheet with links in linkColor, and the fragment as body.
QString academyReaderPage(const QString& fragment, const QColor& linkColor);
// The link colour of a tint: "#RRGGBB" of its sRGB components.
QString academyLinkColor(const QColor& tint);
// True when an HTML text already opens with a heading (optionally inside
// div, section or article elements).
bool academyTextOpensWithHeading(const QString& html);
// The fragment of one slide (picture column, text column with an h2 from
// the title unless the text opens with a heading).
QString academySlideFragment(const VXAcademySlide& slide);
// The fragment that embeds a video: a video element for mp4, m4v and mov
// files (scripts off), else a player iframe (scripts on).
QString academyVideoFragment(const QUrl& videoURL, bool alone);
bool academyVideoIsFile(const QUrl& videoURL);
// Whether a link of an article may be handed to the desktop: http, https
// and mailto only.
bool academyURLMayOpenOutside(const QUrl& url);

// An item's title, summary and tags folded for matching, made once per
// reload so that a keystroke folds only the search words.
struct VXAcademyFoldedItem {
  QString title, summary;
  QStringList tags;
};
VXAcademyFoldedItem academyFoldedItem(const VXAcademyItem& item);

// The indexes of the items to list, in list order: of the category (all
// for a null one) and matching every word of the search text (in the
// title, the summary or a tag, ignoring case and accents); newer items
// first, undated ones last, then by title ignoring case.
QList<int> academyFilteredItems(const QList<VXAcademyItem>& items, const QList<VXAcademyFoldedItem>& folded,
                                const QString& category, const QString& searchText);

class VXAcademyAssistant : public VXAssistantWindowController {
  Q_OBJECT

 public:
  explicit VXAcademyAssistant(const QString& autosaveName = QString(), services::Defaults* defaults = nullptr,
                              QWidget* parent = nullptr);
  ~VXAcademyAssistant() override;

  // "VXAcademyAssistantShowsAtStartup" in the standard (or given) store.
  static bool showsAtStartup(services::Defaults* defaults = nullptr);
  static void setShowsAtStartup(bool on, services::Defaults* defaults = nullptr);

  void setDataSource(VXAcademyAssistantDataSource* dataSource);
  VXAcademyAssistantDataSource* dataSource() const { return dataSource_; }
  void reloadItems();
  void rebuildCategoryControl();
  QString selectedCategory() const;  // null for All
  void applyFilters();
  const VXAcademyItem* selectedItem() const;
  void showArticle(const VXAcademyItem* item);
  void showAssistantWithCategory(const QString& category);
  void setTintColor(const QColor& color);
  void goToSlideIndex(qint64 index);
  void previousSlide() { goToSlideIndex(slideIndex_ - 1); }
  void nextSlide() { goToSlideIndex(slideIndex_ + 1); }
  void openURL(const QUrl& url);
  void openSelectedArticle();

  // For the slide callback: slides for the item shown under token.
  void didLoadSlides(std::optional<QList<VXAcademySlide>> slides, const QString& itemIdentifier, quint64 token);

  // State for callers and tests.
  const QList<VXAcademyItem>& allItems() const { return allItems_; }
  QList<VXAcademyItem> visibleItems() const;
  QStringList categories() const { return categories_; }
  QTabBar* categoryControl() const { return categoryControl_; }
  QLineEdit* searchField() const { return searchField_; }
  QListWidget* tableView() const { return tableView_; }
  QLabel* emptyListLabel() const { return emptyListLabel_; }
  QLabel* readerTitle() const { return readerTitle_; }
  QLabel* readerMeta() const { return readerMeta_; }
  QLabel* readerSummary() const { return readerSummary_; }
  QLabel* readerPlaceholder() const { return readerPlaceholder_; }
  QList<QPushButton*> readerTagButtons() const;
  VXAcademyWebView* readerWebView() const { return readerWebView_; }
  QPushButton* readerButton() const { return readerButton_; }
  QPushButton* previousSlideButton() const { return previousSlideButton_; }
  QPushButton* nextSlideButton() const { return nextSlideButton_; }
  VXWelcomePageIndicator* slideIndicator() const { return slideIndicator_; }
  QLabel* slideCounter() const { return slideCounter_; }
  bool readerAllowsScripts() const { return readerAllowsScripts_; }
  bool readerFitsPlayer() const { return readerFitsPlayer_; }
  qint64 slideIndex() const { return slideIndex_; }
  qint64 slideCount() const { return slides_.size(); }
  quint64 slidesToken() const { return slidesToken_; }
  // The HTML last handed to the web view.
  QString readerHTML() const { return readerHTML_; }

 signals:
  // Emitted after each page handed to the reader has loaded.
  void readerLoadFinished(bool ok);

 protected:
  void assistantDidShow() override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildContent();
  void applyFilters(bool hadSelection, const QString& remembered);
  void updateEmptyListLabel();
  void showSummary(const QString& summary);
  void showTagsOfItem(const VXAcademyItem* item);
  void tagClicked(const QString& tag);
  void reportViewOfItem(const VXAcademyItem& item);
  void showPlainText(const QString& text);
  void showVideoOfItem(const VXAcademyItem& item);
  void setReaderFitsPlayer(bool fits);
  void loadReaderHTML(const QString& fragment, const QUrl& baseURL, bool allowingScripts = false);
  void renderCurrentSlide();
  void setSlideNavigationHidden(bool hidden);
  void markItemRead(const QString& identifier);
  void categoryChanged(int index);
  void selectionChanged();
  void selectVisibleRow(int row, bool notify);
  void refreshRow(int visibleRow);
  void updatePlayerShape();
  int allIndexOf(const QString& identifier) const;

  services::Defaults& defaults_;
  VXAcademyAssistantDataSource* dataSource_ = nullptr;

  QTabBar* categoryControl_ = nullptr;
  QStringList categories_;  // entry 0 (null) is All
  QLineEdit* searchField_ = nullptr;
  QListWidget* tableView_ = nullptr;
  QLabel* readerTitle_ = nullptr;
  QLabel* readerMeta_ = nullptr;
  QLabel* readerSummary_ = nullptr;
  QLabel* readerPlaceholder_ = nullptr;
  QLabel* emptyListLabel_ = nullptr;
  QWidget* readerTags_ = nullptr;
  QHBoxLayout* readerTagsLayout_ = nullptr;
  QWidget* readerColumn_ = nullptr;
  QWidget* listPane_ = nullptr;
  QGridLayout* webArea_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  VXAcademyWebView* readerWebView_ = nullptr;
  VXAcademyWebPage* readerPage_ = nullptr;
  QPushButton* readerButton_ = nullptr;
  QPushButton* previousSlideButton_ = nullptr;
  QPushButton* nextSlideButton_ = nullptr;
  VXWelcomePageIndicator* slideIndicator_ = nullptr;
  QLabel* slideCounter_ = nullptr;

  QString videoItem_;  // identifier of the item whose video is loaded
  bool hasVideoItem_ = false;
  bool readerAllowsScripts_ = false;
  bool readerFitsPlayer_ = false;
  QString readerHTML_;

  QList<VXAcademyItem> allItems_;
  QList<VXAcademyFoldedItem> folded_;  // parallel to allItems_
  QList<int> visible_;  // indexes into allItems_
  QSet<QString> readThisShowing_;
  QSet<QString> reportedThisShowing_;
  bool hasRestoredState_ = false;
  bool updatingControls_ = false;

  QString slidesItem_;
  QList<VXAcademySlide> slides_;
  qint64 slideIndex_ = 0;
  quint64 slidesToken_ = 0;
  QString shownItem_;  // identifier of the article in the reader
};

}  // namespace orvix::assistants
