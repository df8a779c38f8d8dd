// Builds an index the way the indexing robot does, for tests and the
// workload benchmark: records in table "Root" of database "Vesmor" (net 0),
// each field's text atomised into its net (1 text, 2 title, 3 description,
// 4 keywords, 5 the whole URL as one string, 8 comments, 9 meta), the word
// statistics counted, and the nets flushed into a folder.
//
//   IndexBuilder b;
//   b.open(folder);                       // or an in-memory brain without open()
//   b.addRecord({.title = "GPL", .url = "/usr/share/common-licenses/GPL", .text = text});
//   b.finish();                           // statistics, field mask, flush and close
//
// Memory stays bounded on disk: every flushInterval() children entries the
// builder flushes the nets and swaps the children of the field texts out
// (their parents stay in memory for the statistics), and the statistics
// pass writes and swaps them out again batch by batch; a build that flushed
// rewrites its nets compactly at the end.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "storage/vesmor.h"

namespace orvix::storage {

// About 40 MB of children lists between two flushes.
inline constexpr uint64_t DefaultFlushInterval = 4000000;

struct IndexDocument {
  QString title;
  QString url;
  QString text;
  QString description;
  QString keywords;
  QString comments;
  QString meta;
  uint32_t typeMask = 1;
  uint64_t size = 0;
  uint32_t secondsSinceReferenceDate = 0;
};

class IndexBuilder {
 public:
  explicit IndexBuilder(bool ignoreUmlauts = DefaultIgnoreUmlauts);
  ~IndexBuilder();
  // A writable brain in `directory` (created); false when it cannot be made.
  bool open(const QString& directory);
  Vesmor& vesmor() { return *vesmor_; }
  VesmorNeuron* addRecord(const IndexDocument& document);
  // Children entries (words of field texts) added between two flushes;
  // 0 keeps everything in memory until finish().
  uint64_t flushInterval() const { return flushInterval_; }
  void setFlushInterval(uint64_t entries) { flushInterval_ = entries; }
  // Whether finish() writes the index check file as the robot does before
  // its swap (off by default: many tests change the files afterwards).
  void setWritesIndexCheck(bool writes) { writesIndexCheck_ = writes; }
  // Flushes made before finish().
  uint64_t numberOfFlushes() const { return flushes_; }
  // The same under a folder row (see addFolder) instead of "Root".
  VesmorNeuron* addRecord(const IndexDocument& document, VesmorNeuron* parent);
  // A folder row titled `title` under `parent` ("Root" when null), the way
  // the robot files records by the components of their paths.
  VesmorNeuron* addFolder(const QString& title, const QString& url, VesmorNeuron* parent = nullptr);
  // Counts the statistics and sets the index's field mask; with a folder,
  // flushes and closes the nets. False when the flush failed.
  bool finish();

 private:
  Ref<engine::Neuron> content(uint64_t net, const QString& text);
  // Flushes the nets and swaps the children of field texts out.
  bool flushAndSwapOut();
  std::unique_ptr<Vesmor> vesmor_;
  uint64_t flushInterval_ = DefaultFlushInterval;
  bool writesIndexCheck_ = false;
  QString directory_;
  uint64_t entriesSinceFlush_ = 0;
  uint64_t flushes_ = 0;
  bool flushFailed_ = false;
  bool onDisk_ = false;
};

// Number of words the builder keeps of one field (a content neuron holds at
// most this many entries).
inline constexpr uint64_t MaxFieldWords = 60000;

// Reads a file, lets `change` edit its bytes and writes them back in place
// (damage and edits of index files in tests). False when a step failed.
bool rewriteFile(const QString& path, const std::function<void(QByteArray&)>& change);

// A file's text as UTF-8 (empty when it cannot be read).
QString readUtf8File(const QString& path);
// The licence texts of the system, path and text, by name (regular files
// only: the unversioned names are links to the versioned texts).
std::vector<std::pair<QString, QString>> licenceTexts();

// Everything the application would show of an index folder, as one SHA-256
// (hexadecimal): every record (URL, title, type and size), the records of
// each query with their scores (exact bits), and the see-also records of
// the first `seeAlsoLookups` records by URL. Two indexes that answer alike
// give the same digest. Null when the index cannot be loaded. `summary`
// receives a line with the counts.
QString indexAnswerDigest(const QString& folder, const QStringList& queries, int seeAlsoLookups = 40,
                          QString* summary = nullptr);

}  // namespace orvix::storage
