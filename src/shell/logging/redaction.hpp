// Removal of secrets from log text: bearer tokens, JSON web tokens, token-like query parameters,
// secret JSON fields, invitation links, the media server's per-launch secret and e-mail
// addresses. Every log line passes through here before it is written.
//
// The rules are small hand-written scanners rather than a regular-expression engine: each runs in
// linear time without recursion or allocation, so a very long captured line cannot exhaust the
// stack, and the crash handler can use them inside a signal handler.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vm::logging {

// Applied in this order, each to the output of the previous one.
enum class RedactionRule {
  BEARER,      // "Bearer <token>" in any letter case -> "Bearer ***"
  JWT,         // "eyJ" and at least ten of [A-Za-z0-9._-] -> "***jwt***"
  URL_PARAM,   // the value of token, ott, access_token, x-amz-signature, x-amz-credential,
               // x-amz-security-token and of any name ending in "_token" (refresh_token, id_token,
               // ...), each at the start or after a character that is not [A-Za-z0-9_], and of
               // code after '?' or '&' -> "***" up to the next '&' or white space
  JSON_FIELD,  // the string value of a JSON field whose name ends, in any letter case, in "token",
               // "password", "passwd" or "secret" ("token", "accessToken", "refresh_token",
               // "newPassword", ...), also in JSON quoted inside a string (\"token\":\"...\")
               // -> "***"
  JOIN_TOKEN,  // the token after "velmaris://join/" -> "***"
  MEDIA_SECRET,  // the 32 hexadecimal digits after "127.0.0.1:<port>/" or "localhost:<port>/" (the
                 // media server's per-launch secret) -> "***"
  EMAIL,       // the local part of an address after its first character -> "***"
};
inline constexpr RedactionRule kRedactionRules[] = {RedactionRule::BEARER,       RedactionRule::JWT,
                                                    RedactionRule::URL_PARAM,    RedactionRule::JSON_FIELD,
                                                    RedactionRule::JOIN_TOKEN,   RedactionRule::MEDIA_SECRET,
                                                    RedactionRule::EMAIL};

// text[begin, end) is replaced by `replacement`.
struct RedactionMatch {
  size_t begin;
  size_t end;
  std::string_view replacement;
};

// The leftmost match of `rule` that starts at or after `from` (`from` being the end of the
// previous match, whose characters cannot be reused). Async-signal-safe.
std::optional<RedactionMatch> find_redaction(RedactionRule rule, std::string_view text, size_t from = 0);

// The redacted text, or nullopt when no rule matches (the caller keeps its own text: nothing is
// copied for the common clean line).
std::optional<std::string> redact_if_needed(std::string_view text);

// Every rule applied; a clean text comes back equal.
std::string redact_line(std::string_view text);

// Async-signal-safe form for the crash handler: writes the redacted text, NUL-terminated, to
// `out`, using `scratch` (both `cap` bytes) in between rules; returns its length. A text longer
// than cap - 1 bytes is cut first (on a UTF-8 boundary).
size_t redact_into(std::string_view text, char* out, char* scratch, size_t cap);

}  // namespace vm::logging
