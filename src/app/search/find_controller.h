// FindController: the searching, see-also and panel-control side of the
// application's central controller. It turns the find field's text into a
// result list (normalised, parsed, evaluated under the index lock taken
// with tryLock), completes the field's last word from the index, finds
// items related to a file, a URL, a text, dropped or pasted content or the
// front document of another application, shows, focuses and hides the
// panel, carries the view options to the list and validates the menus.
//
//   FindController find(settings, scheduler, &indexProvider, &panel, &list, &app);
//   field->setDataSource(&find);                  // completion
//   connect(field, &SearchField::action, [&] { find.performSearch(FindSender::User); });
//
// Main thread only. Nothing here waits for the index lock: a search while
// the index loads changes nothing (and a user action beeps).
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>

#include "app/base/scheduler.h"
#include "app/base/find_controller_interface.h"
#include "app/search/find_ports.h"
#include "app/search/front_item_reader.h"
#include "app/settings/settings.h"
#include "platform/notification_center.h"
#include "search/query_evaluation.h"
#include "ui/controls/search_field.h"

namespace orvix::app {

// The query normaliser: null for null or empty text; otherwise NUL,
// private-use and lone surrogate units become blanks, NFC, full- and
// half-width forms folded to their normal forms, ligatures spelled out,
// white space trimmed and collapsed to single blanks, and blanks put
// between Asian words when the tokenizer splits them.
QString normalizedSearchString(const QString& text);

// A path inside a sibling database's internal folders.
bool isPellagonDatabaseInternalPath(const QString& path);
// A path that ends with a sibling-database file suffix (any case).
bool hasPellagonDatabaseSuffix(const QString& path);
// "x-pellagon-item://<uuid>" (the UUID escaped when it makes no URL as it is).
QString pellagonItemURLForUUID(const QString& uuid);
// The query of a message's or contact's address lines: each line's words
// joined by blanks as a quoted phrase, the phrases joined by " OR ".
QString addressQuery(const QString& addressLines);

// The application's hot key: its release toggles the panel.
inline constexpr uint32_t PanelHotKeyID = 101;

// The index a find controller searches and the parts of the application it
// drives; for a null port the controller uses the port's own default answers.
struct FindControllerParts {
  IndexProvider* index = nullptr;              // the index searched
  FindPanelPort* panel = nullptr;              // the find panel
  ResultListPort* results = nullptr;           // the result list
  FindApplicationPort* application = nullptr;  // the application around the panel
};

class FindController : public QObject, public IFindController, public ui::CompletingSearchFieldDataSource {
  Q_OBJECT
 public:
  FindController(Settings& settings, Scheduler& scheduler, const FindControllerParts& parts, QObject* parent = nullptr);
  ~FindController() override;

  // The reader of other applications' front items (the live tick's
  // sources); none: the tick looks at nothing.
  void setFrontItemReader(FrontItemReader* reader) { reader_ = reader; }
  FrontItemReader* frontItemReader() const { return reader_; }

  // ---- search ----
  void performSearch(FindSender sender) override;
  bool searchString(const QString& query, bool always, bool engines) override;
  void didClearFindField() override;
  QString completionForWildcard(const QString& wildcard) override;
  QString completionForWildcard(ui::SearchField*, const QString& wildcard) override {
    return completionForWildcard(wildcard);
  }
  // The ranked records of a query over the nets of `fieldMask`, those
  // sharing no bit with `typeMask` removed (0: all kept). The caller holds
  // the index lock.
  std::optional<search::RecordSet> findQueryTerms(const search::QueryTerms& terms, uint64_t fieldMask,
                                                  uint64_t typeMask);
  QString lastSearch() const { return lastSearch_; }

  // ---- see-also ----
  void performRelated(bool fromTimer) override;
  bool performRelatedLive(bool live) override;
  bool relatedFiles(const QString& pathOrURL) override;
  bool relatedFilename(const QString& urlSuffix) override;
  bool relatedURL(const QUrl& url, const QString& displayString) override;
  bool relatedString(const QString& text) override;
  void invalidateRelations() override;
  bool canPerformRelated(const QMimeData* data) const override;
  bool performRelatedForMimeData(const QMimeData* data) override;
  bool performSeeAlsoForMimeData(const QMimeData* data) override;
  bool lookupStringAction(const QString& text) override;
  bool waitsForIndex() const override;
  void loadIndexNow() override {
    if (index_) index_->loadBrainNow();
  }
  // A load of the index has ended: a search of the field that found the
  // index loading runs again.
  void indexDidLoad();
  QVariant lastRelation() const { return lastRelation_; }
  // A front-item request is running (live ticks are skipped meanwhile).
  bool isReadingFrontItem() const { return readingFrontItem_; }

  // ---- panel control ----
  void togglePanel(FindSender sender) override;
  void showPanel() override;
  void attach() override;
  void openPanelIfNecessary() override;
  void toggleMode(bool seeAlso) override;
  void focusSearchField() override;
  bool liveUpdate() const override { return liveUpdate_; }
  void setLiveUpdate(bool on) override;
  void toggleLiveUpdate() override;
  void toggleIconPreviews() override;
  void toggleAdditionalDetails() override;
  void toggleAutoHideAttached() override;
  void toggleViewOptions() override;
  void toggleWebSearch() override;
  void updatePreferencesPanel() override;
  void didChangeCategoryOrder() override;
  void didChangeCategories() override;
  void didChangeEnabledTypeMask(uint32_t mask) override;
  void didSelect(bool selected, uint32_t typeMask) override;
  void didChangeRelevancy(double value) override;
  void didChangeSorting(int sorting) override;
  void orderFrontPreferencesPanel() override;
  void orderFrontAboutPanel() override;
  bool assistantLoadRequest(const QUrl& url, bool trustedOrigin) override;
  void applicationWillResignActive() override;
  void windowDidBecomeKey(QObject* window) override;
  bool validateMenuItem(QAction& item) override;
  // The delayed opening of the panel (togglePanel schedules it 0.01 s later).
  void openPanel(FindSender sender);

  // Follows the panel hot key's release ("OrvixHotkeyReleasedNotification"
  // with id 101): togglePanel without a sender.
  void observeHotKey();

  // The find pasteboard: its settings key only.
  QString findPboardString() const;
  void copyToFindPboard(const QString& text);

 private:
  storage::SimpleVesmor* lockedVesmor();
  void showList(uint32_t additionalTypeMask);
  bool relatedURLText(const QString& urlText, const QString& display);
  void frontItemRead(const FrontItem& item);

  Settings& settings_;
  Scheduler& scheduler_;
  IndexProvider* index_;
  FindPanelPort noPanel_;
  ResultListPort noResults_;
  FindApplicationPort noApplication_;
  FindPanelPort& panel_;
  ResultListPort& results_;
  FindApplicationPort& application_;
  FrontItemReader* reader_ = nullptr;
  ScopedObserver hotKeyObserver_;

  QString lastSearch_;
  QVariant lastRelation_;
  QVariant lastScriptObject_;
  bool liveUpdate_ = false;
  bool lockHistory_ = false;
  bool readingFrontItem_ = false;
  bool searchAfterLoad_ = false;  // a search found the index loading
};

}  // namespace orvix::app
