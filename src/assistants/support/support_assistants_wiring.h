// Connects the registry of the built-in assistants to the support feed, the
// extras installation and the extras window of this application.
#pragma once
#include <QObject>

#include "assistants/support/support_assistants.h"

namespace orvix::assistants {

class SupportExtras;
class SupportFeed;

// The registry's view of a support feed and its extras installation. Feed
// changes reach the shared source's supportFeedItemsDidChange.
class SupportAssistantsFeedBackend : public QObject, public VXSupportAssistantsBackend {
  Q_OBJECT

 public:
  SupportAssistantsFeedBackend(SupportFeed& feed, SupportExtras& extras, QObject* parent = nullptr);

  std::optional<SupportFeedItems> supportFeedItems() override;
  void loadSupportFeedItems() override;
  bool isSupportFeedItemUnread(const SupportFeedItem& item) override;
  void markSupportFeedItemAsRead(const SupportFeedItem& item) override;
  QVariantMap installedExtras() override;
  QVariantMap installationDates() override;
  void installExtra(const QUrl& url, bool automatically,
                    std::function<void(bool success, const QString& path)> completion) override;
  void removeExtra(const QString& url) override;
  bool shouldInstallExtrasAutomatically() override;
  void setShouldInstallExtrasAutomatically(bool install) override;

 private:
  SupportFeed& feed_;
  SupportExtras& extras_;
};

// Hooks that make a VXExtrasAssistant (frame name "VXExtrasAssistant").
VXExtrasAssistantHooks standardExtrasAssistantHooks(services::Defaults* defaults = nullptr);

// Sets the registry's backend to SupportFeed::shared() and
// SupportExtras::shared(), and its extras hooks to the standard ones. The
// application calls it once at start-up, before the registry is used.
void installStandardSupportAssistantsWiring();

}  // namespace orvix::assistants
