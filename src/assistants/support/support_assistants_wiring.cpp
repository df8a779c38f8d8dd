/*
 * Joins the assistants registry to the support feed, the extras installation and the extras
 * window. The backend hands the registry's questions on to the feed or to the extras object and
 * holds no state besides the two references. In the other direction it passes the feed's change
 * signal to the shared source. The hooks let the registry make and drive the extras window through
 * its base type.
 */
#include "assistants/support/support_assistants_wiring.h"

#include "assistants/extras_assistant.h"
#include "assistants/extras_installation.h"
#include "assistants/support_feed.h"

namespace orvix::assistants {

// The feed and the extras are held by reference and must outlive the backend. The signal's list of
// new items is ignored, as the source is told only that something changed.
SupportAssistantsFeedBackend::SupportAssistantsFeedBackend(SupportFeed& feed, SupportExtras& extras, QObject* parent)
    : QObject(parent), feed_(feed), extras_(extras) {
  connect(&feed_, &SupportFeed::supportFeedItemsDidChange, this,
          [] { VXSupportAssistantsSource::shared().supportFeedItemsDidChange(); });
}

std::optional<SupportFeedItems> SupportAssistantsFeedBackend::supportFeedItems() { return feed_.supportFeedItems(); }
void SupportAssistantsFeedBackend::loadSupportFeedItems() { feed_.loadSupportFeedItems(); }
bool SupportAssistantsFeedBackend::isSupportFeedItemUnread(const SupportFeedItem& item) {
  return feed_.isSupportFeedItemUnread(item);
}
void SupportAssistantsFeedBackend::markSupportFeedItemAsRead(const SupportFeedItem& item) {
  feed_.markSupportFeedItemAsRead(item);
}
// A missing installation record becomes an empty map, so the registry sees both cases as nothing
// installed.
QVariantMap SupportAssistantsFeedBackend::installedExtras() { return extras_.installedExtras().value_or(QVariantMap()); }
QVariantMap SupportAssistantsFeedBackend::installationDates() { return extras_.installationDates(); }
void SupportAssistantsFeedBackend::installExtra(const QUrl& url, bool automatically,
                                                std::function<void(bool, const QString&)> completion) {
  extras_.installExtra(url, automatically, std::move(completion));
}
void SupportAssistantsFeedBackend::removeExtra(const QString& url) { extras_.removeExtra(url); }
bool SupportAssistantsFeedBackend::shouldInstallExtrasAutomatically() {
  return extras_.shouldInstallExtrasAutomatically();
}
void SupportAssistantsFeedBackend::setShouldInstallExtrasAutomatically(bool install) {
  extras_.setShouldInstallExtrasAutomatically(install);
}

VXExtrasAssistantHooks standardExtrasAssistantHooks(services::Defaults* defaults) {
  VXExtrasAssistantHooks hooks;
  // The hook keeps the defaults pointer, so a store passed in must live as long as the hooks are
  // in use.
  hooks.make = [defaults](VXExtrasAssistantDataSource* source) -> VXAssistantWindowController* {
    auto* assistant = new VXExtrasAssistant(QStringLiteral("VXExtrasAssistant"), defaults);
    assistant->setDataSource(source);
    return assistant;
  };
  hooks.reloadItems = [](VXAssistantWindowController* window) {
    // The registry knows the window by its base class. For null or a window of another type the
    // cast gives null and the hook does nothing.
    if (auto* assistant = qobject_cast<VXExtrasAssistant*>(window)) assistant->reloadItems();
  };
  hooks.showWithCategory = [](VXAssistantWindowController* window, const QString& category) {
    if (auto* assistant = qobject_cast<VXExtrasAssistant*>(window)) assistant->showAssistantWithCategory(category);
  };
  hooks.showsAtStartup = [defaults] { return VXExtrasAssistant::showsAtStartup(defaults); };
  return hooks;
}

void installStandardSupportAssistantsWiring() {
  // Made once and kept for the life of the process, so a repeated call sets the same backend and
  // adds no second connection to the feed.
  static auto* backend = new SupportAssistantsFeedBackend(SupportFeed::shared(), SupportExtras::shared());
  VXSupportAssistants::setBackend(backend);
  VXSupportAssistants::setExtrasAssistantHooks(standardExtrasAssistantHooks());
}

}  // namespace orvix::assistants
