// The document information of an RTF text: the title, subject, author,
// keywords and comment of its {\info} group, and where that group stands in
// the bytes. Read by the attributed-text reader for a whole file and by the
// registry's RTF kind for a damaged one. A field written twice in
// "{\upr{…}{\*\ud{…}}}", in the code page and in Unicode (as LibreOffice
// writes a title the code page cannot hold), is read from its Unicode form.
//
//   const RTFInformation info = rtfInformation(fileStart);
//   info.attributes.value(NSTitleDocumentAttribute);   // "Minutes"
//   fileStart.left(info.start) + fileStart.mid(info.end);   // the text without it
#pragma once

#include <QByteArray>
#include <QVariantMap>

namespace orvix::extraction {

// The information group stands in the header, before the text: it is looked
// for in this many first bytes of a file.
constexpr qint64 kRTFInformationBytes = 256 * 1024;

struct RTFInformation {
  // Under the NS…DocumentAttribute names: strings, and the keywords as a
  // list split at spaces. A field whose group the data breaks off inside is
  // left out (what it holds may be cut short).
  QVariantMap attributes;
  // The offset of "{\info", or -1 when there is none.
  qsizetype start = -1;
  // The offset after its closing brace; the size of the data when the data
  // breaks off inside the group (then `closed` is false).
  qsizetype end = -1;
  bool closed = false;
};

RTFInformation rtfInformation(const QByteArray& rtf);

}  // namespace orvix::extraction
