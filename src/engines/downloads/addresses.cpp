/*
 * Decides which addresses a transfer may use, resolves redirect targets and words HTTP statuses.
 * Addresses are taken apart by libcurl's own URL parser, so the rule judges the same scheme, host
 * and port that the client would connect to. An address that does not parse is refused.
 */
#include "engines/downloads/addresses.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <utility>

#include "velmaris/host/settings.hpp"

namespace vm::downloads {

// Looks the code up in a fixed table; a code outside it keeps its number, so 299 gives "299
// <unknown status code>".
std::string http_status_text(long code) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [c, reason] : kReasons)
    if (c == code) return std::to_string(code) + " " + reason;
  return std::to_string(code) + " <unknown status code>";
}

namespace {

// The parts of an absolute address, or nullopt when it does not parse.
struct UrlParts {
  std::string scheme, host, port;
};
// Scheme and host are required, while the port stays empty when the address does not write one.
// With no flags set, the parser does not guess a missing scheme, so a bare host name gives
// nullopt.
std::optional<UrlParts> url_parts(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  const auto part = [&](CURLUPart which, std::string& into, unsigned flags) {
    char* v = nullptr;
    if (curl_url_get(u.get(), which, &v, flags) != CURLUE_OK) return false;
    // The text belongs to libcurl, so it is copied before being freed.
    into = v;
    curl_free(v);
    return true;
  };
  if (!part(CURLUPART_SCHEME, out.scheme, 0) || !part(CURLUPART_HOST, out.host, 0)) return std::nullopt;
  part(CURLUPART_PORT, out.port, 0);
  return out;
}

}  // namespace

// Setting a second URL on a handle that already holds one makes libcurl resolve it against the
// first: the location "z.zip" against a base path of "/x/y.zip" gives "/x/z.zip", and an absolute
// location replaces the base.
std::string resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  char* v = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_URL, &v, 0) != CURLUE_OK)
    return location;
  std::string out = v;
  curl_free(v);
  return out;
}

// The origin is rebuilt from the parsed host and port alone, so a path, query or user name in the
// address cannot influence the comparison. An http address without an explicit port is refused.
bool loopback_origin_address(const std::string& url) {
  const auto p = url_parts(url);
  if (!p || p->scheme != "http" || p->port.empty()) return false;
  return host::is_loopback_origin("http://" + p->host + ":" + p->port);
}

// HTTPS passes for any host, whatever the flag says; everything else must be a loopback origin and
// have the flag set.
bool transfer_address_allowed(const std::string& url, bool loopback_allowed) {
  const auto p = url_parts(url);
  if (!p) return false;
  if (p->scheme == "https") return true;
  return loopback_allowed && loopback_origin_address(url);
}

}  // namespace vm::downloads
