// Learning forwarders from redirects, rewriting links, and the patterns file.
#include "web/transport/crawl_patterns.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "storage/keyed_data.h"

namespace orvix::web {
namespace {

URL U(const QString& s) { return URL::fromString(s); }
URL U(const char* s) { return URL::fromString(QString::fromUtf8(s)); }

TEST(CrawlPatternsTest, LearnAndRewriteTable) {
  struct Case {
    const char* from;
    const char* to;
    bool learned;
    int variant;  // the variant that learned it, -1 for none
    const char* link;       // a later link
    const char* rewritten;  // its rewrite, null for none
  };
  const Case cases[] = {
      // Escaped ":" and "/": learned standard-escaped; another escaped URL is decoded.
      {"http://h.org/out.cgi?u=http%3A%2F%2Fd.org%2Fpage", "http://d.org/page", true, CrawlPatterns::kStandardEscaped,
       "http://h.org/out.cgi?u=https%3A%2F%2Fe.org%2Fx%3Fy%3D1", "https://e.org/x?y=1"},
      // The destination holds %20 and the forwarder has it unencoded: only the unescaped variant matches.
      {"http://h.org/go?to=http://d.org/a%20b", "http://d.org/a%20b", true, CrawlPatterns::kUnescaped,
       "http://h.org/go?to=http://f.org/", "http://f.org/"},
      // Escapes of non-ASCII bytes stay in the standard decoding, which matches first.
      {"http://h.org/r?x=http://d.org/%C3%A9%2541", "http://d.org/%C3%A9%41", true, CrawlPatterns::kStandardEscaped,
       "http://h.org/r?x=http://d.org/%C3%A9", "http://d.org/%C3%A9"},
      // Without its trailing "/" and in another letter case it still matches.
      {"http://h.org/t?dest=HTTP://D.ORG", "http://d.org/", true, CrawlPatterns::kStandardEscaped,
       "http://h.org/t?dest=http://g.org/page&x=1", "http://g.org/page"},
      // The query does not name the destination's scheme.
      {"http://h.org/n?u=d.org/page", "http://d.org/page", false, -1, nullptr, nullptr},
      // Only a "referrer" parameter matches.
      {"http://h.org/ref?Referrer=http://d.org/", "http://d.org/", false, -1, nullptr, nullptr},
      // A word, "&" and a web URL, with no name=value pair.
      {"http://h.org/amp?word&http://d.org/x", "http://d.org/x", true, CrawlPatterns::kStandardEscaped,
       "http://h.org/amp?other&http://k.org/y", "http://k.org/y"},
      // No query at all.
      {"http://h.org/plain", "http://d.org/", false, -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    CrawlPatterns patterns;
    EXPECT_EQ(patterns.addForwardFrom(U(c.from), U(c.to)), c.learned);
    for (int v = 0; v < 3; ++v) {
      EXPECT_EQ(patterns.numberOfPatterns(CrawlPatterns::Variant(v)), v == c.variant ? 1 : 0) << v;
    }
    if (c.link) {
      const URL rewritten = patterns.applyToURL(U(c.link));
      EXPECT_EQ(rewritten.absoluteString(), c.rewritten ? QString::fromUtf8(c.rewritten) : QString());
    }
  }
}

TEST(CrawlPatternsTest, RewritingRules) {
  CrawlPatterns patterns;
  ASSERT_TRUE(patterns.addForwardFrom(U("http://h.org/go?u=http://d.org/"), U("http://d.org/")));
  // Learning the same redirect again keeps one pattern and still answers YES.
  EXPECT_TRUE(patterns.addForwardFrom(U("http://h.org/go?u=http://d.org/"), U("http://d.org/")));
  EXPECT_EQ(patterns.numberOfPatterns(CrawlPatterns::kStandardEscaped), 1);

  EXPECT_EQ(patterns.applyToURL(U("http://h.org/go?u=http://e.org/a")), U("http://e.org/a"));
  // The forwarder compares exactly: other paths, hosts or letter case are not it.
  EXPECT_TRUE(patterns.applyToURL(U("http://h.org/Go?u=http://e.org/a")).isNull());
  EXPECT_TRUE(patterns.applyToURL(U("http://x.org/go?u=http://e.org/a")).isNull());
  // A value that is no remote web URL gives nothing.
  EXPECT_TRUE(patterns.applyToURL(U("http://h.org/go?u=/relative/path")).isNull());
  EXPECT_TRUE(patterns.applyToURL(U("http://h.org/go?u=file:///etc/passwd")).isNull());
  EXPECT_TRUE(patterns.applyToURL(U("http://h.org/go?v=http://e.org/a")).isNull());

  // Login, logout and group pages are never rewritten.
  ASSERT_TRUE(patterns.addForwardFrom(U("http://h.org/login?u=http://d.org/"), U("http://d.org/")));
  EXPECT_TRUE(patterns.applyToURL(U("http://h.org/login?u=http://e.org/")).isNull());
  ASSERT_TRUE(patterns.addForwardFrom(U("http://groups.google.com/group/x?u=http://d.org/"), U("http://d.org/")));
  EXPECT_TRUE(patterns.applyToURL(U("http://groups.google.com/group/x?u=http://e.org/")).isNull());

  // Requests: GET only, never file or data URLs.
  URLRequest get(U("http://h.org/go?u=http://e.org/b"));
  EXPECT_EQ(patterns.applyToRequest(get), U("http://e.org/b"));
  URLRequest post = get;
  post.setHTTPMethod(QStringLiteral("POST"));
  EXPECT_TRUE(patterns.applyToRequest(post).isNull());
  get.setHTTPMethod(QStringLiteral("get"));
  EXPECT_FALSE(patterns.applyToRequest(get).isNull());
  EXPECT_FALSE(patterns.addForwardFrom(U("http://h.org/f?u=file:///x"), URLRequest(U("file:///x"))));

  EXPECT_EQ(patterns.applyToStringURL(QStringLiteral("http://h.org/go?u=http://e.org/c")), U("http://e.org/c"));
  EXPECT_TRUE(patterns.applyToStringURL(QStringLiteral("not a url")).isNull());
  EXPECT_EQ(patterns.applyToStringURLWithoutScheme(QStringLiteral("h.org/go?u=http://e.org/d")), U("http://e.org/d"));
}

TEST(CrawlPatternsTest, QueryParameters) {
  EXPECT_EQ(CrawlPatterns::queryParamsForURL(U("http://h.org/a?x=1&y=2"))->size(), 2);
  const auto amp = CrawlPatterns::queryParamsForURL(U("http://h.org/a?word&http://d.org/"));
  ASSERT_TRUE(amp.has_value());
  EXPECT_EQ(amp->value(QStringLiteral("&")), QStringLiteral("http://d.org/"));
  EXPECT_FALSE(CrawlPatterns::queryParamsForURL(U("http://h.org/a?word")).has_value());
  EXPECT_FALSE(CrawlPatterns::queryParamsForURL(U("http://h.org/a")).has_value());
}

TEST(CrawlPatternsTest, FileRoundTrip) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("_crawl-patterns"));
  CrawlPatterns patterns;
  patterns.addForwardFrom(U("http://h.org/go?to=http://d.org/a%20b"), U("http://d.org/a%20b"));       // unescaped
  patterns.addForwardFrom(U("http://h.org/out?u=http%3A%2F%2Fd.org%2F"), U("http://d.org/"));         // standard
  patterns.addForwardFrom(U("http://k.org/out?dest=http%3A%2F%2Fd.org%2F"), U("http://d.org/"));      // standard
  ASSERT_TRUE(patterns.writeToFile(path, true));

  // The bytes: string records in the file's order, unescaped, full, standard.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray data = file.readAll();
  QByteArray expected;
  storage::addString(expected, QStringLiteral("h.org/go"), storage::fourCharCode("UFWD"));
  storage::addString(expected, QStringLiteral("to"), storage::fourCharCode("UPRM"));
  storage::addString(expected, QStringLiteral("h.org/out"), storage::fourCharCode("SFWD"));
  storage::addString(expected, QStringLiteral("k.org/out"), storage::fourCharCode("SFWD"));
  storage::addString(expected, QStringLiteral("u"), storage::fourCharCode("SPRM"));
  storage::addString(expected, QStringLiteral("dest"), storage::fourCharCode("SPRM"));
  EXPECT_EQ(data, expected);
  // "VXst", "UFWD", length 8, zero.
  EXPECT_EQ(data.left(16).toHex(), QByteArray("56587374554657440000000800000000"));

  const CrawlPatterns loaded(path);
  EXPECT_EQ(loaded.numberOfPatterns(CrawlPatterns::kUnescaped), 1);
  EXPECT_EQ(loaded.numberOfPatterns(CrawlPatterns::kFullEscaped), 0);
  EXPECT_EQ(loaded.numberOfPatterns(CrawlPatterns::kStandardEscaped), 2);
  EXPECT_EQ(loaded.applyToURL(U("http://k.org/out?dest=http%3A%2F%2Fz.org%2F")), U("http://z.org/"));
  EXPECT_EQ(loaded.data(), data);

  // A file with all three variants reads back to the same bytes; a value of
  // the full-escaped variant is decoded as UTF-8.
  QByteArray three = data;
  storage::addString(three, QStringLiteral("f.org/r"), storage::fourCharCode("EFWD"));
  storage::addString(three, QStringLiteral("x"), storage::fourCharCode("EPRM"));
  const CrawlPatterns all = CrawlPatterns::fromData(three);
  EXPECT_EQ(all.numberOfPatterns(CrawlPatterns::kFullEscaped), 1);
  EXPECT_EQ(all.applyToURL(U("http://f.org/r?x=http%3A%2F%2Fe.org%2F%2541")), U("http://e.org/%41"));
  QByteArray reordered;  // the writer puts the full-escaped records before the standard ones
  storage::addStrings(reordered, {QStringLiteral("h.org/go")}, storage::fourCharCode("UFWD"));
  storage::addStrings(reordered, {QStringLiteral("to")}, storage::fourCharCode("UPRM"));
  storage::addStrings(reordered, {QStringLiteral("f.org/r")}, storage::fourCharCode("EFWD"));
  storage::addStrings(reordered, {QStringLiteral("x")}, storage::fourCharCode("EPRM"));
  storage::addStrings(reordered, {QStringLiteral("h.org/out"), QStringLiteral("k.org/out")},
                      storage::fourCharCode("SFWD"));
  storage::addStrings(reordered, {QStringLiteral("u"), QStringLiteral("dest")}, storage::fourCharCode("SPRM"));
  EXPECT_EQ(all.data(), reordered);

  // Empty object ↔ empty file; missing, unreadable or invalid files give empty objects.
  const QString empty = dir.filePath(QStringLiteral("empty"));
  ASSERT_TRUE(CrawlPatterns().writeToFile(empty, false));
  EXPECT_EQ(QFileInfo(empty).size(), 0);
  EXPECT_TRUE(CrawlPatterns(empty).isEmpty());
  EXPECT_TRUE(CrawlPatterns(dir.filePath(QStringLiteral("missing"))).isEmpty());
  EXPECT_TRUE(CrawlPatterns(dir.path()).isEmpty());
  EXPECT_TRUE(CrawlPatterns::fromData(data.left(data.size() - 1)).isEmpty());
  EXPECT_FALSE(CrawlPatterns().writeToFile(QString(), true));
  EXPECT_FALSE(patterns.writeToFile(dir.filePath(QStringLiteral("no/such/folder/x")), true));
}

TEST(CrawlPatternsTest, DamagedVariantsAreDropped) {
  QByteArray data;
  // Unescaped: two forwarders, one name (unequal lists).
  storage::addString(data, QStringLiteral("h.org/a"), storage::fourCharCode("UFWD"));
  storage::addString(data, QStringLiteral("h.org/b"), storage::fourCharCode("UFWD"));
  storage::addString(data, QStringLiteral("u"), storage::fourCharCode("UPRM"));
  // Standard: a name longer than the bound.
  storage::addString(data, QStringLiteral("h.org/c"), storage::fourCharCode("SFWD"));
  storage::addString(data, QString(CrawlPatterns::kMaximumStringLength + 1, u'p'), storage::fourCharCode("SPRM"));
  // Full: sound.
  storage::addString(data, QStringLiteral("h.org/d"), storage::fourCharCode("EFWD"));
  storage::addString(data, QStringLiteral("v"), storage::fourCharCode("EPRM"));
  const CrawlPatterns p = CrawlPatterns::fromData(data);
  EXPECT_EQ(p.numberOfPatterns(CrawlPatterns::kUnescaped), 0);
  EXPECT_EQ(p.numberOfPatterns(CrawlPatterns::kStandardEscaped), 0);
  EXPECT_EQ(p.numberOfPatterns(CrawlPatterns::kFullEscaped), 1);
  EXPECT_EQ(p.applyToURL(U("http://h.org/d?v=http://e.org/")), U("http://e.org/"));

  QByteArray invalidText;
  storage::addString(invalidText, QStringLiteral("h.org/e"), storage::fourCharCode("EFWD"));
  storage::addString(invalidText, QStringLiteral("ok"), storage::fourCharCode("EPRM"));
  // A name that is no UTF-8 is skipped by the reader and would pair the lists wrongly.
  invalidText[invalidText.size() - 2] = char(0xC3);
  invalidText[invalidText.size() - 1] = char(0x28);
  EXPECT_EQ(CrawlPatterns::fromData(invalidText).numberOfPatterns(CrawlPatterns::kFullEscaped), 0);
}

TEST(CrawlPatternsTest, ConcurrentLearningAndRewriting) {
  CrawlPatterns patterns;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const QString host = QStringLiteral("h%1.org").arg(i % 20);
        patterns.addForwardFrom(U(QStringLiteral("http://%1/go%2?u=http://d.org/").arg(host).arg(t)),
                                U("http://d.org/"));
        patterns.applyToURL(U(QStringLiteral("http://%1/go%2?u=http://e.org/").arg(host).arg(t)));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(patterns.numberOfPatterns(CrawlPatterns::kStandardEscaped), 80);
  EXPECT_EQ(patterns.applyToURL(U("http://h3.org/go2?u=http://e.org/")), U("http://e.org/"));
}

TEST(CrawlPatternsTest, SharedInstances) {
  CrawlPatterns& shared = CrawlPatterns::sharedCrawlPatterns();
  EXPECT_EQ(&shared, &CrawlPatterns::sharedCrawlPatterns());
  EXPECT_TRUE(shared.isEmpty());
  CrawlPatterns& fromFile = CrawlPatterns::sharedCrawlPatternsWithContentsOfFile(QStringLiteral("/no/such/file"));
  EXPECT_EQ(&fromFile, &CrawlPatterns::sharedCrawlPatternsWithContentsOfFile(QStringLiteral("/other")));
}

}  // namespace
}  // namespace orvix::web
