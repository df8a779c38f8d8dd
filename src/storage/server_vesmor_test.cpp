/*
 * Checks the search server's in-memory caches and its start-up against real files and a real
 * process. The result cache tests share twelve built records, whose scores live in the records
 * themselves, so a cached list has to carry its own copy of them. Order matters within each test,
 * because later counts and memory figures build on the entries left by earlier calls. Two tests
 * change process-wide settings (the default page capacity and the index directory) and put the old
 * values back at the end.
 */
#include "storage/server_vesmor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>

#include "storage/property_list.h"

#include "storage/testing/index_test_support.h"

namespace orvix::storage {
namespace {

// Wall-clock seconds since the epoch with microsecond resolution; the tests pass it as the time at
// which a query started.
double now() {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()) /
         1e6;
}

class ResultCache : public ::testing::Test {
 protected:
  // A record's position, title and score are the same number, so records_[6] starts with score 6.
  void SetUp() override {
    for (int i = 0; i < 12; ++i) {
      VesmorNeuron* r = builder_.addRecord({.title = QString::number(i), .text = "word"});
      ASSERT_NE(r, nullptr);
      r->setStimulation(float(i));
      records_.push_back(r);
    }
  }
  // Takes n records starting at position from, so first(3, 6) is records 6, 7 and 8. Nothing
  // checks the range: from + n must not exceed 12.
  search::RecordSet first(size_t n, size_t from = 0) {
    return search::RecordSet(records_.begin() + long(from), records_.begin() + long(from + n));
  }
  IndexBuilder builder_;
  search::RecordSet records_;
};

TEST_F(ResultCache, CachesEvictsAndRestoresScores) {
  // Room is counted at 8 bytes a record, so 10 records give 80 bytes. Six and three records use
  // 72; four more would need 104, so the oldest entry is dropped and 56 remain.
  ResultsServer cache(10, 0);
  EXPECT_EQ(ResultsServer(100, -1).memoryCapacity(), 800u);
  cache.cacheResults(first(6), 1, 2, "six", now());
  cache.cacheResults(first(3, 6), 4, 8, "three", now());
  EXPECT_EQ(cache.usedMemory(), 72u);
  cache.cacheResults(first(4, 8), 0, 0, "four", now());  // the older six-record entry goes
  search::RecordSet out;
  uint64_t types = 9, scanners = 9;
  EXPECT_FALSE(cache.getResults(&out, &types, &scanners, "six", false));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(types, 0u);
  // Spoils the live score, so the 6 expected below can come only from the cache.
  records_[6]->setStimulation(-1);
  ASSERT_TRUE(cache.getResults(&out, &types, &scanners, "three", true));
  EXPECT_EQ(out, first(3, 6));
  EXPECT_EQ(types, 4u);
  EXPECT_EQ(scanners, 8u);
  EXPECT_EQ(records_[6]->stimulation(), 6.0f);  // the cached score is written back
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.misses(), 1u);

  cache.cacheResults(first(3, 6), 0, 0, "three", now());  // the same key again: one entry, moved to the front
  EXPECT_EQ(cache.count(), 2u);
  cache.cacheResults(std::nullopt, 0, 0, "three", now());  // nil removes it
  EXPECT_EQ(cache.count(), 1u);
  // Dropping "three" frees 24 of the 56 bytes, leaving the four-record entry.
  EXPECT_EQ(cache.usedMemory(), 32u);
  cache.setMemoryCapacity(3);
  EXPECT_EQ(cache.count(), 0u);

  ResultsServer slow(100, 2.0);  // results computed in 1 s are not cached
  // The start time is set back one second, which is below the 2.0 second threshold.
  slow.cacheResults(first(2), 0, 0, "q", now() - 1.0);
  EXPECT_FALSE(slow.getResults(&out, nullptr, nullptr, "q", false));
  EXPECT_EQ(slow.misses(), 1u);
}

TEST(PageCache, LeastRecentlyUsedPages) {
  PagesServer pages(2);
  pages.cachePage("a", "1");
  pages.cachePage("b", "2");
  // Storing under "1" again keeps "a" but renews its use, which leaves "2" as the one to evict.
  pages.cachePage("A again", "1");  // cached data is not replaced
  pages.cachePage("c", "3");        // "2" is the least recently used
  EXPECT_EQ(pages.getPageForKey("1"), "a");
  EXPECT_TRUE(pages.getPageForKey("2").isNull());
  EXPECT_TRUE(pages.getPageForKey(QString()).isNull());  // not counted
  EXPECT_EQ(pages.hits(), 1u);
  EXPECT_EQ(pages.misses(), 1u);
  // A null page removes the entry for its key, so "3" alone remains.
  pages.cachePage(QByteArray(), "1");
  EXPECT_EQ(pages.pagesCount(), 1u);

  const uint64_t saved = PagesServer::defaultPagesCapacity();
  // A default capacity of 1 is stored as 0, and a cache made with it keeps nothing.
  PagesServer::setDefaultPagesCapacity(1);
  EXPECT_EQ(PagesServer::defaultPagesCapacity(), 0u);
  PagesServer none;
  none.cachePage("x", "k");
  EXPECT_EQ(none.pagesCount(), 0u);
  PagesServer::setDefaultPagesCapacity(saved);
}

TEST(ServerIndex, SettingsAndMarkup) {
  QTemporaryDir dir;
  const QString savedDirectory = vesmorDirectory();
  setVesmorDirectory(dir.path(), QStringLiteral("/"));
  {
    ServerVesmor server(QStringLiteral("srv"), dir.path() + "/site.CFG", true);
    EXPECT_EQ(server.onlineFile(), dir.path() + "/site.online");
    // Limits are clamped to the range 10 to 500.
    struct {
      uint64_t in, stored;
    } cases[] = {{5, 10}, {501, 500}, {250, 250}};
    for (auto& c : cases) {
      server.setMaxResults(c.in);
      EXPECT_EQ(server.maxResults(), c.stored);
    }
    // The style holds a quote and a tag; both must come out escaped, or they would end the
    // attribute early.
    server.setMarkupStyle(QStringLiteral("color: red\"><script>"));
    EXPECT_EQ(server.markupStart(), "<span style=\"color: red&quot;&gt;&lt;script&gt;\">");
    EXPECT_EQ(server.stars().size(), 5);
    EXPECT_EQ(server.stars()[2].count(QStringLiteral("<img")), 3);
    ASSERT_NE(server.resultsCache(), nullptr);
  }
  {
    // An online file naming a process of another program: it is left alone.
    pid_t child = 0;
    char sleepPath[] = "/bin/sleep", thirty[] = "30";
    char* argv[] = {sleepPath, thirty, nullptr};
    ASSERT_EQ(posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
    QFile online(dir.path() + "/site.online");
    ASSERT_TRUE(online.open(QIODevice::WriteOnly));
    online.write(xmlPropertyListFromValue(QVariantMap{{"pid", qint64(child)}}));
    // Closing flushes the property list to disk before the server reads it.
    online.close();
    ServerVesmor server(QStringLiteral("srv"), dir.path() + "/site.cfg", true);
    EXPECT_EQ(kill(child, 0), 0);
    EXPECT_FALSE(QFile::exists(dir.path() + "/site.online"));  // removed once started
    kill(child, SIGKILL);
    // Reaps the killed child so that no zombie outlives the test.
    waitpid(child, nullptr, 0);
  }
  // The temporary directory is deleted on return, so the global setting must not keep pointing to
  // it.
  setVesmorDirectory(savedDirectory, QStringLiteral("/"));
}

}  // namespace
}  // namespace orvix::storage
