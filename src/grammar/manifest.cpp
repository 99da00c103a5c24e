/*
 * Downloads the grammar manifest over HTTP with libcurl and turns its JSON into a version and a
 * map of archive references. The address is checked before any connection, the body is collected
 * up to a fixed cap, and it is parsed only after the status, length and encoding have passed.
 * Failures found along the way are thrown as GrammarError, with a text naming the stage.
 */
#include "grammar/manifest.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "ffmpeg/install.hpp"
#include "grammar/paths.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"

namespace vm::grammar {

namespace {

// The download limits every transfer from the download server keeps.
constexpr long kConnectTimeoutMs = 30'000;
// Together with the next value this ends a stalled transfer, one below 1 byte per second for 30
// seconds, without limiting the total time of a slow one.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 30;
// A manifest is a few hundred bytes; anything far beyond is not one.
constexpr std::size_t kManifestCap = 1 << 20;

struct Body {
  std::string text;
  bool too_long = false;
};

// libcurl treats a return value other than the size it offered as a write error and aborts. The
// flag records that the cap was the cause, which the curl code alone would not tell.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->text.size() + n > kManifestCap) {
    body->too_long = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

ArchiveRef read_archive_ref(const Json& value) {
  if (!value.is_object()) throw JsonError("invalid type: " + json_type_text(value) + ", expected struct FileRef");
  ArchiveRef ref;
  ref.url = read_string(value, "url");
  ref.sha256 = read_string(value, "sha256");
  ref.bytes = read_uint(value, "bytes");
  return ref;
}

}  // namespace

GrammarManifest parse_grammar_manifest(const std::string& text) {
  try {
    const Json doc = parse_json_strict(text);
    if (!doc.is_object()) throw JsonError("invalid type: " + json_type_text(doc) + ", expected struct GrammarManifest");
    GrammarManifest m;
    m.version = read_string(doc, "version");
    const Json& variants = read_object(doc, "variants");
    for (const auto& [name, ref] : variants.items()) m.variants.emplace(name, read_archive_ref(ref));
    return m;
  } catch (const JsonError& e) {
    // Errors from the nested archive references pass through here too, so callers see one type and
    // one prefix.
    throw GrammarError(std::string("grammar manifest parse: ") + e.what());
  }
}

bool download_address_allowed(const std::string& url) {
  return transfer_address_allowed(url, loopback_origin_address(url));
}

GrammarManifest fetch_grammar_manifest(const std::string& origin) {
  const std::string url = origin + kManifestPath;
  if (!download_address_allowed(url)) throw GrammarError("insecure url: " + url);
  static std::once_flag once;
  // The global setup must run once per process, even if several threads fetch at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw GrammarError("grammar manifest GET: cannot create the HTTP client");
  CURL* h = curl.get();
  // Starts empty, so that an empty buffer after the transfer means curl left no detail and its
  // generic text is used.
  char error[CURL_ERROR_SIZE + 1] = {0};
  Body body;
  const bool loopback = loopback_origin_address(url);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
  // A redirect would lead to an address that has not passed the check above, so it is not
  // followed; a 3xx answer ends as a status error.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which do not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // A loopback address is reached directly, even when the environment sets a proxy.
  if (loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const std::string cause = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  // The order of these tests picks the message. No status means no answer came; a bad status
  // outranks a body problem; and the length is tested before the curl code, because passing the
  // cap also makes curl report an error.
  if (code != CURLE_OK && status == 0) throw GrammarError("grammar manifest GET: " + cause);
  if (status < 200 || status > 299) throw GrammarError("grammar manifest status " + http_status_text(status));
  if (body.too_long) throw GrammarError("grammar manifest body: longer than 1 MiB");
  if (code != CURLE_OK) throw GrammarError("grammar manifest body: " + cause);
  if (!is_valid_utf8(body.text)) throw GrammarError("grammar manifest body: stream did not contain valid UTF-8");
  return parse_grammar_manifest(body.text);
}

}  // namespace vm::grammar
