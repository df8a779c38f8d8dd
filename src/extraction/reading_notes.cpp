/*
 * Keeps a per-thread stack of note collectors, linked through the scopes themselves. Opening a
 * scope saves the previous top and closing it puts that one back, so scopes must close in reverse
 * order on the thread that opened them. noteReading appends to the top one, or logs when there is
 * none.
 */
#include "extraction/reading_notes.h"

#include "platform/log.h"

namespace orvix::extraction {
namespace {

thread_local ReadingNoteScope* currentScope = nullptr;

}  // namespace

const char* readingNoteKindName(ReadingNoteKind kind) {
  switch (kind) {
    case ReadingNoteKind::Failed: return "Failed";
    case ReadingNoteKind::Skipped: return "Skipped";
    case ReadingNoteKind::Truncated: return "Truncated";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "Failed";
}

std::optional<ReadingNoteKind> readingNoteKindForName(const QString& name) {
  for (ReadingNoteKind kind : {ReadingNoteKind::Failed, ReadingNoteKind::Skipped, ReadingNoteKind::Truncated})
    if (name == QLatin1String(readingNoteKindName(kind))) return kind;
  return std::nullopt;
}

QString readingNoteLine(const ReadingNote& note, const QString& path) {
  const QString start = QStringLiteral("%1: %2").arg(QLatin1String(readingNoteKindName(note.kind)), path);
  return note.reason.isEmpty() ? start : start + QStringLiteral(" (%1)").arg(note.reason);
}

ReadingNoteScope::ReadingNoteScope() : outer_(currentScope) { currentScope = this; }

ReadingNoteScope::~ReadingNoteScope() { currentScope = outer_; }

std::vector<ReadingNote> ReadingNoteScope::take() { return std::exchange(notes_, {}); }

void noteReading(ReadingNoteKind kind, const QString& reason) {
  if (currentScope) {
    currentScope->notes_.push_back(ReadingNote{kind, reason});
    return;
  }
  logWarning(QStringLiteral("%1: %2").arg(QLatin1String(readingNoteKindName(kind)), reason));
}

}  // namespace orvix::extraction
