// Streams of a compound file (the container of binary Word, Excel and
// PowerPoint documents), read from memory, and the two things the readers
// take from such files: the summary properties (title, author, keywords,
// subject, comments) and the text atoms of a PowerPoint document.
//
//   if (auto file = CompoundFile::open(bytes))
//     if (auto stream = file->stream(u"PowerPoint Document")) text = powerPointText(*stream);
//
// Every offset, sector number and length is checked against the data; a
// damaged file gives nothing (never a crash, never a loop: sector chains
// are followed at most as many steps as the file has sectors).
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace orvix::extraction {

class CompoundFile {
 public:
  // Nothing when the bytes are no compound file or its header is damaged.
  static std::optional<CompoundFile> open(const QByteArray& data);
  // The stream of that name anywhere in the file (names compare ignoring
  // case), or nothing.
  std::optional<QByteArray> stream(QStringView name) const;

 private:
  struct Entry {
    QString name;
    int type = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };
  std::optional<QByteArray> chain(uint32_t start, uint64_t size, bool mini) const;
  std::vector<uint32_t> readFat(const std::vector<uint32_t>& sectors) const;

  QByteArray data_;
  uint32_t sectorSize_ = 512;
  uint32_t miniSectorSize_ = 64;
  uint32_t miniCutoff_ = 4096;
  std::vector<uint32_t> fat_, miniFat_;
  QByteArray miniStream_;
  std::vector<Entry> entries_;
};

// Title, author, keywords, subject and comments of a "\005SummaryInformation"
// stream, under the registry's attribute names (md:: in mime_type_helper.h).
QVariantMap summaryProperties(const QByteArray& stream);

// The text of a "PowerPoint Document" stream: every text atom (slides,
// notes, outlines), one a line.
QString powerPointText(const QByteArray& stream);

}  // namespace orvix::extraction
