#include "robot/desktop_sources.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>

#include "services/contacts.h"
#include "services/icons/workspace_icons.h"
#include "storage/keyed_data.h"

namespace orvix::robot {

namespace {

std::optional<double> secondsOf(const QVariant& v) {
  if (v.typeId() != QMetaType::QDateTime || !v.toDateTime().isValid()) return std::nullopt;
  return storage::timeIntervalSinceReferenceDate(v.toDateTime());
}

}  // namespace

std::vector<ContactRecord> AddressBookContactSource::people() {
  std::vector<ContactRecord> out;
  for (const services::ABPerson& person : services::AddressBook::people()) {
    ContactRecord r;
    r.uniqueId = person.uniqueId();
    r.proposedName = person.proposedName();
    r.creation = secondsOf(person.valueForProperty(QString::fromLatin1(services::kABCreationDateProperty)));
    r.modification = secondsOf(person.valueForProperty(QString::fromLatin1(services::kABModificationDateProperty)));
    const QVariantMap meta = person.metaData();
    r.textContent = meta.value(QString::fromLatin1(services::kMDItemTextContent)).toString();
    r.emailAddresses = meta.value(QString::fromLatin1(services::kMDItemEmailAddresses)).toStringList();
    r.phoneNumbers = meta.value(QString::fromLatin1(services::kMDItemPhoneNumbers)).toStringList();
    r.url = meta.value(QString::fromLatin1(services::kMDItemURL)).toString();
    out.push_back(std::move(r));
  }
  return out;
}

QByteArray themeKindIconPNG(const QString& extension, int size) {
  const QImage icon = services::cachedIconForFileType(extension, true, QSize(size, size));
  if (icon.isNull()) return {};
  const QImage scaled =
      icon.size() == QSize(size, size) ? icon : icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!scaled.save(&buffer, "PNG")) return {};
  return png;
}

}  // namespace orvix::robot
