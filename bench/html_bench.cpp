// HTML workload: the robot's road for crawled pages over a folder of HTML
// files. Each stage runs over every page: decoding the bytes, HTML to text,
// links and frames with the page facts, and metadata. `w3m -dump` renders
// the same files as the peer for HTML to text. Prints MB/s (of page bytes)
// per stage and one summary line:
//
//   html_bench: pages=N mb=X decode_mbs=X text_mbs=X links_mbs=X meta_mbs=X peer_ratio=X
//
// peer_ratio is our HTML-to-text speed divided by w3m's (0 when w3m is not
// installed: scripts/setup --bench installs it).
//
// Usage: html_bench [folder] [--limit N] (default: Debian's python3.11-doc
// HTML). It checks its own answers and exits with status 1 when a page
// does not decode or gives no text, or the corpus gives no links.
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "command_line.h"
#include "formats/charsets.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_links.h"
#include "formats/html/page_metadata.h"

using namespace orvix;
using namespace orvix::formats;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The best of three runs of a stage, in seconds.
template <class Stage>
double timed(Stage stage) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    stage();
    best = std::min(best, seconds(start, Clock::now()));
  }
  return best;
}

// w3m -dump over the files, several per process as a crawler's peer would
// be fed; seconds, or 0 when w3m is missing or fails.
double w3mSeconds(const QStringList& files) {
  const QString w3m = QStandardPaths::findExecutable(QStringLiteral("w3m"));
  if (w3m.isEmpty()) return 0;
  const auto start = Clock::now();
  for (qsizetype i = 0; i < files.size(); i += 64) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(w3m, QStringList{QStringLiteral("-dump"), QStringLiteral("-T"), QStringLiteral("text/html"),
                             QStringLiteral("-I"), QStringLiteral("UTF-8"), QStringLiteral("-O"),
                             QStringLiteral("UTF-8")} +
                     files.mid(i, 64));
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return 0;
  }
  return seconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  {
    static const char* const withValue[] = {"--limit", nullptr};
    if (const int status = bench::helpOrUnknownOption(argc, argv, "Usage: html_bench [folder] [--limit N]\n", nullptr,
                                                      withValue);
        status >= 0)
      return status;
  }
  QString folder = QStringLiteral("/usr/share/doc/python3.11/html");
  qsizetype limit = -1;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--limit") && i + 1 < argc) limit = QString::fromLocal8Bit(argv[++i]).toLongLong();
    else folder = arg;
  }

  QStringList files;
  QDirIterator it(folder, {QStringLiteral("*.html"), QStringLiteral("*.htm")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files.append(it.next());
  files.sort();
  if (limit >= 0 && files.size() > limit) files = files.mid(0, limit);
  std::vector<QByteArray> pages;
  uint64_t bytes = 0;
  for (const QString& f : files) {
    QFile file(f);
    if (!file.open(QIODevice::ReadOnly)) continue;
    pages.push_back(file.readAll());
    bytes += uint64_t(pages.back().size());
  }
  if (pages.empty()) {
    std::fprintf(stderr, "html_bench: no HTML files in %s (install python3.11-doc: scripts/setup)\n",
                 folder.toLocal8Bit().constData());
    return 1;
  }
  const double mb = double(bytes) / 1e6;

  std::vector<QString> texts(pages.size());
  bool ok = true;
  const double decode = timed([&] {
    for (size_t i = 0; i < pages.size(); ++i) texts[i] = stringWithMarkupData(pages[i], QString(), 4);
  });
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i].isNull()) {
      std::fprintf(stderr, "html_bench: %s does not decode\n", files[qsizetype(i)].toLocal8Bit().constData());
      ok = false;
    }

  uint64_t textUnits = 0;
  const double text = timed([&] {
    textUnits = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      bool junk = false;
      const QString plain = stringByConvertingHTMLtoPlainTextNonUmlauted(
          texts[i], {.onlyBody = true, .removeJunk = true, .googleTags = true, .didRemoveJunk = &junk});
      if (plain.isEmpty()) {
        std::fprintf(stderr, "html_bench: %s gives no text\n", files[qsizetype(i)].toLocal8Bit().constData());
        ok = false;
      }
      textUnits += uint64_t(plain.size());
    }
  });

  uint64_t links = 0;
  const double linkTime = timed([&] {
    links = 0;
    for (const QString& s : texts) {
      links += uint64_t(filteredHtmlLinksContaining(s, QString(), true, nullptr).size());
      QString favIcon, refresh, robots, revisit;
      bool feed = false;
      web::URL base;
      htmlFramesSet(s, PageFacts{nullptr, &base, &favIcon, nullptr, &refresh, &robots, &revisit, &feed});
    }
  });
  if (links == 0) ok = false;

  uint64_t titles = 0;
  const double meta = timed([&] {
    titles = 0;
    for (const QString& s : texts) {
      QString keywords, description, title, indexTitle, date;
      htmlMetaKeywords(s, &keywords, &description, &title, &indexTitle, &date);
      htmlDocumentProperties(s);
      htmlCanonicalURL(s);
      titles += title.isEmpty() ? 0 : 1;
    }
  });

  const double peer = w3mSeconds(files);
  const double textMbs = mb / text;
  const double peerRatio = peer > 0 ? textMbs / (mb / peer) : 0;

  std::printf("pages %zu, %.1f MB of HTML, %.1f M units of text, %llu links, %llu titles\n", pages.size(), mb,
              double(textUnits) / 1e6, static_cast<unsigned long long>(links),
              static_cast<unsigned long long>(titles));
  std::printf("decode   %8.1f MB/s\n", mb / decode);
  std::printf("text     %8.1f MB/s\n", textMbs);
  std::printf("links    %8.1f MB/s\n", mb / linkTime);
  std::printf("meta     %8.1f MB/s\n", mb / meta);
  if (peer > 0) std::printf("w3m -dump %7.1f MB/s\n", mb / peer);
  else std::printf("w3m -dump: not installed (scripts/setup --bench)\n");
  std::printf("html_bench: pages=%zu mb=%.1f decode_mbs=%.1f text_mbs=%.1f links_mbs=%.1f meta_mbs=%.1f peer_ratio=%.2f\n",
              pages.size(), mb, mb / decode, textMbs, mb / linkTime, mb / meta, peerRatio);
  return ok ? 0 : 1;
}
