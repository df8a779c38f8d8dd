// libcurl's entry points, resolved when the first transfer needs them.
//
// Every program of the system links the transport, and most runs never
// download: the robot's folder update, the application's command-line
// search. Linking libcurl at start brought in its TLS, SSH, LDAP, Kerberos
// and IDN libraries, about 20 ms of dynamic linking in each of those runs.
// The types and constants still come from <curl/curl.h>; only the functions
// go through this table.
//
// Thread-safety: curlLibrary() may be called from any thread; the table it
// gives is immutable and lives until the process ends.
#pragma once

#include <curl/curl.h>

#include <QString>

namespace orvix::web {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The library, opened and set up (curl_global_init) on the first call;
// nullptr when it or one of the functions above is missing, with the reason
// in curlLibraryError() and an error line logged once.
const CurlLibrary* curlLibrary();
QString curlLibraryError();

}  // namespace orvix::web
