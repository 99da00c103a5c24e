// The embedded asset table and the velmaris-app: request handler.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <velmaris/host/assets.hpp>
#include <velmaris/host/config.hpp>

namespace vm::host {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The size test must come first: compare throws out_of_range when offset lies past the end of a
// short input.
bool starts_at(std::string_view bytes, std::size_t offset, std::string_view sig) {
  return bytes.size() >= offset + sig.size() && bytes.compare(offset, sig.size(), sig) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Extension of the last path component, without the dot ("" for none or a dot-file name).
std::string_view extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A name like `.html` counts as having no extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string extension_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTable{{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  }};
  std::string_view ext = extension_of(path);
  for (const auto& [e, type] : kTable)
    if (e == ext) return std::string(type);
  // The fallback lets a page asked for without an extension, such as `settings`, go out as HTML.
  // The comparison is case-sensitive, so `JS` lands here as well.
  return "text/html";
}

std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  // Goes in as the room available and comes back as the bytes written. A result that differs from
  // the recorded size is refused even when the decoder reports success.
  std::size_t decoded = size;
  auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()),
                                        &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  return out;
}

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // The bound is 0 when it does not fit in size_t; the encoder still needs some room to try with.
  if (out.empty()) out.resize(bytes.size() + 64);
  // Holds the buffer's capacity before the call and the compressed length after it, to which the
  // buffer is then shortened.
  std::size_t encoded = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &encoded,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(encoded);
  return out;
}

}  // namespace

// ---- table ----

AssetTable::AssetTable() = default;

AssetTable AssetTable::from_entries(std::vector<AssetFile> files) {
  // Keep the last file of each key.
  std::vector<AssetFile> unique;
  for (auto& f : files) {
    // A later duplicate replaces the earlier file in place, so keys are unique before the sort and
    // find() has a single match.
    auto it = std::find_if(unique.begin(), unique.end(), [&](const AssetFile& u) { return u.key == f.key; });
    if (it != unique.end())
      *it = std::move(f);
    else
      unique.push_back(std::move(f));
  }
  std::sort(unique.begin(), unique.end(), [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });

  // Holds key and compressed bytes alternately: file i has its key at 2 * i and its data at 2 * i
  // + 1. The table's entries are views into these strings.
  auto storage = std::make_shared<std::vector<std::string>>();
  storage->reserve(unique.size() * 2);
  AssetTable table;
  std::vector<std::size_t> sizes;
  std::vector<std::vector<std::string>> hashes;
  for (const auto& f : unique) {
    storage->push_back(f.key);
    storage->push_back(brotli_compress(f.bytes));
    sizes.push_back(f.bytes.size());
    std::vector<std::string> page;
    // Hashes are computed over the uncompressed text, since a browser hashes the script as it
    // receives it. Inline scripts are kept per page, while script files go into one list shared by
    // the whole table.
    if (is_html_asset(f.key))
      for (const auto& s : inline_script_texts(f.bytes)) page.push_back(csp_sha256_source(s));
    hashes.push_back(std::move(page));
    if (is_script_asset(f.key)) table.script_hashes_.push_back(csp_sha256_source(f.bytes));
  }
  // Views are taken only once the storage no longer grows.
  for (std::size_t i = 0; i < unique.size(); ++i)
    table.entries_.push_back(Entry{(*storage)[2 * i], (*storage)[2 * i + 1], sizes[i], std::move(hashes[i])});
  std::sort(table.script_hashes_.begin(), table.script_hashes_.end());
  // The table must hold on to the storage, because its entries own neither their keys nor their
  // data.
  table.storage_ = std::move(storage);
  return table;
}

const AssetTable::Entry* AssetTable::find(std::string_view key) const {
  // Binary search, which relies on entries_ being sorted by key; both from_entries and
  // embedded_assets sort before handing out a table.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const Entry* e = find(key);
  if (!e) return std::nullopt;
  // Decompresses afresh on each call. Nothing is returned both for an unknown key and for damaged
  // data, so a caller that must tell them apart asks contains() first, as serve_app_asset does.
  return brotli_decompress(e->brotli, e->size);
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string> AssetTable::page_hashes(std::string_view key) const {
  const Entry* e = find(key);
  return e ? e->page_hashes : std::vector<std::string>{};
}

const std::vector<std::string>& AssetTable::script_hashes() const { return script_hashes_; }

std::size_t AssetTable::size() const { return entries_.size(); }

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.emplace_back(e.key);
  return out;
}

std::size_t AssetTable::compressed_bytes() const {
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.brotli.size();
  return n;
}

const AssetTable& embedded_assets() {
  // Built once, on the first call; C++ makes other threads wait until the initialisation is done.
  static const AssetTable table = [] {
    AssetTable t;
    t.entries_.reserve(detail::kEmbeddedAssetCount);
    for (std::size_t i = 0; i < detail::kEmbeddedAssetCount; ++i) {
      const auto& a = detail::kEmbeddedAssets[i];
      // The views point straight into the embedded arrays, which last as long as the program, so
      // storage_ is not needed here.
      AssetTable::Entry e{std::string_view(a.key, a.key_size), std::string_view(a.brotli, a.brotli_size), a.size, {}};
      for (std::size_t h = 0; h < a.page_hash_count; ++h) e.page_hashes.emplace_back(a.page_hashes[h]);
      t.entries_.push_back(std::move(e));
    }
    // The generator writes keys sorted; sorting again keeps lookups right whatever it did.
    std::sort(t.entries_.begin(), t.entries_.end(), [](const AssetTable::Entry& a, const AssetTable::Entry& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < detail::kEmbeddedScriptHashCount; ++i)
      t.script_hashes_.emplace_back(detail::kEmbeddedScriptHashes[i]);
    std::sort(t.script_hashes_.begin(), t.script_hashes_.end());
    return t;
  }();
  return table;
}

// ---- content types ----

std::string sniff_content_type(std::string_view b) {
  auto at = [&](std::size_t off, std::string_view sig) { return starts_at(b, off, sig); };
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of signatures that contain zero bytes; as plain C strings
  // they would end at the first zero, and one starting with zero would match everything.
  if (at(0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (at(0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "image/gif";
  // RIFF is a shared container: bytes 4 to 7 hold a length, and the form at byte 8 tells the types
  // apart.
  if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "image/webp";
  if (at(0, "RIFF"sv) && at(8, "WAVE"sv)) return "audio/wav";
  if (at(0, "RIFF"sv) && at(8, "AVI "sv)) return "video/x-msvideo";
  if (at(0, "wOFF"sv) || at(0, "wOF2"sv)) return "application/font-woff";
  if (at(0, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (at(0, "OTTO"sv)) return "font/otf";
  if (at(0, "%PDF-"sv)) return "application/pdf";
  if (at(0, "ID3"sv)) return "audio/mpeg";
  // MP3 data without an ID3 tag starts directly with a frame header, recognised by its first two
  // bytes.
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
      (static_cast<unsigned char>(b[1]) == 0xFB || static_cast<unsigned char>(b[1]) == 0xF3 ||
       static_cast<unsigned char>(b[1]) == 0xF2))
    return "audio/mpeg";
  if (at(0, "OggS"sv)) return "audio/ogg";
  if (at(0, "fLaC"sv)) return "audio/x-flac";
  // The brand at byte 8 selects the type, and an unlisted one such as `isom` counts as MP4. The
  // box length in the first four bytes varies, so it is not compared.
  if (at(4, "ftyp"sv)) {
    if (at(8, "M4A "sv)) return "audio/m4a";
    if (at(8, "qt  "sv)) return "video/quicktime";
    if (at(8, "heic"sv) || at(8, "heix"sv)) return "image/heic";
    if (at(8, "avif"sv)) return "image/avif";
    return "video/mp4";
  }
  // WebM and Matroska share this opening. The document type follows a little later, so `webm` is
  // searched for in the first 64 bytes, which is also as much as serve_asset_file passes in.
  if (at(0, "\x1A\x45\xDF\xA3"sv)) {
    std::string_view head = b.substr(0, std::min<std::size_t>(b.size(), 64));
    return head.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
  }
  if (at(0, "\x00\x00\x01\xBA"sv)) return "video/mpeg";
  if (at(0, "PK\x03\x04"sv)) return "application/zip";
  if (at(0, "\x1F\x8B"sv)) return "application/gzip";
  if (at(0, "\x00\x61\x73\x6D"sv)) return "application/wasm";
  return {};
}

std::string app_asset_content_type(std::string_view path, std::string_view bytes) {
  // A path ending in `.svg` goes by its extension alone, whatever its bytes begin with.
  if (!ends_with(path, ".svg")) {
    std::string sniffed = sniff_content_type(bytes);
    if (!sniffed.empty()) return sniffed;
  }
  return extension_content_type(path);
}

// ---- serving ----

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text, so a `%` among the last two characters is copied
    // as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // Malformed escapes such as `%zz` stay unchanged, and `+` is not turned into a space. Decoding
    // is a single pass: `%2541` gives `%41`, not `A`.
    out.push_back(text[i]);
  }
  return out;
}

AssetResponse serve_app_asset(const AssetTable& table, const AppConfig& config, std::string_view request_path) {
  std::size_t cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // Tried in order, first hit wins: `settings` looks for `/settings`, `/settings.html` and
  // `/settings/index.html`. The last entry answers unknown paths with the start page and status
  // 200, so a 404 is sent only when the table has no `/index.html`.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  AssetResponse response;
  for (const auto& key : candidates) {
    if (!table.contains(key)) continue;
    auto bytes = table.get(key);
    // The key is known to exist at this point, so an empty result means the stored data did not
    // decompress, which is a 500 and not a 404.
    if (!bytes) {
      response.status = 500;
      response.content_type = "text/plain";
      response.body = "asset could not be decompressed: " + key;
      response.key = key;
      return response;
    }
    response.status = 200;
    response.content_type = app_asset_content_type(path, *bytes);
    response.body = std::move(*bytes);
    response.key = key;
    // Tested on the key found, not the path asked for, so `settings` served from `/settings.html`
    // gets its policy too. It combines the page's own inline hashes with those of all script
    // files.
    if (is_html_asset(key)) {
      auto page = table.page_hashes(key);
      response.csp = csp_for(config, page, table.script_hashes());
    }
    return response;
  }
  response.status = 404;
  response.content_type = "text/plain";
  response.body = "asset not found: " + path;
  return response;
}

}  // namespace vm::host
