// Where the robot's database records come from: the browsers' files (their
// places on this machine) and the contacts.
//
//   BrowserLocations where = BrowserLocations::forHome();       // ~/.config/..., ~/.mozilla/...
//   BrowserLocations fixture = BrowserLocations::underFolder(dir);  // tests
//
// Contacts are read through ContactSource: the desktop integration's vCard
// folder reader is plugged in there; without one the robot indexes no
// contacts.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace orvix::robot {

// The browser files the robot reads. Safari and Strivane keep their files in
// a macOS library folder that Linux does not have: their paths name
// "Library" in the home folder, where nothing is found on Linux, so those
// readers answer empty.
struct BrowserLocations {
  QString library;           // the user's "Library" folder (Safari, Strivane)
  QString chromeBookmarks;   // Google Chrome's "Bookmarks" (JSON)
  QString chromiumBookmarks; // Chromium's, read as Google Chrome's when that has none
  QString braveBookmarks;    // Brave's "Bookmarks" (JSON)
  QString firefoxProfiles;   // the folder of Firefox's profile folders
  static BrowserLocations forHome();
  // Every path inside `folder`, laid out as under a home folder.
  static BrowserLocations underFolder(const QString& folder);
};

// One person of the address book, with the metadata the index keeps.
struct ContactRecord {
  QString uniqueId;
  QString proposedName;
  std::optional<double> creation;      // seconds since 2001-01-01 UTC
  std::optional<double> modification;  // seconds since 2001-01-01 UTC
  QString textContent;
  QStringList emailAddresses;
  QStringList phoneNumbers;
  QString url;
};

class ContactSource {
 public:
  virtual ~ContactSource() = default;
  // All people of the address book, in its order.
  virtual std::vector<ContactRecord> people() = 0;
};

}  // namespace orvix::robot
