/*
 * Forwards the controller's port calls to the find panel and the result list, converting arguments
 * and answers where the two sides differ. The adapters own nothing they point to, so the panel,
 * settings, list and lookups must outlive them. Calls meant for the search field or the filter
 * panel fetch that object anew each time, and do nothing or give an empty or false answer while it
 * is null. Lookup answers are a QVariantList on the port side and a list of maps on the other, and
 * are translated at this border in both directions.
 */
#include "app/search/sibling_adapters.h"

#include "app/findpanel/find_panel_interface.h"
#include "app/base/result_data_source_interface.h"

namespace orvix::app {

namespace {

// An element that cannot be converted to a map becomes an empty map instead of being dropped, so
// length and order stay the same.
QList<QVariantMap> maps(const QVariantList& list) {
  QList<QVariantMap> out;
  for (const QVariant& v : list) out << v.toMap();
  return out;
}

// The reverse of maps(): each map is wrapped whole as one element, so three maps give three
// variants.
QVariantList variants(const QList<QVariantMap>& list) {
  QVariantList out;
  for (const QVariantMap& m : list) out << m;
  return out;
}

}  // namespace

// ---- the panel ----

bool FindPanelAdapter::isVisible() const { return panel_.isVisible(); }
bool FindPanelAdapter::isAttached() const { return panel_.isAttached(); }
void FindPanelAdapter::setAttached(bool yes) { panel_.setAttached(yes); }
void FindPanelAdapter::resize() { panel_.resize(); }
void FindPanelAdapter::orderOut() { panel_.orderOut(); }
// The flag is inverted on the way: activate == true calls open(false). The requested width
// fraction is not passed on.
void FindPanelAdapter::shouldOpenWindow(bool activate, float) { panel_.open(!activate); }
void FindPanelAdapter::windowDidDeactivate(bool force) { panel_.windowDidDeactivate(force); }

// Without a search field the answer is a null string, which also passes isEmpty().
QString FindPanelAdapter::searchText() const {
  IFindField* field = panel_.searchField();
  return field ? field->stringValue() : QString();
}

// Takes the same route as setSearchMode(): the text reaches the field through its search mode
// call.
void FindPanelAdapter::setSearchText(const QString& text) {
  if (IFindField* field = panel_.searchField()) field->setSearchMode(text);
}

bool FindPanelAdapter::canPerformLiveUpdate() const { return panel_.canPerformLiveUpdate(); }

bool FindPanelAdapter::isDropMode() const {
  IFindField* field = panel_.searchField();
  return field && field->isDropMode();
}

void FindPanelAdapter::setDropMode(bool yes) {
  if (IFindField* field = panel_.searchField()) field->setDropMode(yes);
}

void FindPanelAdapter::setSearchMode(const QString& text) {
  if (IFindField* field = panel_.searchField()) field->setSearchMode(text);
}

void FindPanelAdapter::setRelatedMode(const QVariant& source, const QString& display) {
  IFindField* field = panel_.searchField();
  if (!field) return;
  // The variant's type decides, not its content: a string that spells a URL is still handled as
  // text. Text goes with an empty URL and serves as the display only if none was given, so "alpha
  // beta" with an empty display arrives as (QUrl(), "alpha beta").
  if (source.typeId() == QMetaType::QUrl)
    field->setRelatedMode(source.toUrl(), display);
  else
    field->setRelatedMode(QUrl(), display.isEmpty() ? source.toString() : display);
}

void FindPanelAdapter::makeSearchFieldFirstResponder() {
  if (IFindField* field = panel_.searchField()) field->makeFirstResponder();
}

void FindPanelAdapter::setLiveUpdate(bool on) {
  if (IFindField* field = panel_.searchField()) field->setLiveUpdate(on);
}

void FindPanelAdapter::loadResultsAndScroll(bool scroll, const QString& emptyText, bool updateTypeMask,
                                            const QString& category) {
  panel_.loadResultsAndScroll(scroll, emptyText, updateTypeMask, category);
}

void FindPanelAdapter::reloadResultsAndUpdateTypeMask(bool update) { panel_.reloadResultsAndUpdateTypeMask(update); }
void FindPanelAdapter::hidePreview() { panel_.hidePreview(); }

bool FindPanelAdapter::isFilterPanelVisible() const {
  IFilterPanel* filter = panel_.filterPanel();
  return filter && filter->isVisible();
}

// Goes to the panel itself, so the request is made even while filterPanel() is null.
void FindPanelAdapter::toggleFilterPanel() { panel_.toggleFilterPanel(); }

bool FindPanelAdapter::isTypeMaskEnabled(uint32_t mask) const {
  IFilterPanel* filter = panel_.filterPanel();
  return filter && filter->isTypeMaskEnabled(mask);
}

// Without a filter panel the change is dropped, not kept for later.
void FindPanelAdapter::setEnabledForTypeMask(bool enabled, uint32_t mask) {
  if (IFilterPanel* filter = panel_.filterPanel()) filter->setEnabledForTypeMask(enabled, mask);
}

void FindPanelAdapter::filterPanelDidChangeSettings() {
  if (IFilterPanel* filter = panel_.filterPanel()) filter->didChangeSettings();
}

// Nullopt means there is no lookup object or it gave no answer; an answer with zero entries comes
// back as an empty list, so callers can tell the two apart.
std::optional<QVariantList> FindPanelAdapter::queryTerm(const QString& term) {
  if (!lookups_) return std::nullopt;
  const std::optional<QList<QVariantMap>> answer = lookups_->queryTerm(term, receiver_);
  return answer ? std::optional<QVariantList>(variants(*answer)) : std::nullopt;
}

std::optional<QVariantList> FindPanelAdapter::queryReferrer(const QString& referrer) {
  if (!lookups_) return std::nullopt;
  const std::optional<QList<QVariantMap>> answer = lookups_->queryReferrer(referrer, QString(), QString(), receiver_);
  return answer ? std::optional<QVariantList>(variants(*answer)) : std::nullopt;
}

void FindPanelAdapter::addDictionaries(const QVariantList& answers, const QString& category, uint32_t typeMask) {
  panel_.addDictionaries(maps(answers), category, typeMask);
}

// ---- the result list ----

void ResultListAdapter::setResults(const std::optional<search::SignalNeuronArray>& hits) {
  // Nullopt becomes an empty array, so the list is still told to set its results and cannot tell
  // the two cases apart.
  list_.setResults(hits ? *hits : search::SignalNeuronArray{});
}

void ResultListAdapter::appendResults(const search::SignalNeuronArray& hits) { list_.appendResults(hits); }
void ResultListAdapter::removeAll() { list_.removeAll(); }
void ResultListAdapter::setSearchString(const QString& query) { list_.setSearchString(query); }
void ResultListAdapter::setAdditionalTypeMask(uint32_t mask) { list_.setAdditionalTypeMask(mask); }
QStringList ResultListAdapter::rootItems() const { return list_.orderedRootItems(); }
bool ResultListAdapter::containsOnlyCategory(const QString& key) const { return list_.containsOnlyCategory(key); }

void ResultListAdapter::appendDictionaries(const QVariantList& answers, const QString& category, uint32_t typeMask) {
  list_.appendDictionaries(maps(answers), category, typeMask);
}

// The bool returned here and by the setters below is the list's own answer, handed back unchanged;
// the adapter keeps no state to compare against.
bool ResultListAdapter::didChangeCategoryOrder() { return list_.didChangeCategoryOrder(); }
bool ResultListAdapter::didChangeCategories() { return list_.didChangeCategories(); }
bool ResultListAdapter::setEnabledTypeMask(uint32_t mask) { return list_.setEnabledTypeMask(mask); }
bool ResultListAdapter::setRelevancy(double value) { return list_.setRelevancy(value); }
bool ResultListAdapter::setSorting(int sorting) { return list_.setSorting(sorting); }

}  // namespace orvix::app
