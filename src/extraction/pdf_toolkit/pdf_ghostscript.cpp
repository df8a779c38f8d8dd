// PDF/A output and image recompression through Ghostscript.
//
// Ghostscript runs as a separate program through the extractors' tool runner:
// its arguments are a list (no shell), input and output live in a private
// temporary folder, it gets the tools' memory limit (address space) and a
// run that outlasts the time limit is killed with its process group. The PostScript prologue that adds
// the output intent and the document information is written here from
// numbers and hex strings only, so no attribute text can become code.
#include "extraction/pdf_toolkit/pdf_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "extraction/tool_runner.h"
#include "platform/log.h"

namespace orvix::extraction::pdf {

namespace {

std::atomic<int> ghostscriptTimeLimitSeconds{120};

Error ghostscriptError(const QString& text) { return Error(QStringLiteral("OrvixPDFErrorDomain"), 2, text); }

// An sRGB profile for the output intent: Ghostscript's own, else the
// desktop's.
QString sRGBProfile() {
  QStringList candidates;
  for (const QString& base : {QStringLiteral("/usr/share/ghostscript"), QStringLiteral("/usr/share/color/icc")}) {
    QDir dir(base);
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
      candidates << base + u'/' + sub + QStringLiteral("/iccprofiles/srgb.icc")
                 << base + u'/' + sub + QStringLiteral("/srgb.icc") << base + u'/' + sub + QStringLiteral("/sRGB.icc");
    }
  }
  for (const QString& c : candidates)
    if (QFileInfo(c).isFile()) return c;
  return {};
}

// A PostScript hex string of printable ASCII text; nothing for other text.
// Ghostscript 10.0 drops the whole document information of PDF/A output
// when one string holds anything else (UTF-16 included) or a parenthesis
// or backslash, which its XMP writer cannot carry.
std::optional<QByteArray> postScriptText(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == u'(' || c == u')' || c == u'\\') return std::nullopt;
  return '<' + text.toLatin1().toHex() + '>';
}

// Runs gs over the input data with the given arguments before the input
// file (the output file is added); the written output, or nullopt.
std::optional<QByteArray> runGhostscript(const QByteArray& input, const QStringList& arguments,
                                         const QStringList& prologueFiles, QTemporaryDir& work, Error* error) {
  const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
  if (gs.isEmpty()) {
    setError(error, ghostscriptError(QStringLiteral("Ghostscript (gs) is not installed")));
    return std::nullopt;
  }
  const QString in = work.filePath(QStringLiteral("in.pdf")), out = work.filePath(QStringLiteral("out.pdf"));
  QFile inFile(in);
  if (!inFile.open(QIODevice::WriteOnly) || inFile.write(input) != input.size() || !inFile.flush()) {
    setError(error, ghostscriptError(QStringLiteral("Cannot write %1").arg(in)));
    return std::nullopt;
  }
  inFile.close();
  QStringList args{QStringLiteral("-q"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                   QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite")};
  args << arguments << QStringLiteral("-sOutputFile=") + out << prologueFiles;
  ToolOptions options;
  options.timeoutMilliseconds = ghostscriptTimeLimitSeconds.load() * 1000;
  const ToolResult result = runTool(gs, args, in, options);
  if (result.status == ToolStatus::TimedOut) {
    setError(error, ghostscriptError(QStringLiteral("Ghostscript ran longer than %1 s and was stopped")
                                         .arg(ghostscriptTimeLimitSeconds.load())));
    return std::nullopt;
  }
  if (result.status != ToolStatus::Finished || result.exitCode != 0) {
    // gs -q writes its complaints to standard output when not to standard error.
    QString text = QStringLiteral("Ghostscript failed: ") + toolFailureReason(gs, result, options);
    if (result.errors.trimmed().isEmpty() && !result.output.trimmed().isEmpty())
      text += QStringLiteral(": ") + QString::fromLocal8Bit(result.output.trimmed().left(2000));
    setError(error, ghostscriptError(text));
    return std::nullopt;
  }
  QFile outFile(out);
  if (!outFile.open(QIODevice::ReadOnly)) {
    setError(error, ghostscriptError(QStringLiteral("Ghostscript wrote no output")));
    return std::nullopt;
  }
  QByteArray data = outFile.readAll();
  if (!data.startsWith("%PDF-")) {
    setError(error, ghostscriptError(QStringLiteral("Ghostscript wrote no PDF")));
    return std::nullopt;
  }
  return data;
}

// The data without its document information dictionary: Ghostscript takes
// the attributes from the prologue alone (an input string it cannot carry
// into PDF/A would make it drop them all).
std::optional<QByteArray> withoutDocumentInformation(const QByteArray& data, Error* error) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document.pdf", data.constData(), size_t(data.size()));
    pdf.getTrailer().removeKey("/Info");
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
  } catch (const std::exception& e) {
    setError(error, ghostscriptError(QStringLiteral("Cannot prepare the document: %1").arg(QString::fromUtf8(e.what()))));
    return std::nullopt;
  }
}

}  // namespace

void XPDFDocument::setGhostscriptTimeLimit(int seconds) { ghostscriptTimeLimitSeconds = std::max(1, seconds); }

std::optional<QByteArray> XPDFDocument::PDFADataRepresentation(Error* error) {
  if (pageCount() == 0) {
    setError(error, ghostscriptError(QStringLiteral("The document has no pages")));
    return std::nullopt;
  }
  const std::optional<QByteArray> written = dataRepresentation(PDFWriteOptions{}, error);
  if (!written) return std::nullopt;
  const std::optional<QByteArray> plain = withoutDocumentInformation(*written, error);
  if (!plain) return std::nullopt;
  const QString profile = sRGBProfile();
  if (profile.isEmpty()) {
    setError(error, ghostscriptError(QStringLiteral("No sRGB colour profile for the PDF/A output intent")));
    return std::nullopt;
  }
  QTemporaryDir work;  // created 0700
  if (!work.isValid()) {
    setError(error, ghostscriptError(QStringLiteral("No temporary folder: %1").arg(work.errorString())));
    return std::nullopt;
  }
  QFile::copy(profile, work.filePath(QStringLiteral("srgb.icc")));

  QByteArray info;
  const std::pair<const char*, const char*> keys[] = {
      {"Title", "Title"}, {"Author", "Author"}, {"Subject", "Subject"}, {"Creator", "Creator"}, {"Keywords", "Keywords"}};
  const QVariantMap attributes = documentAttributes();
  for (const auto& [attribute, pdfKey] : keys) {
    const QVariant v = attributes.value(QLatin1String(attribute));
    const QString text = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QStringLiteral(", ")) : v.toString();
    if (text.isEmpty()) continue;
    if (const std::optional<QByteArray> string = postScriptText(text)) {
      info += QByteArray(" /") + pdfKey + ' ' + *string;
    } else {
      logWarning(QStringLiteral("PDF/A output leaves out the %1 \u201C%2\u201D: Ghostscript keeps only ASCII text without parentheses or backslashes there")
                     .arg(QLatin1String(attribute), text));
    }
  }
  const QByteArray prologue =
      "%!\n"
      "[" + info + " /DOCINFO pdfmark\n"
      "[/_objdef {icc_PDFA} /type /stream /OBJ pdfmark\n"
      "[{icc_PDFA} << /N 3 >> /PUT pdfmark\n"
      "[{icc_PDFA} <" + QFile::encodeName(work.filePath(QStringLiteral("srgb.icc"))).toHex() + "> (r) file /PUT pdfmark\n"
      "[/_objdef {OutputIntent_PDFA} /type /dict /OBJ pdfmark\n"
      "[{OutputIntent_PDFA} << /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile {icc_PDFA}"
      " /OutputConditionIdentifier (sRGB) /Info (sRGB IEC61966-2.1) >> /PUT pdfmark\n"
      "[{Catalog} << /OutputIntents [ {OutputIntent_PDFA} ] >> /PUT pdfmark\n";
  const QString prologuePath = work.filePath(QStringLiteral("pdfa.ps"));
  QFile prologueFile(prologuePath);
  if (!prologueFile.open(QIODevice::WriteOnly) || prologueFile.write(prologue) != prologue.size()) {
    setError(error, ghostscriptError(QStringLiteral("Cannot write %1").arg(prologuePath)));
    return std::nullopt;
  }
  prologueFile.close();
  const QStringList args{QStringLiteral("-dPDFA=2"), QStringLiteral("-dPDFACompatibilityPolicy=1"),
                         QStringLiteral("-sColorConversionStrategy=RGB"), QStringLiteral("-sProcessColorModel=DeviceRGB"),
                         QStringLiteral("-dNOOUTERSAVE"),
                         QStringLiteral("--permit-file-read=") + work.filePath(QStringLiteral("srgb.icc"))};
  return runGhostscript(*plain, args, {prologuePath}, work, error);
}

std::optional<QByteArray> XPDFDocument::dataRepresentationUsingQuartzFilterCompression(double compression,
                                                                                      int resolution,
                                                                                      double scaleFactor,
                                                                                      bool interpolation) {
  (void)scaleFactor;
  Error error;
  const std::optional<QByteArray> plain = dataRepresentation(PDFWriteOptions{}, &error);
  if (!plain) return std::nullopt;
  QTemporaryDir work;
  if (!work.isValid()) return plain;
  // Distiller's JPEG quantisation: 0.15 is its best quality, 2.4 its least.
  const double quality = std::clamp(compression, 0.0, 1.0);
  const double qFactor = 0.15 + (1.0 - quality) * 2.25;
  const QByteArray dict = "<< /QFactor " + QByteArray::number(qFactor, 'f', 3) +
                          " /Blend 1 /HSamples [2 1 1 2] /VSamples [2 1 1 2] >>";
  QByteArray params = "<< /ColorImageDict " + dict + " /GrayImageDict " + dict +
                      " /ColorACSImageDict " + dict + " /GrayACSImageDict " + dict + " >> setdistillerparams\n";
  const QString paramsPath = work.filePath(QStringLiteral("filter.ps"));
  QFile paramsFile(paramsPath);
  if (!paramsFile.open(QIODevice::WriteOnly) || paramsFile.write(params) != params.size()) return plain;
  paramsFile.close();

  QStringList args{QStringLiteral("-dAutoFilterColorImages=false"), QStringLiteral("-dAutoFilterGrayImages=false"),
                   QStringLiteral("-dColorImageFilter=/DCTEncode"), QStringLiteral("-dGrayImageFilter=/DCTEncode"),
                   QStringLiteral("-dPassThroughJPEGImages=false"), QStringLiteral("-dEncodeColorImages=true"),
                   QStringLiteral("-dEncodeGrayImages=true")};
  if (resolution > 0) {
    const QString type = interpolation ? QStringLiteral("/Bicubic") : QStringLiteral("/Subsample");
    for (const char* kind : {"Color", "Gray", "Mono"}) {
      const QString k = QLatin1String(kind);
      args << QStringLiteral("-dDownsample%1Images=true").arg(k)
           << QStringLiteral("-d%1ImageResolution=%2").arg(k).arg(resolution)
           << QStringLiteral("-d%1ImageDownsampleThreshold=1.0").arg(k)
           << QStringLiteral("-d%1ImageDownsampleType=%2").arg(k, k == u"Mono" ? QStringLiteral("/Subsample") : type);
    }
  } else {
    for (const char* kind : {"Color", "Gray", "Mono"})
      args << QStringLiteral("-dDownsample%1Images=false").arg(QLatin1String(kind));
  }
  std::optional<QByteArray> filtered = runGhostscript(*plain, args, {paramsPath}, work, &error);
  if (!filtered) {
    logWarning(QStringLiteral("Writing plain PDF data: %1").arg(error.text));
    return plain;
  }
  return filtered;
}

std::optional<QByteArray> XPDFDocument::dataRepresentationUsingQuartzFilterNamed(const QString&) {
  Error error;
  return dataRepresentation(PDFWriteOptions{}, &error);
}

}  // namespace orvix::extraction::pdf
