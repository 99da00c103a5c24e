/*
 * Fetches one small document into memory with a single blocking request. The libcurl callbacks
 * fill a sink on the caller's stack, and its flags later tell at which stage a failure happened
 * and whether the size limit caused it.
 */
#include "engines/downloads/http_get.hpp"

#include <memory>

#include "engines/downloads/curl_client.hpp"

namespace vm::downloads {

namespace {

struct Sink {
  std::string body;
  bool head = false;
  bool too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  const std::string_view line(data, size * count);
  // The blank line closes a header block, which marks that an answer has begun.
  if (line == "\r\n" || line == "\n") static_cast<Sink*>(user)->head = true;
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* s = static_cast<Sink*>(user);
  const size_t n = size * count;
  // The limit is tested before the chunk is stored, so a body of exactly kMaxDocumentBytes is
  // accepted and one byte more ends the transfer.
  if (s->body.size() + n > kMaxDocumentBytes) {
    s->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    s->body.append(data, n);
  } catch (...) {
    // An exception must not pass through libcurl's C code, so a failed allocation is reported as a
    // write error.
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

ServerConfig default_server_config() { return {download_origin(), default_download_policy()}; }

HttpAnswer http_get_text(const std::string& url, const DownloadPolicy& policy) {
  require_allowed_url(url, policy);
  curl_global_once();
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) throw HttpGetError(HttpGetError::Stage::Request, "cannot create the HTTP client");
  Sink sink;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  configure_request(h, url, policy, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string why = curl_failure_text(rc, errbuf);
    // Replaces libcurl's write error, which would not mention the limit.
    if (sink.too_large) why = "body larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
    throw HttpGetError(sink.head ? HttpGetError::Stage::Body : HttpGetError::Stage::Request, why);
  }
  HttpAnswer answer;
  // The status is handed back unjudged: a 404 with a body returns normally, and the caller has to
  // check it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

}  // namespace vm::downloads
