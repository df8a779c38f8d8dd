// What the folder crawl's record makers share (folder_crawl.cpp for files,
// mbox_crawl.cpp for the messages of mbox files): the order of the
// extracted items in a record, the reading bounds, and the test of a
// changed file.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

#include "extraction/mime_type_helper.h"
#include "robot/extraction.h"
#include "robot/file_types.h"
#include "robot/page_records.h"
#include "storage/keyed_data.h"

namespace orvix::robot {

// Extracted values in the order of the file record, with their record keys.
inline constexpr std::pair<ContentKey, uint32_t> ExtractedKeys[] = {
    {ContentKey::Keywords, PageKey::KEYS},
    {ContentKey::Tags, PageKey::TAGS},
    {ContentKey::Description, PageKey::DESC},
    {ContentKey::Author, PageKey::AUTH},
    {ContentKey::AuthorAddresses, PageKey::AADR},
    {ContentKey::Recipient, PageKey::RECI},
    {ContentKey::RecipientAddresses, PageKey::RADR},
    {ContentKey::Email, PageKey::MAIL},
    {ContentKey::IM, PageKey::CHAT},
    {ContentKey::Phone, PageKey::FONE},
    {ContentKey::Comment, PageKey::COMM},
    {ContentKey::SpotlightComment, PageKey::FCMM},
    {ContentKey::Copyright, PageKey::COPY},
    {ContentKey::Album, PageKey::ALBM},
    {ContentKey::Composer, PageKey::CMPS},
    {ContentKey::URL, PageKey::FURL}};

// Bounds of reading one file. Plain files (text, markup, contacts …) are read
// inside the robot only up to InProcessReadLimit; larger ones go to the
// extraction helper, whose memory is limited (where the plain-text route
// skips text files of 4 MiB and more by the service's own rule). No file
// larger than FileReadLimit (mail messages: MessageReadLimit, the mail
// reader's bound) is handed to any reader, and no record keeps more than
// StoredTextLimit characters of text (the service's own cut; kept here for
// services that do not cut).
inline constexpr uint64_t InProcessReadLimit = 4ull << 20;
inline constexpr uint64_t FileReadLimit = 256ull << 20;
inline constexpr uint64_t MessageReadLimit = 64ull << 20;
inline constexpr qsizetype StoredTextLimit = extraction::kMaximumTextLength;

inline QString megabytes(uint64_t bytes) { return QString::number(double(bytes) / double(1 << 20), 'f', 1); }

inline std::optional<uint64_t> optionalUnsignedLongLong(const QByteArray& record, uint32_t key) {
  if (!storage::containsUnsignedLongLongForKey(record, key)) return std::nullopt;
  return storage::unsignedLongLongForKey(record, key);
}

// Whether the file changed since the record was stored: any difference of
// its date (also an older one: a restored file), its size or its inode, or
// a pending retry.
inline bool fileChanged(double storedDate, const std::optional<uint64_t>& storedSize,
                        const std::optional<uint64_t>& storedInode, const FileAttributes& a) {
  if (a.fileDate() != storedDate) return true;
  if (storedInode && *storedInode != a.inode) return true;
  return !a.isDirectory && storedSize && *storedSize != a.size;
}
inline bool fileChanged(const QByteArray& record, const FileAttributes& a) {
  return fileChanged(storage::timeIntervalSinceReferenceDateForKey(record, PageKey::DATE),
                     optionalUnsignedLongLong(record, PageKey::SZ64), optionalUnsignedLongLong(record, PageKey::INOD),
                     a);
}

}  // namespace orvix::robot
