/*
 * Runs an index held in a Brain, a set of neural nets in which records are neurons, next to two
 * stdio streams for meta and other data. setBrain must come before any lookup, because it fills
 * nets_ and root_, and lookups return null while the net they need is absent. Records are found by
 * URL in two ways: through the string index of URLNet, or by walking the neurons of InterNet and
 * comparing stored URLs. Meta blocks are then read from the meta stream at the position and length
 * kept in the record. One instance at a time can be published as the shared one that receives
 * signals.
 */
#include "storage/vesmor.h"

#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <vector>

#include "platform/assertions.h"
#include "platform/log.h"
#include "search/database_tables.h"
#include "search/kognar_neuron.h"
#include "search/text_atomizing.h"
#include "storage/layered_file.h"
#include "text/character_tables.h"
#include "web/urls/url_utilities.h"

namespace orvix::storage {
namespace {

std::atomic<Vesmor*> gShared{nullptr};

bool isSevenBit(const QString& s) {
  for (QChar c : s)
    if (c.unicode() >= 0x80) return false;
  return true;
}

// The length code a URL gets as a record's stored URL.
int32_t lengthCodeOf(const QString& s) { return isSevenBit(s) ? -int32_t(s.size()) : int32_t(s.size()); }

// The sign of the code selects the encoding: negative means one byte per character, otherwise two
// bytes with the high byte first. For example "/a" has code -2 and bytes 2F 61, while "/ä" has
// code 2 and bytes 00 2F 00 E4.
inline char16_t storedUnit(const uint8_t* p, int16_t code, uint64_t i) {
  return code < 0 ? char16_t(p[i]) : char16_t((p[2 * i] << 8) | p[2 * i + 1]);
}

// A flock lock belongs to the open file description, so a descriptor inherited by a forked child
// would keep it alive after fclose. Unlocking explicitly releases it at once.
void closeStream(FILE* stream) {
  if (!stream) return;
  flock(fileno(stream), LOCK_UN);
  fclose(stream);
}

}  // namespace

Vesmor::Vesmor() {
  initializeVesmorTables();
  search::KognarNeuron::setSymbolFlags(SymbolUserFlag);
  baseDir_ = vesmorDirectory();
  publicDir_ = baseDir_ + QStringLiteral("/Public");
  iconsDir_ = publicDir_ + QStringLiteral("/Icons");
  // Both folders are resolved against baseDir_, which therefore has to be set first.
  sitesDir_ = resolvePathAgainst(sitesFolder(), baseDir_);
  thumbnailsDir_ = resolvePathAgainst(thumbnailsFolder(), baseDir_);
}

Vesmor::~Vesmor() {
  disableLog();
  disableConsole();
  Vesmor* self = this;
  // Clears the shared pointer only if it still names this instance, so destroying an older index
  // leaves a newer shared one in place. A failed exchange overwrites its first argument, hence the
  // local copy.
  gShared.compare_exchange_strong(self, nullptr);
  clearSignalReceiver(this);  // waits for a signal being handed to this index
  brain_.reset();
  closeStream(metaStorage_);
  closeStream(dataStorage_);
}

// Differs from atomicClassForNet only for InterNet, where containers are VesmorNeuron but atoms
// are plain KognarNeuron.
const engine::NeuronClass* Vesmor::containerClassForNet(uint64_t net) {
  if (net == InterNet) return VesmorNeuron::neuronClass();
  if (net == ObjectsNet) return ObjectNeuron::neuronClass();
  return search::KognarNeuron::neuronClass();
}

const engine::NeuronClass* Vesmor::atomicClassForNet(uint64_t net) {
  if (net == ObjectsNet) return ObjectNeuron::neuronClass();
  return search::KognarNeuron::neuronClass();
}

Vesmor* Vesmor::sharedVesmor() { return gShared.load(); }

void Vesmor::setSharedVesmor(Vesmor* vesmor) {
  installSignalRouting();
  gShared.store(vesmor);
  setSignalReceiver(vesmor);
}

void Vesmor::signal(int signalNumber) {
  if (signalNumber == SIGHUP) return;
  // End the way the signal's default action would, so that the parent sees
  // which signal ended the process (never a clean status 0).
  ::signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void Vesmor::enableLogNamed(const QString&) { ORVIX_ASSERT(false); }

void Vesmor::disableLog() {
  std::lock_guard<std::mutex> lock(logLock_);
  if (log_) fclose(log_);
  log_ = nullptr;
}

// Logs only to a file that already exists and never creates one. A log that is already open stays
// in use, so a second call changes nothing until disableLog.
void Vesmor::openLogForAppending(const QString& path) {
  std::lock_guard<std::mutex> lock(logLock_);
  if (log_ || path.isEmpty() || !QFile::exists(path)) return;
  log_ = fopen(QFile::encodeName(path).constData(), "a");
}

void Vesmor::logString(const QString& string) {
  std::lock_guard<std::mutex> lock(logLock_);
  if (!log_) return;
  const QByteArray bytes = string.toUtf8();
  fwrite(bytes.constData(), 1, size_t(bytes.size()), log_);
  fflush(log_);
}

// Text beyond 4095 bytes is cut off by the fixed buffer. logString takes logLock_, which is not
// recursive, so the caller must not hold it.
void Vesmor::logFormat(const char* format, ...) {
  if (!log_) return;
  va_list args;
  va_start(args, format);
  char buffer[4096];
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  logString(QString::fromUtf8(buffer));
}

// Ownership moves out first; setBrain(nullptr) then clears root_ and nets_, which would otherwise
// still point into a brain this object no longer controls.
std::unique_ptr<Brain> Vesmor::takeBrain() {
  std::unique_ptr<Brain> b = std::move(brain_);
  setBrain(nullptr);
  return b;
}

void Vesmor::setBrain(std::unique_ptr<Brain> brain) {
  if (brain && brain.get() == brain_.get()) return;
  brain_ = std::move(brain);
  root_ = nullptr;
  createdRoot_ = false;
  // Reset every slot first: a brain with fewer than VesmorNetCount nets leaves the rest null, and
  // the lookups test for that.
  for (engine::NeuralNet*& n : nets_) n = nullptr;
  if (!brain_) return;
  for (uint64_t i = 0; i < VesmorNetCount && i < brain_->numberOfNeuralNets(); ++i) {
    engine::NeuralNet* net = brain_->neuralNetAtIndex(i);
    nets_[i] = net;
    if (!net) continue;
    net->setNetID(uint16_t(i));
    net->setAtomizeWords2Strings(true);
    // Net 0 gets neither a conversion table nor a content index.
    if (i > 0) {
      net->setConversionTable(noUmlauts_ ? text::initUpperUmlautsCharsTable() : text::initUpperCharsTable());
      net->setIndexed(true, ContentUserFlag);
    }
    search::initHashForStrings(*net);
  }
  engine::NeuralNet* inter = nets_[InterNet];
  if (!inter) return;
  Neuron* db = search::databaseWithName(*inter, QStringLiteral("Vesmor"));
  // Declared outside the block so that a newly created database stays referenced while db, a raw
  // pointer, is used below.
  Ref<Neuron> created;
  if (!db) {
    // A read-only brain cannot be given the missing database or table, so root_ stays null and
    // createdRoot_ false.
    if (brain_->readOnly()) return;
    created = search::createDatabase(*inter, {}, QStringLiteral("Vesmor"));
    db = created.get();
    if (!db) return;
  }
  Neuron* table = search::tableWithName(db, QStringLiteral("Root"));
  if (!table) {
    if (brain_->readOnly()) return;
    Ref<Neuron> made = search::createFreeTableWithName(*inter, QStringLiteral("Root"));
    // made drops its reference at the end of this block, so table is used further on only after
    // addTable has succeeded.
    if (!made || !search::addTable(db, made.get())) return;
    table = made.get();
    createdRoot_ = true;
  }
  root_ = asRecord(table);
}

void Vesmor::setMetaStorage(FILE* stream) {
  std::lock_guard<std::mutex> guard(metaLock_);
  // Takes ownership of the stream. Setting the current one again must do nothing, or it would be
  // closed and then kept.
  if (stream == metaStorage_) return;
  closeStream(metaStorage_);
  metaStorage_ = stream;
  metaPos_ = 0;
}

void Vesmor::setDataStorage(FILE* stream) {
  if (stream == dataStorage_) return;
  closeStream(dataStorage_);
  dataStorage_ = stream;
  dataPos_ = 0;
}

// Returns a stream the caller must close, or null if the file cannot be opened or locked.
FILE* Vesmor::openSharedStream(const QString& path) {
  if (LayeredFile::hasLayers(path)) {
    // A meta file that index updates appended to: read through its layers.
    auto file = LayeredFile::open(path, LayeredFile::Mode::ReadOnly);
    FILE* stream = file ? LayeredFile::openStream(file.get(), true) : nullptr;
    if (!stream) return nullptr;
    // The stream now owns the layered file. Releasing only after success lets the unique_ptr clean
    // up when openStream fails.
    file.release();
    setvbuf(stream, nullptr, _IOFBF, 1024);
    return stream;
  }
  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Several readers can share this lock. If another holder has it exclusively, the call fails at
  // once instead of waiting.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, "r");
  if (!stream) {
    orvix::logFormat(LogLevel::Error, "Failed fdopen: %s %d", QFile::encodeName(path).constData(), errno);
    close(fd);
    return nullptr;
  }
  // The buffer has to be set before the first read from the stream.
  setvbuf(stream, nullptr, _IOFBF, 1024);
  return stream;
}

QByteArray Vesmor::copyOfMetaAtPos(uint64_t position, uint32_t length) {
  // Seek and read share one stream position, so the lock must cover both. A short read yields an
  // empty array, never a partial block.
  std::lock_guard<std::mutex> guard(metaLock_);
  if (!metaStorage_ || length == 0) return QByteArray();
  QByteArray block(qsizetype(length), '\0');
  if (fseeko(metaStorage_, off_t(position), SEEK_SET) != 0) return QByteArray();
  if (fread(block.data(), 1, length, metaStorage_) != length) return QByteArray();
  return block;
}

QByteArray Vesmor::copyOfMetaForRecord(Neuron* record) {
  VesmorNeuron* r = asRecord(record);
  if (!r || !isRecordRow(r) || r->metaLen() == 0) return QByteArray();
  return copyOfMetaAtPos(r->metaPos(), r->metaLen());
}

// Gives the key form used by recordForIndexURL. Paths starting with a slash are only composed to
// Unicode form C; other URLs also lose their analytics part, then index pages. An empty result
// becomes a null string.
QString Vesmor::normalizedIndexURL(const QString& url) const {
  if (url.isNull()) return QString();
  QString u = url;
  if (!u.startsWith(u'/')) {
    // Mode 1 drops everything before the first slash, semicolon or question mark: in
    // "example.com/a?b" these are found at 11 and 13, so cut is 11 and "/a?b" remains. Without
    // such a character the URL stays whole.
    if (indexDomain_ == 1) {
      qsizetype cut = -1;
      for (char16_t c : {u'/', u';', u'?'}) {
        const qsizetype i = u.indexOf(QChar(c));
        if (i >= 0 && (cut < 0 || i < cut)) cut = i;
      }
      if (cut >= 0) u = u.mid(cut);
    } else if (indexDomain_ == 2 && u.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) {
      u = u.mid(4);
    }
    u = web::stringURLByRemovingIndexPages(web::stringURLByRemovingAnalytics(u));
  }
  u = u.normalized(QString::NormalizationForm_C);
  return u.isEmpty() ? QString() : u;
}

// Even with isSuffix, the text must exist as a complete string in URLNet; there is no scan for
// longer strings. The suffix test then picks, among the records that are parents of that string,
// the first whose own URL ends with it.
Neuron* Vesmor::recordForIndexURLNormalized(const QString& url, bool isSuffix) {
  engine::NeuralNet* net = nets_[URLNet];
  if (!net || url.isEmpty()) return nullptr;
  Neuron* string = net->lookupNeuronWithString(url);
  if (!string) return nullptr;
  if (indexDomain_ != 1 && (string->userFlags() & 0xC00) != ContentUserFlag) return nullptr;
  // Must precede the parentsPool access below, which needs the string's data loaded.
  engine::swapInIfNeeded(string);
  const engine::DendriformPool* pool = string->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* p = engine::poolNeuron(*pool, i);
    if (!isRecordRow(p)) continue;
    if (!isSuffix) return p;
    VesmorNeuron* r = asRecord(p);
    if (r && r->stringURL().endsWith(url)) return p;
  }
  return nullptr;
}

Neuron* Vesmor::recordForIndexURL(const QString& url) {
  return recordForIndexURLNormalized(normalizedIndexURL(url), false);
}

Neuron* Vesmor::recordForIndexURLWithSuffix(const QString& url) {
  if (url.isNull()) return nullptr;
  // Skips normalizedIndexURL, so host and analytics parts stay as given.
  return recordForIndexURLNormalized(url.normalized(QString::NormalizationForm_C), true);
}

Neuron* Vesmor::recordForURL(const QString& url) {
  const QString u = normalizedIndexURL(url);
  engine::NeuralNet* inter = nets_[InterNet];
  if (u.isEmpty() || !inter) return nullptr;
  const int32_t code = lengthCodeOf(u);
  // The code is narrowed to int16_t for storedUnit below, so longer URLs cannot match.
  if (code < -32768 || code > 32767) return nullptr;
  // File paths name files on a case-sensitive file system: they compare
  // exactly. Web URLs compare through the upper-case table.
  const bool exact = u.startsWith(u'/');
  const char16_t* upper = text::initUpperCharsTable();
  auto fold = [&](char16_t c) { return exact ? c : upper[c]; };
  std::vector<char16_t> wanted(size_t(u.size()));
  for (qsizetype i = 0; i < u.size(); ++i) wanted[size_t(i)] = fold(u.at(i).unicode());
  for (Neuron* n = inter->firstMetaNeuron(); n; n = n->nextNeuron()) {
    VesmorNeuron* r = asRecord(n);
    // Comparing the code first rejects most rows cheaply and also ensures equal length and
    // encoding, so the loop below stays within the stored bytes.
    if (!r || !isRecordRow(r) || r->properties().urlLen != code) continue;
    const uint8_t* bytes = r->urlBytes();
    bool equal = true;
    for (size_t i = 0; i < wanted.size() && equal; ++i)
      equal = fold(storedUnit(bytes, int16_t(code), i)) == wanted[i];
    if (equal) return r;
  }
  return nullptr;
}

// Walks the whole net and builds each record's URL, so the cost grows with the index. The
// comparison is case-sensitive, and the first match in net order wins.
Neuron* Vesmor::recordForURLWithSuffix(const QString& url) {
  if (url.isNull()) return nullptr;
  const QString u = url.normalized(QString::NormalizationForm_C);
  engine::NeuralNet* inter = nets_[InterNet];
  if (u.isEmpty() || !inter) return nullptr;
  for (Neuron* n = inter->firstMetaNeuron(); n; n = n->nextNeuron()) {
    VesmorNeuron* r = asRecord(n);
    if (r && isRecordRow(r) && r->stringURL().endsWith(u)) return r;
  }
  return nullptr;
}

}  // namespace orvix::storage
