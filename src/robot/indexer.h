// Indexer: the robot's index build. A whole build makes the new index in a
// temporary folder from every page record (commands 7 and 8, the database
// records, the cross-linking of command 15) and swaps it in place of the
// index folder; an update takes the records the page storage's journal
// names out of a copy of the index and puts their current records in.
//
//   bot.indexer().indexFilesAndCleanStorage(false);
//   if (bot.indexer().indexFailed()) ...   // the old index was kept
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "robot/index_journal.h"
#include "robot/robot_context.h"
#include "storage/index_check.h"
#include "storage/layered_file.h"
#include "storage/url_storage.h"

namespace orvix::robot {

// Entries of field-text lists a whole build adds between two flushes of its
// nets (about 20 MB of lists in memory; see Indexer::setIndexFlushInterval).
inline constexpr uint64_t DefaultIndexFlushInterval = 2000000;

// The index build owns the brains it opens (the new index, an index being
// updated); their neuron classes are the index database's.
class Indexer : public RobotJob, public storage::BrainOwner {
 public:
  explicit Indexer(RobotContext& context) : RobotJob(context) {}

  const engine::NeuronClass* containerClassForNet(uint64_t net) override { return ctx_.containerClassForNet(net); }
  const engine::NeuronClass* atomicClassForNet(uint64_t net) override { return ctx_.atomicClassForNet(net); }

  uint64_t indexFilesAndCleanStorage(bool clean);
  uint64_t indexAndCleanStorage(bool clean, bool cachedPages);
  // Why the index no longer shows the page storage although a crawl found
  // nothing new (an earlier run ended before its index was in place, the
  // storage was rebuilt, the settings changed): empty when it shows it.
  QString indexBehindPageStorage();
  // The last index run of folder mode updated the index in place (took the
  // changed records out of a copy and put them in) instead of building it whole.
  bool lastIndexWasUpdated() const { return lastIndexWasUpdated_; }

  // ---- index build (index_build.cpp, temporary_index.cpp) ----
  // The per-record routine of commands 7 and 8 and of the database records:
  // true = remove the record from the page storage (the clean flag of the
  // build for every record left out).
  bool cmdIndex(QByteArray& record);
  // The per-record routine of command 15 (cross-linking).
  void cmdLink(const QByteArray& record);
  // YES when the link is not to be indexed: its host (null: the link's own)
  // or the link matches "DontIndexHost" or "DontIndexLink", and no
  // "IndexLink" pattern lets it in.
  bool dontIndexHost(const QString& host, const QString& link) const;
  // Creates the new index in `path` (whatever was there is removed first).
  bool initTemporaryBrain(const QString& path);
  // Creates and opens `folder/name` for appending under an exclusive flock;
  // null when it cannot be made, opened or locked.
  FILE* createStorage(const QString& name, const QString& folder);
  // Precalculates, flushes and closes the new index, then swaps it with the
  // index folder. False (the old index kept, the temporary folder removed)
  // when killed or when any step failed.
  // `statistics`: count every net first (a full build; an update has
  // brought the counts up to date itself).
  bool finalizeTemporaryDirectory(const QString& temporary, const QString& index, bool statistics = true);
  void createMissingIcons();
  uint64_t metaPosition() const { return indexMetaPos_; }

  // ---- memory of a whole build (index_memory.cpp) ----
  // A whole build writes its nets every `entries` entries of field-text
  // lists (10 bytes each in memory) and lets go of what it wrote: the word
  // lists of the field texts and the parents lists of the words wait on
  // disk and are read again only where the build needs them, so its memory
  // does not follow the corpus. The statistics then run in batches of as
  // many entries, and the nets are rewritten compactly at the end; the index
  // is the one a build in memory makes. 0: everything stays in memory until
  // the end. Not for a web build that cross-links, whose linking threads
  // read the nets at once.
  void setIndexFlushInterval(uint64_t entries) { indexFlushInterval_ = entries; }
  uint64_t indexFlushInterval() const { return indexFlushInterval_; }
  // Flushes the last whole build made before its end.
  uint64_t indexFlushes() const { return indexFlushes_; }
  // Flushes the last update made before its end: it reads the parents lists
  // of the changed records' words and the children lists of the texts it
  // weighs again, and writes and swaps them out every `indexFlushInterval()`
  // entries as a whole build does, so that it holds no more of them than a
  // build.
  uint64_t updateFlushes() const { return updateFlushes_; }

  // ---- index update (index_update.cpp) ----
  // What an index update found: done, failed (the old index kept), or not
  // possible (nothing written; a full build follows).
  enum class IndexUpdate { Updated, Failed, NeedsFullBuild };
  // Takes the records the journal named (`changedKeys_`, noted by
  // reasonForFullBuild) out of the index (in a folder of hard links to its
  // files, written through update layers) and puts their current page
  // records in, then swaps that folder into place.
  IndexUpdate updateIndexFiles(const QString& index, const QString& temporary, QString* why);
  // A new token for the index about to be built, and the journal as it is
  // now: what an update takes out and puts in, and what the swapped index
  // no longer needs to hear of.
  IndexJournal::Snapshot startIndexRun(bool web);
  // Why the index cannot follow the journal (empty when it can).
  // Sets the context's word bound for the update.
  QString reasonForFullBuild(const QString& index, const IndexJournal::Snapshot& journal);
  // The settings the index build depends on, as one line (kept in the
  // build file: a change gives a full build).
  QString indexBuildSettings() const;
  // Writes the build file of the new index in `folder`.
  bool writeIndexBuildFile(const QString& folder, uint64_t fullBuildBytes);
  // One kind icon "<extension>.png" in the icons folder, tried once per build.
  void makeKindIcon(const QString& extension);
  // The last index build failed (no new index, a failed flush or swap): the
  // robot then ends with status 1.
  bool indexFailed() const { return indexFailed_; }
  // Renders a kind icon of a file extension as PNG data of size × size
  // pixels; empty data when the desktop has no icon for it.
  using KindIconRenderer = std::function<QByteArray(const QString& extension, int size)>;
  void setKindIconRenderer(KindIconRenderer renderer) { kindIconRenderer_ = std::move(renderer); }

 private:
  struct RecordFields;
  engine::Neuron* createRecord(RecordFields& r, bool* duplicate, QString* otherURL);
  engine::Neuron* groupingRowForURL(const QString& stringURL, bool isFile);
  QString indexURLString(const QString& stringURL, bool isFile) const;
  bool writeMetaBlob(const QByteArray& blob);
  bool swapIndexIntoPlace(const QString& temporary, const QString& index);
  void removeTemporaryDirectory(const QString& temporary);
  bool beginIndexBuild(const QString& temporary, bool clean);
  bool closeIndexFiles(const QString& temporary);
  // Counts a new record's fields towards the next flush, and flushes when
  // they reach the interval.
  void noteIndexedFields(const std::vector<engine::Neuron*>& fields);
  // Flushes the new index and swaps out what the build does not need in
  // memory; false (the build fails at its end) when the flush failed.
  bool flushAndSwapOutIndex();
  // Writes the brain and swaps out the lists of the field nets that are on
  // disk; false when a byte did not reach the disk.
  bool writeAndSwapOut();
  // An update read `entries` list entries: past the interval it writes and
  // swaps out (a failure fails the update at its end).
  void noteUpdateEntries(uint64_t entries);
  // Counts and weighs every net of the new index (in batches after flushes).
  bool precalculateStatistics();
  // The last flush of the new index (and, after flushes during the build,
  // the compacting rewrite); false when a byte did not reach the disk.
  bool flushNewIndex();
  // An update's files that carry more than they hold (freed blocks, slack,
  // chunks of update layers that later ones replaced) are rewritten whole
  // in the update's folder: the nets before their last flush ends, the meta
  // file after it is closed. False when a byte did not reach the disk.
  bool foldUpdatedNets();
  bool foldUpdatedMetaFile();

  // The journal's keys, sorted, and their current records (nothing for a
  // removed or undecodable one): read by reasonForFullBuild, used by the
  // update.
  QStringList changedKeys_;
  std::vector<std::optional<QByteArray>> changedRecords_;
  bool lastIndexWasUpdated_ = false;
  bool webBuild_ = false;  // the build running is one of web mode
  bool clean_ = false;     // the build removes the records it leaves out
  uint64_t indexFlushInterval_ = DefaultIndexFlushInterval;
  bool flushesIndex_ = false;  // the running build flushes as it goes
  bool indexFlushFailed_ = false;
  uint64_t entriesSinceFlush_ = 0;
  uint64_t indexFlushes_ = 0;
  uint64_t updateFlushes_ = 0;
  bool updating_ = false;        // the index run is an update
  std::mutex indexLock_, metaLock_;
  uint64_t indexMetaPos_ = 0;
  bool metaWriteFailed_ = false;
  QString metaPath_;
  // An update's meta file: the index's, appended to through an update layer.
  std::unique_ptr<storage::LayeredFile> metaLayers_;
  // An update: the index's check file, its files verified against it (the
  // new check file takes their checksums where the files are the same).
  std::optional<storage::IndexCheck> verifiedCheck_;
  QString verifiedFolder_;
  std::optional<QHash<QString, QString>> duplicateMap_;
  QSet<QString> iconsDone_;
  // An update renders only the kind icons that are missing; a whole build
  // renders them all again (the icon theme may have changed).
  bool keepKindIcons_ = false;
  bool indexFailed_ = false;
  KindIconRenderer kindIconRenderer_;
  // The token and size the next swapped index is written with; the IDs of
  // rows made while an update collects them.
  uint64_t buildToken_ = 0;
  uint64_t fullBuildBytes_ = 0;
  std::vector<uint32_t>* newRows_ = nullptr;
};

}  // namespace orvix::robot
