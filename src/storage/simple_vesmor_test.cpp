#include "storage/simple_vesmor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/log.h"
#include "search/query_matching.h"
#include "search/query_terms.h"
#include "storage/testing/index_test_support.h"
#include "storage/vesmor_neuron.h"

namespace orvix::storage {
namespace {

using search::QueryTerms;

class LicenceIndex : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    IndexBuilder builder;
    ASSERT_TRUE(builder.open(dir_->path()));
    for (const auto& [path, text] : licenceTexts()) {
      IndexDocument d;
      d.title = QFileInfo(path).fileName();
      d.url = path;
      d.text = text;
      d.size = uint64_t(text.size());
      ASSERT_NE(builder.addRecord(d), nullptr) << path.toStdString();
    }
    ASSERT_TRUE(builder.finish());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    vesmor_ = std::make_unique<SimpleVesmor>();
    vesmor_->setIgnoreUmlauts(true);
    vesmor_->setMinWildcardCharacters(1);
    vesmor_->setLoadDirectory(dir_->path());
    vesmor_->loadBrainInBackground();
    vesmor_->waitForLoad();
    ASSERT_NE(vesmor_->root(), nullptr);
    ASSERT_FALSE(vesmor_->didCreateRoot());
  }

  QStringList titles(const std::optional<search::RecordSet>& records) {
    QStringList t;
    if (!records) return t;
    for (engine::Neuron* n : *records) t << asRecord(n)->title();
    t.sort();
    return t;
  }

  std::optional<search::RecordSet> find(const QString& query, uint64_t mask = 511) {
    return vesmor_->findQueryTerms(QueryTerms::queryTermsWithWildcard(query), mask, false, 3, nullptr);
  }

  static QTemporaryDir* dir_;
  std::unique_ptr<SimpleVesmor> vesmor_;
};
QTemporaryDir* LicenceIndex::dir_ = nullptr;

TEST_F(LicenceIndex, LoadsEveryRecord) {
  EXPECT_EQ(vesmor_->numberOfRecords(), licenceTexts().size());
  Neuron* gpl2 = vesmor_->recordForIndexURL(QStringLiteral("/usr/share/common-licenses/GPL-2"));
  ASSERT_NE(gpl2, nullptr);
  EXPECT_EQ(asRecord(gpl2)->title(), "GPL-2");
  EXPECT_EQ(vesmor_->recordForURL(QStringLiteral("/usr/share/common-licenses/GPL-2")), gpl2);
  EXPECT_EQ(vesmor_->recordForURL(QStringLiteral("/usr/share/common-licenses/gpl-2")), nullptr);  // paths exact
  EXPECT_EQ(vesmor_->recordForURLWithSuffix(QStringLiteral("licenses/GPL-2")), gpl2);
}

// A record whose title length runs past its block is read without
// properties; the rest of the index loads.
TEST_F(LicenceIndex, DamagedRecordIsRefusedNotOverRead) {
  QTemporaryDir copy;
  for (const QFileInfo& f : QDir(dir_->path()).entryInfoList(QDir::Files))
    ASSERT_TRUE(QFile::copy(f.absoluteFilePath(), copy.path() + "/" + f.fileName()));
  QFile net0(copy.path() + "/Vesmor-1.ovIndex");
  ASSERT_TRUE(net0.open(QIODevice::ReadWrite));
  QByteArray bytes = net0.readAll();
  const qsizetype title = bytes.indexOf("GPL-2/usr/share/common-licenses/GPL-2");
  ASSERT_GT(title, 36);
  ASSERT_EQ(uint8_t(bytes[title - 36]), 0xFF);  // titleLen -5
  ASSERT_EQ(uint8_t(bytes[title - 35]), 0xFB);
  bytes[title - 36] = char(0x80);  // -32768: far beyond the record
  bytes[title - 35] = char(0x00);
  net0.seek(0);
  net0.write(bytes);
  net0.close();
  const uint64_t damaged = VesmorNeuron::damagedRecords();
  SimpleVesmor v;
  v.setLoadDirectory(copy.path());
  v.loadBrainInBackground();
  v.waitForLoad();
  ASSERT_NE(v.root(), nullptr);
  EXPECT_EQ(VesmorNeuron::damagedRecords(), damaged + 1);
  EXPECT_EQ(v.numberOfRecords(), licenceTexts().size());
  Neuron* gpl2 = v.recordForIndexURL(QStringLiteral("/usr/share/common-licenses/GPL-2"));
  ASSERT_NE(gpl2, nullptr);
  EXPECT_TRUE(asRecord(gpl2)->title().isNull());
  EXPECT_EQ(asRecord(v.recordForIndexURL(QStringLiteral("/usr/share/common-licenses/GPL-3")))->title(), "GPL-3");
}

TEST_F(LicenceIndex, FieldMaskChoosesTheNets) {
  VesmorNeuron* root = vesmor_->root();
  const RecordProperties saved = root->properties();
  RecordProperties none = saved;
  none.typeMask = 0;  // the index's own field mask names no field
  root->setProperties(none);
  EXPECT_EQ(titles(find("Mozilla", 0x10)), (QStringList{"MPL-1.1", "MPL-2.0"}));  // text needs no index bit
  EXPECT_FALSE(find("Mozilla", 0x1));                                              // title does
  EXPECT_FALSE(find("Mozilla", 0));
  root->setProperties(saved);
  EXPECT_EQ(titles(find("MPL-2.0", 0x1)), (QStringList{"MPL-2.0"}));
  EXPECT_FALSE(find("Mozilla", 0x40));  // the links net only with the links flag
  // A record whose words lie only in the title and URL nets has no symbols.
  IndexBuilder b;
  VesmorNeuron* bare = b.addRecord({.title = "only a title", .url = "/bare"});
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(SimpleVesmor::totalSeeSymbolsOf(bare), 0u);
}

// The records a query finds in the text net are exactly those whose text
// satisfies the same query tree in the text matcher.
TEST_F(LicenceIndex, QueriesAgreeWithTheTextMatcher) {
  std::vector<std::pair<QString, QString>> texts = licenceTexts();
  const char* queries[] = {
      "Mozilla", "software warranty", "Mozilla OR Apache", "license XOR copyright", "NOT GNU", "GNU NOT Lesser",
      "distribut*", "Moz?lla", "\"free software\"", "\"Lesser General Public License\"", "software NEAR/3 free",
      "GNU BEFORE/2 license", "(Apache OR Mozilla) NOT patent", "artistic OR (creative commons)", "NOT (GNU OR Apache)",
      "\"general public\" AND NOT lesser", "documentation NEAR/5 NOT free", "e-mail", "zzzunknown", "gnu zzzunknown",
      "zzzunknown OR Mozilla", "\"free zzzunknown software\"", "program*", "modif*", "program* AND modif*", "program* modify", "program modif*",
  };
  for (const char* q : queries) {
    const QueryTerms terms = QueryTerms::queryTermsWithWildcard(QString::fromUtf8(q));
    QStringList expected;
    for (const auto& [path, text] : texts)
      if (search::matchesStringUsingComparison(terms, text, 3)) expected << QFileInfo(path).fileName();
    expected.sort();
    EXPECT_EQ(titles(find(QString::fromUtf8(q), 0x10)).join(u' ').toStdString(), expected.join(u' ').toStdString()) << q;
  }
}

// A few hundred real documents: the first 300 reST sources of the Python
// documentation, with a battery of queries in the words of that corpus.
TEST(DocumentIndex, QueriesAgreeWithTheTextMatcher) {
  QString corpus = QStringLiteral("/usr/share/doc/python3.11/html/_sources");
  if (!QFileInfo(corpus).isDir()) corpus = QStringLiteral("/usr/share/doc/python3.11-doc/html/_sources");
  std::vector<std::pair<QString, QString>> docs;
  QDirIterator it(corpus, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    docs.emplace_back(path, readUtf8File(path));
  }
  if (docs.size() < 300) GTEST_SKIP() << "python3.11-doc is not installed";
  std::sort(docs.begin(), docs.end());
  docs.resize(300);
  QTemporaryDir dir;
  {
    IndexBuilder builder;
    ASSERT_TRUE(builder.open(dir.path()));
    for (const auto& [path, text] : docs) ASSERT_NE(builder.addRecord({.title = path, .url = path, .text = text}), nullptr);
    ASSERT_TRUE(builder.finish());
  }
  SimpleVesmor v;
  v.setMinWildcardCharacters(1);
  v.setLoadDirectory(dir.path());
  v.loadBrainInBackground();
  v.waitForLoad();
  ASSERT_EQ(v.numberOfRecords(), 300u);
  const char* queries[] = {
      "socket", "thread lock", "thread OR process", "class XOR function", "NOT the", "import NOT os",
      "\"standard library\"", "\"for example\"", "string NEAR/5 format", "exception BEFORE/3 raised",
      "raised AFTER/2 exception", "thread*", "uni?ode", "(socket OR http) AND server", "NOT (python OR module)",
      "\"new in version\" NOT deprecated", "iterator NEAR/2 NOT generator", "e-mail", "built-in function",
      "asyncio OR \"event loop\"", "zzzunknown OR tuple", "*able AND list",
  };
  for (const char* q : queries) {
    const QueryTerms terms = QueryTerms::queryTermsWithWildcard(QString::fromUtf8(q));
    QStringList expected;
    for (const auto& [path, text] : docs)
      if (search::matchesStringUsingComparison(terms, text, 3)) expected << path;
    expected.sort();
    QStringList found;
    if (auto r = v.findQueryTerms(terms, 0x10, false, 3, nullptr))
      for (Neuron* n : *r) found << asRecord(n)->stringURL();
    found.sort();
    EXPECT_EQ(found, expected) << q << ": " << found.size() << " found, " << expected.size() << " expected";
  }
}

}  // namespace
}  // namespace orvix::storage

namespace orvix::storage {
namespace {

TEST_F(LicenceIndex, SeeAlsoForATextPutsItsOwnRecordFirst) {
  for (const char* name : {"GPL-2", "Apache-2.0", "Artistic", "MPL-2.0"}) {
    const QString path = QStringLiteral("/usr/share/common-licenses/") + QString::fromLatin1(name);
    std::optional<search::SignalNeuronArray> related = vesmor_->seeAlsoForString(readUtf8File(path));
    ASSERT_TRUE(related && !related->empty()) << name;
    search::sortSignalNeuronsByDescendingSignal(*related);
    EXPECT_EQ(asRecord(related->front()->neuron())->title(), QString::fromLatin1(name));
  }
  // The GNU family clusters before unrelated licences.
  std::optional<search::SignalNeuronArray> gpl =
      vesmor_->seeAlsoForString(readUtf8File(QStringLiteral("/usr/share/common-licenses/GPL-2")));
  ASSERT_TRUE(gpl);
  search::sortSignalNeuronsByDescendingSignal(*gpl);
  auto rank = [&](const char* title) {
    for (size_t i = 0; i < gpl->size(); ++i)
      if (asRecord((*gpl)[i]->neuron())->title() == QString::fromLatin1(title)) return i;
    return gpl->size();
  };
  for (const char* gnu : {"GPL-3", "LGPL-2", "LGPL-2.1"})
    for (const char* other : {"Apache-2.0", "BSD", "MPL-2.0", "Artistic"})
      EXPECT_LT(rank(gnu), rank(other)) << gnu << " " << other;
  EXPECT_FALSE(vesmor_->seeAlsoForString(QString()));
  std::optional<search::SignalNeuronArray> none = vesmor_->seeAlsoForString(QStringLiteral("zzzq xxyq"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(LicenceIndex, SeeAlsoForARecordClustersRelatedLicences) {
  Neuron* gpl2 = vesmor_->recordForIndexURL(QStringLiteral("/usr/share/common-licenses/GPL-2"));
  ASSERT_NE(gpl2, nullptr);
  std::optional<search::RecordSet> related = vesmor_->seeAlsoForNeuron(gpl2, 0);
  ASSERT_TRUE(related);
  ASSERT_GE(related->size(), 5u);
  EXPECT_EQ(related->front(), gpl2);
  // The GNU family ranks before the unrelated licences.
  auto rank = [&](const char* title) {
    for (size_t i = 0; i < related->size(); ++i)
      if (asRecord((*related)[i])->title() == QString::fromLatin1(title)) return i;
    return related->size();
  };
  for (const char* gnu : {"GPL-3", "LGPL-2", "LGPL-2.1"})
    for (const char* other : {"Apache-2.0", "BSD", "MPL-2.0", "Artistic", "CC0-1.0"})
      EXPECT_LT(rank(gnu), rank(other)) << gnu << " " << other;
  for (Neuron* n : *related) EXPECT_LE(n->stimulation(), 1.0f + 1e-6f);
  EXPECT_FALSE(vesmor_->seeAlsoForNeuron(gpl2, 1));
  EXPECT_FALSE(vesmor_->seeAlsoForNeuron(nullptr, 0));
}

}  // namespace
}  // namespace orvix::storage

namespace orvix::storage {
namespace {

// Holds the loader inside vesmorDidLoadBrain (with the index lock) until
// released.
struct BlockingDelegate : SimpleVesmorDelegate {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  int willLoad = 0, didLoad = 0;
  void vesmorWillLoadBrain(SimpleVesmor*) override { ++willLoad; }
  void vesmorDidLoadBrain(SimpleVesmor*) override {
    std::unique_lock<std::mutex> lock(m);
    ++didLoad;
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  }
};

// Two indexes of the same records added in opposite orders (as two page
// storages with one history each give them): every see-also answer, for a
// record and for a text, must keep the same records with the same score
// bits. Fifteen copies of each of 30 texts, each text sharing words with
// its neighbours and one long word with all, so that a see-also reaches
// more records than its cuts keep and copies of one text tie at the cuts.
TEST(SeeAlsoOrder, AnswersDoNotFollowTheOrderInWhichRecordsWereAdded) {
  constexpr int Groups = 30, Copies = 15;
  auto text = [](int g) {
    // A long word in every text weighs enough to reach every record.
    QStringList words{QStringLiteral("everywhereeverywhereeverywhereeverywhere")};
    for (int j = g; j < g + 3; ++j)
      for (int k = 0; k <= (j - g) % 3; ++k) words << QStringLiteral("x%1").arg(j);
    for (int k = 0; k < 3 + g % 7; ++k) words << QStringLiteral("g%1u%2").arg(g).arg(k);
    return words.join(u' ');
  };
  std::vector<IndexDocument> documents;
  for (int g = 0; g < Groups; ++g)
    for (int c = 0; c < Copies; ++c)
      documents.push_back({.title = QStringLiteral("g%1c%2").arg(g).arg(c),
                           .url = QStringLiteral("/corpus/c%1/g%2.txt").arg(c, 2, 10, QLatin1Char('0')).arg(g),
                           .text = text(g)});
  auto bits = [](float score) {
    uint32_t b;
    std::memcpy(&b, &score, sizeof b);
    return QString::number(b, 16);
  };
  // The answers of an index built with the records in `order`, one list
  // per group: its first copy's see-also, then its text's, as "URL bits".
  auto answers = [&](const std::vector<IndexDocument>& order) {
    std::vector<QStringList> all(Groups);
    QTemporaryDir dir;
    IndexBuilder builder;
    EXPECT_TRUE(builder.open(dir.path()));
    for (const IndexDocument& d : order) EXPECT_NE(builder.addRecord(d), nullptr);
    EXPECT_TRUE(builder.finish());
    SimpleVesmor v;
    v.setLoadDirectory(dir.path());
    v.loadBrainInBackground();
    v.waitForLoad();
    EXPECT_NE(v.root(), nullptr);
    if (!v.root()) return all;
    v.lock();
    for (int g = 0; g < Groups; ++g) {
      QStringList lines, textLines;
      Neuron* record = v.recordForIndexURL(QStringLiteral("/corpus/c00/g%1.txt").arg(g));
      EXPECT_NE(record, nullptr);
      if (const std::optional<search::RecordSet> r = v.seeAlsoForNeuron(record, 0))
        for (Neuron* n : *r) lines << asRecord(n)->stringURL() + u' ' + bits(n->stimulation());
      if (const std::optional<search::SignalNeuronArray> t = v.seeAlsoForString(text(g)))
        for (const auto& n : *t) textLines << QStringLiteral("text ") + asRecord(n->neuron())->stringURL() + u' ' +
                                                  bits(n->signal());
      lines.sort();
      textLines.sort();
      all[g] << QStringLiteral("%1 for the record, %2 for its text").arg(lines.size()).arg(textLines.size()) << lines
             << textLines;
    }
    v.unlock();
    return all;
  };
  const std::vector<QStringList> forward = answers(documents);
  std::reverse(documents.begin(), documents.end());
  const std::vector<QStringList> backward = answers(documents);
  // The texts' answers are cut at 200 (a record's is cut at 400 before it
  // is weighed against the record's own symbols).
  EXPECT_TRUE(std::any_of(forward.begin(), forward.end(), [](const QStringList& l) {
    return l.value(0).endsWith(QStringLiteral(", 200 for its text"));
  }));
  for (int g = 0; g < Groups; ++g) {
    QStringList onlyForward, onlyBackward;
    for (const QString& l : forward[g])
      if (!backward[g].contains(l)) onlyForward << l;
    for (const QString& l : backward[g])
      if (!forward[g].contains(l)) onlyBackward << l;
    EXPECT_TRUE(onlyForward.isEmpty() && onlyBackward.isEmpty())
        << "group " << g << ": only in the first order: " << onlyForward.join(u',').toStdString()
        << "; only in the reversed order: " << onlyBackward.join(u',').toStdString();
  }
}

TEST_F(LicenceIndex, WhileLoadingSearchesAnswerNothingAtOnce) {
  SimpleVesmor v;
  BlockingDelegate delegate;
  v.setDelegate(&delegate);
  v.setLoadDirectory(dir_->path());
  v.loadBrainInBackground();
  {
    std::unique_lock<std::mutex> lock(delegate.m);
    delegate.cv.wait(lock, [&] { return delegate.inside; });
  }
  EXPECT_TRUE(v.isLoading());
  EXPECT_FALSE(v.tryLock());  // the loader holds the lock: a search gets no results
  v.loadBrainInBackground();  // a second request during the load is ignored
  {
    std::lock_guard<std::mutex> lock(delegate.m);
    delegate.release = true;
  }
  delegate.cv.notify_all();
  v.waitForLoad();
  EXPECT_EQ(delegate.willLoad, 1);
  EXPECT_EQ(delegate.didLoad, 1);
  ASSERT_TRUE(v.tryLock());
  EXPECT_TRUE(v.findQueryTerms(QueryTerms::queryTermsWithWildcard("Mozilla"), 0x10, false, 3, nullptr));
  v.unlock();
  v.loadBrainInBackground();  // a loaded index is not loaded again
  v.waitForLoad();
  EXPECT_EQ(delegate.willLoad, 1);
}

TEST_F(LicenceIndex, ReadingNeverWaitsForAWriter) {
  // A robot builds a new index elsewhere while this one is open read-only.
  QTemporaryDir other;
  IndexBuilder robot;
  ASSERT_TRUE(robot.open(other.path()));
  ASSERT_NE(robot.addRecord({.title = "t", .url = "/x", .text = "hello world"}), nullptr);
  SimpleVesmor reader;
  reader.setLoadDirectory(dir_->path());
  const auto start = std::chrono::steady_clock::now();
  reader.loadBrainInBackground();
  reader.waitForLoad();
  EXPECT_NE(reader.root(), nullptr);
  // Opening the folder the robot holds fails at once instead of waiting.
  SimpleVesmor blocked;
  blocked.setLoadDirectory(other.path());
  blocked.loadBrainInBackground();
  blocked.waitForLoad();
  EXPECT_EQ(blocked.root(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(robot.finish());
}

}  // namespace
}  // namespace orvix::storage

namespace orvix::storage {
namespace {

// Routed signals end the process by the signal itself (never a clean exit
// status); hang-up is ignored.
TEST(VesmorSignals, TerminateEndsTheProcessByTheSignal) {
  struct {
    int signal;
    bool ends;
  } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGHUP, false}};
  for (auto& c : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Vesmor v;
      Vesmor::setSharedVesmor(&v);
      raise(c.signal);
      // An ending signal ends it well before; hang-up gets the time its
      // routing takes.
      std::this_thread::sleep_for(std::chrono::milliseconds(c.ends ? 60000 : 300));
      _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.ends) {
      EXPECT_TRUE(WIFSIGNALED(status)) << c.signal;
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), c.signal);
      }
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << c.signal;
    }
  }
}

}  // namespace
}  // namespace orvix::storage

namespace orvix::storage {
namespace {

// An index folder of `count` records under `prefix`, each with a meta blob
// that names its own URL: blobs of another index lie at other offsets.
void buildIndexWithMeta(const QString& folder, const QString& prefix, int count, int padding) {
  IndexBuilder builder;
  ASSERT_TRUE(builder.open(folder));
  QByteArray meta;
  for (int i = 0; i < count; ++i) {
    IndexDocument d;
    d.url = prefix + QString::number(i);
    d.title = QStringLiteral("record %1").arg(i);
    d.text = QStringLiteral("shared words of %1").arg(prefix);
    VesmorNeuron* r = builder.addRecord(d);
    ASSERT_NE(r, nullptr);
    const QByteArray blob = QByteArray(padding + i, '.') + "meta of " + d.url.toUtf8();
    RecordProperties p = r->properties();
    p.metaPos = uint64_t(meta.size());
    p.metaLen = uint32_t(blob.size());
    r->setProperties(p);
    meta += blob;
  }
  ASSERT_TRUE(builder.finish());
  QFile f(folder + QStringLiteral("/Vesmor.meta"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(meta);
}

// The robot swaps a new index folder in while the application (or
// "--search") loads. The meta file opens with the nets, in the same attempt:
// a swap between the two opens reads both again from the new folder, so no
// record reads its metadata at another index's offsets, and the attempt the
// swap overtook says nothing (its nets came from both folders).
TEST(SimpleVesmorLoad, ASwapDuringTheLoadNeverPairsNetsWithAnotherIndexsMetaFile) {
  QTemporaryDir dir;
  const QString live = dir.filePath(QStringLiteral("Index"));
  const QString incoming = dir.filePath(QStringLiteral("Index~"));
  const QString aside = dir.filePath(QStringLiteral("old"));
  buildIndexWithMeta(live, QStringLiteral("/old/"), 40, 1);
  buildIndexWithMeta(incoming, QStringLiteral("/new/"), 25, 7);
  if (::testing::Test::HasFatalFailure()) return;

  // Swaps the folders once the first net has loaded: the meta file and that
  // net were opened in the old folder, the later nets lie in the new one.
  struct Swapper : SimpleVesmorDelegate, engine::ProgressIndicator {
    QString live, aside, incoming;
    bool swapped = false;
    engine::ProgressIndicator* progressHandler() override { return this; }
    void reset(double, double, double) override {}
    void incrementBy(double) override {
      if (!swapped) swapped = QDir().rename(live, aside) && QDir().rename(incoming, live);
    }
  } swapper;
  swapper.live = live;
  swapper.aside = aside;
  swapper.incoming = incoming;

  QStringList logged;
  const LogSink old = setLogSink([&](const QByteArray& line) { logged << QString::fromUtf8(line); });
  SimpleVesmor v;
  v.setDelegate(&swapper);
  v.setLoadDirectory(live);
  v.setLoadsMetaFile(QStringLiteral("Vesmor.meta"));
  v.loadBrainInBackground();
  v.waitForLoad();
  v.waitForIndexCheck();
  setLogSink(old);
  v.setDelegate(nullptr);
  ASSERT_TRUE(swapper.swapped);
  EXPECT_EQ(logged, QStringList());
  ASSERT_TRUE(v.root() && !v.didCreateRoot());
  ASSERT_EQ(v.numberOfRecords(), 25u);
  for (engine::Neuron* n : v.records()) {
    VesmorNeuron* r = asRecord(n);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(v.copyOfMetaForRecord(r).endsWith("meta of " + r->stringURL().toUtf8())) << r->stringURL().toStdString();
  }
}

}  // namespace
}  // namespace orvix::storage
