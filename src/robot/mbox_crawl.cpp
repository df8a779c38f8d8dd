// The messages of an mbox file of a message store. Each message becomes a
// record of its own, keyed by `services::mboxMessageKey`; the file keeps a
// record that is never indexed and says how far it was read and what it
// held (`MboxCrawl::Ledger`). The work is split by job:
//   - `plan`: where the reading starts (after the messages read before when
//     the file only grew or changed in place, else at 0);
//   - `checkStatuses`: the messages read before, looked at again through
//     their stored offsets (a mail program marks a deleted or moved message
//     by rewriting its status line in place);
//   - `readMessages`: the messages from the start on, written out one by one
//     and read by the extraction pool, stored in file order;
//   - the ledger: keys, records, removals and the position, kept in step.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

#include "extraction/reading_notes.h"
#include "platform/log.h"
#include "robot/crawl_records.h"
#include "robot/extracted_fields.h"
#include "robot/folder_crawl.h"
#include "services/mail_stores.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"

namespace orvix::robot {

using namespace storage;

namespace {

// What the record of an mbox keeps of each message it read ('MBMS', in
// file order, 8 bytes each, big-endian): its offset, whether it was marked
// deleted (it has no record), whether it is keyed by its offset (no
// Message-ID, or one that an earlier message has), and whether its reading
// failed for want of a helper (it is read again).
struct Entry {
  uint64_t offset = 0;
  bool deleted = false, byOffset = false, failed = false;
};
constexpr uint64_t EntryDeleted = 1ull << 63, EntryByOffset = 1ull << 62, EntryFailed = 1ull << 61;
constexpr uint64_t EntryOffsetMask = EntryFailed - 1;

QByteArray encodeEntries(const std::vector<Entry>& entries) {
  QByteArray out(qsizetype(entries.size() * 8), Qt::Uninitialized);
  char* p = out.data();
  for (const Entry& e : entries) {
    const uint64_t v = e.offset | (e.deleted ? EntryDeleted : 0) | (e.byOffset ? EntryByOffset : 0) |
                       (e.failed ? EntryFailed : 0);
    qToBigEndian<quint64>(v, p);
    p += 8;
  }
  return out;
}

// Nothing when the record keeps no list (a record of an older robot) or a
// damaged one.
std::optional<std::vector<Entry>> decodeEntries(const QByteArray& record) {
  if (!containsDataForKey(record, PageKey::MBMS)) return std::nullopt;
  const QByteArray data = dataForKey(record, PageKey::MBMS);
  if (data.size() % 8 != 0) return std::nullopt;
  std::vector<Entry> out;
  out.reserve(size_t(data.size() / 8));
  uint64_t last = 0;
  for (qsizetype at = 0; at < data.size(); at += 8) {
    const uint64_t v = qFromBigEndian<quint64>(data.constData() + at);
    Entry e{v & EntryOffsetMask, (v & EntryDeleted) != 0, (v & EntryByOffset) != 0, (v & EntryFailed) != 0};
    if (!out.empty() && e.offset <= last) return std::nullopt;
    last = e.offset;
    out.push_back(e);
  }
  return out;
}

// A message record equals the stored one but for its store time and, after a
// compaction, its offset: nothing to store.
bool sameMessageRecord(QByteArray made, const QByteArray& stored) {
  if (containsDateForKey(stored, PageKey::ADDE))
    setTimeIntervalSinceReferenceDate(made, timeIntervalSinceReferenceDateForKey(stored, PageKey::ADDE), PageKey::ADDE);
  if (containsUnsignedLongLongForKey(stored, PageKey::MBOF))
    setUnsignedLongLong(made, unsignedLongLongForKey(stored, PageKey::MBOF), PageKey::MBOF);
  return made == stored;
}

// A message as the reading met it, on its way to the extraction helper.
struct Job {
  services::MboxMessage m;
  QString file;  // the message written out for the helper; empty: nothing to read
  std::optional<QString> fixedKey;  // read again, under this key
  ExtractionHelper::Status status = ExtractionHelper::Status::Ok;
  std::optional<ExtractedContent> content;
  QString reason;
  bool helperNotStarted = false;  // no helper could be started to read it
  bool extracted = false;
};

}  // namespace

class FolderCrawl::MboxCrawl {
 public:
  MboxCrawl(FolderCrawl& crawl, const QString& path, const FileAttributes& a, std::optional<QByteArray> previous)
      : crawl_(crawl), ctx_(crawl.ctx_), path_(path), a_(a), previous_(std::move(previous)), reader_(path) {
    reader_.setBodyDigests(true);
  }

  bool run();

 private:
  void plan();
  void readWhole();
  bool checkStatuses();
  void readMessages();
  void extract(Job& job, ExtractionHelper& helper, std::mutex& lock);
  // The ledger.
  QString keyFor(const services::MboxMessage& m, bool* byOffset);
  QString keyOfEntry(const Entry& e, const services::MboxMessage& header) const;
  void store(Job& job);
  bool finish();

  FolderCrawl& crawl_;
  RobotContext& ctx_;
  const QString path_;
  const FileAttributes a_;
  const std::optional<QByteArray> previous_;
  services::MboxReader reader_;
  QString error_;  // the file could not be opened or read: no removals, read whole again

  uint64_t start_ = 0;   // where the reading of messages starts
  uint64_t resume_ = 0;  // after the last whole message read
  double previousAdded_ = 0;  // when the mbox's record was stored
  std::vector<Entry> entries_;  // the messages before start_, then those read
  QSet<QString> old_;           // a whole reading: the message records before it
  QSet<QString> seen_;          // the message keys of this reading
  QSet<QString> removing_;      // records to remove once the reading is known sound
  std::vector<std::unique_ptr<Job>> again_;  // messages before start_ to read again
  bool retry_ = false;
  int64_t read_ = 0, added_ = 0, updated_ = 0, removed_ = 0, deleted_ = 0;
};

// Where to start: after the messages read before when the file kept its
// inode and its bytes up to there (it grew, or a mail program rewrote
// status lines in place, and those are looked at again), else at 0.
void FolderCrawl::MboxCrawl::plan() {
  if (!previous_) return;
  previousAdded_ = timeIntervalSinceReferenceDateForKey(*previous_, PageKey::ADDE);
  // Message records made before they carried their body's digest are made
  // again, once.
  if (!containsUnsignedLongLongForKey(*previous_, PageKey::MBEN) || !boolForKey(*previous_, PageKey::MBDS) ||
      optionalUnsignedLongLong(*previous_, PageKey::INOD) != a_.inode)
    return;
  const uint64_t end = unsignedLongLongForKey(*previous_, PageKey::MBEN);
  if (end == 0 || end > a_.size) return;
  std::optional<std::vector<Entry>> entries = decodeEntries(*previous_);
  if (!entries || (!entries->empty() && entries->back().offset >= end)) return;
  if (services::mboxFingerprint(path_, end) != unsignedLongLongForKey(*previous_, PageKey::MBFP)) return;
  start_ = end;
  entries_ = std::move(*entries);
}

// A whole reading: every message record of the file that it does not meet
// goes.
void FolderCrawl::MboxCrawl::readWhole() {
  start_ = 0;
  entries_.clear();
  removing_.clear();
  again_.clear();
  deleted_ = 0;
  const QString prefix = path_ + u'/';
  for (const QString& key : ctx_.urlStorage_->existingURLs())
    if (key.startsWith(prefix) && key.indexOf(u'/', prefix.size()) < 0) old_.insert(key);
}

QString FolderCrawl::MboxCrawl::keyOfEntry(const Entry& e, const services::MboxMessage& header) const {
  return services::mboxMessageKey(path_, e.byOffset ? QByteArray() : header.messageID, e.offset);
}

// The messages read before, through their offsets: one now marked deleted
// loses its record, one no longer marked (or whose reading failed) is read
// again. A message's key follows the statuses of the messages before it,
// as a whole reading gives it: its Message-ID when no earlier message that
// is not marked deleted has that ID, else its offset. So a delete or an
// undelete in place hands a shared ID on to the message that now comes
// first with it, which is read again under its new key. False when one of
// them is no message any more: the file is then read whole.
bool FolderCrawl::MboxCrawl::checkStatuses() {
  QSet<QByteArray> keyed;  // the Message-IDs taken by the messages before
  for (Entry& e : entries_) {
    if (ctx_.killed()) return true;
    services::MboxMessage h;
    if (!reader_.headerAt(e.offset, &h)) return false;
    if (h.isDeleted()) {
      if (e.deleted && !e.failed) continue;
      if (!e.deleted) removing_.insert(keyOfEntry(e, h));
      e.deleted = true;
      e.failed = false;
      ++deleted_;
      continue;
    }
    const bool byID = !h.messageID.isEmpty() && !keyed.contains(h.messageID);
    if (byID) keyed.insert(h.messageID);
    const QString key = services::mboxMessageKey(path_, byID ? h.messageID : QByteArray(), e.offset);
    const QString before = e.deleted ? QString() : keyOfEntry(e, h);
    if (key == before && !e.failed) continue;
    // Its bytes (or the helper) failed before, it was deleted and is not
    // any more, or its key changed: read it again under its key.
    if (!before.isEmpty() && before != key) removing_.insert(before);
    auto job = std::make_unique<Job>();
    job->m.offset = e.offset;
    job->fixedKey = key;
    again_.push_back(std::move(job));
  }
  return true;
}

// The key of the next message, in file order: its Message-ID unless an
// earlier message of the file has it, else its offset. Reading on after
// the messages of an earlier run, a stored record under the ID belongs to
// an earlier message, unless a run that stopped before it saved its
// position stored it from this very offset.
QString FolderCrawl::MboxCrawl::keyFor(const services::MboxMessage& m, bool* byOffset) {
  QString key = services::mboxMessageKey(path_, m.messageID, m.offset);
  *byOffset = m.messageID.isEmpty();
  if (!*byOffset) {
    bool taken = seen_.contains(key);
    if (!taken && start_ > 0 && !removing_.contains(key)) {
      if (const std::optional<QByteArray> stored = ctx_.urlStorage_->dataForURL(key))
        taken = optionalUnsignedLongLong(*stored, PageKey::MBOF) != m.offset ||
                timeIntervalSinceReferenceDateForKey(*stored, PageKey::ADDE) <= previousAdded_;
    }
    if (taken) {
      key = services::mboxMessageKey(path_, {}, m.offset);
      *byOffset = true;
    }
  }
  removing_.remove(key);
  seen_.insert(key);
  return key;
}

void FolderCrawl::MboxCrawl::extract(Job& job, ExtractionHelper& helper, std::mutex& lock) {
  ExtractionHelper::Reply reply;
  {
    std::lock_guard<std::mutex> guard(lock);
    reply = helper.openFile(job.file);
    if (reply.status == ExtractionHelper::Status::Unavailable) helper.interrupt();
  }
  QFile::remove(job.file);
  job.status = reply.status;
  job.reason = reply.reason;
  job.helperNotStarted = reply.helperNotStarted || (reply.status == ExtractionHelper::Status::Unavailable &&
                                                    helper.isGivenUp());
  if (reply.status == ExtractionHelper::Status::Ok) job.content = std::move(reply.content);
}

// The record of one message, stored unless the stored one says the same.
void FolderCrawl::MboxCrawl::store(Job& job) {
  const services::MboxMessage& m = job.m;
  Entry entry{m.offset, false, false, false};
  const auto place = [&] {
    // In file order: a message read again takes its old place.
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), m.offset,
                                     [](const Entry& e, uint64_t o) { return e.offset < o; });
    if (at != entries_.end() && at->offset == m.offset)
      *at = entry;
    else
      entries_.insert(at, entry);
  };
  if (m.isDeleted()) {
    ++deleted_;
    entry.deleted = true;
    place();
    return;
  }
  ++read_;
  QString key;
  if (job.fixedKey) {
    key = *job.fixedKey;
    entry.byOffset = key == services::mboxMessageKey(path_, {}, m.offset);
    seen_.insert(key);
    removing_.remove(key);
  } else {
    key = keyFor(m, &entry.byOffset);
  }
  QByteArray record;
  addUnsigned(record, DocumentType::Message, PageKey::TYPE);
  addString(record, key, PageKey::URL);
  addTimeIntervalSinceReferenceDate(record, RobotContext::now(), PageKey::ADDE);
  addUnsignedLongLong(record, m.length, PageKey::SZ64);
  const std::optional<ExtractedContent>& c = job.content;
  if (m.overLimit) {
    writeTo(stderr, QStringLiteral("Skipped: %1 (%2 MB, over the %3 MB limit of messages)\n")
                        .arg(key, megabytes(m.length), megabytes(MessageReadLimit)));
  } else if (!c) {
    // The file is read again (and this message with it) when the helper
    // did not answer.
    if (job.status == ExtractionHelper::Status::Unavailable) {
      retry_ = true;
      entry.failed = true;
      // Left unread for want of a helper: the run fails, as for a file.
      if (job.helperNotStarted) {
        ++ctx_.nUnread_;
        ++ctx_.nUnreadWithoutHelper_;
      }
    }
    writeTo(stderr,
            QStringLiteral("Failed: %1 (%2)\n")
                .arg(key, job.reason.isEmpty() ? QStringLiteral("the message could not be read") : job.reason));
    ++ctx_.nFailed_;
  }
  QString title;
  if (c) {
    for (const extraction::ReadingNote& note : c->notes())
      writeTo(stderr, extraction::readingNoteLine(note, key) + u'\n');
    title = contentString(*c, ContentKey::Title);
  }
  addString(record, title.isEmpty() ? normalizedRecordString(lastPathComponent(path_)) : title, PageKey::TITL);
  if (c) {
    for (const auto& [from, k] : ExtractedKeys) {
      const QString v = contentString(*c, from);
      if (!v.isEmpty()) addString(record, v, k);
    }
    QString text = contentString(*c, ContentKey::Text);
    if (text.size() > StoredTextLimit) text.truncate(StoredTextLimit);
    if (!text.isEmpty()) addString(record, text, PageKey::TEXT);
    if (const std::optional<double> d = contentDate(*c, ContentKey::Creation))
      addTimeIntervalSinceReferenceDate(record, *d, PageKey::CREA);
    if (ctx_.languageFilter_) addUnsigned(record, ctx_.languageFilter_->ISOLanguageCodeOfText(text), PageKey::LANG);
  }
  addUnsignedLongLong(record, m.offset, PageKey::MBOF);
  addData(record, m.bodyDigest, PageKey::MBDG);
  prepareDataForStorage(record);
  place();
  const std::optional<QByteArray> stored = ctx_.urlStorage_->dataForURL(key);
  if (!stored) {
    if (ctx_.urlStorage_->addDataKnownAbsent(record, key)) ++added_;
  } else if (!sameMessageRecord(record, *stored)) {
    if (ctx_.urlStorage_->updateData(record, key)) ++updated_;
  }
}

// The messages from start_ on (and those before it to read again), each
// written to a private temporary ".eml" and read by the extraction pool
// like a message file, stored here in file order. Messages ahead of the
// storing are bounded in number and bytes.
void FolderCrawl::MboxCrawl::readMessages() {
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/orvixbot-mail-XXXXXX"));
  if (!folder.isValid()) {
    error_ = QStringLiteral("no temporary file for its messages");
    return;
  }
  const uint64_t workers = std::max<uint64_t>(1, ctx_.extractionWorkers());
  const bool pooled = workers > 1 && crawl_.ensureExtractionPool(workers);
  const uint64_t threadCount = pooled ? std::min<uint64_t>(workers, ctx_.extractionPool_.size() + 1) : 0;
  const size_t maxAhead = pooled ? size_t(threadCount) * 4 : 1;
  constexpr uint64_t MaxBytesAhead = 64ull << 20;

  std::mutex m;
  std::condition_variable changed;
  std::deque<Job*> waiting;  // to extract
  bool stopping = false;
  std::vector<std::thread> threads;
  for (uint64_t slot = 0; slot < threadCount; ++slot)
    threads.emplace_back([&, slot] {
      ExtractionHelper& helper = ctx_.slotHelper(slot);
      std::mutex& lock = ctx_.slotLock(slot);
      // A worker whose helper cannot be started leaves the messages to the
      // others; the first one reads on whatever its helper does.
      if (slot > 0) {
        std::lock_guard<std::mutex> guard(lock);
        if (!helper.ensureStarted()) return;
      }
      for (;;) {
        Job* job = nullptr;
        {
          std::unique_lock<std::mutex> guard(m);
          changed.wait(guard, [&] { return stopping || !waiting.empty(); });
          if (waiting.empty()) return;
          job = waiting.front();
          waiting.pop_front();
        }
        extract(*job, helper, lock);
        std::lock_guard<std::mutex> guard(m);
        job->extracted = true;
        changed.notify_all();
      }
    });

  std::deque<std::unique_ptr<Job>> ahead;
  uint64_t bytesAhead = 0, sequence = 0;
  bool ended = false;
  size_t nextAgain = 0;
  std::unique_ptr<services::MboxReader> againReader;
  // The next message: first those before start_ to read again, then the
  // file from start_ on. Nothing at the end.
  const auto nextJob = [&]() -> std::unique_ptr<Job> {
    std::unique_ptr<Job> job;
    QFile out;
    const auto openFile = [&](Job& j) {
      j.file = folder.filePath(QStringLiteral("m%1.eml").arg(++sequence));
      out.setFileName(j.file);
      return out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    };
    while (nextAgain < again_.size()) {
      job = std::move(again_[nextAgain++]);
      againReader = std::make_unique<services::MboxReader>(path_);
      againReader->setBodyDigests(true);
      QString ignored;
      if (!openFile(*job)) {
        error_ = QStringLiteral("no temporary file for its messages");
        return nullptr;
      }
      const std::optional<QString> key = job->fixedKey;
      if (againReader->open(job->m.offset, &ignored) && againReader->next(&job->m, &out, MessageReadLimit) &&
          job->m.whole) {
        job->fixedKey = key;
        return job;
      }
      out.close();
      QFile::remove(job->file);
      error_ = QStringLiteral("a message read before is no longer whole at offset %1").arg(job->m.offset);
      return nullptr;
    }
    if (ended) return nullptr;
    job = std::make_unique<Job>();
    if (!openFile(*job)) {
      error_ = QStringLiteral("no temporary file for its messages");
      return nullptr;
    }
    if (!reader_.next(&job->m, &out, MessageReadLimit)) {
      out.close();
      QFile::remove(job->file);
      ended = true;
      return nullptr;
    }
    if (!job->m.whole) {
      writeTo(stderr, QStringLiteral("Truncated: %1 (the message at offset %2 ends before it is whole; read "
                                     "again when the file changes)\n")
                          .arg(path_)
                          .arg(job->m.offset));
      out.close();
      QFile::remove(job->file);
      ended = true;
      return nullptr;
    }
    resume_ = job->m.end;
    return job;
  };

  for (;;) {
    if (ctx_.killed()) break;
    while (ahead.size() < maxAhead && (ahead.empty() || bytesAhead < MaxBytesAhead) && error_.isEmpty()) {
      std::unique_ptr<Job> job = nextJob();
      if (!job) break;
      if (job->m.isDeleted() || job->m.overLimit) {
        QFile::remove(job->file);
        job->file.clear();
        job->extracted = true;
      }
      bytesAhead += job->m.length;
      Job* raw = job.get();
      ahead.push_back(std::move(job));
      if (raw->extracted) continue;
      if (pooled) {
        std::lock_guard<std::mutex> guard(m);
        waiting.push_back(raw);
        changed.notify_all();
      } else {
        extract(*raw, *ctx_.helper_, ctx_.helperLock_);
        raw->extracted = true;
      }
    }
    if (ahead.empty()) break;
    {
      std::unique_lock<std::mutex> guard(m);
      changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return ahead.front()->extracted; });
      if (!ahead.front()->extracted) continue;
    }
    std::unique_ptr<Job> job = std::move(ahead.front());
    ahead.pop_front();
    bytesAhead -= job->m.length;
    store(*job);
  }
  {
    std::lock_guard<std::mutex> guard(m);
    stopping = true;
    waiting.clear();
    changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (error_.isEmpty() && !reader_.error().isEmpty()) error_ = reader_.error();
}

// The end of a reading. A reading that saw the file change, or could not
// read it to its end, removes nothing and keeps no position: the next run
// reads the file whole. Otherwise the records of messages gone are
// removed, and the position and the list of messages are kept, all after
// the message records, so that a run stopped before this point leaves the
// earlier position to start from.
bool FolderCrawl::MboxCrawl::finish() {
  bool changed = false;
  if (const std::optional<FileAttributes> after = attributesOfItemAtPath(path_);
      !after || after->size != a_.size || after->fileDate() != a_.fileDate() || after->inode != a_.inode) {
    writeTo(stderr, QStringLiteral("Changed: %1 (the file changed while it was read; read again at the next run)\n")
                        .arg(path_));
    changed = true;
  }
  if (!error_.isEmpty()) {
    writeTo(stderr, QStringLiteral("Failed: %1 (%2; read again at the next run)\n").arg(path_, error_));
    ++ctx_.nFailed_;
  }
  const bool sound = !changed && error_.isEmpty();
  if (sound) {
    if (start_ == 0)
      for (const QString& key : std::as_const(old_))
        if (!seen_.contains(key)) removing_.insert(key);
    for (const QString& key : std::as_const(removing_))
      if (ctx_.urlStorage_->removeDataForURL(key)) ++removed_;
  }
  QByteArray record;
  addUnsigned(record, DocumentType::Message, PageKey::TYPE);
  addString(record, path_, PageKey::URL);
  addTimeIntervalSinceReferenceDate(record, RobotContext::now(), PageKey::ADDE);
  addTimeIntervalSinceReferenceDate(record, a_.fileDate(), PageKey::DATE);
  addSignedLongLong(record, a_.fileSystemNumber, PageKey::FSNO);
  addUnsignedLongLong(record, a_.inode, PageKey::INOD);
  addUnsignedLongLong(record, a_.size, PageKey::SZ64);
  addString(record, normalizedRecordString(lastPathComponent(path_)), PageKey::TITL);
  // Right after the title, where the folder scans read it.
  addBool(record, true, PageKey::MBDS);
  if (retry_ || !sound) addBool(record, true, PageKey::RTRY);
  addBool(record, true, PageKey::NIDX);
  const uint64_t end = sound ? resume_ : 0;
  addUnsignedLongLong(record, end, PageKey::MBEN);
  addUnsignedLongLong(record, sound ? services::mboxFingerprint(path_, end).value_or(0) : 0, PageKey::MBFP);
  if (sound) addData(record, encodeEntries(entries_), PageKey::MBMS);
  if (previous_)
    ctx_.urlStorage_->updateData(record, path_);
  else
    ctx_.urlStorage_->addDataKnownAbsent(record, path_);
  ctx_.nAdded_ += added_;
  ctx_.nUpdated_ += updated_;
  crawl_.removedMessages_ += removed_;
  ctx_.logString(QStringLiteral("Messages of %1: %2 read from offset %3 (%4 added, %5 updated, %6 removed, %7 "
                                "marked deleted)\n")
                     .arg(path_)
                     .arg(read_)
                     .arg(start_)
                     .arg(added_)
                     .arg(updated_)
                     .arg(removed_)
                     .arg(deleted_));
  return added_ + updated_ + removed_ > 0;
}

bool FolderCrawl::MboxCrawl::run() {
  plan();
  if (start_ > 0 && !checkStatuses()) start_ = 0;
  if (start_ == 0) readWhole();
  resume_ = start_;
  if (!reader_.open(start_, &error_) && start_ > 0) {
    // The message after the old end is gone: read it all.
    error_.clear();
    readWhole();
    resume_ = 0;
    reader_.open(0, &error_);
  }
  if (error_.isEmpty()) readMessages();
  // Stopped: the mbox's record stays as it was, and the next run reads on
  // from its position (the messages stored since are known by their offsets).
  if (ctx_.killed()) return false;
  return finish();
}

bool FolderCrawl::handleMbox(const QString& path) {
  if ((DocumentType::Message & ctx_.types_) == 0) return false;
  const std::optional<FileAttributes> a = attributesOfItemAtPath(path);
  if (!a) return false;
  std::optional<QByteArray> previous = ctx_.urlStorage_->dataForURL(path);
  if (previous && !readAgain(*previous) && !fileChanged(*previous, *a)) return false;
  MboxCrawl crawl(*this, path, *a, std::move(previous));
  return crawl.run();
}

}  // namespace orvix::robot
