// What the indexing robot and its callers (the application, scripts) agree
// on: the program's name, exit statuses, command words and the progress
// signal on the session bus. Both sides include this header.
#pragma once

namespace orvix::robot::contract {

inline constexpr char ProgramName[] = "orvixvesmorbot";
inline constexpr char Version[] = "1.0beta19";
inline constexpr char DefaultConfigurationName[] = "orvixbot.cfg";

// Exit statuses: 0 when every command ran, 1 otherwise (configuration
// missing, storage in use by another robot, unknown word, killed …), 2 when
// the run failed in a way its caller must make good by running again.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
// The crawl ran but files were left unread because the extraction helper
// could not be started: no index was built from it (the old one stays), and
// callers must treat the run as failed.
inline constexpr int ExitExtractionFailed = 2;
// The same status when the page storage could not be opened (other than
// being in use), a record could not be stored or removed, or the page
// storage's map or change journal not written (a full disk, an I/O error):
// no index was built from the run, the old one stays, and the next run must
// crawl everything the failed run was to cover.
inline constexpr int ExitStoringFailed = 2;
// The line (on standard error, followed by a line feed) of a run that ended
// 1 because another robot holds the page storage: nothing was read or
// changed, and the caller runs again once that robot has ended.
inline constexpr char StorageInUseMessage[] = "Error: Storage is in use/not writable";
// The page storage file under the base directory; a robot holds an
// exclusive flock on it for the whole run.
inline constexpr char PageStorageFile[] = "Sites/Vesmor.storage";

// Environment: the number of extraction workers of a folder run (each with
// its own helper process); unset, one per processor.
inline constexpr char ExtractionWorkersVariable[] = "ORVIX_EXTRACTION_WORKERS";

// Progress: a signal on the session bus, emitted only with "-notify".
// Its one string argument is "done/total>Command-Title" or "-Title".
inline constexpr char ProgressNotificationName[] = "OrvixBotVesmorProgressNotificationName";
inline constexpr char ProgressObjectPath[] = "/com/halvenor/bot";
inline constexpr char ProgressInterface[] = "com.halvenor.bot";
inline constexpr char ProgressSignal[] = "OrvixBotVesmorProgressNotificationName";

}  // namespace orvix::robot::contract
