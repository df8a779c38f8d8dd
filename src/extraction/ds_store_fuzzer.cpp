// libFuzzer target: arbitrary bytes as a folder's .DS_Store, then comment
// lookups. Build with -DORVIX_FUZZ=ON and clang.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "extraction/ds_store.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs on the first input only, so the log stays silent and later inputs rewrite the `.DS_Store`
  // of the same folder.
  static QTemporaryDir* dir = [] {
    orvix::setLogSink([](const QByteArray&) {});
    return new QTemporaryDir;
  }();
  QFile file(dir->filePath(".DS_Store"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
  file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  file.close();
  // Opened directly, because finderCommentAtPath() could answer from a store it kept from an
  // earlier input.
  std::unique_ptr<orvix::extraction::DSStore> store = orvix::extraction::DSStore::storeWithDirectory(dir->path());
  if (store) {
    // Walks the whole tree; the second lookup only searches what this one collected.
    store->finderCommentForFilename(QStringLiteral("a.txt"));
    store->finderCommentForFilename(QStringLiteral("M\u00fcller"));
  }
  return 0;
}
