// Readers of files that pack others, over Debian's libraries: archives
// (libarchive: ZIP, tar in every compression, 7-Zip), compiled HTML help
// (libchm) and Mobipocket e-books (libmobi). Each is one kind of the
// extractor registry (metadata_importer.h), registered by
// `installContainerReaders()` at start-up (src/extraction/installation).
//
// An archive's text is the names of its members, one a line (nothing is
// unpacked); a help file's text is that of its HTML pages, its title that of
// its "#SYSTEM" object; a book's text is its markup as text, with title,
// author, subject and description. Every reader is bounded by
// `ContainerLimits`; a bound that is hit is noted ("Truncated: …").
#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace orvix::extraction {

struct ContainerLimits {
  qsizetype maximumMembers = 10000;             // archive members, help pages
  qsizetype maximumNameLength = 1024;           // characters of a member name
  uint64_t maximumContentBytes = 64ULL << 20;   // help pages' markup, a book's text
};

// Registers the three kinds (once per process).
void installContainerReaders(const ContainerLimits& limits = {});

// The archive reader alone, for tests of its bounds.
std::optional<QVariantMap> readArchiveMemberNames(const QString& path, const ContainerLimits& limits);

}  // namespace orvix::extraction
