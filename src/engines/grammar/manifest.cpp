/*
 * Downloads the manifest as text, checks status and encoding, then decodes it into a version and a
 * variants map. Failures at each step are reworded as GrammarError with a prefix naming the step.
 */
#include "engines/grammar/manifest.hpp"

#include "engines/grammar/paths.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"

namespace vm::grammar {

// The catch covers syntax errors, missing fields and bad variants alike, so they share one prefix.
GrammarManifest parse_grammar_manifest(const std::string& text) {
  try {
    const Json doc = parse_json_strict(text);
    if (!doc.is_object()) throw JsonError("invalid type: " + json_type_text(doc) + ", expected struct GrammarManifest");
    GrammarManifest m;
    m.version = read_string(doc, "version");
    m.variants = downloads::variants_from_json(read_object(doc, "variants"));
    return m;
  } catch (const std::exception& e) {
    throw GrammarError(std::string("grammar manifest parse: ") + e.what());
  }
}

GrammarManifest fetch_grammar_manifest(const downloads::ServerConfig& server) {
  downloads::HttpAnswer answer;
  // Only HttpGetError is translated; other exceptions, such as a refused address, pass through
  // unchanged.
  try {
    answer = downloads::http_get_text(server.url(kManifestPath), server.policy);
  } catch (const downloads::HttpGetError& e) {
    const bool body = e.stage == downloads::HttpGetError::Stage::Body;
    throw GrammarError(std::string(body ? "grammar manifest body: " : "grammar manifest GET: ") + e.what());
  }
  // Checked before the body, so an error page is reported by its status and not as a parse
  // failure.
  if (answer.status < 200 || answer.status > 299)
    throw GrammarError("grammar manifest status " + downloads::status_text(answer.status));
  if (!is_valid_utf8(answer.body)) throw GrammarError("grammar manifest body: stream did not contain valid UTF-8");
  return parse_grammar_manifest(answer.body);
}

}  // namespace vm::grammar
