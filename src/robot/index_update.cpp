// The index update: "<index>~" holds hard links of the index's files, from
// which the records the change journal names are taken out and into which
// their current page records are put, with the statistics, word positions
// and meta file brought up to date; every file it changes is written into
// an update layer beside it (storage/layered_file.h), never into the files
// the index shares with it. Then the same checked swap as a full build. The
// result equals a full build over the same page records; what it writes is
// what changed.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>
#include <unordered_set>

#include "platform/atomic_file.h"
#include "platform/large_heap.h"
#include "platform/log.h"
#include "platform/read_access.h"
#include "robot/database_records.h"
#include "robot/indexer.h"
#include "robot/page_records.h"
#include "search/database_tables.h"
#include "search/kognar_neuron.h"
#include "services/file_manager_extensions.h"
#include "storage/index_check.h"
#include "storage/keyed_data.h"
#include "storage/vesmor_neuron.h"
#include "text/fast_word_enumerator.h"
#include "text/normalization.h"

namespace orvix::robot {

using engine::Neuron;
using namespace storage;

namespace {

constexpr char kBuildFileName[] = "Vesmor.build";
constexpr char kBuildFileMagic[] = "OVIndexBuild 1";
// Bump when the index build changes what it makes of a record: every index
// written before is then built again.
constexpr int kIndexBuildVersion = 2;
// Types of the records read from the databases (bookmarks, tabs, contacts):
// they are not in the page storage and are taken out and put in again at
// every update.
constexpr uint32_t kDatabaseTypes = 0x400 | 0x800 | 0x2000;
// An update leaves bytes behind in the files it changes: blocks that moved
// or were freed, the slack of blocks that grew, and chunks of update layers
// that later layers replaced. A file whose bytes on the disk exceed what it
// holds by more than a tenth of that plus the slack is rewritten whole in
// the update's folder (a net compacted, the meta file copied as it reads):
// one file at a time, when it crosses the line, instead of the whole index
// built again. The slack keeps small files from being rewritten at every
// update for the header and map each layer costs.
constexpr uint64_t kFoldShareDivisor = 10;
constexpr uint64_t kFoldSlack = uint64_t(64) << 10;
// A net rewritten by an update leaves room of a sixteenth after each large
// word block, so that the parents the next updates add fit where the list
// is instead of moving it to the end of the file (which leaves its old place
// behind and would have the next update rewrite the net again). The bound
// above allows for it.
constexpr uint32_t kWordRoomDivisor = 16;

struct BuildFile {
  bool valid = false;
  uint64_t token = 0;
  QString settings;
  uint64_t fullBuildBytes = 0;
  uint64_t words = 0;
};

BuildFile readBuildFile(const QString& folder) {
  BuildFile b;
  // Our own regular file, read without following a link or waiting on a
  // FIFO; anything else is no build file (a whole build follows).
  const std::optional<QByteArray> bytes = readOwnRegularFile(folder + u'/' + QLatin1String(kBuildFileName), 65536);
  if (!bytes) return b;
  const QList<QByteArray> lines = bytes->split('\n');
  if (lines.isEmpty() || lines.first() != kBuildFileMagic) return b;
  bool token = false, settings = false, size = false;
  for (const QByteArray& line : lines.mid(1)) {
    const qsizetype space = line.indexOf(' ');
    if (space <= 0) continue;
    const QByteArray key = line.left(space), value = line.mid(space + 1);
    if (key == "token") b.token = value.toULongLong(&token, 16);
    else if (key == "settings") {
      b.settings = QString::fromUtf8(value);
      settings = true;
    } else if (key == "fullBuildBytes")
      b.fullBuildBytes = value.toULongLong(&size);
    else if (key == "words")
      b.words = value.toULongLong();
  }
  b.valid = token && settings && size && b.token != 0;
  return b;
}

uint64_t folderBytes(const QString& folder) {
  uint64_t total = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) total += uint64_t(QFileInfo(it.next()).size());
  return total;
}

// Copies one file: a reflink where the file system shares blocks, else an
// in-kernel copy. False when any byte did not arrive.
bool copyFile(const QString& from, const QString& to) {
  const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = ::ioctl(out, FICLONE, in) == 0;
  if (!ok) {
    struct stat st;
    ok = ::fstat(in, &st) == 0;
    off_t left = ok ? st.st_size : 0;
    while (ok && left > 0) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // No in-kernel copy between these files: plain reads and writes.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
          char buffer[1 << 16];
          ssize_t r;
          while (ok && (r = ::read(in, buffer, sizeof buffer)) != 0) {
            if (r < 0) {
              if (errno == EINTR) continue;
              ok = false;
              break;
            }
            for (ssize_t done = 0; ok && done < r;) {
              const ssize_t w = ::write(out, buffer + done, size_t(r - done));
              if (w < 0 && errno == EINTR) continue;
              if (w <= 0) ok = false;
              else done += w;
            }
          }
          left = 0;
          break;
        }
        ok = false;
        break;
      }
      left -= n;
    }
  }
  ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

// Puts the index folder's files (not the thumbnails, which the swap copies
// afresh) into a new folder as hard links: the update only reads them and
// writes what it changes into layers of its own. A file system without
// hard links gets copies.
bool linkIndexFolder(const QString& index, const QString& temporary) {
  services::removePath(temporary);
  if (!QDir().mkpath(temporary)) return false;
  const QFileInfoList files = QDir(index).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& f : files) {
    if (f.isSymLink()) return false;  // not the robot's: the index is built whole
    const QString to = temporary + u'/' + f.fileName();
    if (::link(QFile::encodeName(f.filePath()).constData(), QFile::encodeName(to).constData()) != 0 &&
        !copyFile(f.filePath(), to))
      return false;
  }
  return true;
}

// A field's neuron and everything below it in its net, by ID.
void collectBelow(Neuron* n, const engine::NeuralNet* net, std::vector<uint32_t>& ids, std::unordered_set<uint32_t>& seen) {
  std::vector<Neuron*> stack{n};
  while (!stack.empty()) {
    Neuron* x = stack.back();
    stack.pop_back();
    if (!x->isPartOfNeuralNet(net) || !seen.insert(x->ID()).second) continue;
    ids.push_back(x->ID());
    if (x->atomic()) continue;
    engine::swapInIfNeeded(x);
    const engine::DendriformPool* pool = x->childrenPool();
    for (uint32_t i = 0; i < pool->count; ++i) stack.push_back(engine::poolNeuron(*pool, i));
  }
}

// Neurons whose statistics a changed row touches: its fields in nets 1 to
// 9 and all below them.
void collectFieldsOfRow(Neuron* row, Vesmor& v, std::vector<uint32_t> (&ids)[VesmorNetCount],
                        std::unordered_set<uint32_t>& seen) {
  engine::swapInIfNeeded(row);
  const engine::DendriformPool* pool = row->childrenPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* field = engine::poolNeuron(*pool, i);
    for (uint64_t k = TextNet; k <= MetaNet; ++k)
      if (engine::NeuralNet* net = v.net(k); net && field->isPartOfNeuralNet(net)) {
        collectBelow(field, net, ids[k], seen);
        break;
      }
  }
}

// Cuts a container loose from its children, and each child container left
// without parents from its own, so that every neuron nobody links to any
// more is freed whole. The container must have no parents.
void dropContainer(Neuron* container) {
  std::vector<Ref<Neuron>> pending{Ref<Neuron>(container)};
  while (!pending.empty()) {
    Ref<Neuron> c = std::move(pending.back());
    pending.pop_back();
    if (!c->isContainer() || c->numberOfParents() != 0) continue;
    engine::swapInIfNeeded(c.get());
    const engine::DendriformPool* pool = c->childrenPool();
    for (uint32_t i = 0; i < pool->count; ++i) {
      Neuron* child = engine::poolNeuron(*pool, i);
      if (child->isContainer()) pending.emplace_back(child);
    }
    c->disconnectContainer(false);
  }
}

// The parents entries of the words below a row's fields: what taking the
// row out reads (each word loses the row's text from its parents list).
uint64_t parentsEntriesBelow(Neuron* row) {
  uint64_t entries = 0;
  engine::swapInIfNeeded(row);
  const engine::DendriformPool* fields = row->childrenPool();
  for (uint32_t i = 0; i < fields->count; ++i) {
    Neuron* field = engine::poolNeuron(*fields, i);
    if (field->atomic()) continue;
    engine::swapInIfNeeded(field);
    const engine::DendriformPool* words = field->childrenPool();
    for (uint32_t j = 0; j < words->count; ++j) entries += engine::poolNeuron(*words, j)->numberOfParents();
  }
  return entries;
}

// The folders a record row hangs in.
std::vector<Neuron*> groupingRowsOf(Neuron* row) {
  std::vector<Neuron*> out;
  engine::swapInIfNeeded(row);
  const engine::DendriformPool* pool = row->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i) out.push_back(engine::poolNeuron(*pool, i));
  return out;
}

bool holdsRows(Neuron* folder) {
  engine::swapInIfNeeded(folder);
  const engine::DendriformPool* pool = folder->childrenPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* c = engine::poolNeuron(*pool, i);
    if (isRecordRow(c) || isFolder(c)) return true;
  }
  return false;
}

}  // namespace

QString Indexer::indexBuildSettings() const {
  QStringList parts;
  parts << QString::number(kIndexBuildVersion) << QString::number(webBuild_) << QString::number(ctx_.types_)
        << QString::number(ctx_.indexTypes()) << QString::number(ctx_.maxIndexSize_)
        << QString::number(ctx_.minObjects_) << QString::number(ctx_.languageCode_)
        << QString::number(ctx_.ignoreNoIndex_) << ctx_.linkLists_.dontIndexHosts.join(u'\n')
        << ctx_.linkLists_.dontIndexLinks.join(u'\n') << ctx_.linkLists_.indexLinks.join(u'\n')
        << QString::number(ctx_.minWords_) << QString::number(ctx_.minDuplicates_)
        << QString::number(ctx_.maxWordsInIndex_) << QString::number(ctx_.maxIndexWords_)
        << QString::number(ctx_.snippetsMask_) << QString::number(ctx_.objectExtensionsMask_)
        << QString::number(ctx_.scannersMask_) << QString::number(ctx_.indexDomain())
        << QString::number(ctx_.kindIcons()) << QString::number(ctx_.numberOfThumbnails())
        << QString::number(ctx_.indexDatabases_) << QString::number(ctx_.ignoreUmlauts())
        << QString::number(ctx_.useDateAdded_) << QString::number(bool(ctx_.matchTerm_))
        // An index whose Chinese, Japanese and Korean text was held another
        // way (whole runs, dictionary words, two-character pieces) is built
        // whole once.
        << QStringLiteral("asian%1").arg(text::FastWordEnumerator::splitAsianWords() ? 3 : 0);
  return QString::fromLatin1(
      QCryptographicHash::hash(parts.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool Indexer::writeIndexBuildFile(const QString& folder, uint64_t fullBuildBytes) {
  if (fullBuildBytes == 0) fullBuildBytes = folderBytes(folder);
  const QByteArray text = QByteArray(kBuildFileMagic) + "\ntoken " + QByteArray::number(qulonglong(buildToken_), 16) +
                          "\nsettings " + indexBuildSettings().toUtf8() + "\nfullBuildBytes " +
                          QByteArray::number(qulonglong(fullBuildBytes)) + "\nwords " +
                          QByteArray::number(qulonglong(ctx_.wordBound_)) + '\n';
  return writeFileAtomically(folder + u'/' + QLatin1String(kBuildFileName), text);
}

QString Indexer::indexBehindPageStorage() {
  const QString index = storage::indexDirectory();
  if (QFileInfo::exists(index + u'~')) return QStringLiteral("an earlier index run did not end");
  if (!QFileInfo::exists(index)) return ctx_.urlStorage_->count() > 0 ? QStringLiteral("there is no index") : QString();
  const BuildFile build = readBuildFile(index);
  if (!build.valid) return QStringLiteral("the index has no build file");
  const IndexJournal::Snapshot journal = ctx_.journal_->read();
  if (!journal.valid)
    return journal.problem.isEmpty() ? QStringLiteral("there is no change journal")
                                     : QStringLiteral("the change journal cannot be used: %1").arg(journal.problem);
  if (journal.token != build.token) return QStringLiteral("the change journal belongs to another index");
  if (journal.everything) return QStringLiteral("every page record may have changed");
  if (!journal.keys.isEmpty())
    return QStringLiteral("%1 changed page records are not in the index").arg(journal.keys.size());
  if (build.settings != indexBuildSettings()) return QStringLiteral("the settings changed");
  return QString();
}

QString Indexer::reasonForFullBuild(const QString& index, const IndexJournal::Snapshot& journal) {
  // Without an index there is nothing to update, whatever the journal says
  // (a first run's journal was started before the new page storage had its
  // identifier, and names none).
  if (!QFileInfo::exists(index)) return QStringLiteral("there is no index yet");
  if (!journal.valid)
    return journal.problem.isEmpty() ? QStringLiteral("no change journal")
                                     : QStringLiteral("the change journal cannot be used: %1").arg(journal.problem);
  if (journal.everything)
    return journal.problem.isEmpty() ? QStringLiteral("the page storage was rebuilt")
                                     : QStringLiteral("the change journal cannot be used: %1").arg(journal.problem);
  // Duplicate detection and a cap on the index's words decide by the order
  // in which records come: only a build over all of them is right.
  if (ctx_.minDuplicates_ != 0) return QStringLiteral("duplicates are detected");
  if (ctx_.matchTerm_) return QStringLiteral("records are matched against a term");
  const BuildFile build = readBuildFile(index);
  if (!build.valid) return QStringLiteral("the index has no build file");
  if (build.token != journal.token) return QStringLiteral("the change journal belongs to another index");
  if (build.settings != indexBuildSettings()) return QStringLiteral("the settings changed");
  const IndexCheck check = IndexCheck::read(index);
  if (check.state() != IndexCheck::State::Valid) return QStringLiteral("the index has no check file");
  if (const QString damage = check.checkSizes(index); !damage.isEmpty()) return damage;
  // Many changes cost less in one pass over all records.
  if (uint64_t(journal.keys.size()) * 4 > ctx_.urlStorage_->count() + 16) return QStringLiteral("most records changed");
  // A cap on the index's words leaves records out (or cuts their text)
  // depending on all the others; below it, it changes nothing. Removed
  // records only lower the count, so the words before plus those of the
  // changed records bound it.
  // The changed records as they are now, read once for the bound below and
  // the update (inflated on every processor).
  changedKeys_ = journal.keys.values();
  std::sort(changedKeys_.begin(), changedKeys_.end());
  changedRecords_ = ctx_.urlStorage_->dataForURLs(changedKeys_, unsigned(ctx_.processors_));
  for (std::optional<QByteArray>& data : changedRecords_)
    if (data && !storage::isValid(*data)) data.reset();
  ctx_.wordBound_ = build.words;
  if (ctx_.maxWordsInIndex_ != 0) {
    for (const std::optional<QByteArray>& data : changedRecords_)
      if (data) {
        const auto [text, meta] = unsignedForKey(*data, PageKey::WDCN) != 0
                                      ? std::pair<uint64_t, uint64_t>(unsignedForKey(*data, PageKey::TXTC),
                                                                      unsignedForKey(*data, PageKey::WDCN))
                                      : countRecordWords(*data);
        ctx_.wordBound_ += text + meta;
      }
    if (ctx_.wordBound_ >= ctx_.maxWordsInIndex_) return QStringLiteral("the index's words may reach MaxWordsInIndex");
  }
  return QString();
}

bool Indexer::foldUpdatedNets() {
  Brain* b = ctx_.brain();
  BrainCompressOptions options;
  options.wordRoomDivisor = kWordRoomDivisor;
  options.select = [this](const NetFile& f) {
    uint64_t used = 0;
    f.getSpaceOnDiskUsed(&used, nullptr);
    const uint64_t onDisk = f.bytesOnDisk();
    if (onDisk <= used + used / kWordRoomDivisor + used / kFoldShareDivisor + kFoldSlack) return false;
    ctx_.logString(QStringLiteral("Folding %1: %2 bytes on the disk for %3 in use\n")
                       .arg(QFileInfo(f.path()).fileName())
                       .arg(onDisk)
                       .arg(used));
    return true;
  };
  return b && b->compressContentsOnlyIfNecessary(false, 0.0f, options);
}

bool Indexer::foldUpdatedMetaFile() {
  const QString path = metaPath_;
  uint64_t overhead = 0, held = 0;
  // A file that does not open is left to the check of the new index.
  if (auto file = LayeredFile::open(path, LayeredFile::Mode::ReadOnly)) {
    overhead = file->layerOverhead();
    held = file->size();
  }
  if (overhead <= held / kFoldShareDivisor + kFoldSlack) return true;
  ctx_.logString(QStringLiteral("Folding %1: %2 bytes of update layers over %3\n")
                     .arg(QFileInfo(path).fileName())
                     .arg(overhead)
                     .arg(held));
  return LayeredFile::foldIntoBase(path);
}

Indexer::IndexUpdate Indexer::updateIndexFiles(const QString& index, const QString& temporary, QString* why) {
  const double start = RobotContext::now();
  const QScopedValueRollback<bool> updating(updating_, true);
  // The check of the copy runs beside the load; it is always joined before
  // the copy is written to or removed.
  std::thread checker;
  QString damage;
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } joinAtExit{checker};
  // The kind icons of the whole build stay; only missing ones are made.
  const QScopedValueRollback<bool> keepIcons(keepKindIcons_, true);
  auto awaitCheck = [&] {
    if (checker.joinable()) checker.join();
    return damage.isEmpty();
  };
  auto notPossible = [&](const QString& reason) {
    awaitCheck();
    removeTemporaryDirectory(temporary);
    *why = reason;
    return IndexUpdate::NeedsFullBuild;
  };
  indexFailed_ = false;
  clean_ = false;
  verifiedCheck_.reset();
  indexFlushFailed_ = false;
  entriesSinceFlush_ = 0;
  updateFlushes_ = 0;
  if (!linkIndexFolder(index, temporary)) return notPossible(QStringLiteral("the index could not be linked"));
  // The files are checked byte for byte (an update never builds on damage),
  // on a thread of its own while the nets load; nothing is written before
  // the check has ended. The new check file takes the checksums of the
  // files it shares with the index from here.
  const IndexCheck check = IndexCheck::read(temporary);
  checker = std::thread([&] { damage = check.checkContents(temporary); });
  const BuildFile build = readBuildFile(temporary);
  // The load makes a neuron for every word and record at once; in the
  // robot program (which allows it) the heap grows for it in one step on
  // large pages: a one-edit update of 4,240 pages went from about 9,200
  // page faults to 3,600, and from 330 ms to 267 ms.
  platform::growHeapWithLargePages(
      Brain::expectedLoadMemory(temporary, QStringLiteral("Vesmor"), QStringLiteral("ovIndex")));
  int error = 0;
  std::unique_ptr<Brain> loaded = Brain::initWithContentsOfDirectory(
      temporary,
      {.overrideLock = true, .fileName = QStringLiteral("Vesmor"), .fileExtension = QStringLiteral("ovIndex"),
       .count = VesmorNetCount, .mapping = true, .owner = this},
      &error);
  if (!loaded || loaded->initDidFail()) return notPossible(QStringLiteral("the index could not be opened"));
  ctx_.setBrain(std::move(loaded));
  engine::NeuralNet* inter = ctx_.net(InterNet);
  if (!ctx_.root() || !inter || ctx_.didCreateRoot()) return notPossible(QStringLiteral("the index has no root"));
  if (!awaitCheck()) return notPossible(damage);
  if (check.state() == IndexCheck::State::Valid) {
    verifiedCheck_ = check;
    verifiedFolder_ = index;
  }
  // New meta blobs are appended through a layer of the meta file.
  metaPath_ = temporary + QStringLiteral("/Vesmor.meta");
  metaWriteFailed_ = false;
  if (QFileInfo::exists(metaPath_)) {
    QString why;
    metaLayers_ = LayeredFile::open(metaPath_, LayeredFile::Mode::Writable, &why);
    if (!metaLayers_) return notPossible(QStringLiteral("the meta file could not be opened: %1").arg(why));
    FILE* stream = LayeredFile::openStream(metaLayers_.get(), false);
    if (stream) setvbuf(stream, nullptr, _IOFBF, 0x1000000);
    ctx_.setMetaStorage(stream);
    indexMetaPos_ = metaLayers_->size();
  } else {
    ctx_.setMetaStorage(createStorage(QStringLiteral("Vesmor.meta"), temporary));
    indexMetaPos_ = 0;
  }
  if (!ctx_.metaStorage()) return notPossible(QStringLiteral("the meta file could not be opened"));

  // The record rows by URL.
  QMultiHash<QString, Neuron*> rows;
  std::vector<Neuron*> databaseRows;
  for (Neuron* n = inter->firstMetaNeuron(); n; n = n->nextNeuron()) {
    VesmorNeuron* r = isRecordRow(n) ? asRecord(n) : nullptr;
    if (!r) continue;
    const QString url = r->stringURL();
    if (url.isEmpty()) continue;
    if ((r->properties().typeMask & kDatabaseTypes) && !url.startsWith(u'/'))
      databaseRows.push_back(n);
    else
      rows.insert(url, n);
  }

  // Out: the rows of changed records, the database records, and folders
  // left empty.
  std::vector<uint32_t> touched[VesmorNetCount];
  std::unordered_set<uint32_t> seen;
  const QStringList& keys = changedKeys_;
  uint64_t removed = 0;
  std::vector<Ref<Neuron>> emptied;
  // What an update reads of the lists (the parents of the words of the
  // records it takes out and of those it counts again, the children of the
  // texts it weighs again) is written and swapped out as it goes, every
  // indexFlushInterval() entries, so that it never holds more of the lists
  // than a whole build does: the words of a few changed records reach most
  // texts of a large index through their common words.
  auto takeOut = [&](Neuron* row) {
    uint64_t entries = 0;
    {
      Ref<Neuron> keep(row);
      collectFieldsOfRow(row, ctx_, touched, seen);
      entries = parentsEntriesBelow(row);
      for (Neuron* folder : groupingRowsOf(row)) {
        search::removeRow(folder, row, false);
        emptied.emplace_back(folder);
      }
      dropContainer(row);
    }
    ++removed;
    noteUpdateEntries(entries);
  };
  for (const QString& key : keys)
    for (const QString& url : {text::normalizedString(key), key})
      for (Neuron* row : rows.values(url)) {
        rows.remove(url, row);
        takeOut(row);
      }
  if (ctx_.indexDatabases_)
    for (Neuron* row : databaseRows) takeOut(row);
  while (!emptied.empty()) {
    Ref<Neuron> folder = std::move(emptied.back());
    emptied.pop_back();
    if (folder.get() == ctx_.root() || !isFolder(folder.get()) || holdsRows(folder.get())) continue;
    for (Neuron* parent : groupingRowsOf(folder.get())) {
      search::removeRow(parent, folder.get(), false);
      emptied.emplace_back(parent);
    }
    if (folder->numberOfParents() == 0) dropContainer(folder.get());
  }

  // In: the current page records of the changed URLs, then the databases.
  ctx_.botCmd_ = CmdIndexFiles;
  ctx_.nDone_ = 0;
  ctx_.nFiles_ = 0;
  ctx_.nTextWords_ = 0;
  ctx_.nMetaWords_ = 0;
  ctx_.nIndexFiles_ = 0;
  std::vector<uint32_t> made;
  newRows_ = &made;
  for (std::optional<QByteArray>& data : changedRecords_) {
    if (ctx_.killed()) break;
    if (!data) continue;
    ++ctx_.nFiles_;
    cmdIndex(*data);
  }
  if (!ctx_.killed() && ctx_.indexDatabases_) databases().cmdIndexDatabases();
  newRows_ = nullptr;
  // Every index run makes the common kind icons that are missing, as a
  // whole build does.
  if (ctx_.kindIcons()) createMissingIcons();
  const uint64_t added = uint64_t(ctx_.nDone_.load());
  for (uint32_t id : made) {
    Neuron* row = ctx_.brain()->neuronWithID(id);
    if (!row) continue;
    // A record put in beside an old row of its URL that was not taken out
    // (its key and URL disagree): only a whole build is right.
    if (VesmorNeuron* r = asRecord(row); r && rows.contains(r->stringURL()))
      return notPossible(QStringLiteral("a changed record's row was not found by its key"));
    collectFieldsOfRow(row, ctx_, touched, seen);
  }

  // The rows and folders that no count has reached yet (those just made):
  // counting the words counts them on the way up, and a write while the
  // counts are being made may have taken one uncounted, so they are marked
  // for writing again once counted.
  std::vector<Neuron*> uncounted;
  for (uint64_t type = 1; type < engine::NeuralNet::numberOfAtomicTypes(); ++type)
    for (Neuron* x = inter->firstNeuronOfType(type); x; x = x->nextNeuron())
      if (search::KognarNeuron* c = search::asKognar(x); c && c->occurrencesGlobal() == search::NotCounted)
        uncounted.push_back(x);

  // Statistics of what the changes touched, net by net.
  for (uint64_t k = TextNet; k <= MetaNet; ++k) {
    engine::NeuralNet* n = ctx_.net(k);
    if (!n || touched[k].empty()) continue;
    std::vector<Neuron*> neurons;
    neurons.reserve(touched[k].size());
    for (uint32_t id : touched[k])
      if (Neuron* x = ctx_.brain()->neuronWithID(id); x && x->isPartOfNeuralNet(n)) neurons.push_back(x);
    search::updateStatistics(*n, neurons, k != 7, [this](Neuron* x) {
      noteUpdateEntries(x->atomic() ? x->numberOfParents() : x->numberOfChildren());
    });
  }
  for (Neuron* x : uncounted)
    if (search::asKognar(x)->occurrencesGlobal() != search::NotCounted) {
      x->lock();
      x->setNeedsWriting();
    }

  if (ctx_.killed()) {
    removeTemporaryDirectory(temporary);
    return IndexUpdate::Failed;
  }
  fullBuildBytes_ = build.fullBuildBytes;
  if (!closeIndexFiles(temporary)) return IndexUpdate::Failed;
  ctx_.progress_->postIndeterminate(QStringLiteral("Writing..."));
  if (!finalizeTemporaryDirectory(temporary, index, false)) {
    if (!ctx_.killed()) indexFailed_ = true;
    return IndexUpdate::Failed;
  }
  const QString line = QStringLiteral("Updated the index: %1 records out, %2 in (%3 s)\n")
                           .arg(removed)
                           .arg(added)
                           .arg(RobotContext::now() - start, 0, 'f', 3);
  ctx_.logString(line);
  if (FILE* c = ctx_.console()) {
    const QByteArray b = line.toUtf8();
    fwrite(b.constData(), 1, size_t(b.size()), c);
  }
  return IndexUpdate::Updated;
}

}  // namespace orvix::robot
