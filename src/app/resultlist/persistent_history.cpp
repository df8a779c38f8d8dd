/*
 * Keeps a list in memory and its property-list file in step. Construction loads the file;
 * additions and removals then edit the vector and end in writeToFile, which deletes the file once
 * the list is empty. The delegate hears of each write attempt that has a path.
 */
#include "app/resultlist/persistent_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"
#include <algorithm>

namespace orvix::app {

using services::PlistValue;

PersistentHistory::PersistentHistory(const QString& file, uint64_t capacity, PersistentHistoryDelegate* delegate)
    : file_(file), capacity_(capacity), delegate_(delegate) {
  // Uses file_ and delegate_, so both must be set by now; the delegate may be called before
  // construction ends.
  readFromFile();
}

QString PersistentHistory::description() const { return QStringLiteral("PersistenHistory <%1>").arg(file_); }

void PersistentHistory::removeMatches(const Item& item) {
  if (item.isString()) {
    const QString s = item.toString();
    if (s.isEmpty()) return;
    std::erase_if(items_, [&](const Item& i) { return i.isString() && i.toString() == s; });
  } else {
    std::erase_if(items_, [&](const Item& i) { return i == item; });
  }
}

void PersistentHistory::addItem(const Item& item) {
  if (item.isNull()) return;
  // This writes the file as well, so one addition notifies the delegate twice.
  removeItem(item);
  items_.insert(items_.begin(), item);
  // The newest item is in front, so the cut takes the oldest.
  if (items_.size() > capacity_) items_.resize(capacity_);
  writeToFile();
}

void PersistentHistory::removeItem(const Item& item) {
  if (item.isNull()) return;
  removeMatches(item);
  writeToFile();
}

void PersistentHistory::removeAll() {
  items_.clear();
  writeToFile();
}

bool PersistentHistory::readFromFile() {
  items_.clear();
  if (file_.isEmpty()) return true;
  QFile f(file_);
  if (!f.open(QIODevice::ReadOnly)) return true;
  const std::optional<PlistValue> root = services::plistValueFromData(f.readAll());
  // These early returns leave the list empty and skip the delegate, which hears only of a file
  // whose root is an array.
  if (!root || !root->isArray()) return true;
  // The capacity applies when an item is added, not here: a longer file
  // is read whole and shortened by the next addition.
  for (const PlistValue& element : root->toArray())
    if (element.isDictionary()) items_.push_back(element);
  if (delegate_) delegate_->persistentHistoryDidReadFromFile(*this, file_);
  return true;
}

bool PersistentHistory::writeToFile() {
  if (file_.isEmpty()) return false;
  bool ok = false;
  if (!items_.empty()) {
    QDir().mkpath(QFileInfo(file_).absolutePath());
    const QByteArray bytes = services::xmlPlistData(PlistValue(services::PlistArray(items_.begin(), items_.end())));
    ok = !bytes.isEmpty() && writeFileAtomically(file_, bytes);
  } else {
    // A file that is already missing counts as success.
    ok = !QFileInfo::exists(file_) || QFile::remove(file_);
  }
  if (delegate_) delegate_->persistentHistoryDidWriteToFile(*this, file_);
  return ok;
}

}  // namespace orvix::app
