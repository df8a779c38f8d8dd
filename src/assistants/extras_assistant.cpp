/*
 * Lists the extras a data source delivers and starts their installation and removal from buttons,
 * keys and a context menu. reloadItems() fetches the items and prepares search text and sort keys;
 * applyFilters() narrows allItems_ to visibleItems_, sorts them and refills the table, whose row
 * numbers are indexes into visibleItems_. installItem() and removeItem() mark an identifier busy
 * until the data source calls back, which may be after the window is gone. Sort order, category
 * and selection are kept in the defaults store; rebuilding_ keeps changes made by code from being
 * taken for the user's.
 */
#include "assistants/extras_assistant.h"

#include <unicode/coll.h>
#include <unicode/sortkey.h>
#include <unicode/unistr.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "assistants/assistant_support.h"
#include "assistants/extra_rows.h"
#include "assistants/welcome_deck.h"
#include "services/defaults.h"

namespace orvix::assistants {

namespace {

constexpr char ShowsAtStartupKey[] = "VXExtrasAssistantShowsAtStartup";
constexpr char SortKeyKey[] = "VXExtrasAssistantSortKey";
constexpr char CategoryKey[] = "VXExtrasAssistantCategory";
constexpr char SelectionKey[] = "VXExtrasAssistantSelection";

QString key(const char* k) { return QString::fromLatin1(k); }

// Built once, on first use, for the locale of that moment. It is null when ICU can't create a
// collator, and titleCollationKey() then falls back to folded text.
icu::Collator* titleCollator() {
  static std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The user's language (not ICU's process default, which is the POSIX
    // tailoring that orders capitals before small letters under "C").
    const QString name = QLocale().name();
    const icu::Locale locale = name == u"C"_qs ? icu::Locale::getRoot() : icu::Locale(name.toLatin1().constData());
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) c.reset();
    if (c) {
      // Primary strength ignores case and accents; numeric collation compares runs of digits by
      // value, so "Set 2" comes before "Set 10".
      c->setStrength(icu::Collator::PRIMARY);
      c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    return c;
  }();
  return collator.get();
}

// An installed extra with an update counts as one to install, so the primary action updates it and
// does not remove it.
bool wantsInstall(const VXExtraItem& item) { return !item.installed || item.updateAvailable; }
bool canRemove(const VXExtraItem& item) { return item.installed && item.removable; }

}  // namespace

// Gives bytes whose plain comparison orders titles as the collator would. The costly collation
// runs once per title here and not once per comparison in the sort.
QByteArray titleCollationKey(const QString& title) {
  icu::Collator* collator = titleCollator();
  if (!collator) return foldedStringForMatching(title).toUtf8();
  icu::CollationKey collationKey;
  UErrorCode status = U_ZERO_ERROR;
  collator->getCollationKey(icu::UnicodeString(reinterpret_cast<const UChar*>(title.utf16()),
                                               static_cast<int32_t>(title.size())),
                            collationKey, status);
  int32_t length = 0;
  const uint8_t* bytes = collationKey.getByteArray(length);
  return QByteArray(reinterpret_cast<const char*>(bytes), length);
}

// Sort key 0 is newest first, 1 is name and 2 is size, the same numbers as the entries of the sort
// box. Ties fall back to the title, and the stable sort keeps the incoming order for equal titles.
void sortExtraItems(VXExtraItems& items, int sortKey, const QHash<const VXExtraItem*, VXExtraSearchEntry>& entries) {
  auto titleLess = [&](const VXExtraItemRef& a, const VXExtraItemRef& b) {
    // Items without a prepared entry still sort correctly; their key is computed for each
    // comparison.
    const auto ea = entries.constFind(a.get()), eb = entries.constFind(b.get());
    const QByteArray ka = ea != entries.cend() ? ea->collationKey : titleCollationKey(a->title);
    const QByteArray kb = eb != entries.cend() ? eb->collationKey : titleCollationKey(b->title);
    return ka < kb;
  };
  std::stable_sort(items.begin(), items.end(), [&](const VXExtraItemRef& a, const VXExtraItemRef& b) {
    if (sortKey == 2) {
      // Larger first, so extras of unknown size, which have 0, come last.
      if (a->byteCount != b->byteCount) return a->byteCount > b->byteCount;
      return titleLess(a, b);
    }
    if (sortKey == 0) {
      // Dated extras come before undated ones. With two different dates the later wins; equal
      // dates, or none on either side, are settled by title.
      const bool da = a->date.isValid(), db = b->date.isValid();
      if (da && db && a->date != b->date) return a->date > b->date;
      if (da != db) return da;
    }
    return titleLess(a, b);
  });
}

// --- VXExtrasAssistant ------------------------------------------------------

VXExtrasAssistant::VXExtrasAssistant(const QString& autosaveName, services::Defaults* defaults, QWidget* parent)
    : VXAssistantWindowController(autosaveName.isEmpty() ? u"VXExtrasAssistant"_qs : autosaveName, defaults, parent),
      defaults_(defaults ? *defaults : services::Defaults::standard()) {
  // A stored number outside 0 to 2 falls back to newest first. This has to precede buildContent(),
  // which sets the sort box from sortKey_.
  const int64_t stored = defaults_.integerForKey(key(SortKeyKey));
  sortKey_ = stored >= 0 && stored <= 2 ? int(stored) : 0;
  setHeaderTitle(welcomeTr("Install Extras for %1").arg(applicationDisplayName()));
  buildContent();
  addStartupCheckboxWithDefaultsKey(key(ShowsAtStartupKey));
}

// Callbacks still held by the data source look at this flag before they touch the window. It goes
// false first, while the members are still there.
VXExtrasAssistant::~VXExtrasAssistant() { *alive_ = false; }

// Reads the same key as the start-up check box, so the choice can be asked for without building a
// window.
bool VXExtrasAssistant::showsAtStartup(services::Defaults* defaults) {
  return (defaults ? *defaults : services::Defaults::standard()).boolForKey(key(ShowsAtStartupKey), false);
}

void VXExtrasAssistant::setShowsAtStartup(bool shows, services::Defaults* defaults) {
  (defaults ? *defaults : services::Defaults::standard()).setBool(shows, key(ShowsAtStartupKey));
}

// Lays out the bar with category tabs, sort box and search field above the table and connects
// them. No items are loaded here; that starts with setDataSource() or the first showing.
void VXExtrasAssistant::buildContent() {
  QWidget* content = contentContainer();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(20, 0, 20, 0);
  categoryControl_ = new QTabBar(content);
  categoryControl_->setExpanding(false);
  categoryControl_->setDrawBase(false);
  categoryControl_->setFixedHeight(32);
  connect(categoryControl_, &QTabBar::currentChanged, this, [this] { categoryChanged(); });
  sortButton_ = new QComboBox(content);
  sortButton_->addItems({welcomeTr("Newest First"), welcomeTr("Name"), welcomeTr("Size")});
  sortButton_->setCurrentIndex(sortKey_);
  // activated fires for the user's choice and not for setCurrentIndex(), so applyFilters() can set
  // the box without coming back here.
  connect(sortButton_, &QComboBox::activated, this, &VXExtrasAssistant::sortChanged);
  searchField_ = new QLineEdit(content);
  searchField_->setPlaceholderText(welcomeTr("Search"));
  searchField_->setClearButtonEnabled(true);
  searchField_->setMinimumWidth(130);
  searchField_->setMaximumWidth(190);
  connect(searchField_, &QLineEdit::textChanged, this, [this] { applyFilters(); });
  bar->addWidget(categoryControl_);
  bar->addStretch(1);
  bar->addSpacing(12);
  bar->addWidget(sortButton_);
  bar->addSpacing(8);
  bar->addWidget(searchField_, 1);
  column->addLayout(bar);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(12, 0, 12, 0);
  tableView_ = new VXExtrasTableView(content);
  tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The handlers hold a weak pointer to the flag, so they neither keep it alive nor act once the
  // window has gone.
  std::weak_ptr<bool> alive = alive_;
  tableView_->setReturnHandler([this, alive] {
    if (alive.lock() && *alive.lock()) performPrimaryActionOnSelection();
  });
  tableView_->setDeleteHandler([this, alive] {
    if (alive.lock() && *alive.lock()) removeSelection();
  });
  // The key that started the search is inserted by hand, because the focus moves only after the
  // table has received it. The insertion changes the text and so filters the list.
  tableView_->setTypeHandler([this](QKeyEvent* event) {
    searchField_->setFocus();
    searchField_->insert(event->text());
  });
  // clickedRow_ is set just for the duration of the action, so actionableItems() can tell a click
  // on a row from a command for the selection.
  connect(tableView_, &QTableWidget::doubleClicked, this, [this](const QModelIndex& index) {
    clickedRow_ = index.row();
    performPrimaryActionOnItems(actionableItems());
    clickedRow_ = -1;
  });
  // rowAt() gives -1 below the last row, and the menu then works on the selection. The row must
  // stay set until exec() returns, because the chosen entry runs before that and reads it.
  connect(tableView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    clickedRow_ = tableView_->rowAt(position.y());
    QMenu menu;
    menuNeedsUpdate(&menu);
    if (!menu.isEmpty()) menu.exec(tableView_->viewport()->mapToGlobal(position));
    clickedRow_ = -1;
  });
  connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  connect(tableView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { populateVisibleRows(); });
  // Lets eventFilter() see the table being shown or resized, when rows without a view may come
  // into sight.
  tableView_->installEventFilter(this);
  emptyLabel_ = new QLabel(content);
  QFont font = emptyLabel_->font();
  font.setPointSizeF(13);
  emptyLabel_->setFont(font);
  emptyLabel_->setAlignment(Qt::AlignCenter);
  emptyLabel_->setWordWrap(true);
  emptyLabel_->setContentsMargins(20, 0, 20, 0);
  emptyLabel_->hide();
  grid->addWidget(tableView_, 0, 0);
  // Shares the table's cell, so the message lies over the empty list.
  grid->addWidget(emptyLabel_, 0, 0, Qt::AlignCenter);
  column->addLayout(grid, 1);
}

// The pointer is kept and used by later actions, so the source must outlive its use here or be
// replaced first. Null empties the list.
void VXExtrasAssistant::setDataSource(VXExtrasAssistantDataSource* dataSource) {
  dataSource_ = dataSource;
  reloadItems();
}

// Fetches the items and rebuilds everything derived from them. The order matters: applyFilters()
// needs the new entries_ for searching and sorting and the new tabs for the category. On the first
// run the saved selection is looked up afterwards, in the filtered list.
void VXExtrasAssistant::reloadItems() {
  allItems_ = dataSource_ ? dataSource_->itemsForExtrasAssistant(this) : VXExtraItems();
  // The rest of the code dereferences list entries without a check, so null ones are dropped here.
  allItems_.removeAll(nullptr);
  entries_.clear();
  for (const VXExtraItemRef& item : allItems_) {
    VXExtraSearchEntry entry;
    // The fields are joined by a line break, which a search word can't contain as the query is
    // split at white space.
    entry.folded = foldedStringForMatching(QStringList{item->title, item->itemDescription, titleForExtraCategory(item->category),
                                               item->installLocation}
                                       .join(u'\n'));
    entry.collationKey = titleCollationKey(item->title);
    // Keyed by address: entries_ is valid only for the objects in allItems_ and is cleared with
    // each load.
    entries_.insert(item.get(), entry);
  }
  rebuildCategoryControl();
  applyFilters();
  // Only once: later loads keep the user's current selection through restoreSelection() instead.
  if (!hasRestoredState_) {
    hasRestoredState_ = true;
    const QString selection = defaults_.stringForKey(key(SelectionKey));
    for (qsizetype row = 0; row < visibleItems_.size() && !selection.isEmpty(); ++row) {
      if (visibleItems_[row]->identifier != selection) continue;
      tableView_->clearSelection();
      tableView_->selectRow(int(row));
      tableView_->scrollTo(tableView_->model()->index(int(row), 0));
      break;
    }
  }
}

// Gives tabs only to the known categories that occur in the items; extras of other categories
// appear under All. categories_ runs parallel to the tabs, with a null string at index 0 for All.
void VXExtrasAssistant::rebuildCategoryControl() {
  QSet<QString> present;
  for (const VXExtraItemRef& item : allItems_)
    if (!item->category.isEmpty()) present.insert(item->category);
  // Must be read before the tabs are removed, since selectedCategory() depends on them. The first
  // load takes the saved category, later ones the current tab.
  const QString wanted = hasRestoredState_ ? selectedCategory() : defaults_.stringForKey(key(CategoryKey));
  // Adding and removing tabs changes the current one; without the flag categoryChanged() would
  // overwrite the saved category.
  rebuilding_ = true;
  categories_ = {QString()};
  while (categoryControl_->count() > 0) categoryControl_->removeTab(0);
  categoryControl_->addTab(welcomeTr("All"));
  for (const VXExtraCategory& category : extraCategories()) {
    const QString identifier = QString::fromLatin1(category.identifier);
    if (!present.contains(identifier)) continue;
    categories_.append(identifier);
    categoryControl_->addTab(titleForExtraCategory(identifier));
  }
  // indexOf() gives -1 for a category that has gone, and the choice then returns to All.
  const qsizetype index = wanted.isEmpty() ? 0 : categories_.indexOf(wanted);
  categoryControl_->setCurrentIndex(index > 0 ? int(index) : 0);
  // All plus a single category would offer no real choice, so the tabs appear from two categories
  // on.
  categoryControl_->setVisible(categoryControl_->count() >= 3);
  rebuilding_ = false;
  updateMinimumWindowWidth();
}

// Keeps the bar from being squeezed. With tabs 400 wide and a sort box of 110 the need is 400 + 12
// + 20 + 110 + 8 + 130 + 20 = 700. isVisibleTo() is used because it also answers correctly before
// the window is shown.
void VXExtrasAssistant::updateMinimumWindowWidth() {
  // The original minimum is remembered once, so the limit can shrink again when there are fewer
  // tabs.
  if (baseMinimumWidth_ == 0) baseMinimumWidth_ = minimumWidth();
  const int category =
      categoryControl_->isVisibleTo(this) ? int(std::ceil(categoryControl_->sizeHint().width())) + 12 + 20 : 20;
  const int needed = category + int(std::ceil(sortButton_->sizeHint().width())) + 8 + 130 + 20;
  const int minimum = std::max(baseMinimumWidth_, needed);
  setMinimumWidth(minimum);
  if (width() < minimum) resize(minimum, height());
}

// Null means All; callers test isNull() to tell it from a category.
QString VXExtrasAssistant::selectedCategory() const {
  const int index = categoryControl_->currentIndex();
  return index > 0 && index < categories_.size() ? categories_[index] : QString();
}

// Rebuilds the visible list from category and search words. Each word must occur somewhere in the
// item's folded text, in any order, so an empty search keeps all items of the category.
void VXExtrasAssistant::applyFilters() {
  // Taken first, because rows are translated through visibleItems_, which is replaced below.
  const VXExtraItems selection = selectedItems();
  const QString category = selectedCategory();
  const QStringList pieces = foldedStringForMatching(searchField_->text().trimmed()).split(QRegularExpression(u"\\s+"_qs), Qt::SkipEmptyParts);
  bool sortable = false;
  VXExtraItems kept;
  for (const VXExtraItemRef& item : allItems_) {
    if (!category.isNull() && item->category != category) continue;
    // Checked before the search words, so typing doesn't switch the sort box on and off. It asks
    // whether the category has a date or size to sort by.
    if (item->date.isValid() || item->byteCount > 0) sortable = true;
    const QString& folded = entries_.value(item.get()).folded;
    bool matches = true;
    for (const QString& piece : pieces)
      if (!folded.contains(piece)) {
        matches = false;
        break;
      }
    if (matches) kept.append(item);
  }
  rebuilding_ = true;
  sortButton_->setEnabled(sortable);
  // Without dates and sizes the list is sorted by name and the box shows that, but sortKey_ keeps
  // the user's choice for the next category.
  sortButton_->setCurrentIndex(sortable ? sortKey_ : 1);
  rebuilding_ = false;
  sortExtraItems(kept, sortable ? sortKey_ : 1, entries_);
  visibleItems_ = kept;
  reloadTable();
  restoreSelection(selection);
  updateEmptyLabel();
}

// Tests the fields one by one for each word, so "script mail" can match a category title with one
// word and a description with the other. An empty query matches.
bool VXExtrasAssistant::itemMatchesQuery(const VXExtraItem& item, const QString& query) const {
  const QStringList pieces = query.split(QRegularExpression(u"\\s+"_qs), Qt::SkipEmptyParts);
  const QStringList fields{item.title, item.itemDescription, titleForExtraCategory(item.category), item.installLocation};
  for (const QString& piece : pieces) {
    const bool found = std::any_of(fields.begin(), fields.end(),
                                   [&](const QString& field) { return stringMatchesQuery(field, piece); });
    if (!found) return false;
  }
  return true;
}

// Makes one empty row for each visible item and fills those in view.
void VXExtrasAssistant::reloadTable() {
  // visibleItems_ already holds the new list while the old rows are still selected, so the
  // selection model stays silent until the rows agree with it again.
  QSignalBlocker blocker(tableView_->selectionModel());
  tableView_->clearSelection();
  tableView_->setRowCount(0);  // drops the row views of the old list
  tableView_->setRowCount(int(visibleItems_.size()));
  populateVisibleRows();
}

void VXExtrasAssistant::populateVisibleRows() {
  // Row views exist only for the rows in view: a keystroke that lists a
  // thousand extras makes a dozen views, not a thousand.
  const int count = tableView_->rowCount();
  if (count == 0) return;
  // rowAt() takes viewport coordinates: 0 is the top edge, height - 1 the bottom, and -1 means
  // that no row lies there.
  int first = tableView_->rowAt(0);
  int last = tableView_->rowAt(tableView_->viewport()->height() - 1);
  if (first < 0) first = 0;
  // A hidden table has no dependable height yet, so about a dozen rows are made ahead: for 100
  // extras, rows 0 to 12.
  if (last < 0 || !tableView_->isVisible()) last = std::min(count - 1, first + 12);
  std::weak_ptr<bool> alive = alive_;
  for (int row = first; row <= last && row < count; ++row) {
    // Rows seen before keep their view, so scrolling back costs nothing.
    if (tableView_->cellWidget(row, 0)) continue;
    auto* view = new VXExtraRowView;
    view->setTintColor(tintColor());
    view->setItem(visibleItems_[row]);
    // The busy state lives in busyIdentifiers_ and not in the view, so a row rebuilt during an
    // installation shows its spinner again.
    view->setBusy(busyIdentifiers_.contains(visibleItems_[row]->identifier));
    view->setActionHandler([this, alive](const VXExtraItemRef& item) {
      if (!alive.lock() || !*alive.lock()) return;
      if (wantsInstall(*item))
        installItem(item);
      else
        removeItem(item);
    });
    tableView_->setCellWidget(row, 0, view);
  }
}

// The work is queued, so it runs after the table has dealt with the event and rowAt() reflects the
// new size. The event itself is passed on.
bool VXExtrasAssistant::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tableView_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
    QMetaObject::invokeMethod(this, [this] { populateVisibleRows(); }, Qt::QueuedConnection);
  return VXAssistantWindowController::eventFilter(watched, event);
}

void VXExtrasAssistant::updateEmptyLabel() {
  if (!visibleItems_.isEmpty()) {
    emptyLabel_->hide();
    return;
  }
  emptyLabel_->setText(allItems_.isEmpty() ? welcomeTr("No extras are available for this application yet.")
                                           : welcomeTr("No extras match your search."));
  emptyLabel_->show();
}

// Rows are sorted because the selection model reports them in no useful order; the result follows
// the list from top to bottom.
VXExtraItems VXExtrasAssistant::selectedItems() const {
  QList<int> rows;
  for (const QModelIndex& index : tableView_->selectionModel()->selectedRows()) rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  VXExtraItems items;
  for (int row : rows)
    if (row >= 0 && row < visibleItems_.size()) items.append(visibleItems_[row]);
  return items;
}

// Matches by identifier and not by pointer, since a reload may deliver new objects for the same
// extras. Items that were filtered out simply lose their selection.
void VXExtrasAssistant::restoreSelection(const VXExtraItems& items) {
  if (items.isEmpty()) return;
  QSet<QString> identifiers;
  for (const VXExtraItemRef& item : items) identifiers.insert(item->identifier);
  QItemSelection selection;
  for (qsizetype row = 0; row < visibleItems_.size(); ++row)
    if (identifiers.contains(visibleItems_[row]->identifier))
      selection.select(tableView_->model()->index(int(row), 0), tableView_->model()->index(int(row), 0));
  tableView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A clicked row outside the selection stands alone; a click inside it means the whole selection.
// With rows 2 and 3 selected, a click on 5 gives row 5 and a click on 3 gives both.
VXExtraItems VXExtrasAssistant::actionableItems() const {
  if (clickedRow_ >= 0 && clickedRow_ < visibleItems_.size() &&
      !tableView_->selectionModel()->isRowSelected(clickedRow_, QModelIndex()))
    return {visibleItems_[clickedRow_]};
  return selectedItems();
}

// Saves the topmost selected extra for the next start. Clearing the selection leaves the saved one
// in place.
void VXExtrasAssistant::selectionChanged() {
  const VXExtraItems selection = selectedItems();
  if (!selection.isEmpty()) defaults_.setString(selection.first()->identifier, key(SelectionKey));
}

// All is stored by removing the key, so the next start reads an empty string and chooses the first
// tab.
void VXExtrasAssistant::categoryChanged() {
  if (rebuilding_) return;
  const QString category = selectedCategory();
  if (category.isNull())
    defaults_.removeObjectForKey(key(CategoryKey));
  else
    defaults_.setString(category, key(CategoryKey));
  applyFilters();
}

void VXExtrasAssistant::sortChanged(int index) {
  if (rebuilding_ || index < 0 || index > 2) return;
  sortKey_ = index;
  defaults_.setInteger(index, key(SortKeyKey));
  applyFilters();
}

void VXExtrasAssistant::performPrimaryActionOnSelection() { performPrimaryActionOnItems(selectedItems()); }

// Installs or updates where that applies and otherwise removes. A selection may be mixed, and each
// item is decided on its own.
void VXExtrasAssistant::performPrimaryActionOnItems(const VXExtraItems& items) {
  for (const VXExtraItemRef& item : items) {
    if (wantsInstall(*item))
      installItem(item);
    else if (item->removable)
      removeItem(item);
  }
}

// Doesn't ask whether an item is already installed, which is what lets the menu use it for
// Reinstall as well.
void VXExtrasAssistant::installSelection() {
  for (const VXExtraItemRef& item : actionableItems()) installItem(item);
}

// For the Delete key, which has no clicked row; removeSelectionAction() is the menu's counterpart
// and respects one.
void VXExtrasAssistant::removeSelection() { removeRemovable(selectedItems()); }

void VXExtrasAssistant::removeSelectionAction() { removeRemovable(actionableItems()); }

void VXExtrasAssistant::removeRemovable(const VXExtraItems& items) {
  for (const VXExtraItemRef& item : items)
    if (canRemove(*item)) removeItem(item);
}

// The data source's own way of showing an item takes precedence. Otherwise the folder that
// contains the installed path is opened; items without a path are passed over.
void VXExtrasAssistant::revealItem() {
  for (const VXExtraItemRef& item : actionableItems()) {
    if (!item->installed) continue;
    if (dataSource_ && dataSource_->answersRevealItem())
      dataSource_->extrasAssistantRevealItem(this, item);
    else if (!item->installedPath.isEmpty())
      QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(item->installedPath).absolutePath()));
  }
}

// Extras with an action title of their own are left out of Install All and have to be started one
// by one.
VXExtraItems VXExtrasAssistant::listedItemsToInstall() const {
  VXExtraItems items;
  for (const VXExtraItemRef& item : visibleItems_)
    if (item->actionTitle.isEmpty() && wantsInstall(*item)) items.append(item);
  return items;
}

VXExtraItems VXExtrasAssistant::listedItemsToRemove() const {
  VXExtraItems items;
  for (const VXExtraItemRef& item : visibleItems_)
    if (canRemove(*item)) items.append(item);
  return items;
}

void VXExtrasAssistant::installAllListed() {
  for (const VXExtraItemRef& item : listedItemsToInstall()) installItem(item);
}

// The list is fixed before the question, so exactly the extras counted in the message are removed,
// even if the window reloads while the box is open.
void VXExtrasAssistant::removeAllListed() {
  const VXExtraItems items = listedItemsToRemove();
  if (items.isEmpty()) return;
  const QString message = welcomeTr("Remove the installed extras in this list?");
  const QString informative =
      welcomeTr("%1 will be moved to the Trash. You can install them again from this window at any time.")
          .arg(items.size());
  // confirm_ replaces the message box when set. In the box, anything but a click on Remove counts
  // as no.
  const bool confirmed = confirm_ ? confirm_(message, informative) : [&] {
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::NoButton, this);
    box.setInformativeText(informative);
    QPushButton* remove = box.addButton(welcomeTr("Remove"), QMessageBox::DestructiveRole);
    box.addButton(welcomeTr("Cancel"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == remove;
  }();
  if (confirmed)
    for (const VXExtraItemRef& item : items) removeItem(item);
}

// Starts one installation or update. A request is dropped when the item has no identifier, is
// already busy or has no data source to go to.
void VXExtrasAssistant::installItem(const VXExtraItemRef& item) {
  if (!item || item->identifier.isEmpty() || busyIdentifiers_.contains(item->identifier) || !dataSource_) return;
  // Marked before the call, because the data source may answer at once and finishedWithItem() must
  // then find the mark to remove.
  busyIdentifiers_.insert(item->identifier);
  refreshRowForItem(item);
  std::weak_ptr<bool> alive = alive_;
  // The callback holds the item by shared pointer and updates its state even when the window has
  // gone; only the last step needs the window, and it checks the flag first. A failure changes
  // nothing but the busy mark.
  dataSource_->extrasAssistantInstallItem(this, item, [this, alive, item](bool success, const QString& path) {
    if (success) {
      item->installed = true;
      item->installedPath = path;
      item->updateAvailable = false;
    }
    if (alive.lock() && *alive.lock()) finishedWithItem(item);
  });
}

// Shares the busy set with installItem(), so one extra can't be installed and removed at the same
// time. It doesn't test the removable flag itself; removeRemovable() filters before calling.
void VXExtrasAssistant::removeItem(const VXExtraItemRef& item) {
  if (!item || item->identifier.isEmpty() || busyIdentifiers_.contains(item->identifier) || !dataSource_) return;
  busyIdentifiers_.insert(item->identifier);
  refreshRowForItem(item);
  std::weak_ptr<bool> alive = alive_;
  dataSource_->extrasAssistantRemoveItem(this, item, [this, alive, item](bool success) {
    if (success) {
      item->installed = false;
      item->installedPath.clear();
      item->updateAvailable = false;
    }
    if (alive.lock() && *alive.lock()) finishedWithItem(item);
  });
}

void VXExtrasAssistant::finishedWithItem(const VXExtraItemRef& item) {
  busyIdentifiers_.remove(item->identifier);
  refreshRowForItem(item);
}

// Does nothing for an item that is filtered out or has no view yet: populateVisibleRows() reads
// the current state when it builds one.
void VXExtrasAssistant::refreshRowForItem(const VXExtraItemRef& item) {
  const qsizetype row = visibleItems_.indexOf(item);
  if (row < 0) return;
  if (auto* view = qobject_cast<VXExtraRowView*>(tableView_->cellWidget(int(row), 0))) {
    view->setItem(item);
    view->setBusy(busyIdentifiers_.contains(item->identifier));
  }
}

// Null selects All, a category with a tab selects that tab, and an unknown one leaves the current
// tab.
void VXExtrasAssistant::showAssistantWithCategory(const QString& category) {
  reloadItems();
  // The flag keeps a category chosen by the caller from being saved as the user's preference.
  // categoryChanged() does nothing meanwhile, so applyFilters() has to be called below.
  rebuilding_ = true;
  if (category.isNull()) {
    categoryControl_->setCurrentIndex(0);
  } else if (categories_.contains(category)) {
    categoryControl_->setCurrentIndex(int(categories_.indexOf(category)));
  }
  rebuilding_ = false;
  applyFilters();
  showAssistant();
}

// Loads again at each showing, so changes made while the window was closed appear. A category set
// by showAssistantWithCategory() survives, because the rebuild goes back to the selected tab.
void VXExtrasAssistant::assistantDidShow() {
  reloadItems();
  searchField_->setFocus();
}

// Fills the menu in up to three parts: actions for the clicked or selected extras, revealing, and
// the actions for the whole visible list. With nothing to act on it stays empty and the caller
// doesn't open it.
void VXExtrasAssistant::menuNeedsUpdate(QMenu* menu) {
  menu->clear();
  const VXExtraItems items = actionableItems();
  bool anyNotInstalled = false, anyInstalled = false, anyRemovable = false, anyPath = false;
  for (const VXExtraItemRef& item : items) {
    if (!item->installed) anyNotInstalled = true;
    if (item->installed) {
      anyInstalled = true;
      if (item->removable) anyRemovable = true;
      if (!item->installedPath.isEmpty()) anyPath = true;
    }
  }
  if (anyNotInstalled) {
    // An item's own title is used only when it is the sole target; several items share the general
    // word.
    const QString title = items.size() == 1 && !items.first()->actionTitle.isEmpty() ? items.first()->actionTitle
                                                                                      : welcomeTr("Install");
    menu->addAction(title, this, &VXExtrasAssistant::installSelection);
  }
  if (anyInstalled) {
    menu->addAction(welcomeTr("Reinstall"), this, &VXExtrasAssistant::installSelection);
    if (anyRemovable) menu->addAction(welcomeTr("Remove"), this, &VXExtrasAssistant::removeSelectionAction);
    if (anyPath || (dataSource_ && dataSource_->answersRevealItem())) {
      menu->addSeparator();
      menu->addAction(welcomeTr("Reveal in File Manager"), this, &VXExtrasAssistant::revealItem);
    }
  }
  // Both lists come from visibleItems_, so the All entries respect category and search.
  const bool toInstall = !listedItemsToInstall().isEmpty(), toRemove = !listedItemsToRemove().isEmpty();
  if (toInstall || toRemove) {
    if (!menu->isEmpty()) menu->addSeparator();
    const QString category = selectedCategory();
    // The category is named only while no search narrows it: "Install All Scripts" would promise
    // too much for a filtered list.
    const bool named = !category.isNull() && searchField_->text().isEmpty();
    const QString title = titleForExtraCategory(category);
    if (toInstall)
      menu->addAction(named ? welcomeTr("Install All %1").arg(title) : welcomeTr("Install All"), this,
                      &VXExtrasAssistant::installAllListed);
    if (toRemove)
      menu->addAction(named ? welcomeTr("Remove All %1").arg(title) : welcomeTr("Remove All"), this,
                      &VXExtrasAssistant::removeAllListed);
  }
}

}  // namespace orvix::assistants
