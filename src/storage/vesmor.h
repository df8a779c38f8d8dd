// Vesmor: the index-database object. It binds a brain of ten nets to the
// folders of an index, to the meta file (each record's keyed metadata) and
// the data file, to the database "Vesmor" and its table "Root" in net 0,
// and finds records by URL.
//
// Nets and their roles: 0 records, 1 text, 2 title, 3 description,
// 4 keywords, 5 URL, 6 objects, 7 links, 8 comments, 9 meta. Net 0 makes
// VesmorNeurons, net 6 ObjectNeurons, the others KognarNeurons; every net
// keeps words as strings; nets 1-9 are indexed with content flag 0x400 and
// compare words through the upper-case table (folding diacritics too when
// ignoreUmlauts is set, the default: DefaultIgnoreUmlauts).
//
//   Vesmor v;
//   v.setBrain(Brain::initWithNumberOfNets(10, nullptr, nullptr, &v));
//   Neuron* root = v.root();       // "Root" of database "Vesmor", made when missing
//   Neuron* r = v.recordForIndexURL(u"/home/u/a.txt"_s);
//
// The process-wide settings (folders, configuration, signal routing) live
// in storage/vesmor_settings.h.
//
// Thread-safety: an instance is used under its owner's index lock; the
// metadata readers move the shared meta stream and must not run on two
// threads at once.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <memory>
#include <mutex>

#include "engine/neural_net.h"
#include "storage/brain.h"
#include "storage/vesmor_neuron.h"
#include "storage/vesmor_settings.h"

namespace orvix::storage {

enum VesmorNet : uint64_t {
  InterNet = 0,
  TextNet = 1,
  TitleNet = 2,
  DescriptionNet = 3,
  KeywordsNet = 4,
  URLNet = 5,
  ObjectsNet = 6,
  LinksNet = 7,
  CommentsNet = 8,
  MetaNet = 9,
  VesmorNetCount = 10,
};

inline constexpr uint64_t SymbolUserFlag = 0x800;   // words that count as symbols
inline constexpr uint64_t ContentUserFlag = 0x400;  // a field's text in nets 1-9
inline constexpr uint64_t IndexDomainOneFlag = 0x4000;  // on "Root": index domain 1
// Nets 1-9 fold diacritics by default (the upper-case table with umlauts
// folded): the robot's "IgnoreUmlauts" default, the index the application
// loads and the test fixtures all use this one setting, since a word stored
// under one table is never found under the other.
inline constexpr bool DefaultIgnoreUmlauts = true;

class Vesmor : public SignalReceiver, public BrainOwner {
 public:
  Vesmor();
  ~Vesmor() override;
  Vesmor(const Vesmor&) = delete;
  Vesmor& operator=(const Vesmor&) = delete;

  // ---- class-wide ----
  // The neuron classes per net: VesmorNeuron for 0, ObjectNeuron for 6,
  // KognarNeuron otherwise.
  const engine::NeuronClass* containerClassForNet(uint64_t net) override;
  const engine::NeuronClass* atomicClassForNet(uint64_t net) override;
  static Vesmor* sharedVesmor();
  // Installs the signal routing and makes `vesmor` (not owned) the shared
  // instance and the receiver of routed signals; null clears it.
  static void setSharedVesmor(Vesmor* vesmor);

  // ---- signals (on the dispatcher thread) ----
  // Hang-up is ignored; any other routed signal ends the process by its
  // default action (so the exit status says which signal ended it).
  void signal(int signalNumber) override;

  // ---- log and console ----
  // Abstract: a subclass opens its log here.
  virtual void enableLogNamed(const QString& name);
  void disableLog();
  virtual void logString(const QString& string);
  void logFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  FILE* log() const { return log_; }
  FILE* console() const { return console_; }
  void enableConsole() { console_ = stdout; }
  void disableConsole() { console_ = nullptr; }

  // ---- brain ----
  Brain* brain() const { return brain_.get(); }
  // Binds the nets to their roles and finds (or, writable, creates) the
  // "Vesmor" database and its "Root" table.
  virtual void setBrain(std::unique_ptr<Brain> brain);
  std::unique_ptr<Brain> takeBrain();
  engine::NeuralNet* net(uint64_t index) const { return index < VesmorNetCount ? nets_[index] : nullptr; }
  VesmorNeuron* root() const { return root_; }
  bool didCreateRoot() const { return createdRoot_; }

  // ---- meta and data files ----
  FILE* metaStorage() const { return metaStorage_; }
  // Takes ownership; a different previous stream is unlocked and closed and
  // its position reset. Installing a stream and reading blocks through
  // copyOfMeta… take one lock: an index load installs the meta file from its
  // own thread while the application may read blobs.
  void setMetaStorage(FILE* stream);
  FILE* dataStorage() const { return dataStorage_; }
  void setDataStorage(FILE* stream);
  // Opens path read-only with a shared non-blocking lock and a 1024-byte
  // buffer; null when opening or locking fails.
  static FILE* openSharedStream(const QString& path);
  // The record's metadata block (nil without meta stream, for a neuron that
  // is no row, or for metaLen 0; nil on a failed seek or a short read).
  QByteArray copyOfMetaForRecord(Neuron* record);
  QByteArray copyOfMetaAtPos(uint64_t position, uint32_t length);

  // ---- records by URL ----
  // Through the URL net (the whole URL indexed as one string).
  Neuron* recordForIndexURL(const QString& url);
  Neuron* recordForIndexURLWithSuffix(const QString& url);
  // By a scan of net 0 (URLs compared through the upper-case table).
  Neuron* recordForURL(const QString& url);
  Neuron* recordForURLWithSuffix(const QString& url);
  // The URL clean-up of the lookups (domain rules, analytics and index
  // pages removed, precomposed); nil for nil or an empty result.
  QString normalizedIndexURL(const QString& url) const;

  // ---- settings ----
  int64_t indexDomain() const { return indexDomain_; }
  void setIndexDomain(int64_t domain) { indexDomain_ = domain; }
  uint64_t numberOfThumbnails() const { return numThumbs_; }
  void setNumberOfThumbnails(uint64_t n) { numThumbs_ = n; }
  bool kindIcons() const { return kindIcons_; }
  void setKindIcons(bool yes) { kindIcons_ = yes; }
  int64_t crossLinkMode() const { return crossLinkMode_; }
  void setCrossLinkMode(int64_t mode) { crossLinkMode_ = mode; }
  bool verbose() const { return verbose_; }
  void setVerbose(bool yes) { verbose_ = yes; }
  bool ignoreUmlauts() const { return noUmlauts_; }
  void setIgnoreUmlauts(bool yes) { noUmlauts_ = yes; }
  bool timeStampsEnabled() const { return timeStamps_; }
  void setTimeStampsEnabled(bool yes) { timeStamps_ = yes; }
  int64_t thumbnailSize() const { return thumbnailSize_; }
  void setThumbnailSize(int64_t size) { thumbnailSize_ = std::clamp<int64_t>(size, 32, 256); }
  int64_t iconSize() const { return iconSize_; }
  void setIconSize(int64_t size) { iconSize_ = std::clamp<int64_t>(size, 16, 128); }
  const QString& baseDirectory() const { return baseDir_; }
  const QString& sitesDirectory() const { return sitesDir_; }
  const QString& publicDirectory() const { return publicDir_; }
  const QString& iconsDirectory() const { return iconsDir_; }
  const QString& thumbnailsDirectory() const { return thumbnailsDir_; }
  QString resourcesDirectory() const { return baseDir_ + QStringLiteral("/Resources"); }
  QString templatesDirectory() const { return resolvePathAgainst(templatesFolder(), resourcesDirectory()); }

 protected:
  // Opens an existing file for appending as the log, when none is open.
  void openLogForAppending(const QString& path);
  Neuron* recordForIndexURLNormalized(const QString& url, bool isSuffix);

  std::unique_ptr<Brain> brain_;
  engine::NeuralNet* nets_[VesmorNetCount] = {};
  VesmorNeuron* root_ = nullptr;
  bool createdRoot_ = false;
  bool loadingBrain_ = false;

 private:
  std::mutex logLock_;
  FILE* log_ = nullptr;
  FILE* console_ = nullptr;
  QString baseDir_, sitesDir_, publicDir_, iconsDir_, thumbnailsDir_;
  std::mutex metaLock_;  // the meta stream's installation and the reads through it
  FILE* metaStorage_ = nullptr;
  FILE* dataStorage_ = nullptr;
  uint64_t metaPos_ = 0, dataPos_ = 0;
  int64_t thumbnailSize_ = 80;
  int64_t iconSize_ = 16;
  uint64_t numThumbs_ = 1;
  bool verbose_ = true;
  bool timeStamps_ = false;
  bool noUmlauts_ = DefaultIgnoreUmlauts;
  bool kindIcons_ = true;
  int64_t crossLinkMode_ = 0;
  int64_t indexDomain_ = 0;
};

}  // namespace orvix::storage
