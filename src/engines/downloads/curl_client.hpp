// The client settings every engine request shares: the address rule turned into allowed
// protocols, redirects, and the connect and low-speed bounds of the policy.
#pragma once
#include <curl/curl.h>

#include <string>

#include "engines/downloads/resumable.hpp"

namespace vm::downloads {

void curl_global_once();
// Sets the URL, protocols, redirects, time-outs and the error buffer on `h`.
void configure_request(CURL* h, const std::string& url, const DownloadPolicy& policy, char* errbuf);
// The client's text for a failed transfer.
std::string curl_failure_text(CURLcode rc, const char* errbuf);

}  // namespace vm::downloads
