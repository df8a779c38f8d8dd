/*
 * Runs a window with a list of tips, tutorials and screencasts on one side and a small web page
 * that shows the selected one on the other. Items come from a data source into allItems_; category
 * and search words reduce them to visible_, which holds indices into allItems_ in list-row order.
 * A selection change leads to showArticle, which picks video, slides, HTML or summary and sends it
 * through loadReaderHTML. Two members keep this in step: updatingControls_ mutes widget signals
 * during changes made in code, and slidesToken_ lets late slide answers be dropped. The list stays
 * empty until setDataSource has been called.
 */
#include "assistants/support/academy_assistant.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>
#include <cmath>

#include "assistants/assistant_support.h"
#include "assistants/assistant_usage.h"
#include "assistants/support_window/web_view_printing.h"
#include "assistants/welcome_deck.h"
#include "assistants/welcome_window.h"
#include "download-helper/page_engine/web_view_extensions.h"
#include "platform/log.h"
#include "services/defaults.h"

namespace orvix::assistants {

namespace {

// The startup checkbox and the showsAtStartup pair share this key, so both see the same setting.
const QString kShowsAtStartupKey = QStringLiteral("VXAcademyAssistantShowsAtStartup");
const QString kCategoryKey = QStringLiteral("VXAcademyAssistantCategory");
const QString kSelectionKey = QStringLiteral("VXAcademyAssistantSelection");
// This is both the tab order and the full set of categories that can get a tab. An item with
// another category is found under "All" only.
const QStringList kCategoryOrder = {QStringLiteral("tips"), QStringLiteral("tutorial"), QStringLiteral("screencast")};
constexpr int kRowHeight = 62;
// This limit is inclusive: 14 slides still get dots, 15 get the "Slide 1 of 15" counter instead.
constexpr qint64 kMostSlidesWithDots = 14;

// Starts from the application font, so the family follows the desktop and only size and weight
// differ.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont font = QGuiApplication::font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

// Sets two roles because labels draw with WindowText and push buttons with ButtonText. The colour
// is read once, at the call, and is not looked up again later.
void setSecondaryColor(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, QGuiApplication::palette().color(QPalette::PlaceholderText));
  palette.setColor(QPalette::ButtonText, QGuiApplication::palette().color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

void setBezelColor(QPushButton* button, const QColor& color) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, color);
  button->setPalette(palette);
}

// The reader's style sheet; %1 is the link colour. Chromium 102 does not
// know :has(), so the page also marks a body that holds only a player with
// the class "alone" and a rule of its own takes the padding away.
const char kReaderStyle[] = R"CSS(:root { color-scheme: light dark; }
html { -webkit-text-size-adjust: 100%; }
body { margin: 0; padding: 0 0 6px 0; background: transparent; font-family: -apple-system, BlinkMacSystemFont, 'Helvetica Neue', sans-serif; font-size: 13px; line-height: 1.45; color: #1D1D1F; -webkit-font-smoothing: antialiased; word-wrap: break-word; }
h1, h2, h3, h4 { font-size: 15px; font-weight: 600; margin: 0 0 7px; line-height: 1.3; }
p { margin: 0 0 10px; }
ul, ol { margin: 0 0 10px; padding-left: 22px; }
li { margin: 0 0 4px; }
a { color: %1; text-decoration: none; }
a:hover { text-decoration: underline; }
code, kbd { font-family: ui-monospace, 'SF Mono', Menlo, monospace; font-size: 12px; background: rgba(0,0,0,0.06); padding: 1px 4px; border-radius: 4px; }
img { max-width: 100%; height: auto; border-radius: 6px; }
.video { position: relative; width: 100%; aspect-ratio: 16 / 9; max-height: 68vh; margin: 0 0 14px; border-radius: 8px; overflow: hidden; }
.video.alone { height: 100vh; aspect-ratio: auto; max-height: none; margin: 0; }
body:has(> .video.alone) { padding: 0; }
body.alone { padding: 0; }
.video > iframe, .video > video { position: absolute; inset: 0; width: 100%; height: 100%; border: 0; }
.video > video { object-fit: contain; background: #000; }
figure { margin: 0 0 12px; }
figcaption { font-size: 11px; color: rgba(0,0,0,0.5); margin-top: 4px; }
blockquote { margin: 0 0 10px; padding-left: 12px; border-left: 3px solid rgba(0,0,0,0.12); }
.slide { display: flex; align-items: flex-start; gap: 22px; }
.slide > .art { flex: 0 0 52%; }
.slide > .art img { display: block; width: 100%; height: auto; border-radius: 6px; }
.slide > .text { flex: 1 1 auto; min-width: 0; }
.slide > .text h1, .slide > .text h2, .slide > .text h3 { font-size: 12px; font-weight: 700; text-transform: uppercase; letter-spacing: 0.055em; margin: 1px 0 12px; }
@media (max-width: 500px) {
  .slide { display: block; }
  .slide > .art { margin-bottom: 14px; }
  .slide > .art img { max-height: 46vh; margin: 0 auto; width: auto; max-width: 100%; }
}
@media (prefers-color-scheme: dark) {
  body { color: #F5F5F7; }
  code, kbd { background: rgba(255,255,255,0.12); }
  figcaption { color: rgba(255,255,255,0.5); }
  blockquote { border-left-color: rgba(255,255,255,0.18); }
}
)CSS";

// Matches text whose first visible element is a heading, looking through opening div, section and
// article tags around it. "<div class='a'> <h2>Save</h2>" matches; "<p>Hi</p><h2>Save</h2>" does
// not, because \A ties the match to the start. The pattern is static, so it is compiled once.
const QRegularExpression& headingPattern() {
  static const QRegularExpression pattern(QStringLiteral("\\A\\s*(<(div|section|article)\\b[^>]*>\\s*)*<h[1-6]\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

QUrl folderOf(const QUrl& url) {
  if (!url.isValid() || url.isEmpty()) return QUrl();
  return url.resolved(QUrl(QStringLiteral(".")));
}

}  // namespace

// --- Data source defaults ---

void VXAcademyAssistantDataSource::academyAssistantDidReadItem(VXAcademyAssistant*, const VXAcademyItem&) {}

// Answers at once with no slides, which didLoadSlides shows as a tutorial that could not be
// loaded. The completion runs inside the call, so callers must be ready for an answer before this
// returns.
void VXAcademyAssistantDataSource::academyAssistantLoadSlides(VXAcademyAssistant*, const VXAcademyItem&,
                                                              VXAcademySlidesCompletion completion) {
  if (completion) completion(std::nullopt);
}

// False means "not handled": openURL then goes on to its own scheme check and the desktop.
bool VXAcademyAssistantDataSource::academyAssistantOpenURL(VXAcademyAssistant*, const QUrl&) { return false; }

// --- Page and view ---

VXAcademyWebPage::VXAcademyWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

// A clicked link never replaces the article: it goes to linkHandler and the navigation is refused.
// Other navigations, such as the load started by setHtml, go ahead after the script setting has
// been brought in line with scriptsAllowed. Without that callback scripts stay off.
bool VXAcademyWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool) {
  if (type == NavigationTypeLinkClicked) {
    if (linkHandler) linkHandler(url);
    return false;
  }
  settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, scriptsAllowed && scriptsAllowed());
  return true;
}

// The page is passed as a callback and not as a pointer, because buildContent installs its own
// page with setPage after this constructor has run.
VXAcademyWebView::VXAcademyWebView(QWidget* parent) : QWebEngineView(parent) {
  // History steps and page zoom, as in the program's other web views, and
  // printing (Ctrl+P and the context menu's "Print…").
  addActions(download_helper::webViewActions(this, [this] { return page(); }));
  // Kept so that contextMenuEvent can add the same action to each menu it builds.
  printAction_ = addPrintAction(this);
}

// Takes the browser commands that do not suit a reader out of a standard menu and tidies the
// separators left behind. Actions are matched by pointer, so the page must be the one the menu was
// made for. A null page skips the removal but still tidies separators; a null menu does nothing.
void VXAcademyWebView::pruneContextMenu(QMenu* menu, QWebEnginePage* page) {
  if (!menu) return;
  static const QWebEnginePage::WebAction kRemoved[] = {
      QWebEnginePage::Back,
      QWebEnginePage::Forward,
      QWebEnginePage::Reload,
      QWebEnginePage::ReloadAndBypassCache,
      QWebEnginePage::Stop,
      QWebEnginePage::OpenLinkInThisWindow,
      QWebEnginePage::OpenLinkInNewWindow,
      QWebEnginePage::OpenLinkInNewTab,
      QWebEnginePage::OpenLinkInNewBackgroundTab,
      QWebEnginePage::DownloadLinkToDisk,
      QWebEnginePage::DownloadImageToDisk,
      QWebEnginePage::DownloadMediaToDisk,
      QWebEnginePage::SavePage,
      QWebEnginePage::ViewSource,
      QWebEnginePage::InspectElement,
  };
  if (page) {
    for (const QWebEnginePage::WebAction action : kRemoved) menu->removeAction(page->action(action));
  }
  // Separators that lead, follow another separator or trail go too.
  bool previousWasSeparator = true;
  // actions() returns a list of its own, so removing from the menu inside the loop does not upset
  // the iteration. Starting with the flag set makes a leading separator count as a repeat:
  // separator, Copy, separator, separator becomes Copy, separator.
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() && previousWasSeparator) {
      menu->removeAction(action);
      continue;
    }
    previousWasSeparator = action->isSeparator();
  }
  const QList<QAction*> actions = menu->actions();
  // The loop leaves no two separators in a row, so one check at the end is enough.
  if (!actions.isEmpty() && actions.last()->isSeparator()) menu->removeAction(actions.last());
}

void VXAcademyWebView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  pruneContextMenu(menu, page());
  // Printing is added after the pruning, with a separator only if something is left above it.
  if (!menu->actions().isEmpty()) menu->addSeparator();
  menu->addAction(printAction_);
  // popup() returns at once while the menu is still open, so the menu has to delete itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  if (menu->actions().isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

// --- Page pieces ---

bool academyURLMayOpenOutside(const QUrl& url) {
  // An address without a scheme, such as "page.html", is refused along with file addresses and
  // other schemes.
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

// Turns the tint into the "#RRGGBB" form the style sheet takes, without its alpha. Each part is
// scaled to 0–255, rounded and padded to two hex digits, so red 0, green 122 and blue 255 give
// "#007AFF". An invalid tint uses the fallback blue.
QString academyLinkColor(const QColor& tint) {
  QColor color = tint.isValid() ? tint.toRgb() : QColor();
  if (!color.isValid()) color = QColor(0x00, 0x7A, 0xFF);  // the system blue
  const auto component = [](float value) { return static_cast<int>(std::lround(value * 255.0)); };
  return QStringLiteral("#%1%2%3")
      .arg(component(color.redF()), 2, 16, QLatin1Char('0'))
      .arg(component(color.greenF()), 2, 16, QLatin1Char('0'))
      .arg(component(color.blueF()), 2, 16, QLatin1Char('0'))
      .toUpper();
}

// Wraps a fragment into the complete page with the style sheet and link colour built in. The three
// values are put in by one arg() call, which does not scan inserted text again, so a "%1" or "%2F"
// inside an article stays as it is.
QString academyReaderPage(const QString& fragment, const QColor& linkColor) {
  // This compares with the exact opening tag that academyVideoFragment writes for a lone player.
  // Change the two together, or the body keeps its padding around the player.
  const bool alone = fragment.startsWith(QStringLiteral("<div class=\"video alone\">"));
  return QStringLiteral(
             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<style>%1</style></head><body%2>%3</body></html>")
      .arg(QString::fromUtf8(kReaderStyle).arg(academyLinkColor(linkColor)),
           alone ? QStringLiteral(" class=\"alone\"") : QString(), fragment);
}

bool academyTextOpensWithHeading(const QString& html) {
  return headingPattern().match(html).hasMatch();
}

// Puts the picture beside the text. The title and image address are escaped, while htmlText is
// inserted as markup.
QString academySlideFragment(const VXAcademySlide& slide) {
  QString fragment = QStringLiteral("<div class=\"slide\">");
  if (slide.imageURL.isValid() && !slide.imageURL.isEmpty())
    fragment += QStringLiteral("<div class=\"art\"><img src=\"%1\" alt=\"\"></div>")
                    .arg(academyEscapedHTML(slide.imageURL.toString(QUrl::FullyEncoded)));
  fragment += QStringLiteral("<div class=\"text\">");
  // The title is added only when the text does not open with its own heading. Title "Save" with
  // text "<h2>Save</h2><p>…" therefore shows one heading, not two.
  if (!slide.title.isEmpty() && (slide.htmlText.isEmpty() || !academyTextOpensWithHeading(slide.htmlText)))
    fragment += QStringLiteral("<h2>%1</h2>").arg(academyEscapedHTML(slide.title));
  fragment += slide.htmlText;
  fragment += QStringLiteral("</div></div>");
  return fragment;
}

// Looks at the path alone, so a query does not matter: "/v/clip.MP4?t=5" counts as a file. In
// "/v1.mp4/player" the last dot lies in a folder name, which makes it a page and not a file.
bool academyVideoIsFile(const QUrl& videoURL) {
  const QString path = videoURL.path();
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < 0 || path.indexOf(u'/', dot) >= 0) return false;
  const QString extension = path.mid(dot + 1).toLower();
  return extension == u"mp4" || extension == u"m4v" || extension == u"mov";
}

// A file gets the browser's own video element; another address is taken for a player page and goes
// into an iframe. With alone set, the style sheet lets the player fill the whole view height
// instead of a 16:9 box above the text.
QString academyVideoFragment(const QUrl& videoURL, bool alone) {
  const QString cls = alone ? QStringLiteral("video alone") : QStringLiteral("video");
  const QString source = academyEscapedHTML(videoURL.toString(QUrl::FullyEncoded));
  if (academyVideoIsFile(videoURL))
    return QStringLiteral("<div class=\"%1\"><video src=\"%2\" controls preload=\"metadata\"></video></div>")
        .arg(cls, source);
  return QStringLiteral(
             "<div class=\"%1\"><iframe src=\"%2\" allow=\"fullscreen; picture-in-picture; encrypted-media\" "
             "allowfullscreen></iframe></div>")
      .arg(cls, source);
}

// --- Filter ---

VXAcademyFoldedItem academyFoldedItem(const VXAcademyItem& item) {
  // Title, summary and tags are folded once per load, so that typing in the search field only has
  // to fold the search words.
  VXAcademyFoldedItem folded{foldedStringForMatching(item.title), foldedStringForMatching(item.summary()), {}};
  for (const QString& tag : item.tags) folded.tags.append(foldedStringForMatching(tag));
  return folded;
}

// Returns indices into items, not copies, in display order. A null category means no category
// filter, while an empty but non-null one would keep only items whose category is empty. The
// folded list must run parallel to items.
QList<int> academyFilteredItems(const QList<VXAcademyItem>& items, const QList<VXAcademyFoldedItem>& folded,
                                const QString& category, const QString& searchText) {
  static const QRegularExpression kWhiteSpace(QStringLiteral("\\s+"));
  QStringList words;
  // Search text is cut at white space, and words that fold to nothing are dropped. With no words
  // left, all_of is true for each item, so an empty search keeps the whole category.
  for (const QString& word : searchText.trimmed().split(kWhiteSpace, Qt::SkipEmptyParts)) {
    const QString foldedWord = foldedStringForMatching(word);
    if (!foldedWord.isEmpty()) words.append(foldedWord);
  }
  QList<int> kept;
  for (int i = 0; i < items.size() && i < folded.size(); ++i) {
    if (!category.isNull() && items[i].category != category) continue;
    const VXAcademyFoldedItem& f = folded[i];
    // Each word must occur somewhere, but not all in the same place: "export video" finds an item
    // with "Export" in the title and "video" among its tags.
    const bool matches = std::all_of(words.cbegin(), words.cend(), [&f](const QString& word) {
      if (f.title.contains(word) || f.summary.contains(word)) return true;
      return std::any_of(f.tags.cbegin(), f.tags.cend(), [&word](const QString& tag) { return tag.contains(word); });
    });
    if (matches) kept.append(i);
  }
  // Newest first, then undated items, with the title breaking ties regardless of case. Items dated
  // 3 May and 5 May and one without a date come out as 5 May, 3 May, undated. The stable sort
  // keeps the data source's order where date and title are both equal.
  std::stable_sort(kept.begin(), kept.end(), [&items](int a, int b) {
    const VXAcademyItem& x = items[a];
    const VXAcademyItem& y = items[b];
    const bool xDated = x.date.isValid(), yDated = y.date.isValid();
    if (xDated && yDated && x.date != y.date) return x.date > y.date;
    if (xDated != yDated) return xDated;
    return x.title.compare(y.title, Qt::CaseInsensitive) < 0;
  });
  return kept;
}

// --- Assistant ---

VXAcademyAssistant::VXAcademyAssistant(const QString& autosaveName, services::Defaults* defaults, QWidget* parent)
    : VXAssistantWindowController(autosaveName.isEmpty() ? QStringLiteral("VXAcademyAssistant") : autosaveName,
                                  defaults, parent),
      defaults_(defaults ? *defaults : services::Defaults::standard()) {
  setHeaderTitle(welcomeTr("Tips & Tutorials"));
  setWindowTitle(welcomeTr("Tips & Tutorials"));
  // Only the widgets are made here; the items arrive with setDataSource.
  buildContent();
  addStartupCheckboxWithDefaultsKey(kShowsAtStartupKey);
}

// The page is a child of the view, while the profile is a child of this window and would be
// destroyed later with its other children. Deleting the view by hand makes sure the page is gone
// while the profile still exists, as Qt WebEngine requires.
VXAcademyAssistant::~VXAcademyAssistant() {
  // The page goes before its profile.
  delete readerWebView_;
  readerWebView_ = nullptr;
}

bool VXAcademyAssistant::showsAtStartup(services::Defaults* defaults) {
  return (defaults ? *defaults : services::Defaults::standard()).boolForKey(kShowsAtStartupKey);
}

void VXAcademyAssistant::setShowsAtStartup(bool on, services::Defaults* defaults) {
  (defaults ? *defaults : services::Defaults::standard()).setBool(on, kShowsAtStartupKey);
}

// Creates the widgets and connects them. It ends with showArticle and updateEmptyListLabel, which
// touch the reader, tag, slide and list widgets, so a new widget used by either must be created
// above those calls.
void VXAcademyAssistant::buildContent() {
  QWidget* container = contentContainer();
  auto* outer = new QVBoxLayout(container);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(6);

  // Category control and search field.
  auto* topRow = new QHBoxLayout;
  topRow->setContentsMargins(20, 0, 20, 0);
  topRow->setSpacing(12);
  categoryControl_ = new QTabBar(container);
  categoryControl_->setDrawBase(false);
  categoryControl_->setExpanding(false);
  categoryControl_->setFixedHeight(32);
  // QTabBar also emits this when the first tab is added or the current one is removed, which is
  // why categoryChanged checks updatingControls_.
  connect(categoryControl_, &QTabBar::currentChanged, this, &VXAcademyAssistant::categoryChanged);
  searchField_ = new QLineEdit(container);
  searchField_->setPlaceholderText(welcomeTr("Search"));
  searchField_->setClearButtonEnabled(true);
  searchField_->setMinimumWidth(130);
  searchField_->setFixedWidth(190);
  connect(searchField_, &QLineEdit::textChanged, this, [this] { applyFilters(); });
  topRow->addWidget(categoryControl_, 0, Qt::AlignVCenter);
  topRow->addStretch(1);
  topRow->addWidget(searchField_, 0, Qt::AlignVCenter);
  outer->addLayout(topRow);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(8, 0, 0, 0);
  body->setSpacing(0);
  outer->addLayout(body, 1);

  // The list with its empty-list label over it.
  listPane_ = new QWidget(container);
  listPane_->setFixedWidth(300);
  // List and label share one grid cell, so the label lies centred over the empty list.
  auto* listLayout = new QGridLayout(listPane_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  tableView_ = new QListWidget(listPane_);
  tableView_->setFrameShape(QFrame::NoFrame);
  tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Holds because applyFilters gives each row the same kRowHeight.
  tableView_->setUniformItemSizes(true);
  tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tableView_->viewport()->setAutoFillBackground(false);
  connect(tableView_, &QListWidget::itemSelectionChanged, this, &VXAcademyAssistant::selectionChanged);
  connect(tableView_, &QListWidget::itemDoubleClicked, this, [this] { openSelectedArticle(); });
  emptyListLabel_ = new QLabel(listPane_);
  emptyListLabel_->setFont(systemFont(12));
  emptyListLabel_->setAlignment(Qt::AlignCenter);
  emptyListLabel_->setWordWrap(true);
  // The pane is 300 wide, so this leaves 16 on either side of the text.
  emptyListLabel_->setFixedWidth(300 - 32);
  setSecondaryColor(emptyListLabel_);
  listLayout->addWidget(tableView_, 0, 0);
  listLayout->addWidget(emptyListLabel_, 0, 0, Qt::AlignCenter);
  body->addWidget(listPane_);

  auto* separator = new QFrame(container);
  separator->setFrameShape(QFrame::VLine);
  separator->setFrameShadow(QFrame::Sunken);
  separator->setFixedWidth(1);
  body->addWidget(separator);

  // The reader column.
  readerColumn_ = new QWidget(container);
  auto* reader = new QVBoxLayout(readerColumn_);
  reader->setContentsMargins(22, 8, 22, 14);
  reader->setSpacing(0);
  readerTitle_ = new QLabel(readerColumn_);
  readerTitle_->setFont(systemFont(17, QFont::DemiBold));
  readerTitle_->setWordWrap(true);
  // The reader's title, meta line and summary are plain text, so markup in a feed's strings is
  // shown as characters and not interpreted.
  readerTitle_->setTextFormat(Qt::PlainText);
  readerMeta_ = new QLabel(readerColumn_);
  readerMeta_->setFont(systemFont(11));
  readerMeta_->setTextFormat(Qt::PlainText);
  setSecondaryColor(readerMeta_);
  readerSummary_ = new QLabel(readerColumn_);
  readerSummary_->setFont(systemFont(13));
  readerSummary_->setWordWrap(true);
  readerSummary_->setTextFormat(Qt::PlainText);
  readerTags_ = new QWidget(readerColumn_);
  readerTagsLayout_ = new QHBoxLayout(readerTags_);
  readerTagsLayout_->setContentsMargins(0, 0, 0, 0);
  readerTagsLayout_->setSpacing(6);
  // This stretch keeps the tags to the left. showTagsOfItem relies on it being the last entry and
  // leaves it in place.
  readerTagsLayout_->addStretch(1);

  profile_ = new QWebEngineProfile(this);  // off the record: nothing of the reader is kept on disk
  readerWebView_ = new VXAcademyWebView(readerColumn_);
  // The view is the page's parent, which the destructor depends on.
  readerPage_ = new VXAcademyWebPage(profile_, readerWebView_);
  // Scripts start switched off; loadReaderHTML sets this anew for each page it loads.
  readerPage_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  readerPage_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  readerPage_->setBackgroundColor(palette().color(QPalette::Window));
  readerPage_->linkHandler = [this](const QUrl& url) { openURL(url); };
  // Reads the member at the time of each navigation, so the page follows the latest loadReaderHTML
  // call.
  readerPage_->scriptsAllowed = [this] { return readerAllowsScripts_; };
  connect(readerPage_, &QWebEnginePage::fullScreenRequested, this,
          [](QWebEngineFullScreenRequest request) { request.accept(); });
  connect(readerPage_, &QWebEnginePage::loadFinished, this, &VXAcademyAssistant::readerLoadFinished);
  readerWebView_->setPage(readerPage_);
  readerWebView_->setMinimumHeight(60);

  readerPlaceholder_ = new QLabel(welcomeTr("Select an article to read it here."), readerColumn_);
  readerPlaceholder_->setFont(systemFont(13));
  readerPlaceholder_->setAlignment(Qt::AlignCenter);
  readerPlaceholder_->setWordWrap(true);
  setSecondaryColor(readerPlaceholder_);

  webArea_ = new QGridLayout;
  webArea_->setContentsMargins(0, 0, 0, 0);
  // View and placeholder share this cell, and showArticle makes one or the other visible.
  webArea_->addWidget(readerWebView_, 0, 0);
  webArea_->addWidget(readerPlaceholder_, 0, 0, Qt::AlignCenter);
  webArea_->setRowStretch(0, 1);

  reader->addWidget(readerTitle_);
  reader->addSpacing(3);
  reader->addWidget(readerMeta_);
  reader->addWidget(readerSummary_);
  reader->addWidget(readerTags_);
  reader->addSpacing(10);
  reader->addLayout(webArea_, 1);
  reader->addSpacing(12);

  // The bar under the reader: slide navigation and the web-page button on
  // one centre line.
  auto* bar = new QGridLayout;
  bar->setContentsMargins(0, 0, 0, 0);
  // Previous: a flat text button like the welcome window's Back, with no
  // picture before its title (a missing symbol showed as an empty circle).
  previousSlideButton_ = new VXFocusFramedButton(welcomeTr("Previous"), readerColumn_);
  previousSlideButton_->setFlat(true);
  previousSlideButton_->setFont(systemFont(13, QFont::Medium));
  previousSlideButton_->setFocusPolicy(Qt::TabFocus);
  setSecondaryColor(previousSlideButton_);
  connect(previousSlideButton_, &QPushButton::clicked, this, [this] { previousSlide(); });
  slideIndicator_ = new VXWelcomePageIndicator(readerColumn_);
  // The guarded pointer turns null when the window is destroyed, so a late call from the indicator
  // does nothing.
  QPointer<VXAcademyAssistant> weakSelf(this);
  slideIndicator_->setPageHandler([weakSelf](qint64 page) {
    if (weakSelf) weakSelf->goToSlideIndex(page);
  });
  slideCounter_ = new QLabel(readerColumn_);
  QFont counterFont = systemFont(11);
  counterFont.setStyleHint(QFont::Monospace);
  slideCounter_->setFont(counterFont);
  slideCounter_->setAlignment(Qt::AlignCenter);
  setSecondaryColor(slideCounter_);
  nextSlideButton_ = new QPushButton(welcomeTr("Next"), readerColumn_);
  nextSlideButton_->setFont(systemFont(14, QFont::Medium));
  nextSlideButton_->setMinimumWidth(100);
  nextSlideButton_->setFocusPolicy(Qt::NoFocus);
  connect(nextSlideButton_, &QPushButton::clicked, this, [this] { nextSlide(); });
  readerButton_ = new QPushButton(readerColumn_);
  readerButton_->setFont(systemFont(12, QFont::Medium));
  readerButton_->setFocusPolicy(Qt::NoFocus);
  connect(readerButton_, &QPushButton::clicked, this, [this] { openSelectedArticle(); });
  // The bar's widgets sit in one cell and differ in alignment, so the dots or counter stay in the
  // middle whichever buttons are hidden.
  bar->addWidget(previousSlideButton_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  bar->addWidget(slideIndicator_, 0, 0, Qt::AlignCenter);
  bar->addWidget(slideCounter_, 0, 0, Qt::AlignCenter);
  bar->addWidget(nextSlideButton_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  bar->addWidget(readerButton_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  reader->addLayout(bar);
  body->addWidget(readerColumn_, 1);

  slideIndicator_->hide();
  slideCounter_->hide();
  setSlideNavigationHidden(true);
  // Starts in the empty state, with the placeholder visible and a blank page loaded.
  showArticle(nullptr);
  updateEmptyListLabel();
}

// The source is kept as a pointer and is not deleted by the destructor, so it must outlive this
// window or be replaced first. Null is allowed and empties the list.
void VXAcademyAssistant::setDataSource(VXAcademyAssistantDataSource* dataSource) {
  dataSource_ = dataSource;
  reloadItems();
}

// Fetches the items again and rebuilds tabs and list while trying to keep the selected article.
// The identifier is copied first because selectedItem points into the list that is about to be
// replaced.
void VXAcademyAssistant::reloadItems() {
  // The selection is remembered by identifier: the new items are new values.
  const VXAcademyItem* selected = selectedItem();
  const bool hadSelection = selected != nullptr;
  const QString remembered = selected ? selected->identifier : QString();
  // These are indices into allItems_. Emptying them before the list is replaced means that
  // selectedItem cannot apply an old index to the new items.
  visible_.clear();
  allItems_ = dataSource_ ? dataSource_->itemsForAcademyAssistant(this) : QList<VXAcademyItem>();
  folded_.clear();
  folded_.reserve(allItems_.size());
  for (const VXAcademyItem& item : allItems_) folded_.append(academyFoldedItem(item));
  rebuildCategoryControl();
  applyFilters(hadSelection, remembered);
  // The stored selection is restored once, on the first reload. The flag may only be set after
  // rebuildCategoryControl, which reads it to decide whether the category comes from the defaults
  // or from the current tab.
  if (!hasRestoredState_) {
    hasRestoredState_ = true;
    const QString saved = defaults_.stringForKey(kSelectionKey);
    if (!saved.isEmpty()) {
      // Only rows that pass the current filter are searched, so a remembered article outside the
      // restored category is not selected.
      for (int row = 0; row < visible_.size(); ++row) {
        if (allItems_[visible_[row]].identifier == saved) {
          // Selecting with notification runs selectionChanged, which loads the article into the
          // reader.
          selectVisibleRow(row, true);
          tableView_->scrollToItem(tableView_->item(row));
          break;
        }
      }
    }
  }
}

// Makes one tab for each known category that has items, with "All" in front. categories_ holds the
// matching keys, so a tab's index is also the index of its key.
void VXAcademyAssistant::rebuildCategoryControl() {
  QSet<QString> present;
  for (const VXAcademyItem& item : allItems_)
    if (!item.category.isEmpty()) present.insert(item.category);
  QStringList labels{welcomeTr("All")};
  // The null key at index 0 stands for "All", which academyFilteredItems takes as no category
  // filter.
  QStringList keys{QString()};
  for (const QString& key : kCategoryOrder) {
    if (!present.contains(key)) continue;
    labels.append(titleForAcademyCategory(key));
    keys.append(key);
  }
  // Read before categories_ is replaced, because selectedCategory looks up the current tab's index
  // in the old keys.
  const QString wanted = hasRestoredState_ ? selectedCategory() : defaults_.stringForKey(kCategoryKey);
  categories_ = keys;
  // Removing, adding and selecting tabs can emit currentChanged. Unmuted, that would overwrite the
  // stored category and filter the list halfway through the rebuild.
  updatingControls_ = true;
  while (categoryControl_->count() > labels.size()) categoryControl_->removeTab(categoryControl_->count() - 1);
  for (int i = 0; i < labels.size(); ++i) {
    if (i < categoryControl_->count())
      categoryControl_->setTabText(i, labels[i]);
    else
      categoryControl_->addTab(labels[i]);
  }
  // A category that no longer has items gives -1 here and falls back to "All".
  const qsizetype index = wanted.isEmpty() ? 0 : categories_.indexOf(wanted);
  categoryControl_->setCurrentIndex(index > 0 ? static_cast<int>(index) : 0);
  updatingControls_ = false;
  // Three labels mean "All" and at least two categories; with fewer there is little to switch
  // between.
  categoryControl_->setVisible(labels.size() >= 3);
}

// Returns null for "All" and also for an index without a key, for instance when there are no tabs
// yet.
QString VXAcademyAssistant::selectedCategory() const {
  const int index = categoryControl_->currentIndex();
  if (index > 0 && index < categories_.size()) return categories_[index];
  return QString();
}

// Notes the selection before the other overload rebuilds visible_, after which the old row numbers
// no longer apply.
void VXAcademyAssistant::applyFilters() {
  const VXAcademyItem* selected = selectedItem();
  applyFilters(selected != nullptr, selected ? selected->identifier : QString());
}

// Rebuilds the list rows from the current tab and search text, then selects the remembered article
// again if it is still among them.
void VXAcademyAssistant::applyFilters(bool hadSelection, const QString& remembered) {
  visible_ = academyFilteredItems(allItems_, folded_, selectedCategory(), searchField_->text());

  // Clearing the list changes its selection. The flag stops selectionChanged from treating that as
  // the user's doing and emptying the reader.
  updatingControls_ = true;
  tableView_->clear();
  for (int row = 0; row < visible_.size(); ++row) {
    auto* listItem = new QListWidgetItem(tableView_);
    listItem->setSizeHint(QSize(tableView_->viewport()->width(), kRowHeight));
    auto* rowView = new VXAcademyRowView;
    rowView->setObjectName(QStringLiteral("VXAcademyRowView"));
    rowView->setTintColor(tintColor());
    rowView->setItem(allItems_[visible_[row]]);
    // The list takes over the row view here and deletes it when the rows are cleared.
    tableView_->setItemWidget(listItem, rowView);
  }
  updatingControls_ = false;
  updateEmptyListLabel();

  // Stays -1 when nothing was selected or the article is filtered out. If an identifier occurs
  // twice, the first row wins.
  int again = -1;
  if (hadSelection)
    for (int row = 0; row < visible_.size() && again < 0; ++row)
      if (allItems_[visible_[row]].identifier == remembered) again = row;
  if (again >= 0) {
    // The same article stays in the reader: no new load, no new event.
    selectVisibleRow(again, false);
  } else {
    // The reader goes blank rather than showing an article that has no row in the list.
    showArticle(nullptr);
  }
}

// Tells an empty source from a search without hits: the first text appears only when there are no
// items at all.
void VXAcademyAssistant::updateEmptyListLabel() {
  emptyListLabel_->setHidden(!visible_.isEmpty());
  emptyListLabel_->setText(allItems_.isEmpty() ? welcomeTr("No tips or tutorials are available yet.")
                                               : welcomeTr("No articles match your search."));
}

QList<VXAcademyItem> VXAcademyAssistant::visibleItems() const {
  QList<VXAcademyItem> items;
  for (const int index : visible_) items.append(allItems_[index]);
  return items;
}

// Translates the selected list row through visible_ into an item. The pointer leads into allItems_
// and is good only until that list is replaced, so copy what is needed before calling anything
// that may reload.
const VXAcademyItem* VXAcademyAssistant::selectedItem() const {
  const QList<QListWidgetItem*> selection = tableView_->selectedItems();
  if (selection.isEmpty()) return nullptr;
  const int row = tableView_->row(selection.first());
  return row >= 0 && row < visible_.size() ? &allItems_[visible_[row]] : nullptr;
}

// With notify false the row is marked without loading or storing anything. The flag is afterwards
// set to false, not to its former value, so do not call this from inside another muted section;
// applyFilters ends its own first.
void VXAcademyAssistant::selectVisibleRow(int row, bool notify) {
  if (!notify) updatingControls_ = true;
  tableView_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  if (!notify) updatingControls_ = false;
}

void VXAcademyAssistant::selectionChanged() {
  if (updatingControls_) return;
  const VXAcademyItem* item = selectedItem();
  // Clearing the selection leaves the stored identifier alone, so the last article read can still
  // be restored.
  if (item && !item->identifier.isEmpty()) defaults_.setString(item->identifier, kSelectionKey);
  showArticle(item);
}

void VXAcademyAssistant::categoryChanged(int) {
  if (updatingControls_) return;
  const QString key = selectedCategory();
  // "All" is stored as the absence of the key, which rebuildCategoryControl reads as tab 0.
  if (key.isNull())
    defaults_.removeObjectForKey(kCategoryKey);
  else
    defaults_.setString(key, kCategoryKey);
  applyFilters();
}

// Puts the reader into the state for one item, or blank for null. It first drops what belonged to
// the previous article, then picks the content and finally marks and reports the item. Raising
// slidesToken_ at the start makes any slide request still under way out of date.
void VXAcademyAssistant::showArticle(const VXAcademyItem* item) {
  ++slidesToken_;
  slidesItem_.clear();
  slides_.clear();
  hasVideoItem_ = false;
  videoItem_.clear();
  slideIndex_ = 0;
  setSlideNavigationHidden(true);
  shownItem_ = item ? item->identifier : QString();

  // A video without body text gets the 16:9 view, and its summary goes into a label above since
  // the page holds no text of its own. This is false for a null item, so the item->summary() call
  // below is reached only with a real one.
  const bool playerMode = item && !item->videoURL.isEmpty() && item->htmlBody.isEmpty();
  readerPlaceholder_->setVisible(item == nullptr);
  readerTitle_->setVisible(item != nullptr);
  readerMeta_->setVisible(item != nullptr);
  readerWebView_->setVisible(item != nullptr);
  showSummary(playerMode ? item->summary() : QString());
  showTagsOfItem(item);
  setReaderFitsPlayer(playerMode);

  if (!item) {
    readerButton_->hide();
    // Loading an empty page also ends whatever the previous article was playing.
    loadReaderHTML(QStringLiteral(""), QUrl());
    return;
  }
  // The item is copied: a data-source callback below may rebuild the list.
  const VXAcademyItem shown = *item;
  readerButton_->setVisible(!shown.url.isEmpty());
  readerTitle_->setText(shown.title);
  QString meta = titleForAcademyCategory(shown.category);
  if (shown.date.isValid()) meta += QStringLiteral(" \u00B7 ") + academyLongDate(shown.date);
  readerMeta_->setText(meta);
  // The labels go by what the button leads to: an item with a video URL already plays here, so the
  // web is the alternative, while a screencast without one can only be watched there.
  if (!shown.videoURL.isEmpty())
    readerButton_->setText(welcomeTr("Watch on the Web"));
  else if (shown.category == u"screencast")
    readerButton_->setText(welcomeTr("Watch the Video"));
  else
    readerButton_->setText(welcomeTr("Read on the Web"));
  setBezelColor(readerButton_, tintColor());

  // The first content that applies is used: video, then slides, then HTML body, then the summary.
  // Slides count only if the source can load them; otherwise such an item falls through to its
  // body or summary.
  if (!shown.videoURL.isEmpty()) {
    showVideoOfItem(shown);
  } else if (shown.hasSlides && dataSource_ && dataSource_->canLoadSlides()) {
    // The summary fills the reader until the slides arrive.
    showPlainText(shown.summary().isEmpty() ? welcomeTr("Loading…") : shown.summary());
    // The answer may come at once, after another article was chosen, or after the window is gone.
    // The guarded pointer covers the last case and the token the second.
    QPointer<VXAcademyAssistant> weakSelf(this);
    const quint64 token = slidesToken_;
    const QString identifier = shown.identifier;
    dataSource_->academyAssistantLoadSlides(this, shown,
                                            [weakSelf, identifier, token](std::optional<QList<VXAcademySlide>> slides) {
                                              if (weakSelf) weakSelf->didLoadSlides(std::move(slides), identifier, token);
                                            });
  } else if (!shown.htmlBody.isEmpty()) {
    loadReaderHTML(shown.htmlBody, shown.url);
  } else {
    showPlainText(shown.summary());
  }
  // An article counts as read as soon as it is shown, without waiting for its page or slides to
  // finish loading.
  markItemRead(shown.identifier);
  reportViewOfItem(shown);
}

void VXAcademyAssistant::showSummary(const QString& summary) {
  readerSummary_->setText(summary);
  readerSummary_->setHidden(summary.isEmpty());
  readerSummary_->setContentsMargins(0, summary.isEmpty() ? 0 : 8, 0, 0);
}

void VXAcademyAssistant::showTagsOfItem(const VXAcademyItem* item) {
  // Removes entries from the front until only the trailing stretch is left. takeAt hands over the
  // layout entry but not its widget, so both are deleted.
  while (readerTagsLayout_->count() > 1) {
    QLayoutItem* entry = readerTagsLayout_->takeAt(0);
    delete entry->widget();
    delete entry;
  }
  int added = 0;
  if (item) {
    for (const QString& tag : item->tags) {
      if (tag.isEmpty()) continue;
      // A button reads "&" as the mark of its shortcut letter: doubled, it shows itself.
      auto* button = new QPushButton(QString(tag).replace(u'&', QLatin1String("&&")), readerTags_);
      button->setFont(systemFont(11, QFont::Medium));
      button->setFocusPolicy(Qt::NoFocus);
      button->setFlat(true);
      // The tag is the feed's text: shown literally, as the rows show theirs.
      button->setToolTip(plainTextToolTip(welcomeTr("Search for “%1”").arg(tag), 240));
      button->setProperty("VXAcademyTag", true);
      connect(button, &QPushButton::clicked, this, [this, tag] { tagClicked(tag); });
      // The growing index keeps the tags in the item's order and ahead of the stretch.
      readerTagsLayout_->insertWidget(added++, button);
    }
  }
  readerTags_->setContentsMargins(0, added > 0 ? 8 : 0, 0, 0);
  readerTags_->setHidden(added == 0);
}

// The stretch has no widget, so the cast gives null and it is left out.
QList<QPushButton*> VXAcademyAssistant::readerTagButtons() const {
  QList<QPushButton*> buttons;
  for (int i = 0; i < readerTagsLayout_->count(); ++i)
    if (auto* button = qobject_cast<QPushButton*>(readerTagsLayout_->itemAt(i)->widget())) buttons.append(button);
  return buttons;
}

// The tag is treated as ordinary search text: a two-word tag is split into words, titles and
// summaries match too, and the chosen category still applies.
void VXAcademyAssistant::tagClicked(const QString& tag) {
  searchField_->setText(tag);  // textChanged applies the filter
  applyFilters();
}

// Counts an article once per showing of the window; assistantDidShow clears the record. Tutorials
// and screencasts share one event, and an item of another category or without an identifier is not
// counted.
void VXAcademyAssistant::reportViewOfItem(const VXAcademyItem& item) {
  if (item.identifier.isEmpty() || reportedThisShowing_.contains(item.identifier)) return;
  QString event;
  if (item.category == u"tips")
    event = QStringLiteral("supportassistant.tip");
  else if (item.category == u"tutorial" || item.category == u"screencast")
    event = QStringLiteral("supportassistant.tutorial");
  else
    return;
  reportedThisShowing_.insert(item.identifier);
  if (VXAssistantUsageEvents* events = assistantUsageEvents()) events->addEvent(event, item.title, 1);
}

// The text is escaped, so characters such as "<" appear as typed.
void VXAcademyAssistant::showPlainText(const QString& text) {
  loadReaderHTML(QStringLiteral("<p>%1</p>").arg(academyEscapedHTML(text)), QUrl());
}

void VXAcademyAssistant::showVideoOfItem(const VXAcademyItem& item) {
  hasVideoItem_ = true;
  videoItem_ = item.identifier;
  // The player stands alone only when there is no body; otherwise the body follows below it on the
  // same page.
  QString fragment = academyVideoFragment(item.videoURL, item.htmlBody.isEmpty());
  if (!item.htmlBody.isEmpty()) fragment += item.htmlBody;
  // An embedded player page needs scripts to run, while a video file plays in the browser's own
  // element without them. The item's address serves as base for relative links in the body.
  loadReaderHTML(fragment, item.url, !academyVideoIsFile(item.videoURL));
}

void VXAcademyAssistant::setReaderFitsPlayer(bool fits) {
  readerFitsPlayer_ = fits;
  updatePlayerShape();
}

void VXAcademyAssistant::updatePlayerShape() {
  // A player takes a 16:9 shape; an article fills the pane down to the bar.
  if (readerFitsPlayer_) {
    // 0.5625 is 9/16, so a view 640 wide may be at most 360 high.
    readerWebView_->setMaximumHeight(static_cast<int>(std::lround(readerWebView_->width() * 0.5625)));
  } else {
    readerWebView_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  // The limited height leaves room below the player, so it is held to the top; an article gets no
  // alignment and fills the cell.
  webArea_->setAlignment(readerWebView_, readerFitsPlayer_ ? Qt::AlignTop : Qt::Alignment());
}

// The player's height follows from its width, so it has to be worked out again after each resize.
void VXAcademyAssistant::resizeEvent(QResizeEvent* event) {
  VXAssistantWindowController::resizeEvent(event);
  updatePlayerShape();
}

// The reader's content passes through here. The member is set before setHtml because
// acceptNavigationRequest reads it through scriptsAllowed and would otherwise apply the previous
// article's setting to the new load.
void VXAcademyAssistant::loadReaderHTML(const QString& fragment, const QUrl& baseURL, bool allowingScripts) {
  readerAllowsScripts_ = allowingScripts;
  // The setting must be right before the page starts loading.
  readerPage_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, allowingScripts);
  readerHTML_ = academyReaderPage(fragment, tintColor());
  readerWebView_->setHtml(readerHTML_, baseURL);
}

// Receives the source's answer. If article A was requested with token 5 and the user then chose B,
// which raised it to 6, A's answer no longer matches and is dropped. No value and an empty list
// are both shown as a failed load.
void VXAcademyAssistant::didLoadSlides(std::optional<QList<VXAcademySlide>> slides, const QString& itemIdentifier,
                                       quint64 token) {
  if (token != slidesToken_) return;  // the user has moved on
  if (!slides || slides->isEmpty()) {
    showPlainText(welcomeTr("This tutorial could not be loaded."));
    return;
  }
  slidesItem_ = itemIdentifier;
  slides_ = *slides;
  slideIndex_ = 0;
  const bool dots = slides_.size() <= kMostSlidesWithDots;
  // Zero pages empties the indicator when the counter takes its place.
  slideIndicator_->setNumberOfPages(dots ? slides_.size() : 0);
  slideIndicator_->setTintColor(tintColor());
  setBezelColor(nextSlideButton_, tintColor());
  // The order matters: this shows all four widgets, the next two calls keep either dots or
  // counter, and renderCurrentSlide then hides Previous or Next at the ends.
  setSlideNavigationHidden(false);
  slideIndicator_->setVisible(dots);
  slideCounter_->setVisible(!dots);
  renderCurrentSlide();
}

void VXAcademyAssistant::renderCurrentSlide() {
  if (slides_.isEmpty()) return;
  const VXAcademySlide& slide = slides_[slideIndex_];
  // The folder of the slide's picture is the base, so relative references in the slide's text
  // resolve next to it. A slide without a picture has no base.
  loadReaderHTML(academySlideFragment(slide), folderOf(slide.imageURL));
  // The index counts from 0 and the text from 1: index 2 of 20 slides reads "Slide 3 of 20".
  slideCounter_->setText(welcomeTr("Slide %1 of %2").arg(slideIndex_ + 1).arg(slides_.size()));
  slideIndicator_->setCurrentPage(slideIndex_);
  // With a single slide both conditions hold and neither button shows.
  previousSlideButton_->setHidden(slideIndex_ == 0);
  nextSlideButton_->setHidden(slideIndex_ == slides_.size() - 1);
}

void VXAcademyAssistant::setSlideNavigationHidden(bool hidden) {
  // The casts give the four different classes one common type, which the braced list needs.
  for (QWidget* widget : {static_cast<QWidget*>(previousSlideButton_), static_cast<QWidget*>(nextSlideButton_),
                          static_cast<QWidget*>(slideIndicator_), static_cast<QWidget*>(slideCounter_)})
    widget->setHidden(hidden);
}

// Out-of-range indices are ignored, and with no slides that is each of them. The current index is
// ignored too, since rendering it would reload the same page.
void VXAcademyAssistant::goToSlideIndex(qint64 index) {
  if (index < 0 || index >= slides_.size() || index == slideIndex_) return;
  slideIndex_ = index;
  renderCurrentSlide();
}

int VXAcademyAssistant::allIndexOf(const QString& identifier) const {
  for (int i = 0; i < allItems_.size(); ++i)
    if (allItems_[i].identifier == identifier) return i;
  return -1;
}

// Marks an item read in allItems_, redraws its row and tells the data source. It acts once per
// identifier and showing, and only on items still unread.
void VXAcademyAssistant::markItemRead(const QString& identifier) {
  const int index = allIndexOf(identifier);
  if (index < 0 || identifier.isEmpty()) return;
  VXAcademyItem& item = allItems_[index];
  if (!item.unread || readThisShowing_.contains(identifier)) return;
  readThisShowing_.insert(identifier);
  item.unread = false;
  // Turns the index into allItems_ back into a list row; -1 means the item is filtered out and has
  // no row to redraw.
  const qsizetype row = visible_.indexOf(index);
  if (row >= 0) refreshRow(static_cast<int>(row));
  // Comes last because the source may react by reloading, which replaces the list that item refers
  // to.
  if (dataSource_) dataSource_->academyAssistantDidReadItem(this, item);
}

// If the row has no row view, the cast gives null and nothing is redrawn.
void VXAcademyAssistant::refreshRow(int visibleRow) {
  if (auto* row = qobject_cast<VXAcademyRowView*>(tableView_->itemWidget(tableView_->item(visibleRow))))
    row->setItem(allItems_[visible_[visibleRow]]);
}

// Takes both clicked links and the web-page button. The data source is asked first and may handle
// an address of any scheme; the check below governs only what is passed to the desktop.
void VXAcademyAssistant::openURL(const QUrl& url) {
  if (url.isEmpty()) return;
  if (dataSource_ && dataSource_->academyAssistantOpenURL(this, url)) return;
  // Articles come from the network: only web and mail addresses go to the
  // desktop, never a local file or another program's scheme.
  if (!academyURLMayOpenOutside(url)) {
    // toDisplayString leaves out a password contained in the address, so it does not reach the
    // log.
    logWarning(QStringLiteral("Refused to open %1 from a tip or tutorial.").arg(url.toDisplayString()));
    return;
  }
  QDesktopServices::openUrl(url);
}

// Does nothing without a selection, and openURL returns early for an item without an address.
void VXAcademyAssistant::openSelectedArticle() {
  if (const VXAcademyItem* item = selectedItem()) openURL(item->url);
}

// The base class stores the colour first, as tintColor() is read back below. A page already loaded
// has its link colour written into it and gets the new one with the next load.
void VXAcademyAssistant::setTintColor(const QColor& color) {
  VXAssistantWindowController::setTintColor(color);
  setBezelColor(readerButton_, tintColor());
  setBezelColor(nextSlideButton_, tintColor());
  slideIndicator_->setTintColor(tintColor());
  for (int row = 0; row < tableView_->count(); ++row)
    if (auto* view = qobject_cast<VXAcademyRowView*>(tableView_->itemWidget(tableView_->item(row))))
      view->setTintColor(tintColor());
}

// Reloads first so that categories_ matches the current items. Null chooses "All", and a category
// without a tab leaves the current tab in place.
void VXAcademyAssistant::showAssistantWithCategory(const QString& category) {
  reloadItems();
  const qsizetype index = category.isNull() ? 0 : categories_.indexOf(category);
  if (index >= 0) {
    // Muting categoryChanged keeps a category requested by code from replacing the one the user
    // last chose in the defaults. The filter must then be applied by hand.
    updatingControls_ = true;
    categoryControl_->setCurrentIndex(static_cast<int>(index));
    updatingControls_ = false;
    applyFilters();
  }
  showAssistant();
}

void VXAcademyAssistant::assistantDidShow() {
  if (VXAssistantUsageEvents* events = assistantUsageEvents()) events->addEvent(QStringLiteral("supportassistant.open"));
  // Both records are cleared before the reload, because restoring the selection there can already
  // show an article and add to them.
  readThisShowing_.clear();
  reportedThisShowing_.clear();
  reloadItems();
  // The first article opens only if the reload left nothing selected. It goes through
  // selectionChanged, so it is shown, stored and counted like one the user picked.
  if (!selectedItem() && !visible_.isEmpty()) selectVisibleRow(0, true);
  tableView_->setFocus();
}

void VXAcademyAssistant::hideEvent(QHideEvent* event) {
  VXAssistantWindowController::hideEvent(event);
  // Closing the window stops a playing video.
  if (hasVideoItem_ && !event->spontaneous()) {
    hasVideoItem_ = false;
    videoItem_.clear();
    loadReaderHTML(QStringLiteral(""), QUrl());
  }
}

}  // namespace orvix::assistants
