#pragma once
// The one policy for every HTTPS request the program makes with libcurl (the token endpoint, the
// updater): https only, for redirects too; the peer's certificate chain and host name verified; no
// signals; 30 s to connect; a transfer that moves no byte for a minute is dead; SSL_CERT_FILE, when
// set, names the trusted certificates. Callers add what their request needs (method, body, headers,
// redirects, callbacks).
#include <curl/curl.h>

#include <memory>
#include <string>

namespace brindlex {

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// A handle for `url` with the policy set; `errbuf` (CURL_ERROR_SIZE bytes, owned by the caller)
// receives libcurl's detail of a failure. Nothing when libcurl cannot make a handle.
CurlHandle https_handle(const std::string& url, char* errbuf);

}  // namespace brindlex
