/*
 * Recording a typed search takes two steps: searchDidRun makes it current and leaves it pending,
 * and addLastSearchToHistory stores it when the one-second timer fires, or earlier when a see-also
 * lookup or a menu build comes first. Replays from the menu, goBack or goForward go through
 * loadHistory, which holds lockHistory_ while the controller works, so that calls back into
 * addItemToHistory change the current item without storing it. The position is never kept as a
 * number: it is looked up from currentItem_ each time, with index 0 the newest entry.
 */
#include "app/resultlist/search_history.h"

#include <QAction>
#include <QMenu>

#include "app/findpanel/find_panel_interface.h"
#include "app/results/pasteboard_support.h"
#include "app/base/scheduler.h"
#include "app/base/find_controller_interface.h"
#include "text/word_separation.h"
#include "web/urls/url_string_parts.h"

namespace orvix::app {

using services::PlistValue;

namespace {
const QString kAddLastSearchKey = QStringLiteral("addLastSearchToHistory:");
const QString kS = QStringLiteral("s"), kU = QStringLiteral("u"), kD = QStringLiteral("d"), kT = QStringLiteral("t");
}  // namespace

QVariant historyItemSubject(const PersistentHistory::Item& item) {
  // A "u" that strict parsing rejects gives an invalid QVariant with no fallback to "s", and
  // loadHistory then asks the controller for nothing.
  if (item.contains(kU)) {
    const QUrl url(item.value(kU).toString(), QUrl::StrictMode);
    return url.isValid() && !url.isEmpty() ? QVariant(url) : QVariant();
  }
  const PlistValue s = item.value(kS);
  return s.isString() ? QVariant(s.toString()) : QVariant();
}

SearchHistory::SearchHistory(Scheduler& scheduler, services::Defaults& defaults, const QString& file,
                             QObject* parent)
    : QObject(parent), scheduler_(scheduler), defaults_(defaults), history_(file, kHistoryCapacity, this) {
  // A file written before entries were bounded (or by hand) loses its
  // over-long entries.
  const std::vector<PersistentHistory::Item> items = history_.items();
  // The loop walks a copy because removeItem changes the list held by history_.
  for (const PersistentHistory::Item& item : items) {
    bool tooLong = false;
    for (const QString& key : {kS, kU, kT}) {
      const PlistValue v = item.value(key);
      tooLong = tooLong || (v.isString() && v.toString().size() > kMaximumHistoryText);
    }
    if (tooLong) history_.removeItem(item);
  }
}

int SearchHistory::indexOfHistoryItem(const QVariant& subject) const {
  const bool isURL = subject.typeId() == QMetaType::QUrl;
  const bool isString = subject.typeId() == QMetaType::QString;
  if (!isURL && !isString) return -1;
  // Only "s" or "u" is compared. "d" and "t" play no part, so a typed search and a see-also lookup
  // of the same string find the same entry.
  const QString key = isURL ? kU : kS;
  const QString wanted = isURL ? subject.toUrl().toString(QUrl::FullyEncoded) : subject.toString();
  for (size_t i = 0; i < history_.items().size(); ++i) {
    const PlistValue v = history_.items()[i].value(key);
    if (v.isString() && v.toString() == wanted) return int(i);
  }
  return -1;
}

namespace {

// At most kMaximumHistoryText characters, not cutting a surrogate pair.
QString bounded(const QString& text) {
  if (text.size() <= kMaximumHistoryText) return text;
  qsizetype n = kMaximumHistoryText;
  // The limit is 16384. A high surrogate at index 16383 would lose its other half at 16384, so
  // 16383 characters are kept.
  if (text.at(n - 1).isHighSurrogate()) --n;
  return text.left(n);
}

}  // namespace

PersistentHistory::Item SearchHistory::makeItem(const QVariant& subject, const QString& title, bool related) const {
  PlistValue item = PlistValue::dictionary();
  if (subject.typeId() == QMetaType::QString) {
    item.insert(kS, bounded(subject.toString()));
  } else if (subject.typeId() == QMetaType::QUrl) {
    // A URL cut short would name something else: a longer one is not kept.
    const QString url = subject.toUrl().toString(QUrl::FullyEncoded);
    if (url.size() > kMaximumHistoryText) return PlistValue();
    item.insert(kU, url);
  } else {
    return PlistValue();
  }
  item.insert(kD, related);
  // A null title leaves "t" out but an empty one is written, and the two make unequal items.
  if (!title.isNull()) item.insert(kT, bounded(title));
  return item;
}

void SearchHistory::searchDidRun(const QString& query) {
  // Each search restarts the wait: queries at 0, 0.4 and 0.8 s lead to one store at about 1.8 s,
  // of the last query.
  scheduler_.cancel(kAddLastSearchKey);
  scheduler_.performAfterDelay(kAddLastSearchKey, 1.0, [this] { addLastSearchToHistory(); });
  lastSearch_ = query.isNull() ? QStringLiteral("") : query;
  const bool wasLocked = lockHistory_;  // a replay keeps its lock
  lockHistory_ = true;
  didPerformSearch(query);
  lockHistory_ = wasLocked;
}

void SearchHistory::addItemToHistory(const QVariant& subject, const QString& title, bool related) {
  setCurrentItem(subject);
  if (!lockHistory_) {
    const PlistValue item = makeItem(subject, title, related);
    if (!item.isNull()) history_.addItem(item);
  }
  didChangeDropMode();
}

void SearchHistory::addLastSearchToHistory() {
  // A search that is already newest is not added again, but one found further down is. A timer
  // that fires after this finds lastSearch_ null and does nothing.
  if (!lastSearch_.isNull() && indexOfHistoryItem(lastSearch_) != 0) {
    scheduler_.cancel(kAddLastSearchKey);
    didPerformSearch(lastSearch_);
  }
  lastSearch_ = QString();
}

void SearchHistory::didPerformRelated(const QVariant& subject, const QString& displayString) {
  // The pending search goes in first so that it ends up older than the see-also entry. Left to its
  // timer, it would be added later and become the current item.
  addLastSearchToHistory();
  if (panel_ && panel_->searchField()) {
    const QUrl url = subject.typeId() == QMetaType::QUrl ? subject.toUrl() : QUrl();
    panel_->searchField()->setRelatedMode(url, displayString);
  }
  addItemToHistory(subject, displayString, true);
}

void SearchHistory::clearHistory() {
  // The pending search is dropped too, or its timer would put it into the emptied history.
  lastSearch_ = QString();
  scheduler_.cancel(kAddLastSearchKey);
  currentItem_ = QVariant();
  history_.removeAll();
  didChangeDropMode();
  clearFindPboard(defaults_);
}

void SearchHistory::loadHistory(const PersistentHistory::Item& item) {
  const QVariant subject = historyItemSubject(item);
  lockHistory_ = true;
  if (controller_ && subject.isValid()) {
    if (item.value(kD).toBool()) {
      if (subject.typeId() == QMetaType::QUrl)
        controller_->relatedURL(subject.toUrl(), item.value(kT).toString());
      else
        controller_->relatedString(subject.toString());
      controller_->openPanelIfNecessary();
      controller_->invalidateRelations();
    } else {
      controller_->lookupStringAction(subject.toString());
    }
  }
  // Replaying a search can itself leave a store pending through searchDidRun. It is dropped here
  // because the timer would fire after the lock is released.
  if (!item.value(kD).toBool()) {
    lastSearch_ = QString();
    scheduler_.cancel(kAddLastSearchKey);
  }
  lockHistory_ = false;
  // Set after the controller has run, so that the picked entry is current whatever its calls back
  // have set.
  setCurrentItem(subject);
  didChangeDropMode();
  if (activate_) activate_();
}

bool SearchHistory::canGoBack() const {
  const int n = int(history_.count());
  if (n == 0) return false;
  const int i = indexOfCurrentItem();
  // -1 means the current item has no entry, such as a search still pending. Back then leads to the
  // newest entry.
  return i < 0 || i < n - 1;
}

bool SearchHistory::canGoForward() const { return indexOfCurrentItem() > 0; }

void SearchHistory::goBack() {
  if (canGoBack()) go(true);
}

void SearchHistory::goForward() {
  if (canGoForward()) go(false);
}

void SearchHistory::go(bool back) {
  const int n = int(history_.count());
  if (n == 0) return;
  const int i = indexOfCurrentItem();
  int target;
  if (i < 0) {
    target = back ? 0 : n - 1;
  } else {
    // With 3 entries, back from index 2 gives 3 and wraps to 0, and forward from 0 gives -1 and
    // wraps to 2. goBack and goForward stop at the ends, so they never wrap.
    target = back ? i + 1 : i - 1;
    if (target < 0) target = n - 1;
    if (target >= n) target = 0;
  }
  loadHistory(history_.itemAtIndex(uint64_t(target)));
}

void SearchHistory::didChangeDropMode() {
  if (!panel_) return;
  panel_->setBackEnabled(canGoBack());
  panel_->setForwardEnabled(canGoForward());
}

QString SearchHistory::menuTitleForItem(const PersistentHistory::Item& item) {
  QString title = item.value(kT).toString();
  if (title.isEmpty()) {
    const QVariant subject = historyItemSubject(item);
    if (subject.typeId() == QMetaType::QUrl) {
      const QUrl url = subject.toUrl();
      title = url.isLocalFile() ? url.fileName() : web::displayStringURL(url.toString());
    } else {
      title = subject.toString();
    }
  }
  return text::stringByEllipsizingMenuItemTitle(title);
}

void SearchHistory::initHistoryMenu(QMenu* menu, int index) {
  // Stores a search still waiting for its timer, so that the menu lists it.
  addLastSearchToHistory();
  auto insert = [&](QAction* action) {
    // The list is read again on each call because the menu has grown. A null position appends.
    const QList<QAction*> actions = menu->actions();
    menu->insertAction(index < actions.size() ? actions[index] : nullptr, action);
    ++index;
  };
  if (index > 0) {
    auto* sep = new QAction(menu);
    sep->setSeparator(true);
    insert(sep);
  }
  if (history_.count() == 0) {
    auto* none = new QAction(tr("No entries"), menu);
    none->setEnabled(false);
    insert(none);
    return;
  }
  for (const PersistentHistory::Item& item : history_) {
    // A menu reads "&" as the mark of a shortcut letter: "&&" shows it.
    auto* action = new QAction(menuTitleForItem(item).replace(u'&', QStringLiteral("&&")), menu);
    action->setObjectName(QStringLiteral("historyAction:"));
    action->setIcon(item.value(kD).toBool() ? relationImage_ : searchImage_);
    action->setData(item.toVariant());
    // The action holds its own copy, since the entry may have moved or gone by the time it is
    // chosen.
    const PersistentHistory::Item copy = item;
    connect(action, &QAction::triggered, this, [this, copy] { loadHistory(copy); });
    insert(action);
  }
  auto* sep = new QAction(menu);
  sep->setSeparator(true);
  insert(sep);
  auto* clear = new QAction(tr("Clear entries"), menu);
  clear->setObjectName(QStringLiteral("clearHistory:"));
  connect(clear, &QAction::triggered, this, [this] { clearHistory(); });
  insert(clear);
}

QMenu* SearchHistory::historyMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  initHistoryMenu(menu, 0);
  return menu;
}

void SearchHistory::menuNeedsUpdate(QMenu* menu) {
  const QList<QAction*> actions = menu->actions();
  int forward = -1;
  for (int i = 0; i < actions.size(); ++i)
    if (actions[i]->objectName() == QLatin1String("goForward:")) forward = i;
  // A menu without a Forward item gets its entries at the end.
  const int start = forward < 0 ? int(actions.size()) : forward + 1;
  // With Back, Forward and four older entries, start is 2 and actions 5 down to 2 go. Actions with
  // another parent are taken out but not deleted.
  for (int i = int(actions.size()) - 1; i >= start; --i) {
    menu->removeAction(actions[i]);
    if (actions[i]->parent() == menu) delete actions[i];
  }
  initHistoryMenu(menu, start);
}

}  // namespace orvix::app
