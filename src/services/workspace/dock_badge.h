// The badge on the application's launcher icon: a custom count and a count
// of items that arrived in the background.
//
// The badge is the Unity launcher-entry signal
// (com.canonical.Unity.LauncherEntry.Update on the session bus), which
// docks and panels of several desktops show: "count" with "count-visible"
// true, or "count-visible" false to remove it. It is always sent from the
// main thread; without a session bus nothing is sent. The defaults'
// "DisableBadgeLabel" keeps the badge untouched while the counts change.
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::services {

class DockItemCount {
 public:
  static void updateDockBadge();
  static void didAddDockTile();
  static void didRemoveDockTile();
  static void increaseBackgroundItemCount();
  static void increaseBackgroundItemCount(uint64_t n);
  static void decreaseBackgroundItemCount(uint64_t n);
  static uint64_t backgroundItemCount();
  static void resetBackgroundItemCount();
  static void setBackgroundItemCount(uint64_t n);
  static uint64_t customItemCount();
  static void setCustomItemCount(uint64_t n);

  // The label the counts give: "3", "+5" or empty.
  static QString badgeLabel();
  // The desktop entry the launcher shows ("orvixvesmornollet.desktop" by
  // default).
  static void setDesktopEntry(const QString& desktopFileName);
};

}  // namespace orvix::services
