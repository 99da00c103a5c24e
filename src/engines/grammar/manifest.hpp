// The grammar runtime's manifest on the download server: the version it offers and one
// archive per variant. Fetched afresh on every use.
#pragma once
#include <string>

#include "engines/downloads/file_ref.hpp"
#include "engines/downloads/http_get.hpp"

namespace vm::grammar {

inline constexpr const char* kManifestPath = "/grammar/languagetool-runtime.json";

struct GrammarManifest {
  std::string version;
  downloads::VariantsMap variants;
};

// Decodes the manifest text (strict: a key given twice or trailing text fails; other keys are
// ignored). Throws GrammarError "grammar manifest parse: {message}".
GrammarManifest parse_grammar_manifest(const std::string& text);

// GET of the manifest. Throws "insecure url: {url}" (DownloadError) for an address the policy
// refuses, else GrammarError "grammar manifest GET: {cause}", "grammar manifest status {code
// reason}", "grammar manifest body: {cause}" or the parse text.
GrammarManifest fetch_grammar_manifest(const downloads::ServerConfig& server);

}  // namespace vm::grammar
