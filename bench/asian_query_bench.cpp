// Chinese and Japanese query words on the manual pages of manpages-ja and
// manpages-zh, each word timed two ways on an index loaded read-only as the
// application loads it:
//
//   First/W   the first query after a fresh load (nothing of the index read
//             but what the load reads), 5 loads a word whatever the query
//             takes (the loads are not timed, but they take their time)
//   Warm/W    repeats of the query on an index that answered it before
//
// The time is the query's alone: listing the records it found (for the
// check below) is not timed.
//
// Usage: asian_query_bench [benchmark options] [--answers FILE] [index folder] [word...]
//   index folder  an index of those pages (the robot's, as
//                 bench/asian_words.sh builds it); without one, an index of
//                 the pages' text (/usr/share/man/ja, zh_CN, zh_TW, each
//                 decompressed) is built first. The pages come from Debian's
//                 manpages-ja and manpages-zh (bash scripts/setup --bench).
//   --answers FILE  the answers the words must give, as
//                 `index_query --scores` prints them (a query line, then
//                 "URL score-bits" lines, sorted): every run of every word
//                 is compared with them, so one build's answers can be
//                 checked against another's on the same index. A missing
//                 file is written with this build's answers.
//   word          the words to time (else two-character words of common
//                 characters, words that stand apart, longer words and a
//                 few proximity queries).
//
// Each benchmark checks that every run gives the first run's answer (and
// the answers file's) and fails with an error otherwise.
#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "command_line.h"
#include "search/query_terms.h"
#include "storage/simple_vesmor.h"
#include "storage/testing/index_test_support.h"
#include "storage/vesmor_neuron.h"
#include "text/fast_word_enumerator.h"

using namespace orvix;

namespace {

const char* const kUsage =
    "Usage: asian_query_bench [--benchmark_... options] [--answers FILE] [index folder] [word...]\n";

// Words of two common characters that stand together in most pages (使用 in
// 1,800 of 2,449), two that stand apart in most (用名: both in 1,888 pages,
// together in 17), longer words, and proximity between such words.
const char* const kWords[] = {
    "使用", "提供", "指定", "描述", "文件", "命令", "目录", "名前", "用名", "一的", "的是",
    "環境変数", "ディレクトリ", "软件包", "使用 NEAR/3 文件", "指定 BEFORE/5 ファイル", "命令 AFTER/4 使用",
    "\"使用 文件\"", "使用 AND NOT 文件",
};

QString gIndex;
std::map<QString, QString> gExpected;  // query → answer lines

std::unique_ptr<storage::SimpleVesmor> load() {
  auto v = std::make_unique<storage::SimpleVesmor>();
  // As `orvixvesmornollet --search` and index_query's listings look words up.
  v->setMinWildcardCharacters(1);
  v->setIgnoreUmlauts(true);
  v->setLoadDirectory(gIndex);
  v->loadBrainInBackground();
  v->waitForLoad();
  return v;
}

// First-after-load runs of each word: every run loads the index afresh.
constexpr int kFirstAfterLoadRuns = 5;

// The records the query finds, scored (the part a search times).
std::optional<search::RecordSet> find(storage::SimpleVesmor& v, const search::QueryTerms& terms) {
  v.lock();
  std::optional<search::RecordSet> found = v.findQueryTerms(terms, 511, false, 3, nullptr);
  v.unlock();
  return found;
}

// The found records with their scores' bits, one "URL bits" a line, sorted;
// "(none)" without a result set.
QString listing(storage::SimpleVesmor& v, const std::optional<search::RecordSet>& found) {
  QStringList lines;
  v.lock();
  if (found) {
    for (engine::Neuron* n : *found)
      if (storage::VesmorNeuron* record = storage::asRecord(n)) {
        const float score = n->stimulation();
        uint32_t bits;
        std::memcpy(&bits, &score, sizeof bits);
        lines << record->stringURL() + u' ' + QString::number(bits, 16);
      }
  } else {
    lines << QStringLiteral("(none)");
  }
  v.unlock();
  lines.sort();
  return lines.join(u'\n');
}

QString answer(storage::SimpleVesmor& v, const search::QueryTerms& terms) { return listing(v, find(v, terms)); }

// runsBefore: untimed runs on each fresh load before the timed one (0: the
// first query after a load); -1: one load, every run timed after a first.
void Query(benchmark::State& state, const QString& query, int runsBefore) {
  const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(query);
  QString expected;
  if (auto it = gExpected.find(query); it != gExpected.end()) expected = it->second;
  std::unique_ptr<storage::SimpleVesmor> v;
  if (runsBefore < 0) {
    v = load();
    const QString first = answer(*v, terms);
    if (expected.isNull()) expected = first;
  }
  qsizetype records = 0;
  for (auto _ : state) {
    if (runsBefore >= 0) {
      state.PauseTiming();
      v.reset();
      v = load();
      state.ResumeTiming();
    }
    std::optional<search::RecordSet> found = find(*v, terms);
    state.PauseTiming();
    const QString got = listing(*v, found);
    found.reset();
    if (expected.isNull()) expected = got;
    if (got != expected) {
      state.SkipWithError("the answer differs from the expected one");
      break;
    }
    records = got.isEmpty() ? 0 : got.count(u'\n') + 1;
    state.ResumeTiming();
  }
  state.counters["records"] = double(records);
}

// The text of the Chinese and Japanese manual pages, decompressed, in an
// index of its own at `folder`; false when there are none.
bool buildPagesIndex(const QString& folder) {
  storage::IndexBuilder builder;
  if (!builder.open(folder)) return false;
  int pages = 0;
  for (const char* language : {"ja", "zh_CN", "zh_TW"}) {
    QDirIterator it(QStringLiteral("/usr/share/man/") + QLatin1String(language), QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) files << it.next();
    files.sort();
    for (const QString& path : files) {
      QProcess zcat;
      zcat.start(QStringLiteral("zcat"), {QStringLiteral("-f"), path});
      if (!zcat.waitForFinished(60000) || zcat.exitCode() != 0) continue;
      storage::IndexDocument d;
      d.title = QFileInfo(path).fileName();
      d.url = path;
      d.text = QString::fromUtf8(zcat.readAllStandardOutput());
      d.size = uint64_t(d.text.size());
      if (!builder.addRecord(d)) return false;
      ++pages;
    }
  }
  return builder.finish() && pages > 0;
}

// Whether a line of an answers file is one of an answer's: "(none)", or a
// record's URL (a path or scheme:…), a space and its score's bits.
bool isAnswerLine(const QString& line) {
  static const QRegularExpression shape(QStringLiteral(R"(^(\(none\)|(/|[A-Za-z][A-Za-z0-9+.-]*:).* [0-9a-f]{1,8})$)"));
  return shape.match(line).hasMatch();
}

// The answers file: a query line, then its answer's lines, queries apart
// by the next query line. The file may hold the answers of more words than
// are timed: a line that is no answer line starts another word's answer.
bool readAnswers(const QString& path, const QStringList& queries) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
  QString query;
  QStringList answer;
  auto flush = [&] {
    if (!query.isNull()) gExpected[query] = answer.join(u'\n');
  };
  for (const QString& line : lines) {
    if (queries.contains(line) || (!line.isEmpty() && !isAnswerLine(line))) {
      flush();
      query = queries.contains(line) ? line : QString();
      answer.clear();
    } else if (!line.isEmpty() && !query.isNull()) {
      answer << line;
    }
  }
  flush();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && bench::isHelpOption(argv[1])) {
    fputs(kUsage, stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  QString answersFile;
  QStringList args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--answers") == 0 && i + 1 < argc) {
      answersFile = QString::fromLocal8Bit(argv[++i]);
    } else if (bench::isOption(argv[i])) {
      fprintf(stderr, "unknown option %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      args << QString::fromLocal8Bit(argv[i]);
    }
  }
  // Asian words are looked up as the application holds them: a character
  // a piece.
  text::FastWordEnumerator::setSplitAsianWords(true);
  QTemporaryDir built;
  if (!args.isEmpty() && QFileInfo(args.first()).isDir()) {
    gIndex = QFileInfo(args.takeFirst()).absoluteFilePath();
  } else {
    if (!buildPagesIndex(built.path())) {
      fputs("asian_query_bench: no Chinese or Japanese manual pages to index "
            "(apt-get install manpages-ja manpages-zh, or bash scripts/setup --bench)\n",
            stderr);
      return 2;
    }
    gIndex = built.path();
  }
  QStringList queries = args;
  if (queries.isEmpty())
    for (const char* w : kWords) queries << QString::fromUtf8(w);
  if (!answersFile.isEmpty()) {
    if (QFileInfo::exists(answersFile)) {
      if (!readAnswers(answersFile, queries)) {
        fprintf(stderr, "asian_query_bench: cannot read %s\n", qPrintable(answersFile));
        return 2;
      }
      for (const QString& q : queries)
        if (!gExpected.count(q)) {
          fprintf(stderr, "asian_query_bench: %s has no answer for %s\n", qPrintable(answersFile), qPrintable(q));
          return 2;
        }
    } else {
      // This build's answers, for another build to be checked against.
      auto v = load();
      QFile f(answersFile);
      if (!f.open(QIODevice::WriteOnly)) return 2;
      for (const QString& q : queries)
        f.write((q + u'\n' + answer(*v, search::QueryTerms::queryTermsWithWildcard(q)) + u'\n').toUtf8());
    }
  }
  for (const QString& q : queries) {
    for (const auto& [name, runsBefore] : {std::pair{"First/", 0}, {"Warm/", -1}}) {
      auto* b = benchmark::RegisterBenchmark((name + q).toUtf8().constData(), Query, q, runsBefore);
      b->Unit(benchmark::kMillisecond);
      // Left to itself the library repeats a quick query (a word no page
      // holds) until the timed part adds up to its minimum time, loading
      // the index before each: minutes of loads for microseconds timed.
      if (runsBefore >= 0) b->Iterations(kFirstAfterLoadRuns);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
