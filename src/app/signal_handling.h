// The process's signal handling: termination signals end the application in
// order on its main thread, a few others are only noted in the log, and a
// line marks every normal exit.
//
//   installSignalHandlers([](int) { OrvixApplication::instance()->terminate(nullptr); });
//
// Nothing runs in signal context but a write to a pipe (the routing of
// storage/vesmor_settings.h); the lines are written and the termination
// runs on the main thread's event loop. Abort keeps its default action, so a
// failed assertion still ends the process with its status and core dump.
#pragma once

#include <QString>
#include <functional>

namespace orvix::app {

// "SIGTERM" for the signals that have a name in the log (hang-up,
// interrupt, quit, illegal instruction, trap, abort, floating-point error,
// kill, bus error, segmentation fault, terminate, stop, continue, CPU and
// file-size limits), nullptr for every other number.
const char* signalName(int signalNumber);
// "WARNING: Received signal 15 (SIGTERM). Exiting now.\n",
// "WARNING: Received signal 12.\n" and the two other forms.
QString receivedSignalLine(int signalNumber, bool exiting);
// Writes receivedSignalLine to the log.
void logReceivedSignal(int signalNumber, bool exiting);

// Once per process: SIGTERM, SIGINT, SIGQUIT and SIGHUP call `terminate`
// on the main thread (a second one while the first is handled does
// nothing more); SIGXCPU, SIGXFSZ and SIGCONT log the noting line;
// "INFO: Application will exit." is logged at every normal exit. Until the
// shared index is first set (sharedVesmorWasSet) each of the four logs the
// exiting line first and asks for exit status 1 (terminationStatus); from
// then on a hang-up is ignored (a terminal closed under the application
// does not end it) and the other three end it quietly with status 0. The
// signals take precedence over the shared index's handler. Needs a
// QCoreApplication for the main thread's event loop.
//
// With `HeldUntilAccepted` (the application's start) a termination signal
// is kept until acceptTerminations(), called as the event loop is about to
// run: a quit asked for while the application starts ends it in order as
// soon as it can, and never cuts the start short halfway.
enum class Terminations { AtOnce, HeldUntilAccepted };
void installSignalHandlers(std::function<void(int signalNumber)> terminate,
                           Terminations terminations = Terminations::AtOnce);
bool signalHandlersInstalled();
// Acts on a held termination signal and lets later ones act at once.
void acceptTerminations();
// Blocks (or unblocks) SIGTERM, SIGINT, SIGQUIT and SIGHUP for the calling
// thread: a signal that comes meanwhile waits, pending, until they are
// unblocked (after installSignalHandlers), instead of ending the process.
// Threads started while they are blocked keep them blocked.
void blockTerminationSignals(bool block);
// The shared index has been set (the launch's first one matters): every
// signal caught before the call counts as before it. Does nothing before
// installSignalHandlers.
void sharedVesmorWasSet();
// The exit status the termination signal that ended the application asks
// for: 1 for one that came before the shared index, else 0.
int terminationStatus();
// Stops the routing to the application (at the end of main).
void removeSignalHandlers();

}  // namespace orvix::app
