// Start-up of the tray application on a 500-document index: from exec to
// the loaded index (the find panel, which will end this measurement once it
// exists, is not built yet). Each run starts the real program with private
// XDG folders on the display and session bus it is given (run it under
// src/app/testing/run-with-display), waits for the console log's "Loaded
// the index" line, and ends the program with SIGTERM.
//
//   src/app/testing/run-with-display build/bench/app_startup_bench
//
// Reports the median (target: under 0.3 s) among the repetitions.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/testing/app_test_support.h"

extern char** environ;

namespace {

QTemporaryDir* gHome = nullptr;
uint64_t gRecords = 0;

QString consoleLogPath() { return gHome->path() + QStringLiteral("/data/ORVIXvesmor Nollet/Logs/Console.log"); }

bool logContains(const QByteArray& text) {
  QFile f(consoleLogPath());
  return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

void StartupToLoadedIndex(benchmark::State& state) {
  const QByteArray loaded = QStringLiteral("INFO: Loaded the index (%1 records)").arg(gRecords).toUtf8();
  for (auto _ : state) {
    QFile::remove(consoleLogPath());
    char* argv[] = {const_cast<char*>(ORVIX_APP_EXECUTABLE), nullptr};
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the application");
      return;
    }
    bool ok = false;
    auto end = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      if (logContains(loaded)) {
        end = std::chrono::steady_clock::now();
        ok = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the application did not load its index or did not end with status 0");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["records"] = double(gRecords);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    fprintf(stderr, "app_startup_bench: no display; run it under src/app/testing/run-with-display\n");
    return 1;
  }
  QTemporaryDir home;
  gHome = &home;
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toLocal8Bit());
  QDir().mkpath(home.path() + "/runtime");
  QFile::setPermissions(home.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const orvix::app::testing::CopyrightIndex built = orvix::app::testing::buildCopyrightIndex(
      home.path() + QStringLiteral("/data/ORVIXvesmor Nollet/Index"), 500);
  if (!built.ok || built.packages == 0) {
    fprintf(stderr, "app_startup_bench: cannot build the index of /usr/share/doc/*/copyright\n");
    return 1;
  }
  gRecords = built.packages;
  const int repetitions = qEnvironmentVariableIsSet("ORVIX_BENCHMARK_SMOKE") ? 2 : 15;
  benchmark::RegisterBenchmark("StartupToLoadedIndex", StartupToLoadedIndex)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The last run's own account of the load (its time on the loading thread).
  QFile log(consoleLogPath());
  if (log.open(QIODevice::ReadOnly))
    for (const QByteArray& line : log.readAll().split('\n'))
      if (line.contains("Loaded the index") || line.contains("did finish launching"))
        fprintf(stderr, "app_startup_bench: last run: %s\n", line.constData());
  return 0;
}
