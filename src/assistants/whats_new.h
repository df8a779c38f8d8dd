// What's new: the feature list of the application's "WhatsNew" resource,
// offered once per application version, and the sizing of its window.
#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "assistants/welcome_deck.h"

namespace orvix::services {
class Defaults;
}

namespace orvix::assistants {

// The defaults key holding the version whose what's-new list was offered.
inline constexpr char WhatsNewShownVersionKey[] = "VXWhatsNewShownVersion";

// The feature items of a what's-new file: a top-level array of
// dictionaries with string values. An extension "plist" (any case) means a
// property list (XML or binary), anything else JSON. Missing or empty
// files, syntax errors, a top level that is no array and an element that is
// no dictionary give nothing.
std::optional<QList<WelcomeFeature>> whatsNewFeaturesWithContentsOfFile(const QString& path);

// The application's "WhatsNew.json" (else "WhatsNew.plist") in folder.
std::optional<QList<WelcomeFeature>> bundledWhatsNewFeatures(const QString& folder);

// The version whose list was last offered, null when none was ever recorded
// (or the stored value is no string).
QString whatsNewLastShownVersion(services::Defaults& defaults);
// Forgets that version: the next start counts as the very first run, which
// records the version and shows nothing.
void whatsNewResetShownState(services::Defaults& defaults);

// Shows the what's-new list at most once per version: an empty version
// shows nothing; the version is recorded before anything else is checked;
// the very first run (no version ever recorded) records and shows nothing.
// Otherwise the result is that of show().
bool whatsNewShowIfNeeded(const QString& appVersion, services::Defaults& defaults,
                          const std::function<bool()>& show);

// The height of the what's-new window for rows of the given heights:
// fixed + rows with 22 between each two, at most the height limit, which is
// maximumHeight or 80 % of the screen's visible height when that is smaller
// (screenHeight <= 0: no screen). When the rows do not fit, the list is cut
// to the whole rows that fit (the rest scrolls); when none fits, the limit.
struct WhatsNewHeight {
  int height = 0;
  int visibleRows = 0;
};
WhatsNewHeight whatsNewWindowHeight(const QList<int>& rowHeights, double fixedHeight, double maximumHeight,
                                    double screenHeight);

}  // namespace orvix::assistants
