// Page records: the robot's keyed record of one web page, file or folder in
// its page storage (docs/formats/page-records.md has every key).
//
//   QByteArray r;
//   addUnsigned(r, 0x18E, PageKey::TYPE);
//   addString(r, normalizedRecordString(title), PageKey::TITL);
//   prepareDataForStorage(r);   // 'TXTC' and 'WDCN'
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "storage/keyed_data.h"

namespace orvix::robot {

namespace PageKey {
using storage::fourCharCode;
inline constexpr uint32_t URL = fourCharCode("URL ");
inline constexpr uint32_t REF = fourCharCode("REF ");
inline constexpr uint32_t CANO = fourCharCode("CANO");
inline constexpr uint32_t TYPE = fourCharCode("TYPE");
inline constexpr uint32_t ADDE = fourCharCode("ADDE");
inline constexpr uint32_t DATE = fourCharCode("DATE");
inline constexpr uint32_t CREA = fourCharCode("CREA");
inline constexpr uint32_t MODI = fourCharCode("MODI");
inline constexpr uint32_t LSCH = fourCharCode("LSCH");
inline constexpr uint32_t INTL = fourCharCode("INTL");
inline constexpr uint32_t FSNO = fourCharCode("FSNO");
inline constexpr uint32_t SZ64 = fourCharCode("SZ64");
inline constexpr uint32_t SIZE = fourCharCode("SIZE");
inline constexpr uint32_t TITL = fourCharCode("TITL");
inline constexpr uint32_t TEXT = fourCharCode("TEXT");
inline constexpr uint32_t KEYS = fourCharCode("KEYS");
inline constexpr uint32_t TAGS = fourCharCode("TAGS");
inline constexpr uint32_t DESC = fourCharCode("DESC");
inline constexpr uint32_t AUTH = fourCharCode("AUTH");
inline constexpr uint32_t COMM = fourCharCode("COMM");
inline constexpr uint32_t FCMM = fourCharCode("FCMM");
inline constexpr uint32_t AADR = fourCharCode("AADR");
inline constexpr uint32_t RECI = fourCharCode("RECI");
inline constexpr uint32_t RADR = fourCharCode("RADR");
inline constexpr uint32_t MAIL = fourCharCode("MAIL");
inline constexpr uint32_t CHAT = fourCharCode("CHAT");
inline constexpr uint32_t FONE = fourCharCode("FONE");
inline constexpr uint32_t COPY = fourCharCode("COPY");
inline constexpr uint32_t ALBM = fourCharCode("ALBM");
inline constexpr uint32_t CMPS = fourCharCode("CMPS");
inline constexpr uint32_t FURL = fourCharCode("FURL");
inline constexpr uint32_t LANG = fourCharCode("LANG");
inline constexpr uint32_t TXTC = fourCharCode("TXTC");
inline constexpr uint32_t WDCN = fourCharCode("WDCN");
inline constexpr uint32_t SCAN = fourCharCode("SCAN");
inline constexpr uint32_t ICON = fourCharCode("ICON");
inline constexpr uint32_t LINK = fourCharCode("LINK");
inline constexpr uint32_t FOLL = fourCharCode("FOLL");
inline constexpr uint32_t LEVL = fourCharCode("LEVL");
inline constexpr uint32_t NOSN = fourCharCode("NOSN");
inline constexpr uint32_t NIDX = fourCharCode("NIDX");
inline constexpr uint32_t DATA = fourCharCode("DATA");
// Retry marker of a file whose extraction failed on the helper's side (no
// helper, time-out, helper died): the next crawl extracts it again.
inline constexpr uint32_t RTRY = fourCharCode("RTRY");
// Reading the file took its whole time limit: not read again until it
// changes, or a whole index is made.
inline constexpr uint32_t TOUT = fourCharCode("TOUT");
// The file's inode number when it was stored: a file replaced by another one
// (a restore, a move over it) is read again whatever its date.
inline constexpr uint32_t INOD = fourCharCode("INOD");
// The record of an mbox file (kept for its change detection, never indexed:
// each of its messages has a record of its own): the offset after its last
// whole message read, and the fingerprint of its bytes up to there
// (`services::mboxFingerprint`). A file that kept both only grew.
inline constexpr uint32_t MBEN = fourCharCode("MBEN");
inline constexpr uint32_t MBFP = fourCharCode("MBFP");
// The messages the mbox record's reading met, in file order: 8 bytes each,
// big-endian, the offset of the message's "From " line with flags in the
// top bits (deleted, keyed by its offset, reading failed). A file changed
// in place has its messages' status lines read again through them.
inline constexpr uint32_t MBMS = fourCharCode("MBMS");
// A message record of an mbox: the offset of its "From " line, so that
// Open finds it without a scan.
inline constexpr uint32_t MBOF = fourCharCode("MBOF");
// A message record of an mbox: the digest of its body
// (`services::MboxMessage::bodyDigest`), so that Open tells it from another
// message of the same header fields and length.
inline constexpr uint32_t MBDG = fourCharCode("MBDG");
// The record of an mbox file: its message records carry 'MBDG'. A record
// without it (of an older robot) has its file read whole once.
inline constexpr uint32_t MBDS = fourCharCode("MBDS");
// The record of a manual page ("name.1" … "name.9x", "name.man", the ".gz"
// copies): read by a helper that honours the page's coding tag and keeps
// included paths out of its words. A record without it (of an older robot)
// has its file read once more, changed or not.
inline constexpr uint32_t MANV = fourCharCode("MANV");
}  // namespace PageKey

inline constexpr int ScannerSlots = 17;
// 'SO ' and 'TU ' followed by the character 0x20 + slot.
constexpr uint32_t scannerObjectsKey(int slot) { return 0x534F2020u + uint32_t(slot); }
constexpr uint32_t scannerThumbnailsKey(int slot) { return 0x54552020u + uint32_t(slot); }

// Record-string normalisation of every string the robot stores: U+0000,
// private-use and surrogate units become blanks, NFC, width-insensitive
// folding (full- and half-width forms to their ordinary forms), ligatures
// written out, white space trimmed. Nil for nil or for an empty result.
QString normalizedRecordString(const QString& string);

// Sets 'TXTC' (words of 'TEXT') and 'WDCN' (words of every other string).
void prepareDataForStorage(QByteArray& record);
// Word counts of a record: {text words, metadata words}.
std::pair<uint64_t, uint64_t> countRecordWords(const QByteArray& record);

// 'SZ64', or 'SIZE' when 'SZ64' is 0.
uint64_t recordSize(const QByteArray& record);

}  // namespace orvix::robot
