/*
 * Prepares libcurl handles so that requests share the same protocol, redirect and time-out rules.
 * The global set-up must have run before a handle is created.
 */
#include "engines/downloads/curl_client.hpp"

#include <mutex>

namespace vm::downloads {

void curl_global_once() {
  // The once flag keeps concurrent first requests from initialising the library twice.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The handle keeps a pointer to errbuf, which must hold CURL_ERROR_SIZE bytes and outlive the
// transfer; the URL string is copied by libcurl.
void configure_request(CURL* h, const std::string& url, const DownloadPolicy& policy, char* errbuf) {
  const char* protocols = policy.allow_loopback ? "http,https" : "https";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is not the server's: keep it away from the status checks.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy.connect_timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, policy.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.low_speed_time.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
}

std::string curl_failure_text(CURLcode rc, const char* errbuf) {
  return errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

}  // namespace vm::downloads
