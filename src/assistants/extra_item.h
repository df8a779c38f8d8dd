// The extras the application can install from its support feed, as the
// extras assistant lists them: the item record, the fixed vocabulary of
// extra categories with their titles and symbols, and the protocol of the
// data source that delivers items and installs or removes them.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvix::assistants {

// One extra. Items are shared objects (VXExtraItemRef): the data source
// makes them, the assistant lists them and changes only `installed`,
// `installedPath` and `updateAvailable` after an installation or removal.
struct VXExtraItem {
  bool installed = false;
  bool updateAvailable = false;  // the offered version is newer
  bool removable = true;         // the installed copy may be removed
  QString identifier;            // key of the extra (the download's file name)
  QString title;
  QString itemDescription;
  QString category;         // an identifier of extraCategories(), or any string
  QString fileName;         // name of the downloadable file
  int64_t byteCount = 0;    // 0 when unknown
  QDateTime date;           // publication date of the offered version, may be null
  QString installLocation;  // where the extra goes, for people; may be empty
  QString installedPath;    // empty when not installed
  QString symbolName;       // replaces the category's symbol when set
  QString actionTitle;      // replaces Install, Update and Remove when set
  QVariant representedObject;  // the data source's own handle (the download URL)

  bool isInstalled() const { return installed; }
  bool isRemovable() const { return removable; }
  // "<VXExtraItem title (category) installed>", for logging.
  QString description() const;
};
using VXExtraItemRef = std::shared_ptr<VXExtraItem>;
using VXExtraItems = QList<VXExtraItemRef>;

// One category of extras: identifier, English title, symbol name.
struct VXExtraCategory {
  const char* identifier;
  const char* title;
  const char* symbol;
};

// The categories in the order of the assistant's category control: "addon",
// "script", "rule", "batch", "skill", "template", "plugin", "searchset",
// "workflow".
const QList<VXExtraCategory>& extraCategories();
// The category's localised title; an unknown category gives itself, a null
// or empty one the empty string.
QString titleForExtraCategory(const QString& category);
// The category's symbol name; "shippingbox" for any other category.
QString symbolForExtraCategory(const QString& category);
// The item's symbol: its own symbol name when set, else its category's.
QString extraItemSymbolName(const VXExtraItem& item);
// The item's icon: its symbol as an outline image, tinted (invalid tint:
// the accent colour), 22 points.
QIcon extraItemIcon(const VXExtraItem& item, const QColor& tint);

class VXExtrasAssistant;

// What the extras assistant asks of its data source. Callbacks must be
// called exactly once, on the GUI thread.
class VXExtrasAssistantDataSource {
 public:
  virtual ~VXExtrasAssistantDataSource() = default;
  virtual VXExtraItems itemsForExtrasAssistant(VXExtrasAssistant* assistant) = 0;
  // Installs or updates the item; the callback gets success and the
  // installed path.
  virtual void extrasAssistantInstallItem(VXExtrasAssistant* assistant, const VXExtraItemRef& item,
                                          std::function<void(bool success, const QString& path)> completion) = 0;
  // Removes the installed copy; the callback gets success.
  virtual void extrasAssistantRemoveItem(VXExtrasAssistant* assistant, const VXExtraItemRef& item,
                                         std::function<void(bool success)> completion) = 0;
  // Whether the source shows installed items in its own way, and doing so.
  virtual bool answersRevealItem() const { return false; }
  virtual void extrasAssistantRevealItem(VXExtrasAssistant* assistant, const VXExtraItemRef& item) {
    (void)assistant;
    (void)item;
  }
};

}  // namespace orvix::assistants
