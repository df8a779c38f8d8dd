// What a reader could not do with a file: a tool that failed or hit its
// limit, a file over a size bound, a text cut to the stored limit.
//
// The readers sit deep below the service (tools, the mail reader, the
// plain-text route); the service collects what they note on the calling
// thread while it reads one file and hands the notes back with the file's
// content, so that the robot writes each as one line naming the file, in the
// order of its paths, whichever process read it:
//
//   ReadingNoteScope scope;                          // in the service
//   noteReading(ReadingNoteKind::Failed, "catdoc: exit status 1");   // in a reader
//   content.addNotes(scope.take());
//   …
//   for (const ReadingNote& n : content.notes()) log(readingNoteLine(n, path));
//   // "Failed: /home/u/a.doc (catdoc: exit status 1)"
//
// A note made with no scope open (a reader called directly) is logged as a
// warning at once, so that nothing passes silently.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace orvix::extraction {

enum class ReadingNoteKind {
  Failed,     // the reader gave up: the file keeps its name and attributes
  Skipped,    // the file is over a bound of its reader and was not read
  Truncated,  // what was read was cut to a bound
};

struct ReadingNote {
  ReadingNoteKind kind = ReadingNoteKind::Failed;
  QString reason;
  friend bool operator==(const ReadingNote&, const ReadingNote&) = default;
};

// "Failed", "Skipped", "Truncated", and back (nothing for another name).
const char* readingNoteKindName(ReadingNoteKind kind);
std::optional<ReadingNoteKind> readingNoteKindForName(const QString& name);

// "<Kind>: <path> (<reason>)", or "<Kind>: <path>" without a reason.
QString readingNoteLine(const ReadingNote& note, const QString& path);

// Collects the notes made on this thread while it lives; scopes nest (the
// innermost collects).
class ReadingNoteScope {
 public:
  ReadingNoteScope();
  ~ReadingNoteScope();
  ReadingNoteScope(const ReadingNoteScope&) = delete;
  ReadingNoteScope& operator=(const ReadingNoteScope&) = delete;

  // The notes so far, emptied.
  std::vector<ReadingNote> take();

 private:
  friend void noteReading(ReadingNoteKind kind, const QString& reason);
  std::vector<ReadingNote> notes_;
  ReadingNoteScope* outer_;
};

void noteReading(ReadingNoteKind kind, const QString& reason);

}  // namespace orvix::extraction
