/*
 * Finds secrets in log text with one hand-written scanner per rule and replaces them with short
 * markers. find_redaction picks the scanner, which returns the leftmost match at or after `from`.
 * Two drivers loop over kRedactionRules and feed the result of one rule to the next:
 * redact_if_needed builds strings on the heap, while redact_into works in two buffers supplied by
 * the caller. Both resume at the end of the last match, so a scanner must return an end that lets
 * the search move forward. No state is shared, and matches are views or offsets into the text that
 * was passed in.
 */
#include "shell/logging/redaction.hpp"

#include <cstring>

#include "velmaris/base/text.hpp"

namespace vm::logging {
namespace {

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_word(char c) { return is_alnum(c) || c == '_'; }
// Folds ASCII letters alone and ignores the locale; bytes of UTF-8 sequences pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `lit` (lower case) at text[i], in any letter case.
bool starts_ci(std::string_view text, size_t i, std::string_view lit) {
  // `i` is tested first because the unsigned subtraction would wrap if it lay past the end.
  if (i > text.size() || text.size() - i < lit.size()) return false;
  for (size_t k = 0; k < lit.size(); ++k)
    if (lower(text[i + k]) != lit[k]) return false;
  return true;
}

template <class Pred>
size_t run_end(std::string_view text, size_t i, Pred in_class) {
  while (i < text.size() && in_class(text[i])) ++i;
  return i;
}

// --- BEARER: (?i)Bearer\s+[A-Za-z0-9._~+/-]+=*
bool bearer_char(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '-';
}

std::optional<RedactionMatch> find_bearer(std::string_view text, size_t from) {
  // The bound leaves at least one character after the six of "bearer", enough for the white space
  // that must follow.
  for (size_t s = from; s + 6 < text.size(); ++s) {
    if (lower(text[s]) != 'b' || !starts_ci(text, s, "bearer")) continue;
    size_t p = s + 6, ws;
    const size_t after_word = p;
    while ((ws = white_space_len(text, p)) > 0) p += ws;
    // No white space after the word, as in "bearer_id", means this is not a header value.
    if (p == after_word) continue;
    const size_t token_end = run_end(text, p, bearer_char);
    if (token_end == p) continue;
    // The match starts at the word itself, so its letter case and the spacing are normalized too.
    // Trailing '=' padding is taken in, otherwise it would remain after the marker.
    return RedactionMatch{s, run_end(text, token_end, [](char c) { return c == '='; }), "Bearer ***"};
  }
  return std::nullopt;
}

// --- JWT: eyJ[A-Za-z0-9._-]{10,}
bool jwt_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

std::optional<RedactionMatch> find_jwt(std::string_view text, size_t from) {
  for (size_t s = text.find("eyJ", from); s != std::string_view::npos; s = text.find("eyJ", s + 1)) {
    const size_t end = run_end(text, s + 3, jwt_char);
    // The count leaves out "eyJ" itself: nine characters after it are too few, ten are enough.
    if (end - (s + 3) >= 10) return RedactionMatch{s, end, "***jwt***"};
  }
  return std::nullopt;
}

// --- URL_PARAM
constexpr std::string_view kParamNames[] = {"token", "ott", "access_token", "x-amz-signature", "x-amz-credential",
                                            "x-amz-security-token"};

// Position just after "<name>=" when a parameter name of the rule starts at text[q], else 0.
size_t param_value_start(std::string_view text, size_t q) {
  // The '=' has to follow the name directly. A returned position is at least the name's length
  // plus one, which is why 0 can stand for "none".
  for (std::string_view name : kParamNames)
    if (starts_ci(text, q, name) && q + name.size() < text.size() && text[q + name.size()] == '=') return q + name.size() + 1;
  // Any word ending in "_token" (refresh_token, id_token, ...): the word must end at the '='.
  const size_t word_end = run_end(text, q, is_word);
  // More than six characters means something precedes "_token", and it also keeps `word_end - 6`
  // inside the word. For "id_token=abc" at 0, `word_end` is 8, the suffix is found at 2 and the
  // value starts at 9.
  if (word_end < text.size() && text[word_end] == '=' && word_end - q > 6 && starts_ci(text, word_end - 6, "_token"))
    return word_end + 1;
  return 0;
}

// Tests for white space through white_space_len, so the value ends where that function reports a
// non-zero length, as well as at '&'.
size_t param_value_end(std::string_view text, size_t v) {
  while (v < text.size() && text[v] != '&' && white_space_len(text, v) == 0) ++v;
  return v;
}

std::optional<RedactionMatch> find_url_param(std::string_view text, size_t from) {
  for (size_t q = from; q < text.size(); ++q) {
    size_t v = 0;
    // A name counts at the very start of the text, or after a boundary character that belongs
    // to this match (so at or after `from`).
    if ((q == 0 || (q > from && !is_word(text[q - 1])))) v = param_value_start(text, q);
    // "code" is too common a word to match on its own, so it needs the separator in front. The 6
    // covers that separator and "code=": in "?code=abc" the value starts at 6.
    if (v == 0 && (text[q] == '?' || text[q] == '&') && starts_ci(text, q + 1, "code=")) v = q + 6;
    if (v == 0) continue;
    const size_t end = param_value_end(text, v);
    // An empty value is left alone, and the scan goes on with the next character.
    if (end > v) return RedactionMatch{v, end, "***"};
  }
  return std::nullopt;
}

// --- JSON_FIELD: "<name ending in token|password|passwd|secret>" : "<value>", plain or quoted
// once more inside a JSON string (each quote then written \")
bool key_char(char c) { return is_word(c) || c == '-'; }

bool ends_ci(std::string_view word, std::string_view suffix) {
  return word.size() >= suffix.size() && starts_ci(word, word.size() - suffix.size(), suffix);
}

bool secret_field_name(std::string_view name) {
  return ends_ci(name, "token") || ends_ci(name, "password") || ends_ci(name, "passwd") || ends_ci(name, "secret");
}

// Length of the quote at text[i]: 1 for '"', 2 for '\"' when `escaped`; 0 when there is none.
size_t quote_at(std::string_view text, size_t i, bool escaped) {
  if (!escaped) return i < text.size() && text[i] == '"' ? 1 : 0;
  return i + 1 < text.size() && text[i] == '\\' && text[i + 1] == '"' ? 2 : 0;
}

size_t skip_white(std::string_view text, size_t p) {
  size_t ws;
  while ((ws = white_space_len(text, p)) > 0) p += ws;
  return p;
}

std::optional<RedactionMatch> find_json_field(std::string_view text, size_t from) {
  for (size_t q = text.find('"', from); q != std::string_view::npos; q = text.find('"', q + 1)) {
    // The style of the opening quote decides how the other three quotes must be written. The
    // backslash has to lie at or after `from`, since earlier characters belong to the previous
    // match.
    const bool escaped = q > from && text[q - 1] == '\\';
    const size_t name_end = run_end(text, q + 1, key_char);
    // The quote found may equally be the closing one of some other string. The name test then
    // usually fails, and the search continues from the next quote.
    if (name_end == q + 1 || !secret_field_name(text.substr(q + 1, name_end - q - 1))) continue;
    size_t p = name_end, n;
    if ((n = quote_at(text, p, escaped)) == 0) continue;
    p = skip_white(text, p + n);
    if (p >= text.size() || text[p] != ':') continue;
    p = skip_white(text, p + 1);
    if ((n = quote_at(text, p, escaped)) == 0) continue;
    const size_t v = p + n;
    // In plain JSON a backslash and the character after it are skipped together, so the value a\"b
    // does not end at its inner quote. When the closing quote is absent, as in a truncated line,
    // the value runs to the end of the text and is still hidden.
    size_t end = v;
    // Up to the closing quote; an escaped character is skipped as a pair.
    while (end < text.size() && quote_at(text, end, escaped) == 0) end += text[end] == '\\' && !escaped ? 2 : 1;
    // Skipping a pair at a final backslash can step one past the end.
    end = std::min(end, text.size());
    if (end > v) return RedactionMatch{v, end, "***"};
  }
  return std::nullopt;
}

// --- MEDIA_SECRET: (127\.0\.0\.1|localhost):[0-9]+/([0-9a-f]{32})(?![0-9a-f])
bool hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<RedactionMatch> find_media_secret(std::string_view text, size_t from) {
  for (size_t s = text.find(':', from); s != std::string_view::npos; s = text.find(':', s + 1)) {
    // Both host names are nine characters long, so the same offset back from the colon serves for
    // either.
    const bool loopback = (s >= 9 && starts_ci(text, s - 9, "127.0.0.1")) || (s >= 9 && starts_ci(text, s - 9, "localhost"));
    if (!loopback) continue;
    const size_t digits_end = run_end(text, s + 1, [](char c) { return c >= '0' && c <= '9'; });
    if (digits_end == s + 1 || digits_end >= text.size() || text[digits_end] != '/') continue;
    const size_t v = digits_end + 1;
    const size_t end = run_end(text, v, hex_char);
    // The run has to be exactly 32 long. A run of 33 is rejected as a whole instead of having its
    // first 32 digits replaced.
    if (end - v == 32) return RedactionMatch{v, end, "***"};
  }
  return std::nullopt;
}

// --- JOIN_TOKEN: (?i)(velmaris://join/)[^/?#&\s"']+
bool join_stop(char c) { return c == '/' || c == '?' || c == '#' || c == '&' || c == '"' || c == '\''; }
constexpr std::string_view kJoinPrefix = "velmaris://join/";

std::optional<RedactionMatch> find_join(std::string_view text, size_t from) {
  for (size_t s = from; s + kJoinPrefix.size() < text.size(); ++s) {
    if (lower(text[s]) != 'v' || !starts_ci(text, s, kJoinPrefix)) continue;
    // The match begins after the prefix, so the log still shows that an invitation link was there.
    const size_t v = s + kJoinPrefix.size();
    size_t end = v;
    while (end < text.size() && !join_stop(text[end]) && white_space_len(text, end) == 0)
      ++end;
    if (end > v) return RedactionMatch{v, end, "***"};
  }
  return std::nullopt;
}

// --- EMAIL: ([A-Za-z0-9._%+-])[A-Za-z0-9._%+-]*(@[A-Za-z0-9.-]+\.[A-Za-z]{2,})
bool local_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool domain_char(char c) { return is_alnum(c) || c == '.' || c == '-'; }

// End of the domain part after the '@' at `at` (the regex's greedy choice: the last dot in the
// run that is followed by two letters or more), or 0 when there is none.
size_t domain_end(std::string_view text, size_t at) {
  const size_t end = run_end(text, at + 1, domain_char);
  for (size_t d = end; d-- > at + 2;) {
    if (text[d] != '.') continue;
    const size_t letters = run_end(text, d + 1, is_alpha);
    if (letters - (d + 1) >= 2) return letters;
  }
  return 0;
}

std::optional<RedactionMatch> find_email(std::string_view text, size_t from) {
  for (size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t start = at;
    while (start > from && local_char(text[start - 1])) --start;
    if (start == at) continue;
    const size_t end = domain_end(text, at);
    if (end == 0) continue;
    // The first character stays; the rest of the local part goes.
    return RedactionMatch{start + 1, at, "***"};
  }
  return std::nullopt;
}

// Cuts to at most `max` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // text[n] is the first byte to be dropped. If it is a continuation byte, the cut lies inside a
  // character and moves back to its lead byte: a two-byte character with `max` 1 is dropped whole.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

std::optional<RedactionMatch> find_redaction(RedactionRule rule, std::string_view text, size_t from) {
  switch (rule) {
    case RedactionRule::BEARER: return find_bearer(text, from);
    case RedactionRule::JWT: return find_jwt(text, from);
    case RedactionRule::URL_PARAM: return find_url_param(text, from);
    case RedactionRule::JSON_FIELD: return find_json_field(text, from);
    case RedactionRule::JOIN_TOKEN: return find_join(text, from);
    case RedactionRule::MEDIA_SECRET: return find_media_secret(text, from);
    case RedactionRule::EMAIL: return find_email(text, from);
  }
  return std::nullopt;
}

std::optional<std::string> redact_if_needed(std::string_view text) {
  std::optional<std::string> current;
  for (RedactionRule rule : kRedactionRules) {
    // `in` views the string in `current`, so `current` may be replaced only once `out` is
    // complete.
    std::string_view in = current ? std::string_view(*current) : text;
    auto match = find_redaction(rule, in, 0);
    if (!match) continue;
    std::string out;
    out.reserve(in.size());
    size_t pos = 0;
    while (match) {
      out.append(in.substr(pos, match->begin - pos));
      out.append(match->replacement);
      pos = match->end;
      // The search continues in the input, not in `out`, so a rule does not scan its own markers.
      // The next rule does see them.
      match = find_redaction(rule, in, pos);
    }
    out.append(in.substr(pos));
    current = std::move(out);
  }
  return current;
}

std::string redact_line(std::string_view text) {
  auto redacted = redact_if_needed(text);
  return redacted ? std::move(*redacted) : std::string(text);
}

size_t redact_into(std::string_view text, char* out, char* scratch, size_t cap) {
  // With no capacity there is no room even for the NUL, so nothing is written.
  if (cap == 0) return 0;
  text = cut_utf8(text, cap - 1);
  // The text lives in `a`; each rule writes into `b`, then the two swap.
  char* a = out;
  char* b = scratch;
  // memmove allows `text` to overlap `out`. The two buffers themselves must be separate, because
  // later copies between them use memcpy.
  std::memmove(a, text.data(), text.size());
  size_t len = text.size();
  for (RedactionRule rule : kRedactionRules) {
    std::string_view in(a, len);
    auto match = find_redaction(rule, in, 0);
    if (!match) continue;
    size_t n = 0, pos = 0;
    // A marker can be longer than what it replaces, so the output may grow and has to be cut
    // again. `n` never exceeds cap - 1, which keeps the subtraction from wrapping and leaves room
    // for the NUL.
    auto put = [&](std::string_view piece) {
      piece = cut_utf8(piece, cap - 1 - n);
      std::memcpy(b + n, piece.data(), piece.size());
      n += piece.size();
    };
    while (match) {
      put(in.substr(pos, match->begin - pos));
      put(match->replacement);
      pos = match->end;
      match = find_redaction(rule, in, pos);
    }
    put(in.substr(pos));
    char* t = a;
    a = b;
    b = t;
    len = n;
  }
  // After an odd number of rules that matched, the result is in `scratch` and must be copied back.
  if (a != out) std::memcpy(out, a, len);
  out[len] = '\0';
  return len;
}

}  // namespace vm::logging
