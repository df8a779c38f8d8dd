// What the application and its download helper `orvixgetd` agree on: the
// socket name, the 37 requests and their arguments, the time-outs, the
// largest frame, the store and the notification. Both peers include this
// header; the frames are the helper transport's (docs/formats/helper-frames.md),
// the arguments and answers of each request are in docs/formats/download-helper.md.
//
// Every request carries its arguments as one CBOR array in the order of the
// request name's parts; a nil argument is CBOR null. Conventions:
//   URL, referrer, user agent, source, base URL: text or null (a null or
//     empty user agent is the engine's default);
//   thumbsize: [width, height] in points, or null for the zero size;
//   width: integer, points of the off-screen view (at least 256);
//   timeout: seconds (a double);
//   an output slot (pageTitle:, MIMEType:, encodingName:, snapshot:,
//     fullSnapshot:) is a boolean: true when the caller wants it filled.
// Requests with output slots answer a map {"result": data or null,
// "pageTitle": text, "MIMEType": text, "encodingName": text, "snapshot":
// TIFF data}, holding only the slots asked for that have a value; the
// others answer their value directly (data, boolean, integer or null).
// Images are TIFF data. One-way requests are sent without waiting.
#pragma once

#include <cstdint>

#include "services/helper_transport.h"

namespace orvix::download_helper {

// The program's file name; the application starts the file of this name in
// its own executable's folder.
inline constexpr char DownloadHelperProgramName[] = "orvixgetd";

namespace request {
inline constexpr char Terminate[] = "terminate";
inline constexpr char Ping[] = "ping";
inline constexpr char DownloadSnapshotInBackground[] = "downloadSnapshotInBackgroundFrom:thumbsize:";
inline constexpr char DownloadSnapshotInBackgroundFull[] =
    "downloadSnapshotInBackgroundFrom:referrer:userAgent:thumbsize:width:";
inline constexpr char DownloadFullSnapshotInBackground[] = "downloadFullSnapshotInBackgroundFrom:thumbsize:";
inline constexpr char DownloadFullSnapshotInBackgroundFull[] =
    "downloadFullSnapshotInBackgroundFrom:referrer:userAgent:thumbsize:width:";
inline constexpr char ClearBackgroundSnapshotQueue[] = "clearBackgroundSnapshotQueue";
inline constexpr char RemoveBackgroundSnapshotFromQueue[] = "removeBackgroundSnapshotFromQueue:";
inline constexpr char DownloadMissingSnapshotsInBackground[] = "downloadMissingSnapshotsInBackgroundFrom:thumbsize:";
inline constexpr char DownloadMissingSnapshotsInBackgroundFull[] =
    "downloadMissingSnapshotsInBackgroundFrom:referrer:userAgent:thumbsize:width:";
inline constexpr char AddCookies[] = "addCookies:";
inline constexpr char DownloadURL[] = "downloadURL:referrer:userAgent:";
inline constexpr char DownloadURLFull[] =
    "downloadURL:referrer:userAgent:MIMEType:encodingName:shouldUseCache:shouldHandleCookies:";
inline constexpr char DownloadSnapshot[] = "downloadSnapshotFrom:thumbsize:";
inline constexpr char DownloadSnapshotFull[] = "downloadSnapshotFrom:referrer:userAgent:thumbsize:width:timeout:";
inline constexpr char DownloadFullSnapshot[] = "downloadFullSnapshotFrom:thumbsize:";
inline constexpr char DownloadFullSnapshotFull[] =
    "downloadFullSnapshotFrom:referrer:userAgent:thumbsize:width:timeout:";
inline constexpr char DownloadPDF[] = "downloadPDFFrom:referrer:userAgent:pageTitle:paginated:width:";
inline constexpr char DownloadPDFWithSnapshot[] =
    "downloadPDFFrom:referrer:userAgent:pageTitle:MIMEType:fullSnapshot:forThumbsize:paginated:width:";
inline constexpr char DownloadPDFFull[] =
    "downloadPDFFrom:referrer:userAgent:source:pageTitle:MIMEType:fullSnapshot:forThumbsize:paginated:width:";
inline constexpr char DownloadWebArchive[] =
    "downloadWebArchiveFrom:referrer:userAgent:pageTitle:MIMEType:fullSnapshot:forThumbsize:";
inline constexpr char DownloadWebArchiveWithSnapshot[] =
    "downloadWebArchiveFrom:referrer:userAgent:pageTitle:MIMEType:snapshot:full:forThumbsize:";
inline constexpr char DownloadWebArchiveFull[] =
    "downloadWebArchiveFrom:referrer:userAgent:source:pageTitle:MIMEType:snapshot:full:forThumbsize:";
inline constexpr char DownloadFormattedNote[] =
    "downloadFormattedNoteFrom:referrer:userAgent:source:pageTitle:MIMEType:fullSnapshot:forThumbsize:";
inline constexpr char DownloadFormattedNoteFull[] =
    "downloadFormattedNoteFrom:referrer:userAgent:source:pageTitle:MIMEType:snapshot:full:forThumbsize:";
inline constexpr char NumberOfQueuedBackgroundSnapshots[] = "numberOfQueuedBackgroundSnapshots:";
inline constexpr char AddSnapshot[] = "addSnapshot:forStringURL:";
inline constexpr char ShouldDownloadSnapshot[] = "shouldDownloadSnapshot:";
inline constexpr char ExistsSnapshot[] = "existsSnapshot:";
inline constexpr char RemoveSnapshot[] = "removeSnapshot:";
inline constexpr char QueueContainsBackgroundSnapshot[] = "queueContainsBackgroundSnapshot:";
inline constexpr char DataForSnapshot[] = "dataForSnapshot:";
inline constexpr char SnapshotPreviewForWebArchive[] = "snapshotPreviewForWebArchive:thumbsize:";
inline constexpr char SnapshotPreviewForWebArchiveFull[] = "snapshotPreviewForWebArchive:thumbsize:width:timeout:";
inline constexpr char SnapshotPreviewForHTML[] = "snapshotPreviewForHTML:baseURL:thumbsize:";
inline constexpr char SnapshotPreviewForHTMLFull[] = "snapshotPreviewForHTML:baseURL:thumbsize:width:timeout:";
// The page's markup after its scripts ran (with the documents of its inline
// frames), its links and the address it ended at; images are not loaded.
inline constexpr char DownloadRenderedWebPage[] = "downloadRenderedWebPage:referrer:userAgent:timeout:";
// The same with the page's request as the caller built it: header fields
// (a map of text to text), the POST body (data or null), the method ("GET"
// or "POST"; null: GET), whether a cached copy may answer, whether cookies
// are sent and stored. Its answer also holds "statusCode" (the document's
// HTTP status, 0 when unknown) and "lastModified" (an HTTP date; absent
// when the server sent none).
inline constexpr char DownloadRenderedWebPageFull[] =
    "downloadRenderedWebPage:referrer:userAgent:httpHeaderFields:httpPost:method:shouldUseCache:shouldHandleCookies:"
    "timeout:";
}  // namespace request

// Keys of the answer map of requests with output slots.
namespace reply {
inline constexpr char Result[] = "result";
inline constexpr char PageTitle[] = "pageTitle";
inline constexpr char MIMEType[] = "MIMEType";
inline constexpr char EncodingName[] = "encodingName";
inline constexpr char Snapshot[] = "snapshot";
inline constexpr char Links[] = "links";
inline constexpr char URL[] = "URL";
inline constexpr char StatusCode[] = "statusCode";
inline constexpr char LastModified[] = "lastModified";
}  // namespace reply

// A rendered PDF, archive or picture of a long page fits in one frame.
inline constexpr uint32_t DownloadHelperLargestFrame = 128u << 20;

// Renders wait up to their own time-out (60 s by default): the reply
// time-out covers the longest of them with a margin.
inline constexpr services::HelperContract DownloadHelperContract{
    .socketName = "orvixgetd",
    .requests = {request::Terminate,
                 request::Ping,
                 request::DownloadSnapshotInBackground,
                 request::DownloadSnapshotInBackgroundFull,
                 request::DownloadFullSnapshotInBackground,
                 request::DownloadFullSnapshotInBackgroundFull,
                 request::ClearBackgroundSnapshotQueue,
                 request::RemoveBackgroundSnapshotFromQueue,
                 request::DownloadMissingSnapshotsInBackground,
                 request::DownloadMissingSnapshotsInBackgroundFull,
                 request::AddCookies,
                 request::DownloadURL,
                 request::DownloadURLFull,
                 request::DownloadSnapshot,
                 request::DownloadSnapshotFull,
                 request::DownloadFullSnapshot,
                 request::DownloadFullSnapshotFull,
                 request::DownloadPDF,
                 request::DownloadPDFWithSnapshot,
                 request::DownloadPDFFull,
                 request::DownloadWebArchive,
                 request::DownloadWebArchiveWithSnapshot,
                 request::DownloadWebArchiveFull,
                 request::DownloadFormattedNote,
                 request::DownloadFormattedNoteFull,
                 request::NumberOfQueuedBackgroundSnapshots,
                 request::AddSnapshot,
                 request::ShouldDownloadSnapshot,
                 request::ExistsSnapshot,
                 request::RemoveSnapshot,
                 request::QueueContainsBackgroundSnapshot,
                 request::DataForSnapshot,
                 request::SnapshotPreviewForWebArchive,
                 request::SnapshotPreviewForWebArchiveFull,
                 request::SnapshotPreviewForHTML,
                 request::SnapshotPreviewForHTMLFull,
                 request::DownloadRenderedWebPage,
                 request::DownloadRenderedWebPageFull},
    .requestTimeout = 15.0,
    .replyTimeout = 75.0,
    .maxFrameBytes = DownloadHelperLargestFrame,
};

// The snapshot store: "<caches>/Halvenor/orvixgetd_xpc.storage" and ".urls".
inline constexpr char SnapshotStoreFolder[] = "Halvenor";
inline constexpr char SnapshotStoreName[] = "orvixgetd_xpc";

// At most this many background snapshots load at once; the rest wait.
inline constexpr int BackgroundSnapshotLoads = 8;
// A background load that has not finished after this many seconds frees its
// slot (the environment variable ORVIX_SNAPSHOT_TIMEOUT shortens it for tests).
inline constexpr double BackgroundSnapshotTimeout = 60.0;

// The session-bus signal sent after a snapshot is stored: interface
// "com.halvenor.get", member "SnapshotDidDownloadNotification", object path
// "/com/halvenor/get", one string argument (the URL).
inline constexpr char NotificationObjectPath[] = "/com/halvenor/get";
inline constexpr char NotificationInterface[] = "com.halvenor.get";
inline constexpr char SnapshotDidDownloadNotification[] = "SnapshotDidDownloadNotification";

// Exit codes of `orvixgetd` (the shared helper codes):
//   0  "terminate" was received, or the process that started it went away
//   1  any other failure, among them a snapshot store already in use
//   3  another live helper serves "orvixgetd" for this user
//   4  the runtime folder or the socket path is unsafe
using services::HelperExitCode;

}  // namespace orvix::download_helper
