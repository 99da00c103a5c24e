// The grammar runtime's manifest on the download server: the version it offers and one
// archive per variant. Fetched afresh on every use.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace vm::grammar {

inline constexpr const char* kManifestPath = "/grammar/languagetool-runtime.json";

struct ArchiveRef {
  std::string url;
  std::string sha256;
  uint64_t bytes = 0;
};

struct GrammarManifest {
  std::string version;
  std::map<std::string, ArchiveRef> variants;
};

// Decodes the manifest text (strict: a key given twice or trailing text fails; other keys are
// ignored). Throws GrammarError "grammar manifest parse: {message}".
GrammarManifest parse_grammar_manifest(const std::string& text);

// GET {origin}/grammar/languagetool-runtime.json. Throws GrammarError with "insecure url: {url}"
// (plain http beyond the loopback test origins), "grammar manifest GET: {cause}",
// "grammar manifest status {code reason}", "grammar manifest body: {cause}" or the parse text.
GrammarManifest fetch_grammar_manifest(const std::string& origin);

// HTTPS, or plain http to a loopback origin (only test settings can name one).
bool download_address_allowed(const std::string& url);

}  // namespace vm::grammar
