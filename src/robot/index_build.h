// Pieces of the index build that are plain functions: the title and URL
// length codes of record neurons, the meta blob's key filter and the
// word-splitting call every field value goes through.
//
//   lengthCodeOf(u"abc"_s) == -3;  lengthCodeOf(u"häuser"_s) == 6;
//   QByteArray meta = metaBlobOfRecord(record, /*fileIndex*/ true, false, 1);
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "engine/neural_net.h"
#include "engine/neuron.h"
#include "platform/types.h"

namespace orvix::robot {

// Titles and URLs are stored with a signed 16-bit length code: at most
// 32,767 units, cut before a whole code point (never half a surrogate pair).
inline constexpr qsizetype MaxLengthCodeUnits = 32767;
QString cutForLengthCode(const QString& s);
// −n for n characters that are all 7-bit ASCII, +n for n UTF-16 units
// otherwise, 0 for none (the string must fit, see cutForLengthCode).
int16_t lengthCodeOf(const QString& s);
// Bytes a title and URL take behind a record neuron.
uint64_t extraBytesOf(const QString& title, const QString& url);

// The record as its meta blob keeps it. File index: only the file keys
// ('AADR', 'ALBM', 'AUTH', 'CHAT', 'CMPS', 'COMM', 'COPY', 'CREA', 'DATE',
// 'DESC', 'FCMM', 'FONE', 'FURL', 'KEYS', 'MAIL', 'MODI', 'RADR', 'RECI',
// 'SZ64', 'TAGS'). Web index: the scanner objects of every slot, 'ICON', the
// first `numberOfThumbnails` thumbnails of each slot, and 'DESC' unless
// `noSnippet`. The record's text ('TEXT') is left out of both: the page
// storage keeps it (deflated), the text net and the word positions answer
// every query from it, and no reader of the index reads it from the meta
// file; a copy there made the meta file as large as the text itself.
QByteArray metaBlobOfRecord(QByteArray record, bool fileIndex, bool noSnippet, uint64_t numberOfThumbnails);

// A value into its net the way the index build adds every field: default
// word separation, separators dropped, minimum word length 1, symbol flag
// 0x800 from one character on, word mode 20, string mode 148, at most
// `maxWords` words. The container (or the single word) gets user flag
// 0x400. Null for an empty value or one without words.
Ref<engine::Neuron> addIndexValue(engine::NeuralNet* net, const QString& value, uint64_t maxWords = NotFound);

}  // namespace orvix::robot
