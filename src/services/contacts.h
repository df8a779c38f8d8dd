// Contacts: vCard files (versions 2.1, 3.0 and 4.0) read into people, a
// person turned into text and Spotlight-named metadata for the index, and the
// address book, which on Linux is a folder of vCard files.
//
// A person holds its properties under the address book's property names
// ("First", "Last", "Email", "Address" ...). A value is a QString, a
// QVariantMap (a postal address), an `ABMultiValue` (a labelled list with a
// primary entry), a QDateTime or a QByteArray (the picture).
//
//   std::optional<ABPerson> p = ABPerson::initWithContentsOfFile(path);
//   if (p) index(p->proposedName(), p->metaData());
//
//   AddressBook::setContactsFolder(folder);          // else the configured one
//   for (const ABPerson& person : AddressBook::people()) ...
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace orvix::services {

// Property names of a person.
inline constexpr const char* kABFirstNameProperty = "First";
inline constexpr const char* kABMiddleNameProperty = "Middle";
inline constexpr const char* kABLastNameProperty = "Last";
inline constexpr const char* kABNicknameProperty = "Nickname";
inline constexpr const char* kABOrganizationProperty = "Organization";
inline constexpr const char* kABAddressProperty = "Address";
inline constexpr const char* kABPhoneProperty = "Phone";
inline constexpr const char* kABEmailProperty = "Email";
inline constexpr const char* kABAIMInstantProperty = "AIMInstant";
inline constexpr const char* kABICQInstantProperty = "ICQInstant";
inline constexpr const char* kABJabberInstantProperty = "JabberInstant";
inline constexpr const char* kABYahooInstantProperty = "YahooInstant";
inline constexpr const char* kABMSNInstantProperty = "MSNInstant";
inline constexpr const char* kABNoteProperty = "Note";
inline constexpr const char* kABHomePageProperty = "HomePage";
inline constexpr const char* kABURLsProperty = "URLs";
inline constexpr const char* kABPersonFlags = "ABPersonFlags";
inline constexpr const char* kABCreationDateProperty = "Creation";
inline constexpr const char* kABModificationDateProperty = "Modification";
inline constexpr const char* kABUIDProperty = "UID";
inline constexpr const char* kABImageDataProperty = "ImageData";

// Keys of a postal address.
inline constexpr const char* kABAddressStreetKey = "Street";
inline constexpr const char* kABAddressCityKey = "City";
inline constexpr const char* kABAddressStateKey = "State";
inline constexpr const char* kABAddressZIPKey = "ZIP";
inline constexpr const char* kABAddressCountryKey = "Country";

// Person flags: the low three bits say how the contact is shown.
inline constexpr int64_t kABShowAsMask = 7;
inline constexpr int64_t kABShowAsPerson = 0;
inline constexpr int64_t kABShowAsCompany = 1;

// Metadata keys of `metaData`.
inline constexpr const char* kMDItemTextContent = "kMDItemTextContent";
inline constexpr const char* kMDItemEmailAddresses = "kMDItemEmailAddresses";
inline constexpr const char* kMDItemPhoneNumbers = "kMDItemPhoneNumbers";
inline constexpr const char* kMDItemInstantMessageAddresses = "kMDItemInstantMessageAddresses";
inline constexpr const char* kMDItemURL = "kMDItemURL";
inline constexpr const char* kMDItemOrganizations = "kMDItemOrganizations";

// An indexed list of labelled values with an optional primary entry.
struct ABMultiValue {
  struct Entry {
    QString identifier;  // unique within the list
    QString label;       // "home", "work", a custom label, or empty
    QVariant value;      // QString or QVariantMap
  };
  std::vector<Entry> entries;
  QString primaryIdentifier;  // empty: no primary entry

  qsizetype count() const { return qsizetype(entries.size()); }
  QVariant valueAtIndex(qsizetype i) const { return entries[size_t(i)].value; }
  // The primary entry's value; an invalid QVariant when there is none.
  QVariant primaryValue() const;
  friend bool operator==(const ABMultiValue& a, const ABMultiValue& b);
};

class ABPerson {
 public:
  ABPerson() = default;

  // The first card of a vCard file; nothing when the file cannot be read or
  // holds no card.
  static std::optional<ABPerson> initWithContentsOfFile(const QString& path);
  // The first card of vCard bytes; nothing when there is none.
  static std::optional<ABPerson> initWithVCardRepresentation(const QByteArray& data);

  // An invalid QVariant when the person has no value for the property.
  QVariant valueForProperty(const QString& property) const { return properties_.value(property); }
  void setValueForProperty(const QString& property, const QVariant& value);
  const QVariantMap& properties() const { return properties_; }

  QString uniqueId() const { return properties_.value(QString::fromLatin1(kABUIDProperty)).toString(); }

  // The name the contact is shown under; null when it has none.
  QString proposedName() const;
  // The instant-message addresses (AIM, ICQ, Jabber, Yahoo, MSN); nothing
  // when there are none.
  std::optional<QStringList> _instantMessageAddresses() const;
  // Text and metadata for the index (the kMDItem keys above).
  QVariantMap metaData() const;

 private:
  QVariantMap properties_;
};

// Every card in vCard bytes, in order. Cards without any property are
// skipped; nested cards (2.1 AGENT) are not people of their own.
std::vector<ABPerson> parseVCards(const QByteArray& data);

// The text of a value: a multi-value's texts joined by "\n" ("\n\n" for
// addresses), a dictionary's values joined by "\n" (an address formatted),
// a string itself, anything else empty. Never null.
QString stringForProperty(const QString& property, const QVariant& value);
QString stringForProperty(const ABPerson& person, const QString& property);

// A postal address as lines: street, then postcode and city (and region),
// then country; empty lines are left out. Empty when nothing is there.
QString formattedAddressFromDictionary(const QVariantMap& address);

// The address book: the vCard files (".vcf", ".vcard", any case) of one
// folder and its subfolders. The folder is the one set with
// `setContactsFolder`, else the defaults' "ContactsFolder", else
// "$XDG_DATA_HOME/contacts". The user's own card is the one whose unique id
// the defaults' "MeContactUID" names, else the first card that holds one of
// the addresses under "MeEmailAddresses", else none.
class AddressBook {
 public:
  static QString contactsFolder();
  // An empty string goes back to the configured folder. Forgets the loaded
  // cards and the cached "me" values.
  static void setContactsFolder(const QString& folder);

  // Every person of the folder, read afresh. A person without a UID gets
  // one made from its file and position ("file-<hex digest>"), stable as
  // long as the file stays. Creation and modification dates come from the
  // card (REV for the modification) and otherwise from the file.
  static std::vector<ABPerson> people();
  // The people of the vCard folder alone, as people() gives them.
  static std::vector<ABPerson> vCardFolderPeople();

  static std::optional<ABPerson> contactForUniqueId(const QString& uniqueId);
  static std::optional<ABPerson> meContact();
  // Unique id of the first person with this address (ignoring case); null
  // when none.
  static QString uniqueIdForEmail(const QString& address);
  static QString proposedNameForUniqueId(const QString& uniqueId);
  // The card's picture; null when there is no contact or no picture.
  static QByteArray thumbnailDataForUniqueId(const QString& uniqueId);

  // The user's full name as the system reports it (the passwd entry's
  // comment field up to the first comma, else the login name).
  static QString myFullName();
  static QString myEmailAddress();
  static QStringList myEmailAddresses();
  static QString myOrganization();
};

}  // namespace orvix::services

Q_DECLARE_METATYPE(orvix::services::ABMultiValue)
