#include "robot/folder_crawl.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "extraction/directory_walker.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
#include "platform/install_layout.h"
#include "platform/log.h"
#include "robot/crawl_records.h"
#include "robot/extracted_fields.h"
#include "robot/extraction_queue.h"
#include "robot/file_types.h"
#include "robot/page_records.h"
#include "robot/scanner_plugin.h"
#include "robot/storage_commands.h"
#include "services/file_manager_extensions.h"
#include "services/mail_stores.h"
#include "storage/keyed_data.h"
#include "storage/vesmor_settings.h"
#include "text/paths.h"
#include "text/word_separation.h"

namespace orvix::robot {

using namespace storage;

namespace {

bool isInside(const QString& path, const QStringList& folders) { return text::pathIsInDirectories(path, folders); }

// Maildir messages have no extension: inside a message store files in a
// "cur" or "new" folder are messages (besides ".eml" and ".emlx" files, MH
// messages and mbox files).
bool isMaildirMessage(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash <= 0) return false;
  const QString folder = lastPathComponent(path.left(slash));
  return folder == u"cur" || folder == u"new";
}

// A file of a message store that holds one message by its name or place
// (an MH message, named by digits, only when it is no mbox: a Thunderbird
// folder may be named "2024").
bool isMessageFileOfStore(const QString& path) {
  return path.endsWith(QStringLiteral(".emlx"), Qt::CaseInsensitive) ||
         path.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive) || isMaildirMessage(path);
}


// Why a path cannot be read, or nothing when it can.
QString unreadableReason(const QString& path, bool folder) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    if (path.contains(QChar::ReplacementCharacter)) return QStringLiteral("the file name is not valid UTF-8");
    return QString::fromLocal8Bit(strerror(errno));
  }
  if (::access(native.constData(), folder ? R_OK | X_OK : R_OK) != 0) return QString::fromLocal8Bit(strerror(errno));
  return QString();
}

bool stringsDiffer(const QByteArray& a, const QByteArray& b) {
  return !isEqualToKeyedData(a, b, KeyedTag::VXst) || !isEqualToKeyedData(b, a, KeyedTag::VXst);
}

}  // namespace

// ---- folder commands ----

namespace {

// The head of a file record read when a changed folder is crawled.
constexpr qsizetype FileRecordHeadBytes = 1024;

// A file record begins with the items a crawl compares with the disk (type,
// path, dates, device, inode, size, then the title); a record of a file
// that could not be read has its retry or out-of-time mark right after the
// title (an mbox's record its 'MBDS' first, a manual page's its 'MANV'). So
// the items up to the title, and the marks when they follow, hold them all:
// answers those, from the first bytes of a record (`head`), or nothing when
// the head ends before the item after the title begins.
std::optional<QByteArray> fileRecordHead(const QByteArray& head) {
  const auto word = [&](qsizetype at) { return qFromBigEndian<quint32>(head.constData() + at); };
  const auto comesBeforeTheMark = [](uint32_t key) { return key == PageKey::MBDS || key == PageKey::MANV; };
  bool titled = false;
  for (qsizetype at = 0; head.size() - at >= 16;) {
    const uint32_t tag = word(at), key = word(at + 4);
    if (!storage::isKeyedTag(tag)) return std::nullopt;
    if (titled && key != PageKey::RTRY && key != PageKey::TOUT && !comesBeforeTheMark(key)) return head.left(at);
    const qsizetype length = 16 + (storage::isKeyedPayloadTag(tag) ? qsizetype(word(at + 8)) : 0);
    if (length > head.size() - at) return std::nullopt;
    at += length;
    if (titled && !comesBeforeTheMark(key)) return head.left(at);
    titled = titled || key == PageKey::TITL;
  }
  return std::nullopt;
}

// Whether a file of this record type and path is read as a manual page:
// a document named as the helper names manual pages ("name.1" …
// "name.3pm", "name.man", a section's ".gz", ".xz", ".bz2", ".zst" or
// ".lzma" copy). Its
// record carries 'MANV'.
bool isManualPageFile(uint32_t type, const QString& path) {
  if (type != DocumentType::Document) return false;
  // compress's ".Z" in capitals only: ".z" is pack's, which no reader takes.
  static const QRegularExpression name(QStringLiteral("\\.([1-9][a-z]{0,8}(\\.(gz|xz|bz2|zst|lzma|(?-i:Z)))?|man)$"),
                                       QRegularExpression::CaseInsensitiveOption);
  return name.match(QStringView(path).mid(path.lastIndexOf(u'/') + 1)).hasMatch();
}

}  // namespace

bool FolderCrawl::readAgain(const QByteArray& record) const {
  if (boolForKey(record, PageKey::RTRY) || (readOutOfTimeAgain_ && boolForKey(record, PageKey::TOUT))) return true;
  // An mbox's record says 'MBDS' right after its title; one of an older
  // robot does not, and its messages are stored again once. (Names first:
  // only a message record that is no message file looks into its file.)
  const uint32_t type = unsignedForKey(record, PageKey::TYPE);
  // A manual page's record says 'MANV' right after its title; one of an
  // older robot, whose helper read a page's non-ASCII letters as "?" when
  // a coding tag named its encoding, does not, and the page is read once
  // more. (Its type and mark first, then its name.)
  if (type == DocumentType::Document)
    return !boolForKey(record, PageKey::MANV) && isManualPageFile(type, stringForKey(record, PageKey::URL));
  // An older robot stored a page compressed by zstd or lzma ("name.1.zst")
  // as an archive it did not support; now it is a manual page, read once.
  if (type == DocumentType::Archive)
    return !boolForKey(record, PageKey::MANV) &&
           isManualPageFile(DocumentType::Document, stringForKey(record, PageKey::URL));
  if (type != DocumentType::Message || boolForKey(record, PageKey::MBDS)) return false;
  const QString path = stringForKey(record, PageKey::URL);
  // A name of digits is an MH message's, whose file is not looked into,
  // unless the record is an mbox's: Thunderbird names yearly archives
  // "Archives.sbd/2024". An mbox's record keeps how far its file was read
  // ('MBEN'); where only its head was read, its messages' records are keyed
  // below it.
  if (services::isMHMessage(path) && !containsUnsignedLongLongForKey(record, PageKey::MBEN) &&
      !mboxesNamedByDigits_.contains(path))
    return false;
  return isMboxInStore(path);
}

void FolderCrawl::scanRecordOfChangedFolder(const QByteArray& record) {
  if (!containsSignedLongLongForKey(record, PageKey::FSNO)) return;
  const QString path = stringNoCopyForKey(record, PageKey::URL);
  if (!changedFolders_.isEmpty() && !isInside(path, changedFolders_)) {
    ++ctx_.nDone_;
    return;
  }
  // A record waiting for a retry is taken as older than any file date.
  if (readAgain(record))
    modifiedPaths_.insert(path, -1e300);
  else if (containsDateForKey(record, PageKey::DATE))
    modifiedPaths_.insert(path, timeIntervalSinceReferenceDateForKey(record, PageKey::DATE));
  else
    modifiedPaths_.remove(path);
  storedFiles_.insert(
      path, StoredFile{optionalUnsignedLongLong(record, PageKey::SZ64), optionalUnsignedLongLong(record, PageKey::INOD),
                       unsignedForKey(record, PageKey::TYPE)});
  if (containsDateForKey(record, PageKey::ADDE))
    changedPaths_.insert(path, timeIntervalSinceReferenceDateForKey(record, PageKey::ADDE));
  else
    changedPaths_.remove(path);
  ++ctx_.nDone_;
}

void FolderCrawl::scanRecordOfFolder(const QByteArray& record) {
  if (!containsSignedLongLongForKey(record, PageKey::FSNO)) return;
  const QString path = stringNoCopyForKey(record, PageKey::URL);
  const std::optional<FileAttributes> a = attributesOfItemAtPath(path);
  const double stored = timeIntervalSinceReferenceDateForKey(record, PageKey::DATE);
  const double added = timeIntervalSinceReferenceDateForKey(record, PageKey::ADDE);
  if (a) {
    const double fileDate = a->fileDate();
    if (fileChanged(stored, optionalUnsignedLongLong(record, PageKey::SZ64),
                    optionalUnsignedLongLong(record, PageKey::INOD), *a) ||
        readAgain(record)) {
      modifiedPaths_.insert(path, fileDate);
    } else if (a->attributeModification > added) {
      changedPaths_.insert(path, a->attributeModification);
    } else if (const std::optional<double> ds = finderCommentModificationDateAtPath(path); ds && *ds > added) {
      changedPaths_.insert(path, *ds);
    }
  }
  ++ctx_.nDone_;
}

struct FolderCrawl::CrawlContext {
  QStringList exclusions;
  QStringList newOrModified;
  QStringList attributeChanged;
  QSet<QString> seen;
  bool inMail = false;
};

void FolderCrawl::iteratePath(const QString& path, CrawlContext& c, uint32_t knownType) {
  // A file stored before and unchanged since keeps the type its record was
  // stored with: its name and contents are the same, so detecting its type
  // again (the MIME database's patterns, for every file of the folder) would
  // give the same answer, and it was most of the work of an update's crawl.
  const auto stored = modifiedPaths_.constFind(path);
  std::optional<FileAttributes> a;
  StoredFile known;
  if (stored != modifiedPaths_.cend()) {
    a = attributesOfItemAtPath(path);
    known = storedFiles_.value(path);
    if (a && known.type != 0 && *stored != -1e300 && !fileChanged(*stored, known.size, known.inode, *a)) {
      if ((known.type & ctx_.types_) == 0) return;
      if (!c.exclusions.isEmpty() && isInside(path, c.exclusions)) return;
      noteAttributeChange(path, *a, c);
      c.seen.insert(path);
      return;
    }
  }
  const QString uti = knownType ? QString() : typeIdentifierOfFile(path);
  if (!knownType && uti.isEmpty()) {
    const QString why = unreadableReason(path, false);
    if (path.contains(QChar::ReplacementCharacter) && !why.isEmpty())
      writeTo(stderr, QStringLiteral("Skipped: %1 (%2)\n").arg(path, why));
    else
      writeTo(stderr, why.isEmpty() ? QStringLiteral("No UTI: %1\n").arg(path)
                                    : QStringLiteral("No UTI: %1 (%2)\n").arg(path, why));
    return;
  }
  if (((knownType ? knownType : typeForUTI(uti, path)) & ctx_.types_) == 0) return;
  if (!c.exclusions.isEmpty() && isInside(path, c.exclusions)) return;
  if (stored == modifiedPaths_.cend()) {
    c.newOrModified.append(path);
    ++ctx_.nDone_;
  } else if (a && (*stored == -1e300 || fileChanged(*stored, known.size, known.inode, *a))) {
    c.newOrModified.append(path);
    ++ctx_.nDone_;
  } else if (a) {
    noteAttributeChange(path, *a, c);
  }
  c.seen.insert(path);
}

// An unchanged stored file whose attributes or file comment changed since
// its record was refreshed gets its attributes stored again.
void FolderCrawl::noteAttributeChange(const QString& path, const FileAttributes& a, CrawlContext& c) {
  const auto added = changedPaths_.constFind(path);
  if (added == changedPaths_.cend()) return;
  bool changed = a.attributeModification > *added;
  if (!changed) {
    const std::optional<double> ds = finderCommentModificationDateAtPath(path);
    changed = ds && *ds > *added;
  }
  if (changed) {
    c.attributeChanged.append(path);
    ++ctx_.nDone_;
  }
}

// The directory walk's callbacks: enter a folder unless killed or excluded;
// classify every folder (outside the mail folder) and every file.
struct FolderCrawl::CrawlWalk : extraction::FileIterationHandler {
  FolderCrawl& bot;
  CrawlContext& c;
  CrawlWalk(FolderCrawl& b, CrawlContext& context) : bot(b), c(context) {}

  bool enterDirectory(const QString& path, const QString&, uint64_t, void*) override {
    if (bot.context().killed()) return false;
    // A message store is read as mail, by a walk of its own, or not at
    // all: the walk of a folder above it passes it by.
    if (!c.inMail && isInside(path, bot.context().mailFolders())) return false;
    return c.exclusions.isEmpty() || !isInside(path, c.exclusions);
  }
  bool iterateDirectory(const QString& path, const QString&, uint64_t, void*) override {
    if (bot.context().killed()) return true;
    bot.context().dumpCommand(QStringLiteral("Searching Files"), 0.5);
    ++bot.context().nFiles_;
    // A store and its folders are no folders of the user's: they get no
    // folder records.
    if (!c.inMail && !isInside(path, bot.context().mailFolders())) bot.iteratePath(path, c);
    // Nothing below a folder that cannot be listed is indexed (its stored
    // files are removed as gone): say so.
    if (const QString why = unreadableReason(path, true);
        !why.isEmpty() && QFileInfo(path).isDir() && (c.exclusions.isEmpty() || !isInside(path, c.exclusions)))
      writeTo(stderr, QStringLiteral("Failed: %1 (%2: its contents are not indexed)\n").arg(path, why));
    return false;
  }
  bool iterateContent(const QString& path, const QString&, uint64_t, void*) override {
    if (bot.context().killed()) return true;
    bot.context().dumpCommand(QStringLiteral("Searching Files"), 0.5);
    ++bot.context().nFiles_;
    if (c.inMail) {
      if (!isMessageFileOfStore(path)) {
        // Else an mbox or an MH message (never a summary or index file). A
        // file that cannot be read cannot be told: it gets its line at every
        // crawl, as a folder that cannot be listed does.
        if (!services::isMailSummaryFile(path) && !services::isMHMessage(path)) {
          struct stat st {};
          if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
            if (const QString why = unreadableReason(path, false); !why.isEmpty()) {
              writeTo(stderr, QStringLiteral("Failed: %1 (%2)\n").arg(path, why));
              ++bot.context().nFailed_;
              return false;
            }
        }
        if (services::isMboxFile(path)) {
          bot.iteratePath(path, c, DocumentType::Message);
          return false;
        }
        if (!services::isMHMessage(path)) return false;
      }
    }
    for (const char* s : {".webhistory", ".webbookmarks", ".abcdp", ".sas7bdat"})
      if (path.endsWith(QLatin1StringView(s), Qt::CaseInsensitive)) return false;
    bot.iteratePath(path, c);
    return false;
  }
};

std::optional<ExtractedContent> FolderCrawl::extractForRecord(const QString& path, const QString&, uint32_t type,
                                                              ExtractionHelper& helper, std::mutex& helperLock,
                                                              ExtractionReport* report) {
  QString* messages = &report->messages;
  bool* helperFailed = &report->helperFailed;
  bool* notSupported = &report->notSupported;
  bool* skipped = &report->skipped;
  if (type == DocumentType::Folder) return ctx_.helperInternal_->openDirectory(path);
  bool plain = false;
  if (ctx_.helperInternal_->isPlainFile(path)) {
    // Small plain files are read here; larger ones where the helper's
    // memory limit applies.
    const std::optional<FileAttributes> a = attributesOfItemAtPath(path);
    if (!a || a->size <= InProcessReadLimit) return ctx_.helperInternal_->openFile(path);
    plain = true;
    if (helper.runsInProcess()) {
      *messages += QStringLiteral(
                       "Skipped: %1 (%2 MB; plain files over %3 MB are read only by the "
                       "extraction helper)\n")
                       .arg(path, megabytes(a->size), megabytes(InProcessReadLimit));
      *skipped = true;
      return std::nullopt;
    }
  }
  std::lock_guard<std::mutex> lock(helperLock);
  const ExtractionHelper::Reply reply = plain ? helper.openPlainFile(path) : helper.openFile(path);
  switch (reply.status) {
    case ExtractionHelper::Status::Ok:
      return reply.content;
    case ExtractionHelper::Status::NotSupported:
      *notSupported = true;
      return std::nullopt;
    case ExtractionHelper::Status::Unavailable:
      // The helper did not answer (it ended, could not start, or was not at
      // work for the time limit): stop it (the next call starts a new one)
      // and let the next crawl try this file again.
      if (reply.helperNotStarted || helper.isGivenUp()) ++ctx_.nUnreadWithoutHelper_;
      helper.interrupt();
      *helperFailed = true;
      report->reason = reply.reason.isEmpty()
                           ? QStringLiteral("the extraction helper did not answer; read again at the next run")
                           : reply.reason;
      ++ctx_.nUnread_;
      return std::nullopt;
    case ExtractionHelper::Status::Failed:
      // Reading this file took its whole time limit: the file is what
      // costs it, so it is not read again at every run.
      report->outOfTime = reply.outOfTime;
      report->reason = reply.reason;
      return std::nullopt;
  }
  return std::nullopt;
}

struct FolderCrawl::PreparedFile {
  bool store = false;  // false: skipped or unchanged, nothing to store
  QString path;
  QByteArray record;
  std::optional<QByteArray> previous;
  // Lines for standard error, written when the record is stored, so that
  // they come in the order of the paths whichever worker read the file.
  QString messages;
  std::exception_ptr failure;  // thrown on the storing thread
};

FolderCrawl::PreparedFile FolderCrawl::prepareFile(const QString& path, ExtractionHelper& helper,
                                                   std::mutex& helperLock) {
  PreparedFile out;
  out.path = path;
  const QString uti = typeIdentifierOfFile(path);
  const uint32_t type = typeForUTI(uti, path);
  if ((type & ctx_.types_) == 0) return out;
  const std::optional<FileAttributes> a = attributesOfItemAtPath(path);
  if (!a) return out;
  const double fileDate = a->fileDate();
  out.previous = ctx_.urlStorage_->dataForURL(path);
  const std::optional<QByteArray>& previous = out.previous;
  if (previous && !readAgain(*previous) &&
      !fileChanged(timeIntervalSinceReferenceDateForKey(*previous, PageKey::DATE),
                   optionalUnsignedLongLong(*previous, PageKey::SZ64),
                   optionalUnsignedLongLong(*previous, PageKey::INOD), *a))
    return out;

  QByteArray& record = out.record;
  record.reserve(16384);
  addUnsigned(record, type, PageKey::TYPE);
  addString(record, path, PageKey::URL);
  addTimeIntervalSinceReferenceDate(record, RobotContext::now(), PageKey::ADDE);
  addTimeIntervalSinceReferenceDate(record, fileDate, PageKey::DATE);
  addSignedLongLong(record, a->fileSystemNumber, PageKey::FSNO);
  addUnsignedLongLong(record, a->inode, PageKey::INOD);

  // Files that no reader may take: unreadable ones and ones over the size
  // bound get a record with their name, and a line that says why.
  // (An unreadable folder still gets its record; the walk reports it.)
  bool helperFailed = false, notSupported = false, skipped = false, retry = false, outOfTime = false;
  QString reason;
  const bool folder = type == DocumentType::Folder;
  const uint64_t limit = (type & DocumentType::Message) ? MessageReadLimit : FileReadLimit;
  std::optional<ExtractedContent> c;
  if (const QString why = folder ? QString() : unreadableReason(path, false); !why.isEmpty()) {
    // Read again at the next crawl: a change of its permissions moves
    // neither its date nor its size.
    out.messages += QStringLiteral("Failed: %1 (%2)\n").arg(path, why);
    ++ctx_.nFailed_;
    skipped = true;
    retry = true;
  } else if (!folder && !a->isDirectory && a->size > limit) {
    out.messages +=
        QStringLiteral("Skipped: %1 (%2 MB, over the %3 MB limit)\n").arg(path, megabytes(a->size), megabytes(limit));
    skipped = true;
  } else {
    ExtractionReport report;
    c = extractForRecord(path, uti, type, helper, helperLock, &report);
    out.messages += report.messages;
    if (report.helperFailed) helperFailed = true;
    if (report.notSupported) notSupported = true;
    if (report.skipped) skipped = true;
    outOfTime = report.outOfTime;
    reason = report.reason;
    // What the reader gave up on or cut, one line each.
    if (c) {
      for (const extraction::ReadingNote& note : c->notes()) {
        out.messages += extraction::readingNoteLine(note, path) + u'\n';
        if (note.kind == extraction::ReadingNoteKind::Failed) ++ctx_.nFailed_;
      }
    }
    // A text beyond the bound is cut before it is normalised and stored.
    if (c) {
      QString raw = c->string(ContentKey::Text);
      if (raw.size() > StoredTextLimit) {
        qsizetype cut = StoredTextLimit;
        if (raw.at(cut - 1).isHighSurrogate()) --cut;
        out.messages +=
            QStringLiteral("Truncated: %1 (text of %2 characters cut to %3)\n").arg(path).arg(raw.size()).arg(cut);
        raw.truncate(cut);
        c->setString(ContentKey::Text, raw);
      }
    }
  }
  // Right after the title, where the folder scans read it.
  const bool manualPage = isManualPageFile(type, path);
  if (c) {
    if (c->fileSize()) addUnsignedLongLong(record, *c->fileSize(), PageKey::SZ64);
    const QString title = contentString(*c, ContentKey::Title);
    addString(record, title.isEmpty() ? normalizedRecordString(lastPathComponent(path)) : title, PageKey::TITL);
    if (manualPage) addBool(record, true, PageKey::MANV);
    for (const auto& [from, key] : ExtractedKeys) {
      const QString s = contentString(*c, from);
      if (!s.isEmpty()) addString(record, s, key);
    }
    const QString text = contentString(*c, ContentKey::Text);
    if (!text.isEmpty()) addString(record, text, PageKey::TEXT);
    if (const std::optional<double> d = contentDate(*c, ContentKey::Creation))
      addTimeIntervalSinceReferenceDate(record, *d, PageKey::CREA);
    if (const std::optional<double> d = contentDate(*c, ContentKey::Modification))
      addTimeIntervalSinceReferenceDate(record, *d, PageKey::MODI);
    if (ctx_.languageFilter_) addUnsigned(record, ctx_.languageFilter_->ISOLanguageCodeOfText(text), PageKey::LANG);
  } else {
    if (skipped) {
      // said above
    } else if (notSupported) {
      out.messages += QStringLiteral("Not supported: %1\n").arg(path);
      ++ctx_.nUnsupported_;
    } else {
      // Every such line says why; a reader that answered nothing at all
      // (no text, no properties, no note) gets that said.
      out.messages += QStringLiteral("Failed: %1 (%2)\n")
                          .arg(path, reason.isEmpty() ? QStringLiteral("no reader found text or properties in it")
                                                      : reason);
      ++ctx_.nFailed_;
    }
    if (type != DocumentType::Folder) addUnsignedLongLong(record, a->size, PageKey::SZ64);
    addString(record, normalizedRecordString(lastPathComponent(path)), PageKey::TITL);
    // A page that failed or was skipped keeps the mark too: it is read
    // again when it changes or its retry mark says so, not at every run.
    if (manualPage) addBool(record, true, PageKey::MANV);
    if (helperFailed || retry)
      addBool(record, true, PageKey::RTRY);
    else if (outOfTime)
      addBool(record, true, PageKey::TOUT);
  }
  prepareDataForStorage(record);
  out.store = true;
  return out;
}

bool FolderCrawl::storePreparedFile(PreparedFile& file) {
  if (file.failure) std::rethrow_exception(file.failure);
  if (!file.messages.isEmpty()) writeTo(stderr, file.messages);
  if (!file.store) return false;
  const QString& path = file.path;
  const QByteArray& record = file.record;
  if (!file.previous) {
    if (!ctx_.urlStorage_->addDataKnownAbsent(record, path)) return false;
    ++ctx_.nAdded_;
    return true;
  }
  const QByteArray& previous = *file.previous;
  if (record == previous) return false;
  if (!ctx_.urlStorage_->updateData(record, path)) return false;
  if (!stringsDiffer(record, previous)) return false;
  ++ctx_.nUpdated_;
  return true;
}

bool FolderCrawl::isMboxInStore(const QString& path) const {
  return isInside(path, ctx_.mailFolders_) && !isMessageFileOfStore(path) && services::isMboxFile(path);
}

bool FolderCrawl::handleFile(const QString& path) {
  PreparedFile file = prepareFile(path, *ctx_.helper_, ctx_.helperLock_);
  return storePreparedFile(file);
}

bool FolderCrawl::handleAttributes(const QString& path) {
  const std::optional<QByteArray> stored = ctx_.urlStorage_->dataForURL(path);
  if (!stored) return false;
  ExtractionHelper::Reply reply;
  {
    std::lock_guard<std::mutex> lock(ctx_.helperLock_);
    reply = ctx_.helper_->openAttributes(path);
    if (reply.status == ExtractionHelper::Status::Unavailable) ctx_.helper_->interrupt();
  }
  if (reply.status != ExtractionHelper::Status::Ok) return false;
  QByteArray record = *stored;
  setTimeIntervalSinceReferenceDate(record, RobotContext::now(), PageKey::ADDE);
  for (const auto& [from, key] :
       {std::pair{ContentKey::Tags, PageKey::TAGS}, std::pair{ContentKey::SpotlightComment, PageKey::FCMM},
        std::pair{ContentKey::URL, PageKey::FURL}}) {
    const QString s = contentString(reply.content, from);
    if (s.isEmpty())
      removeStringForKey(record, key);
    else
      setString(record, s, key);
  }
  prepareDataForStorage(record);
  if (!ctx_.urlStorage_->updateData(record, path)) return false;
  if (!stringsDiffer(record, *stored)) return false;
  ++ctx_.nUpdated_;
  return true;
}

bool FolderCrawl::ensureExtractionPool(uint64_t workers) {
  if (!ctx_.helperInternal_->allowsConcurrentCalls()) return false;
  while (ctx_.extractionPool_.size() + 1 < workers) {
    std::unique_ptr<ExtractionHelper> member = ctx_.helper_->poolMember(int(ctx_.extractionPool_.size() + 1));
    if (!member) break;
    auto slot = std::make_unique<RobotContext::HelperSlot>();
    slot->helper = std::move(member);
    ctx_.extractionPool_.push_back(std::move(slot));
  }
  return !ctx_.extractionPool_.empty();
}

// The files of `paths` read by `workers` threads, each with its own helper,
// and stored here in the order of the paths: the page storage gets the same
// records in the same order as from the plain loop, whichever file is read
// first. The largest files are read first (`ExtractionQueue`), so that the
// run does not end waiting for one of them alone; the records read ahead of
// the storing are bounded in number and bytes.
void FolderCrawl::storeFilesInParallel(const QStringList& paths, const QString& command, int64_t total,
                                       uint64_t workers) {
  const qsizetype n = paths.size();
  // A path listed twice (folders inside folders of the list) is read once:
  // the plain loop finds it unchanged the second time.
  std::vector<bool> repeated(size_t(n), false);
  std::vector<uint64_t> sizes(size_t(n), 0);
  {
    QSet<QString> seen;
    for (qsizetype i = 0; i < n; ++i) {
      if (seen.contains(paths[i])) {
        repeated[size_t(i)] = true;
        continue;
      }
      seen.insert(paths[i]);
      struct stat st {};
      if (::stat(QFile::encodeName(paths[i]).constData(), &st) == 0 && S_ISREG(st.st_mode))
        sizes[size_t(i)] = uint64_t(st.st_size);
    }
  }
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::optional<PreparedFile>> ready(static_cast<size_t>(n));
  ExtractionQueue queue(std::move(sizes));
  const auto tick = std::chrono::milliseconds(50);  // kills are seen by polling
  const auto heldBytes = [](const PreparedFile& f) {
    return int64_t(f.record.size() + (f.previous ? f.previous->size() : 0) + f.messages.size() * 2);
  };

  // Workers, each with its helper, start one after another as work reaches
  // them: the next one only once the last one's helper answered and while
  // files are left, so that the robot's own start does not make the load
  // that keeps its helpers from starting. A worker whose helper cannot be
  // started leaves the pool to the others; after two such workers in a row
  // the pool grows no more. The last worker left reads on whatever its
  // helper does, so that every file gets its record.
  std::vector<std::thread> threads;
  threads.reserve(workers);
  uint64_t running = 0;       // workers started and not ended
  bool starting = false;      // the newest worker's helper is starting
  bool growing = true;        // more workers may be started
  uint64_t failedInARow = 0;  // workers whose helper could not be started
  const auto canGrow = [&] { return growing && threads.size() < workers && !queue.allTaken() && !ctx_.killed(); };

  const auto work = [&](uint64_t slot) {
    ExtractionHelper& helper = ctx_.slotHelper(slot);
    std::mutex& lock = ctx_.slotLock(slot);
    bool first = true;
    for (;;) {
      // The helper runs (or is started) before a file is taken, so that a
      // file never waits on a helper that cannot start while others could
      // read it.
      bool usable;
      {
        std::lock_guard<std::mutex> helperGuard(lock);
        usable = helper.ensureStarted();
      }
      qsizetype i = 0;
      {
        std::unique_lock<std::mutex> guard(m);
        if (first) {
          first = false;
          starting = false;
          failedInARow = usable ? 0 : failedInARow + 1;
          if (failedInARow >= 2) growing = false;
          changed.notify_all();
        }
        if (!usable && (running > 1 || canGrow())) {
          writeTo(stderr, QStringLiteral("Warning: Extraction worker %1 stops: its helper could not be "
                                         "started; the others read its files\n")
                              .arg(slot + 1));
          --running;
          changed.notify_all();
          return;
        }
        std::optional<qsizetype> taken;
        while (!ctx_.killed() && !queue.allTaken() && !(taken = queue.take())) changed.wait_for(guard, tick);
        if (!taken) {
          --running;
          changed.notify_all();
          return;
        }
        i = *taken;
      }
      PreparedFile file;
      file.path = paths[i];
      if (!repeated[size_t(i)]) {
        try {
          file = prepareFile(paths[i], helper, lock);
        } catch (...) {
          file.failure = std::current_exception();
        }
      }
      std::lock_guard<std::mutex> guard(m);
      queue.prepared(i, heldBytes(file));
      ready[size_t(i)] = std::move(file);
      changed.notify_all();
    }
  };
  // Under `m`: starts the next worker when the last one's helper is up.
  const auto grow = [&] {
    if (starting || !canGrow()) return;
    starting = true;
    ++running;
    const uint64_t slot = threads.size();
    threads.emplace_back(work, slot);
  };

  std::exception_ptr failure;
  for (qsizetype i = 0; i < n && !ctx_.killed(); ++i) {
    ctx_.dumpCommand(command, 1.0);
    const int64_t count = ++ctx_.nFiles_;
    ctx_.progress_->postDeterminate(paths[i], QStringLiteral("Storing"), count, total, false);
    std::optional<PreparedFile> file;
    {
      std::unique_lock<std::mutex> guard(m);
      for (;;) {
        grow();
        if (ready[size_t(i)] || ctx_.killed() || running == 0) break;
        changed.wait_for(guard, tick);
      }
      if (!ready[size_t(i)]) break;  // killed
      file = std::move(ready[size_t(i)]);
      ready[size_t(i)].reset();
      queue.stored(i, heldBytes(*file));
      changed.notify_all();
    }
    try {
      if (storePreparedFile(*file)) ++ctx_.nDone_;
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  {
    // Stopped early (killed, or a failure to pass on): the workers take no
    // more files.
    std::lock_guard<std::mutex> guard(m);
    queue.stop();
    changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void FolderCrawl::handleModifiedPaths(const QStringList& modified, const QStringList& changed, const QString& command) {
  // mbox files of the message stores are read message by message, after the
  // other files.
  QStringList paths, mboxes;
  for (const QString& path : modified) (isMboxInStore(path) ? mboxes : paths).append(path);
  const int64_t total = modified.size() + changed.size();
  ctx_.nDone_ = 0;
  ctx_.nFiles_ = 0;
  ctx_.nAdded_ = 0;
  ctx_.nUpdated_ = 0;
  const uint64_t workers = std::min<uint64_t>(ctx_.extractionWorkers(), uint64_t(paths.size()));
  if (workers > 1 && ensureExtractionPool(workers)) {
    storeFilesInParallel(paths, command, total, workers);
    if (ctx_.killed()) return;
  } else {
    for (const QString& path : paths) {
      if (ctx_.killed()) return;
      ctx_.dumpCommand(command, 1.0);
      const int64_t n = ++ctx_.nFiles_;
      ctx_.progress_->postDeterminate(path, QStringLiteral("Storing"), n, total, false);
      if (handleFile(path)) ++ctx_.nDone_;
    }
  }
  for (const QString& path : mboxes) {
    if (ctx_.killed()) return;
    ctx_.dumpCommand(command, 1.0);
    const int64_t n = ++ctx_.nFiles_;
    ctx_.progress_->postDeterminate(path, QStringLiteral("Storing"), n, total, false);
    if (handleMbox(path)) ++ctx_.nDone_;
  }
  for (const QString& path : changed) {
    if (ctx_.killed()) return;
    ctx_.dumpCommand(command, 1.0);
    const int64_t n = ++ctx_.nFiles_;
    ctx_.progress_->postDeterminate(path, QStringLiteral("Storing"), n, total, false);
    if (handleAttributes(path)) ++ctx_.nDone_;
  }
}

std::vector<std::optional<QByteArray>> FolderCrawl::recordHeads(const QStringList& keys) const {
  // Read together, on every processor, and only their heads: inflating
  // whole records (with their texts) was most of the work.
  std::vector<std::optional<QByteArray>> heads =
      ctx_.urlStorage_->dataForURLs(keys, unsigned(ctx_.processors_), FileRecordHeadBytes);
  for (size_t i = 0; i < heads.size(); ++i) {
    std::optional<QByteArray>& head = heads[i];
    if (!head) continue;
    if (head->size() < FileRecordHeadBytes) {
      if (!storage::isValid(*head)) head.reset();
    } else if (std::optional<QByteArray> items = fileRecordHead(*head)) {
      head = std::move(items);
    } else if (std::optional<QByteArray> whole = ctx_.urlStorage_->dataForURL(keys[qsizetype(i)]);
               whole && storage::isValid(*whole)) {
      head = std::move(whole);
    } else {
      head.reset();
    }
  }
  return heads;
}

// An mbox whose record an older robot stored (no 'MBDS') holds messages
// whose records carry no digest of their bodies, and those cannot be handed
// over until it is read again: a run over changed folders reads such
// mboxes wherever they are, as a whole run does. Their records are found
// by their keys, each the folder-like parent of its messages' keys, and
// only those heads are read.
QStringList FolderCrawl::mboxesWithoutBodyDigests(const QStringList& keys, const QStringList& changed,
                                                  const QStringList& excluded) const {
  QSet<QString> parents;
  for (const QString& key : keys) {
    if (!key.startsWith(u'/') || isInside(key, changed) || !isInside(key, ctx_.mailFolders_)) continue;
    const qsizetype slash = key.lastIndexOf(u'/');
    if (slash > 0) parents.insert(key.left(slash));
  }
  QStringList candidates;
  for (const QString& key : keys)
    if (parents.contains(key) && !isInside(key, changed) && !(excluded.size() && isInside(key, excluded)))
      candidates.append(key);
  QStringList out;
  const std::vector<std::optional<QByteArray>> heads = recordHeads(candidates);
  for (size_t i = 0; i < heads.size(); ++i) {
    const std::optional<QByteArray>& items = heads[i];
    if (items && unsignedForKey(*items, PageKey::TYPE) == DocumentType::Message &&
        !boolForKey(*items, PageKey::MBDS) && readAgain(*items))
      out.append(candidates[qsizetype(i)]);
  }
  if (!out.isEmpty())
    ctx_.logString(QStringLiteral("\nMbox files outside the changed folders stored without their messages' "
                                  "digests, read again: %1\n")
                       .arg(out.join(QStringLiteral(", "))));
  return out;
}

uint64_t FolderCrawl::addFoldersToStorage(const QStringList& folders, const QStringList& changedFolders,
                                          const QStringList& excluded) {
  // A storage rebuilt from its blocks when it was opened (a run that ended
  // before its flush, or failed to write) has lost the records whose blocks
  // were damaged, wherever they lie: every folder is crawled, so that they
  // are taken again from their files.
  const bool rebuilt = !changedFolders.isEmpty() && ctx_.urlStorage_->wasRebuiltAtOpen();
  if (rebuilt) ctx_.logString(QStringLiteral("\nThe page storage was rebuilt: every folder is crawled"));
  const QStringList changed = rebuilt ? QStringList() : changedFolders;
  const bool messages = (ctx_.types_ & DocumentType::Message) != 0;
  CrawlContext c;
  c.exclusions = excluded;
  QStringList missing;
  ctx_.logString(QStringLiteral("\nUpdating storage..."));
  ctx_.progress_->postIndeterminate(QStringLiteral("Initializing..."));
  changedFolders_ = changed;
  if (changed.isEmpty()) {
    commands().executeFolderCommand(CmdChangedFolderScan);
  } else {
    // Only the records inside the changed folders matter: they are found by
    // their keys (file records are filed under their paths) and read alone,
    // so a run over a few changed folders does not read the whole storage.
    const double scanStart = RobotContext::now();
    ctx_.botCmd_ = CmdChangedFolderScan;
    ctx_.nDone_ = 0;
    const QStringList keys = ctx_.urlStorage_->existingURLs();
    QStringList inside;
    for (const QString& key : keys) {
      if (!key.startsWith(u'/')) continue;
      if (isInside(key, changed)) inside.append(key);
      // A key below one whose last part is digits only ("…/2024/<id>").
      const qsizetype slash = key.lastIndexOf(u'/');
      const qsizetype before = slash > 0 ? key.lastIndexOf(u'/', slash - 1) : -1;
      if (before < 0 || slash - before < 2 || slash - before > 20) continue;
      const QStringView name = QStringView(key).sliced(before + 1, slash - before - 1);
      if (std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }) &&
          isInside(key, ctx_.mailFolders_))
        mboxesNamedByDigits_.insert(key.left(slash));
    }
    for (const std::optional<QByteArray>& items : recordHeads(inside))
      if (items) scanRecordOfChangedFolder(*items);
    ctx_.logStatsOfCommand(QString::fromLatin1(pastWordOfCommand(CmdChangedFolderScan)), scanStart);
    if (messages) c.newOrModified += mboxesWithoutBodyDigests(keys, changed, excluded);
    ctx_.nDone_ = 0;
  }
  changedFolders_.clear();
  mboxesNamedByDigits_.clear();
  double start = RobotContext::now();
  QStringList traverse = changed.isEmpty() ? folders : changed;
  // With messages on, every message store is walked as one (hidden items
  // and all), whether the list names it, a folder above it or neither; the
  // walk of a folder above it passes it by. A changed-folder run walks the
  // stores inside its changed folders. With messages off, no store is read.
  if (messages)
    for (const QString& store : ctx_.existingMailStores_) {
      const bool covered = std::any_of(traverse.cbegin(), traverse.cend(), [&](const QString& f) {
        return text::pathIsInDirectory(store, f) && text::pathIsInDirectories(f, ctx_.mailFolders_);
      });
      if (covered) continue;
      if (!changed.isEmpty() && !isInside(store, changed)) continue;
      traverse.append(store);
    }
  for (const QString& f : folders)
    if (!QFileInfo::exists(f)) missing.append(f);
  for (qsizetype i = 0; i < traverse.size() && !ctx_.killed(); ++i) {
    const QString& folder = traverse[i];
    c.inMail = text::pathIsInDirectories(folder, ctx_.mailFolders_);
    if (c.inMail && !messages) continue;
    ctx_.logString(QString::fromLatin1(i == 0 ? "\nTraversing %1... " : "Traversing %1... ").arg(folder));
    ctx_.progress_->postDeterminate(folder, QStringLiteral("Traversing"), i + 1, traverse.size(), true);
    ctx_.nFiles_ = 0;
    // A changed folder below an indexed folder has a record of its own (the
    // walk of its parent made it); the walk below reports only its contents.
    const auto bare = [](const QString& p) {
      QString s = text::standardizedPath(p);
      while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
      return s;
    };
    const QString self = bare(folder);
    if (!changed.isEmpty() && !c.inMail && QFileInfo(folder).isDir() &&
        std::any_of(folders.cbegin(), folders.cend(),
                    [&](const QString& f) { return text::pathIsInDirectory(self, f) && self != bare(f); })) {
      ++ctx_.nFiles_;
      iteratePath(self, c);
    }
    CrawlWalk walk(*this, c);
    extraction::iterateSubpathsAtPath(folder, c.inMail, c.inMail, &walk, nullptr);
    ctx_.logString(QStringLiteral("%1 items\n").arg(ctx_.nFiles_.load()));
  }
  ctx_.logStatsOfCommand(QStringLiteral("to add/update found"), start);
  start = RobotContext::now();
  handleModifiedPaths(c.newOrModified, c.attributeChanged, QStringLiteral("Adding/Updating"));
  ctx_.nRemoved_ = removedMessages_;
  removedMessages_ = 0;
  const QStringList known = modifiedPaths_.keys();
  QSet<QString> removedMessageFiles;
  for (const QString& path : known) {
    if (ctx_.killed()) break;
    if (c.seen.contains(path) || isInside(path, missing)) continue;
    if (!changed.isEmpty() && !isInside(path, changed)) continue;
    if (ctx_.urlStorage_->removeDataForURL(path)) ++ctx_.nRemoved_;
    if (storedFiles_.value(path).type & DocumentType::Message) removedMessageFiles.insert(path);
  }
  // The messages of an mbox that is gone go with it.
  if (!removedMessageFiles.isEmpty() && !ctx_.killed())
    for (const QString& key : ctx_.urlStorage_->existingURLs()) {
      const qsizetype slash = key.lastIndexOf(u'/');
      if (slash > 0 && removedMessageFiles.contains(key.left(slash)) && ctx_.urlStorage_->removeDataForURL(key))
        ++ctx_.nRemoved_;
    }
  ctx_.urlStorage_->flush();
  ctx_.logStatsOfCommand(QStringLiteral("added/updated"), start);
  ctx_.logCounts();
  modifiedPaths_.clear();
  changedPaths_.clear();
  storedFiles_.clear();
  return uint64_t(ctx_.nDone_.load() + ctx_.nRemoved_.load());
}

uint64_t FolderCrawl::updateFilesInStorage(const QStringList&) {
  commands().executeFolderCommand(CmdFolderScan);
  const double start = RobotContext::now();
  handleModifiedPaths(modifiedPaths_.keys(), changedPaths_.keys(), QStringLiteral("Updating Files"));
  ctx_.urlStorage_->flush();
  ctx_.nRemoved_ = removedMessages_;
  removedMessages_ = 0;
  ctx_.logStatsOfCommand(QStringLiteral("updated"), start);
  ctx_.logCounts();
  modifiedPaths_.clear();
  changedPaths_.clear();
  storedFiles_.clear();
  return uint64_t(ctx_.nDone_.load());
}

}  // namespace orvix::robot
