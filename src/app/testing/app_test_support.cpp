#include "app/testing/app_test_support.h"

#include <QDir>
#include <QFile>

#include "storage/testing/index_test_support.h"

namespace orvix::app::testing {

CopyrightIndex buildCopyrightIndex(const QString& indexFolder, uint64_t maxPackages) {
  CopyrightIndex result;
  storage::IndexBuilder builder;
  if (!builder.open(indexFolder)) return result;
  storage::VesmorNeuron* usr = builder.addFolder(QStringLiteral("usr"), QStringLiteral("/usr/"));
  storage::VesmorNeuron* share = builder.addFolder(QStringLiteral("share"), QStringLiteral("/usr/share/"), usr);
  storage::VesmorNeuron* doc = builder.addFolder(QStringLiteral("doc"), QStringLiteral("/usr/share/doc/"), share);
  if (!doc) return result;
  const QStringList packages = QDir(QStringLiteral("/usr/share/doc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& package : packages) {
    // Counts records written, not folders visited: a package without a readable file uses up none
    // of the limit.
    if (result.packages >= maxPackages) break;
    const QString path = QStringLiteral("/usr/share/doc/%1/copyright").arg(package);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.read(16384));
    // Added only once the file has opened, so a skipped package leaves no empty folder row.
    storage::VesmorNeuron* folder =
        builder.addFolder(package, QStringLiteral("/usr/share/doc/%1/").arg(package), doc);
    // Uses the count before this record: 0 to 3 give 0x2, 4 gives 0x20, 5 starts over.
    const uint32_t mask = result.packages % 5 == 4 ? 0x20 : 0x2;
    if (!folder || !builder.addRecord({.title = package + QStringLiteral(" copyright"), .url = path, .text = text,
                                       .typeMask = mask},
                                      folder))
      return result;
    if (result.packages == 0) result.firstPackage = package;
    ++result.packages;
  }
  result.ok = builder.finish();
  return result;
}

}  // namespace orvix::app::testing
