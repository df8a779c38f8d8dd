// What the robot and its extraction helper `orvixbotd64` agree on: the
// socket name, the eight requests, the time-outs, the largest frame and the
// exit codes. Both peers include this header; the frames themselves are the
// helper transport's (docs/formats/helper-frames.md), the arguments and
// answers of each request are in docs/formats/extraction-helper.md.
//
// Every request carries its arguments as one CBOR array, in the order of
// the request name's parts; a nil argument is CBOR null:
//
//   "openFile:"               [path]               → content map
//   "openDirectory:"          [path]               → content map
//   "openAttributes:"         [path]               → content map
//   "supportsFile:"           [path]               → boolean
//   "isPlainFile:"            [path]               → boolean
//   "openData:URL:MIMEType:"  [data, URL, MIME]    → content map
//   "ping"                    (none)               → null
//   "terminate"               (none)               → no answer; the helper exits 0
//
// A content map is the extracted-content dictionary in its CBOR form
// (extraction/extracted_content.h).
#pragma once

#include "services/helper_transport.h"

namespace orvix::extraction_helper {

// The program's file name; the robot starts the file of this name in its
// own executable's folder.
inline constexpr char ExtractionHelperProgramName[] = "orvixbotd64";

// A robot extracts with a pool of helpers, each serving a name of its own,
// "orvixbotd64-<robot's process id>-<slot>", given to it as "-name <name>"
// (so that the helpers of two robots of one user never meet); a helper
// started without arguments serves the contract's name. Only those two
// numbers may follow the prefix (extractionHelperPoolName,
// isExtractionHelperPoolName).
inline constexpr char ExtractionHelperPoolNamePrefix[] = "orvixbotd64-";
inline constexpr char ExtractionHelperNameArgument[] = "-name";

// Request names.
namespace request {
inline constexpr char Terminate[] = "terminate";
inline constexpr char Ping[] = "ping";
inline constexpr char OpenData[] = "openData:URL:MIMEType:";
inline constexpr char OpenDirectory[] = "openDirectory:";
inline constexpr char OpenFile[] = "openFile:";
inline constexpr char OpenAttributes[] = "openAttributes:";
inline constexpr char SupportsFile[] = "supportsFile:";
inline constexpr char IsPlainFile[] = "isPlainFile:";
}  // namespace request

// Downloaded documents of up to 32 MiB travel in one "openData:" request,
// and a reply holds the text of a document of that size (the CBOR map adds
// only its keys); anything larger is refused before it is sent.
inline constexpr uint32_t ExtractionHelperLargestFrame = 64u << 20;

inline constexpr services::HelperContract ExtractionHelperContract{
    .socketName = "orvixbotd64",
    .requests = {request::Terminate, request::Ping, request::OpenData, request::OpenDirectory, request::OpenFile,
                 request::OpenAttributes, request::SupportsFile, request::IsPlainFile},
    .requestTimeout = 15.0,
    .replyTimeout = 15.0,
    .maxFrameBytes = ExtractionHelperLargestFrame,
};

// The quality of service the robot starts it with (utility: nice 10,
// best-effort I/O level 7), and the number of uses after which the robot
// starts a fresh helper.
inline constexpr int64_t ExtractionHelperQualityOfService = 17;
inline constexpr uint64_t ExtractionHelperConnectionLimit = 1000;
// The helper's data segment (heap and private mappings): what its readers
// may take for one file.
inline constexpr uint64_t ExtractionHelperMemoryLimit = 1ull << 30;

// Exit codes of `orvixbotd64` (the shared helper codes):
//   0  "terminate" was received, or the robot that started it went away
//   1  any other failure
//   3  another live helper serves "orvixbotd64" for this user
//   4  the runtime folder or the socket path is unsafe
using services::HelperExitCode;

}  // namespace orvix::extraction_helper
