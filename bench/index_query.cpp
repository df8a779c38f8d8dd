// Opens an index folder the way the application does (read-only, loaded in
// the background by SimpleVesmor, the meta file under a shared lock), prints
// what it holds and runs queries on it:
//
//   index_query <index folder> [query...]
//   index: 317 records, 13.9 MB (nets 7.8 MB, meta 6.1 MB), text 5.2 MB, ratio 2.67, field mask 0x1ff
//   "socket": 9 records (0.4 ms): Socket Programming HOWTO — /usr/share/doc/…/sockets.html, …
//
//   index_query --digest <index folder> [query...]
//   digest: 9f2c… (8 queries, 40 see-also lookups)
//
//   index_query --urls <index folder> [query...]
//   prints every record of each query, one URL a line, sorted (to compare
//   the records a query finds with another indexer's)
//
//   index_query --scores <index folder> [query...]
//   prints every record of each query with its score's bits, one "URL bits"
//   a line, sorted (to find where two indexes answer apart)
//
//   index_query --see-also <index folder> [count]
//   prints the see-also records of the first `count` records by URL (40,
//   the digest's lookups, unless given): the record's URL, then its answer
//   as "URL bits" lines, sorted (to find which see-also lists differ)
//
//   index_query --texts <base folder>
//   prints every record of the robot's page storage as "URL length SHA-1"
//   of its stored text, sorted (to find which files two builds read apart)
//
// With --digest it prints one SHA-256 over everything the application would
// show: the records of every query with their scores (exact bits), and the
// see-also records (with scores) of the first 40 records by URL. Two
// indexes that answer alike print the same digest.
//
// Queries are read as `orvixvesmornollet --search` reads them: a word of
// Chinese, Japanese or Korean text is the sequence of its index pieces; the
// listings also normalise a query as the find field does (full-width forms
// folded) and match wildcards of one literal character.
//
// Exits 1 when the index cannot be loaded or a query answers nothing at
// all (no result set), 0 otherwise.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/search/find_controller.h"
#include "command_line.h"

#include "search/query_terms.h"
#include "storage/block_storage.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/url_storage.h"
#include "storage/vesmor_neuron.h"
#include "text/fast_word_enumerator.h"

using namespace orvix;
using Clock = std::chrono::steady_clock;

namespace {

uint64_t bytesOf(const QString& folder, const QString& nameFilter) {
  uint64_t total = 0;
  QDirIterator it(folder, {nameFilter}, QDir::Files);
  while (it.hasNext()) total += uint64_t(QFileInfo(it.next()).size());
  return total;
}

double mb(uint64_t bytes) { return double(bytes) / 1048576.0; }

// A record set as sorted "URL score-bits" lines.
QString describe(const search::RecordSet& set) {
  QStringList lines;
  for (engine::Neuron* n : set)
    if (storage::VesmorNeuron* r = storage::asRecord(n)) {
      const float score = n->stimulation();
      uint32_t bits;
      std::memcpy(&bits, &score, sizeof bits);
      lines << r->stringURL() + u' ' + QString::number(bits, 16);
    }
  lines.sort();
  return lines.join(u'\n');
}

// Every record with its URL, sorted by URL.
std::vector<std::pair<QString, engine::Neuron*>> recordsByURL(storage::SimpleVesmor& v) {
  std::vector<std::pair<QString, engine::Neuron*>> byURL;
  for (engine::Neuron* n : v.records())
    if (storage::VesmorNeuron* r = storage::asRecord(n)) byURL.emplace_back(r->stringURL(), n);
  std::sort(byURL.begin(), byURL.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return byURL;
}

int printSeeAlso(storage::SimpleVesmor& v, size_t count) {
  v.lock();
  const std::vector<std::pair<QString, engine::Neuron*>> byURL = recordsByURL(v);
  for (size_t i = 0; i < byURL.size() && i < count; ++i) {
    const std::optional<search::RecordSet> r = v.seeAlsoForNeuron(byURL[i].second, 0);
    printf("%s\n%s\n", byURL[i].first.toUtf8().constData(), r ? describe(*r).toUtf8().constData() : "(none)");
  }
  v.unlock();
  return 0;
}

int printDigest(storage::SimpleVesmor& v, const QStringList& queries) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  int status = 0;
  v.lock();
  for (const QString& q : queries) {
    const std::optional<search::RecordSet> r =
        v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(q), 511, false, 3, nullptr);
    if (!r) status = 1;
    hash.addData((q + u'\n' + (r ? describe(*r) : QStringLiteral("(none)")) + u'\n').toUtf8());
  }
  const std::vector<std::pair<QString, engine::Neuron*>> byURL = recordsByURL(v);
  size_t lookups = 0;
  for (size_t i = 0; i < byURL.size() && i < 40; ++i, ++lookups) {
    const std::optional<search::RecordSet> r = v.seeAlsoForNeuron(byURL[i].second, 0);
    hash.addData((byURL[i].first + u'\n' + (r ? describe(*r) : QStringLiteral("(none)")) + u'\n').toUtf8());
  }
  v.unlock();
  printf("digest: %s (%lld queries, %zu see-also lookups, %zu records)\n", hash.result().toHex().constData(),
         static_cast<long long>(queries.size()), lookups, byURL.size());
  return status;
}

// The page storage's records as "URL length SHA-1" lines of their text.
struct TextLines : storage::BlockStorageIteration {
  QStringList lines;
  bool storage(storage::IterableStorage*, const QByteArray& data, std::optional<uint64_t>) override {
    const QString text = storage::stringForKey(data, storage::fourCharCode("TEXT"));
    // One substitution pass: a URL's own "%2" (as in "%2F") stays as it is.
    lines << QStringLiteral("%1 %2 %3")
                 .arg(storage::stringForKey(data, storage::KeyedKey::URL), QString::number(text.size()),
                      QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex()));
    return true;
  }
};

int printTexts(const QString& base) {
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
  if (!pages.isValid()) {
    fprintf(stderr, "index_query: no page storage in %s\n", qPrintable(base));
    return 1;
  }
  TextLines t;
  pages.iterateUsingHandler(&t);
  t.lines.sort();
  for (const QString& line : t.lines) printf("%s\n", line.toUtf8().constData());
  return 0;
}

}  // namespace

namespace {
constexpr char kUsage[] =
    "Usage: index_query [--digest | --urls | --scores] <index folder> [query...]\n"
    "       index_query --see-also <index folder> [count]\n"
    "       index_query --texts <base folder>\n";
}

int main(int argc, char** argv) {
  if (argc > 1 && bench::isHelpOption(argv[1])) {
    fputs(kUsage, stdout);
    return 0;
  }
  const bool digest = argc > 1 && std::strcmp(argv[1], "--digest") == 0;
  const bool urls = argc > 1 && std::strcmp(argv[1], "--urls") == 0;
  const bool scores = argc > 1 && std::strcmp(argv[1], "--scores") == 0;
  const bool seeAlso = argc > 1 && std::strcmp(argv[1], "--see-also") == 0;
  if (argc == 3 && std::strcmp(argv[1], "--texts") == 0 && !bench::isOption(argv[2]))
    return printTexts(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath());
  if (digest || urls || scores || seeAlso) {
    --argc;
    ++argv;
  }
  // Queries may start with a dash; the folder never does.
  if (argc < 2 || bench::isOption(argv[1])) {
    fputs(kUsage, stderr);
    return 2;
  }
  const QString folder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  // Asian query words are looked up as the application and the robot hold
  // them (the pieces of the index, one a character).
  text::FastWordEnumerator::setSplitAsianWords(true);
  storage::SimpleVesmor v;
  v.setLoadDirectory(folder);
  // The listings look words up as `orvixvesmornollet --search` does:
  // wildcards of one literal character, umlauts ignored (the digest keeps
  // the settings its earlier figures were made with).
  if (!digest && !seeAlso) {
    v.setMinWildcardCharacters(1);
    v.setIgnoreUmlauts(true);
  }
  const auto l0 = Clock::now();
  v.loadBrainInBackground();
  v.waitForLoad();
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - l0).count();
  if (!v.root()) {
    fprintf(stderr, "index_query: no index at %s\n", argv[1]);
    return 1;
  }
  v.setMetaStorage(storage::Vesmor::openSharedStream(folder + QStringLiteral("/Vesmor.meta")));
  if (digest) {
    QStringList queries;
    for (int i = 2; i < argc; ++i) queries << QString::fromLocal8Bit(argv[i]);
    return printDigest(v, queries);
  }
  if (seeAlso) {
    const int count = argc > 2 ? atoi(argv[2]) : 40;
    if (count <= 0) {
      fputs(kUsage, stderr);
      return 2;
    }
    return printSeeAlso(v, size_t(count));
  }
  uint64_t textBytes = 0, withMeta = 0;
  for (engine::Neuron* n : v.records())
    if (storage::VesmorNeuron* r = storage::asRecord(n)) {
      textBytes += r->size();
      withMeta += r->metaLen() != 0;
    }
  // With their update layers ("Vesmor-2.ovIndex.1", "Vesmor.meta.1").
  const uint64_t nets = bytesOf(folder, QStringLiteral("*.ovIndex")) + bytesOf(folder, QStringLiteral("*.ovIndex.*"));
  const uint64_t meta = bytesOf(folder, QStringLiteral("Vesmor.meta")) + bytesOf(folder, QStringLiteral("Vesmor.meta.*"));
  const uint64_t all = bytesOf(folder, QStringLiteral("*"));
  if (!urls && !scores)
    printf("index: %llu records (%llu with metadata), %.1f MB (nets %.1f MB, meta %.1f MB), text %.1f MB, "
         "ratio %.2f, field mask 0x%x, loaded in %.0f ms\n",
         (unsigned long long)v.numberOfRecords(), (unsigned long long)withMeta, mb(all), mb(nets), mb(meta),
         mb(textBytes), textBytes ? double(all) / double(textBytes) : 0.0, v.root()->typeMask(), loadMs);
  int status = 0;
  v.lock();
  for (int i = 2; i < argc; ++i) {
    // Normalised as the find field normalises a query (full-width forms
    // folded).
    const QString q = app::normalizedSearchString(QString::fromLocal8Bit(argv[i]));
    const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(q);
    const auto q0 = Clock::now();
    std::optional<search::RecordSet> r = v.findQueryTerms(terms, 511, false, 3, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - q0).count();
    if (!r) {
      printf("\"%s\": no result set\n", argv[i]);
      status = 1;
      continue;
    }
    if (scores) {
      printf("%s\n%s\n", argv[i], describe(*r).toUtf8().constData());
      continue;
    }
    if (urls) {
      QStringList all;
      for (engine::Neuron* n : *r)
        if (storage::VesmorNeuron* rec = storage::asRecord(n)) all.append(rec->stringURL());
      all.sort();
      for (const QString& url : all) printf("%s\n", url.toUtf8().constData());
      continue;
    }
    QStringList shown;
    for (size_t k = 0; k < r->size() && k < 3; ++k)
      if (storage::VesmorNeuron* rec = storage::asRecord((*r)[k]))
        shown.append(rec->title() + QStringLiteral(" — ") + rec->stringURL());
    printf("\"%s\": %zu records (%.1f ms)%s%s\n", argv[i], r->size(), ms, shown.isEmpty() ? "" : ": ",
           shown.join(QStringLiteral(", ")).toUtf8().constData());
  }
  v.unlock();
  return status;
}
