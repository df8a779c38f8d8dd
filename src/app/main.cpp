// orvixvesmornollet: the tray application, or with --search a search of the
// index from the command line.
//
// The program itself links only what the search needs. The tray application
// lives in the interface module (interface_main.cpp), opened here when the
// program runs as the application: loading and relocating the interface's
// libraries took over 100 ms, longer than the whole search is meant to take.
#include <dlfcn.h>

#include <cstdio>

#include "app/command_line.h"
#include "app/search/search_command.h"
#include "app/signal_handling.h"
#include "app/support_paths.h"
#include "platform/atomic_file.h"
#include "platform/install_layout.h"
#include "platform/large_heap.h"
#include "services/defaults.h"
#include "text/fast_word_enumerator.h"

using namespace orvix;
using namespace orvix::app;

namespace {

using InterfaceMain = int (*)(int, char**, const CommandLine*);

int runInterface(int argc, char** argv, const CommandLine& command) {
  const QString path = platform::interfaceModulePath();
  void* module = path.isEmpty() ? nullptr : dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  const auto entry = module ? reinterpret_cast<InterfaceMain>(dlsym(module, "orvixInterfaceMain")) : nullptr;
  if (!entry) {
    // dlerror names the module and the reason.
    const char* reason = dlerror();
    fprintf(stderr, "%s: cannot open the application's interface module: %s\n", kExecutableName,
            reason ? reason : path.isEmpty() ? "the program's folder is unknown" : qPrintable(path));
    return 1;
  }
  // The module stays loaded until the process ends.
  return entry(argc, argv, &command);
}

}  // namespace

int main(int argc, char** argv) {
  // A quit asked for while the application starts (loading its interface
  // takes a while on a busy machine) waits until the interface has its
  // handlers, which end it in order: the signals stay pending till then.
  blockTerminationSignals(true);
  // The index, page storage, logs and history are private; files the user
  // exports keep the user's umask (kUserFileMode).
  orvix::restrictFileCreationMask();
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLine command = parseCommandLine(arguments);
  // Only the application holds them back; a usage or a search ends as
  // signals end any command.
  if (!command.error.isEmpty() || command.help || command.search) blockTerminationSignals(false);
  if (!command.error.isEmpty()) {
    fprintf(stderr, "%s: %s\n%s", kExecutableName, qPrintable(command.error), qPrintable(usageText()));
    return 2;
  }
  if (command.help) {
    fputs(qPrintable(usageText()), stdout);
    return 0;
  }
  if (command.search) {
    services::installStandardDefaultsReader();
    // Asian words of the query are looked up as the robot holds them in
    // the index (the interface module sets its own copy of the switch).
    text::FastWordEnumerator::setSplitAsianWords(true);
    SearchCommandOptions options;
    options.leaveIndexToExit = true;
    platform::allowLargeHeapGrowth();  // a one-shot process
    return runSearchCommand(applicationSupportFolder(), command.query, stdout, stderr, options);
  }
  return runInterface(argc, argv, command);
}
