// Deriving the summaries of 500 article bodies of about 5 KB each, and
// filtering 1,000 articles for one keystroke with their folded strings
// made once. Each benchmark checks its answer.
#include <benchmark/benchmark.h>

#include "assistants/support/academy_assistant.h"
#include "assistants/support/academy_items.h"

namespace orvix::assistants {
namespace {

// A body of about 5 KB: headings, paragraphs with inline markup and
// references, a list and a script.
QString articleBody(int n) {
  QString body = QStringLiteral("<h2>Article %1</h2>").arg(n);
  while (body.size() < 5000) {
    body += QStringLiteral(
        "<p>Search <b>faster</b> with the hot key &amp; the <a href=\"https://example.org/%1\">find panel</a>; "
        "results appear as you type&hellip; &ldquo;quoted&rdquo; &#x1F600; &#233;t&eacute;</p>"
        "<ul><li>One</li><li>Two<br/>lines</li></ul><script>var x = %1;</script>\n")
                .arg(n);
  }
  return body;
}

void BM_SummariesOf500Bodies(benchmark::State& state) {
  QList<QString> bodies;
  for (int i = 0; i < 500; ++i) bodies.append(articleBody(i));
  for (auto _ : state) {
    qsizetype total = 0;
    for (const QString& body : bodies) total += academySummaryFromHTML(body).size();
    if (total < 500 * 290 || total > 500 * 301) state.SkipWithError("unexpected summary lengths");
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_SummariesOf500Bodies)->Unit(benchmark::kMillisecond);

void BM_FilterThousandItemsPerKeystroke(benchmark::State& state) {
  QList<VXAcademyItem> items;
  QList<VXAcademyFoldedItem> folded;
  const QStringList categories = {QStringLiteral("tips"), QStringLiteral("tutorial"), QStringLiteral("screencast")};
  for (int i = 0; i < 1000; ++i) {
    VXAcademyItem item;
    item.identifier = QStringLiteral("https://example.org/a/%1").arg(i);
    item.title = QStringLiteral("Résumé tip number %1").arg(i);
    item.category = categories[i % 3];
    item.setSummary(QStringLiteral("Use the find panel to search mail, contacts and café menus (%1).").arg(i));
    item.tags = {QStringLiteral("search"), QStringLiteral("tag%1").arg(i % 10)};
    if (i % 4 != 0) item.date = QDateTime::fromSecsSinceEpoch(1700000000 + i * 3600, Qt::UTC);
    items.append(item);
  }
  for (const VXAcademyItem& item : items) folded.append(academyFoldedItem(item));
  const QString typed = QStringLiteral("resume cafe");
  for (auto _ : state) {
    // One keystroke after another: "r", "re", … "resume cafe".
    qsizetype kept = 0;
    for (qsizetype length = 1; length <= typed.size(); ++length)
      kept = academyFilteredItems(items, folded, QString(), typed.left(length)).size();
    if (kept != 1000) state.SkipWithError("every item should match");
    benchmark::DoNotOptimize(kept);
  }
  state.counters["keystrokes"] = static_cast<double>(typed.size());
}
BENCHMARK(BM_FilterThousandItemsPerKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::assistants

BENCHMARK_MAIN();
