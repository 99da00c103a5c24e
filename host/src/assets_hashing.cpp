// Script hashing and inline-script scanning. Also compiled into the build-time generator
// (host/tools/embed_assets.cpp), so it depends on libsodium and the standard library only.
#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <velmaris/host/assets.hpp>

namespace vm::host {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive match of an ASCII word at `pos`.
bool match_ci(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[pos + i]) != word[i]) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// After "<script" or "</script": the tag name must end here.
bool tag_name_ends(std::string_view text, std::size_t pos) {
  return pos >= text.size() || is_space(text[pos]) || text[pos] == '>' || text[pos] == '/';
}

// Reads the attributes of a start tag from `pos` (just after the tag name). Returns the index
// just past '>' (or npos) and whether a `src` attribute is present.
std::size_t scan_attributes(std::string_view html, std::size_t pos, bool& has_src) {
  has_src = false;
  while (pos < html.size()) {
    char c = html[pos];
    if (is_space(c) || c == '/') {
      ++pos;
      continue;
    }
    if (c == '>') return pos + 1;
    std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           !(html[pos] == '/' && pos > name_start))
      ++pos;
    std::string name;
    for (std::size_t i = name_start; i < pos; ++i) name.push_back(lower(html[i]));
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        char quote = html[pos];
        std::size_t close = html.find(quote, pos + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        pos = close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return std::string_view::npos;
}

// Finds "</script" ending a script element's text, from `pos`.
std::size_t find_script_end(std::string_view html, std::size_t pos) {
  while (true) {
    std::size_t lt = html.find("</", pos);
    if (lt == std::string_view::npos) return lt;
    if (match_ci(html, lt + 2, "script") && tag_name_ends(html, lt + 8)) return lt;
    pos = lt + 2;
  }
}

}  // namespace

bool is_script_asset(std::string_view key) { return ends_with(key, ".js") || ends_with(key, ".mjs"); }

bool is_html_asset(std::string_view key) { return ends_with(key, ".html"); }

std::string csp_sha256_source(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  std::string out = "'sha256-";
  out += b64;
  out += "'";
  return out;
}

std::vector<std::string> inline_script_texts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (!(match_ci(html, lt + 1, "script") && tag_name_ends(html, lt + 7))) {
      pos = lt + 1;
      continue;
    }
    bool has_src = false;
    std::size_t body = scan_attributes(html, lt + 7, has_src);
    if (body == std::string_view::npos) break;
    std::size_t end = find_script_end(html, body);
    if (end == std::string_view::npos) break;  // unterminated: the browser would not run it either
    if (!has_src) scripts.emplace_back(html.substr(body, end - body));
    std::size_t close = html.find('>', end);
    pos = close == std::string_view::npos ? html.size() : close + 1;
  }
  return scripts;
}

}  // namespace vm::host
