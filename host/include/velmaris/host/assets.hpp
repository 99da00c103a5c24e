// The web interface embedded in the executable: each file of the interface's static build,
// Brotli-compressed, keyed by its URL path, with the script hashes that complete the content
// security policy of its HTML pages; and the serving of velmaris-app: requests from it.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::host {

struct AppConfig;

// One file given in clear (tests, or any table built at run time).
struct AssetFile {
  std::string key;    // URL path beginning with "/", e.g. "/_app/version.json"
  std::string bytes;  // the file's contents
};

class AssetTable {
 public:
  AssetTable();  // empty

  // Compresses each file and computes the hash lists the way the build step does.
  // A later file with the same key replaces an earlier one.
  static AssetTable from_entries(std::vector<AssetFile> files);

  // The decompressed bytes, or nothing when the key is absent.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Hashes of the page's inline scripts in document order (empty for other keys).
  std::vector<std::string> page_hashes(std::string_view key) const;
  // "'sha256-<base64>'" of every .js and .mjs asset, sorted in byte order.
  const std::vector<std::string>& script_hashes() const;
  std::size_t size() const;
  std::vector<std::string> keys() const;  // sorted
  std::size_t compressed_bytes() const;   // stored size, for diagnostics

  struct Entry {
    std::string_view key;
    std::string_view brotli;
    std::size_t size = 0;  // decompressed
    std::vector<std::string> page_hashes;
  };

 private:
  friend const AssetTable& embedded_assets();
  const Entry* find(std::string_view key) const;

  std::vector<Entry> entries_;  // sorted by key
  std::vector<std::string> script_hashes_;
  std::shared_ptr<const std::vector<std::string>> storage_;  // owns bytes of run-time tables
};

// The table generated from the interface's build folder when the program was built.
const AssetTable& embedded_assets();

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // value of the Content-Security-Policy header
  std::string key;                 // the table key that answered (empty on 404)
};

// Answers one request of the application's scheme. `request_path` is the URL's path (a query or
// fragment after it is ignored); it is percent-decoded and looked up as "/" + path, then with
// ".html", then with "/index.html", then "/index.html". 404 "asset not found: <path>" otherwise.
AssetResponse serve_app_asset(const AssetTable& table, const AppConfig& config, std::string_view request_path);

// Content type of an application asset: by signature unless the path ends in ".svg", then by the
// path's extension; "text/html" when neither decides.
std::string app_asset_content_type(std::string_view path, std::string_view bytes);

// Type recognised from the leading bytes (binary formats only), or "" when none matches.
std::string sniff_content_type(std::string_view bytes);

// Hashing and scanning shared by the build step and run-time tables.
// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string csp_sha256_source(std::string_view bytes);
// The exact text of each inline <script> element (those without a src attribute), in document
// order. Comments are skipped; a script ends at the first "</script" that closes it.
std::vector<std::string> inline_script_texts(std::string_view html);
bool is_script_asset(std::string_view key);  // ends in ".js" or ".mjs"
bool is_html_asset(std::string_view key);    // ends in ".html"

// %XX sequences decoded (invalid ones kept as they are); "+" stays "+".
std::string percent_decode(std::string_view text);

namespace detail {
// Shape of the generated table (see host/tools/embed_assets.cpp).
struct EmbeddedAsset {
  const char* key;
  std::size_t key_size;
  const char* brotli;
  std::size_t brotli_size;
  std::size_t size;
  const char* const* page_hashes;
  std::size_t page_hash_count;
};
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
extern const char* const kEmbeddedScriptHashes[];
extern const std::size_t kEmbeddedScriptHashCount;
}  // namespace detail

}  // namespace vm::host
