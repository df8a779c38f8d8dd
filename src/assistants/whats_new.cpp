/*
 * Reads feature lists from JSON or property-list files, decides from a stored version string
 * whether to offer them, and computes the height of the window for their rows. Both formats are
 * brought to one variant list, so a single loop checks and converts the elements. The version
 * functions share one defaults key and keep no state of their own, while the height is plain
 * arithmetic on the arguments.
 */
#include "assistants/whats_new.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <cmath>

#include "services/defaults.h"
#include "services/property_list.h"

namespace orvix::assistants {

namespace {

// A feature item from a dictionary: its string values under the known keys.
std::optional<WelcomeFeature> featureFromMap(const QVariantMap& map) {
  // Values that are empty or no string are dropped without failing, so a dictionary with nothing
  // usable gives an empty feature. A feature always comes back, which the unchecked dereference in
  // the caller relies on.
  WelcomeFeature feature;
  for (const char* key : {"symbolName", "title", "description"}) {
    const QVariant value = map.value(QString::fromLatin1(key));
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
      feature.insert(QString::fromLatin1(key), value.toString());
  }
  return feature;
}

}  // namespace

std::optional<QList<WelcomeFeature>> whatsNewFeaturesWithContentsOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray data = file.readAll();
  if (data.isEmpty()) return std::nullopt;
  QVariant root;
  if (QFileInfo(path).suffix().compare(u"plist", Qt::CaseInsensitive) == 0) {
    auto list = services::propertyListFromData(data);
    if (!list) return std::nullopt;
    root = *list;
  } else {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    root = document.array().toVariantList();
  }
  if (root.typeId() != QMetaType::QVariantList) return std::nullopt;
  QList<WelcomeFeature> features;
  for (const QVariant& element : root.toList()) {
    // One bad element discards the features gathered so far, so callers get the complete list or
    // nothing.
    if (element.typeId() != QMetaType::QVariantMap) return std::nullopt;
    features.append(*featureFromMap(element.toMap()));
  }
  return features;
}

std::optional<QList<WelcomeFeature>> bundledWhatsNewFeatures(const QString& folder) {
  const QDir dir(folder);
  // A JSON file that is present but broken also falls through to the property list; an empty array
  // counts as success and does not.
  if (auto features = whatsNewFeaturesWithContentsOfFile(dir.filePath(QStringLiteral("WhatsNew.json"))))
    return features;
  return whatsNewFeaturesWithContentsOfFile(dir.filePath(QStringLiteral("WhatsNew.plist")));
}

QString whatsNewLastShownVersion(services::Defaults& defaults) {
  const QVariant value = defaults.objectForKey(QString::fromLatin1(WhatsNewShownVersionKey));
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void whatsNewResetShownState(services::Defaults& defaults) {
  defaults.removeObjectForKey(QString::fromLatin1(WhatsNewShownVersionKey));
}

bool whatsNewShowIfNeeded(const QString& appVersion, services::Defaults& defaults,
                          const std::function<bool()>& show) {
  if (appVersion.isEmpty()) return false;
  const QString key = QString::fromLatin1(WhatsNewShownVersionKey);
  // Must be read before setString below overwrites it. The comparison is for equality only, so
  // going back from 1.1 to 1.0 offers the list again.
  const QString last = whatsNewLastShownVersion(defaults);
  if (last == appVersion) return false;
  defaults.setString(appVersion, key);
  if (last.isNull()) return false;
  return show ? show() : false;
}

WhatsNewHeight whatsNewWindowHeight(const QList<int>& rowHeights, double fixedHeight, double maximumHeight,
                                    double screenHeight) {
  double limit = maximumHeight;
  if (screenHeight > 0) limit = std::min(limit, 0.8 * screenHeight);
  double list = 0;
  for (qsizetype i = 0; i < rowHeights.size(); ++i) list += rowHeights[i] + (i > 0 ? 22 : 0);
  WhatsNewHeight result{static_cast<int>(std::ceil(list + fixedHeight)), static_cast<int>(rowHeights.size())};
  if (result.height <= limit) return result;
  double fitting = 0;
  int count = 0;
  // Rows are taken from the top up to the first that does not fit, even if a later one would. With
  // 200 fixed, a limit of 400 and rows of 100, 50 and 200, the totals run 300, 372, 594: two rows,
  // height 372.
  for (qsizetype i = 0; i < rowHeights.size(); ++i) {
    const double next = fitting + rowHeights[i] + (i > 0 ? 22 : 0);
    if (fixedHeight + next > limit) break;
    fitting = next;
    ++count;
  }
  result.visibleRows = count;
  result.height = count > 0 ? static_cast<int>(std::ceil(fixedHeight + fitting)) : static_cast<int>(std::ceil(limit));
  return result;
}

}  // namespace orvix::assistants
