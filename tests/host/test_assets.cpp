// Embedded interface assets: the serving algorithm, content types, the policy of HTML pages,
// the script hashing shared with the build step, and the velmaris-asset: local file protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <velmaris/host/asset_protocol.hpp>
#include <velmaris/host/assets.hpp>
#include <velmaris/host/config.hpp>

namespace fs = std::filesystem;
using namespace vm::host;
using namespace std::string_literals;

namespace {

// Inline script texts and their hashes, computed outside this code base (sha256sum | base64).
const std::string kThemeScript =
    "\n  (function () { document.documentElement.dataset.theme = localStorage.getItem('vm-theme') || 'dark'; })();\n";
const std::string kBootScript = "window.__bootErrors = [];";
// The newlines and indentation inside the literal are part of the hashed text: a policy hash
// covers every byte between the tags, so trimming this string would no longer match its hash
// below.
const std::string kStartScript = "\n  import(\"/_app/immutable/entry/start.js\").then((m) => m.start());\n";
// Each hash is written as a policy source expression, with its single quotes and the sha256-
// prefix, because the tests compare whole strings rather than bare digests.
const std::string kThemeHash = "'sha256-FSpwXtD5KkRcabYfZpbyxKvKvYmmZDbmEeKCM+jG/4c='";
const std::string kBootHash = "'sha256-1CYBw4SU5aZdr6H7gKnGIUvQxF08Cxo2hYxu8UDYE6Q='";
const std::string kStartHash = "'sha256-2PT1A9L2957Yo1AewrXjIvuFF++J4+gUEogDtbrM3Sg='";
const std::string kStartJs = "export const start = () => 1;";
const std::string kStartJsHash = "'sha256-InD2XIVB0vEW/uFvY+aMPKS2qUlOTIMCBsocFE7N33A='";
const std::string kWorkerMjs = "const worker = true;";
const std::string kWorkerMjsHash = "'sha256-rSsr/N72ysqkMmxuDpq4CLQiDspmp11bKGrrgXQ3Rc8='";

// A page laid out like the interface's: an inline style, two inline scripts in the head (one
// with a quoted ">" in an attribute and upper-case tags), a commented-out script, an external
// module, and one inline script in the body.
const std::string kIndexHtml = "<!doctype html>\n<html lang=\"fr\" class=\"dark\">\n<head>\n<meta charset=\"utf-8\">\n"
                               "<style>html{background:#121212}</style>\n"
                               "<script>" + kThemeScript + "</script>\n"
                               "<SCRIPT data-x=\"a>b\">" + kBootScript + "</SCRIPT >\n"
                               "<!-- <script>notAScript()</script> -->\n"
                               "<script type=\"module\" src=\"/_app/immutable/entry/start.js\"></script>\n"
                               "<link rel=\"modulepreload\" href=\"/_app/immutable/entry/app.js\">\n"
                               "</head>\n<body>\n<div style=\"display: contents\">\n"
                               "<script>" + kStartScript + "</script>\n"
                               "</div>\n</body>\n</html>\n";

// The s suffix keeps the embedded NUL bytes. As a plain C string the text would end after the
// eight signature bytes.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x20"s;
const std::string kVersionJson = R"({"version":"1792899501854"})";

// Entries are chosen so that each lookup step and typing rule has a file: a page reached by adding
// ".html", one reached through its folder's index, the same image bytes under a known and an
// unknown extension, and files that neither rule recognises.
AssetTable fixture_table() {
  return AssetTable::from_entries({
      {"/index.html", kIndexHtml},
      {"/editor.html", "<!doctype html><p>editor</p>"},
      {"/docs/index.html", "<!doctype html><p>docs</p>"},
      {"/_app/version.json", kVersionJson},
      {"/_app/immutable/entry/start.js", kStartJs},
      {"/_app/immutable/assets/pdf.worker.mjs", kWorkerMjs},
      {"/_app/immutable/assets/0.Bx1.css", "body{margin:0}"},
      {"/_app/immutable/assets/inter.woff2", "wOF2\0\1\0\0"s},
      {"/_app/immutable/assets/syne.woff", "wOFF\0\1\0\0"s},
      {"/completion.wav", "RIFF\x24\0\0\0WAVEfmt "s},
      {"/favicon.png", kPng},
      {"/icon.bin", kPng},
      // Its bytes look like a PNG, yet the ".svg" path decides.
      {"/logo.svg", kPng + "<svg/>"},
      {"/dictionaries/fr/fr.aff", "SET UTF-8\nTRY esianrtolcdugmphbyfvkwzESIANRTOLCDUGMPHBYFVKWZ\n"},
      {"/dictionaries/fr/LICENSE", "MPL 2.0"},
  });
}

AppConfig fixture_config(const AssetTable& t) {
  return build_config(t, DeploymentSettings{"https://cloud.example.test", "https://download.example.test", "a2V5",
                                            std::string(64, '0')});
}

// Splits a policy at "; " and each directive at its first space, so "a 'self'; b 'none'" gives a →
// 'self' and b → 'none'. The map sorts its names, so the order in which they were sent is reported
// only through the optional list.
std::map<std::string, std::string> parse_csp(const std::string& header, std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= header.size()) {
    std::size_t end = header.find("; ", pos);
    std::string part = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::size_t sp = part.find(' ');
    // A directive without a space maps to its own name: sp is npos, and npos + 1 wraps to 0, so
    // the second substr returns the whole part.
    out[part.substr(0, sp)] = part.substr(sp + 1);
    if (order) order->push_back(part.substr(0, sp));
    // This must come before the advance: npos + 2 wraps to 1, and the loop would start again near
    // the front of the header.
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  return out;
}

}  // namespace

// Each case names the request, the table key expected to answer it and the content type, so that a
// wrong fallback and a wrong type fail separately.
TEST(AppAssets, RequestsResolveThroughTheFallbackChainWithTypesFromTheRequestedPath) {
  AssetTable table = fixture_table();
  AppConfig config = fixture_config(table);
  struct Case {
    std::string request, key, type;
  };
  // The query and fragment are dropped and escapes decoded before the lookup:
  // "/%5Fapp/version%2Ejson" finds "/_app/version.json". A request that matches no entry in any
  // form ends at "/index.html", which lets client-side routes load.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/splashscreen", "/index.html", "text/html"},
      {"/projects/42/editor", "/index.html", "text/html"},
      // The type follows the requested path, not the page that answers it.
      {"/missing.json", "/index.html", "application/json"},
      {"/editor", "/editor.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/_app/version.json", "/_app/version.json", "application/json"},
      {"/%5Fapp/version%2Ejson", "/_app/version.json", "application/json"},
      {"/_app/version.json?t=1#x", "/_app/version.json", "application/json"},
      {"/_app/immutable/entry/start.js", "/_app/immutable/entry/start.js", "text/javascript"},
      {"/_app/immutable/assets/pdf.worker.mjs", "/_app/immutable/assets/pdf.worker.mjs", "text/javascript"},
      {"/_app/immutable/assets/0.Bx1.css", "/_app/immutable/assets/0.Bx1.css", "text/css"},
      {"/_app/immutable/assets/inter.woff2", "/_app/immutable/assets/inter.woff2", "application/font-woff"},
      {"/_app/immutable/assets/syne.woff", "/_app/immutable/assets/syne.woff", "application/font-woff"},
      {"/completion.wav", "/completion.wav", "audio/wav"},
      {"/favicon.png", "/favicon.png", "image/png"},
      {"/icon.bin", "/icon.bin", "image/png"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/dictionaries/fr/fr.aff", "/dictionaries/fr/fr.aff", "text/html"},
      {"/dictionaries/fr/LICENSE", "/dictionaries/fr/LICENSE", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    AssetResponse r = serve_app_asset(table, config, c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.content_type, c.type);
    // The expected key must exist in the fixture, since the optional is dereferenced without a
    // check.
    EXPECT_EQ(r.body, *table.get(c.key));
    // The policy depends on the entry that answers, not on the content type: "/missing.json" is
    // typed as JSON yet carries a policy because index.html answers it, while "fr.aff" is typed
    // text/html and carries none.
    EXPECT_EQ(r.csp.has_value(), c.key.ends_with(".html"));
  }
  AssetResponse version = serve_app_asset(table, config, "/_app/version.json");
  EXPECT_EQ(version.body, kVersionJson);
  EXPECT_EQ(version.body.size(), 27u);
}

// Without "/index.html" the fallback chain has no last resort. The 404 text shows the path decoded
// and without its leading slash: "/some%20page" becomes "some page".
TEST(AppAssets, MissingKeyWithoutIndexIsNotFound) {
  AssetTable table = AssetTable::from_entries({{"/a.js", "1"}});
  AppConfig config = fixture_config(table);
  AssetResponse r = serve_app_asset(table, config, "/some%20page");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "asset not found: some page");
  EXPECT_FALSE(r.csp);
}

TEST(AppAssets, HtmlPolicyCarriesEveryScriptHashAndLeavesStylesAlone) {
  AssetTable table = fixture_table();
  AppConfig config = fixture_config(table);
  // Page hashes follow document order, and a key that is missing or is not a page gives an empty
  // list rather than an error.
  EXPECT_EQ(table.page_hashes("/index.html"), (std::vector<std::string>{kThemeHash, kBootHash, kStartHash}));
  EXPECT_TRUE(table.page_hashes("/favicon.png").empty());
  EXPECT_TRUE(table.page_hashes("/nope").empty());
  // The table-wide list is sorted by hash text, not by key: "'sha256-I…" comes before "'sha256-r…"
  // in byte order.
  EXPECT_EQ(table.script_hashes(), (std::vector<std::string>{kStartJsHash, kWorkerMjsHash}));

  // This path is not a key, so the policy checked here has to be built from the hashes of
  // index.html, the page that answers.
  AssetResponse r = serve_app_asset(table, config, "/splashscreen");
  ASSERT_TRUE(r.csp);
  std::vector<std::string> order;
  auto csp = parse_csp(*r.csp, &order);
  // The order is 'self', then the page's inline scripts in document order, then the sorted module
  // hashes shared by the pages.
  EXPECT_EQ(csp["script-src"],
            "'self' " + kThemeHash + " " + kBootHash + " " + kStartHash + " " + kStartJsHash + " " + kWorkerMjsHash);
  // No hash may appear here: browsers ignore 'unsafe-inline' once a directive holds a hash or
  // nonce, which would block the page's style element and its style attributes.
  EXPECT_EQ(csp["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(csp["default-src"], "'self'");
  EXPECT_EQ(csp["form-action"], "'none'");
  EXPECT_EQ(csp["frame-src"], "'none'");
  EXPECT_EQ(csp["object-src"], "'none'");
  // The directives are sent in alphabetical order. The check needs the separate list because the
  // map would sort them whatever the header held.
  EXPECT_EQ(order, (std::vector<std::string>{"base-uri", "connect-src", "default-src", "font-src", "form-action",
                                             "frame-src", "img-src", "media-src", "object-src", "script-src",
                                             "style-src", "worker-src"}));
  // A page without inline scripts still lists every module.
  auto editor = parse_csp(*serve_app_asset(table, config, "/editor").csp);
  EXPECT_EQ(editor["script-src"], "'self' " + kStartJsHash + " " + kWorkerMjsHash);
}

TEST(AppAssets, InlineScriptScanningFindsExactlyTheExecutedInlineTexts) {
  // The page puts three traps before the scanner: a ">" inside a quoted attribute must not end the
  // tag, the commented-out script must not be found, and the one with a src attribute has no
  // inline text to hash.
  EXPECT_EQ(inline_script_texts(kIndexHtml), (std::vector<std::string>{kThemeScript, kBootScript, kStartScript}));
  EXPECT_EQ(csp_sha256_source(kThemeScript), kThemeHash);
  EXPECT_EQ(csp_sha256_source(kBootScript), kBootHash);
  EXPECT_EQ(csp_sha256_source(kStartScript), kStartHash);

  struct Case {
    std::string html;
    std::vector<std::string> scripts;
  };
  // The tag name must match in full, so "<scripts>" opens nothing and "</scriptx>" closes nothing.
  // A src attribute counts in either case and after any white space, but "data-src" is a different
  // attribute. An empty script still yields one empty text, whereas an unterminated one yields
  // none.
  const Case cases[] = {
      {"<script></script>", {""}},
      {"<scripts>x</scripts><script>a</script>", {"a"}},
      {"<script type='module'>a</scriptx>b</script>", {"a</scriptx>b"}},
      {"<script src=x.js></script><script>c</script>", {"c"}},
      {"<script\nasync\tSRC=\"y.js\"></script>", {}},
      {"<script data-src=\"a\">d</script>", {"d"}},
      {"<!-- a --><script>e</script><!-- <script>f</script> -->", {"e"}},
      {"<script>unterminated", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(inline_script_texts(c.html), c.scripts);
  }
  // One byte changed: another hash, which the policy will not accept.
  std::string changed = kThemeScript;
  // The text ends with ")", ";" and a newline, so this replaces the ")" and leaves the length
  // unchanged.
  changed[changed.size() - 3] = ':';
  EXPECT_NE(csp_sha256_source(changed), kThemeHash);
}

TEST(AppAssets, TableKeepsLastEntryPerKeyAndRoundTripsBinaryBytes) {
  std::string binary;
  // 131 is odd, so the sequence passes through all 256 byte values, NUL included, before it
  // repeats. The repetition is also what lets the data compress, which the size check below relies
  // on.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
  // "/b" is listed twice: the later "new" replaces "old" and the two count once, giving three
  // entries.
  AssetTable t = AssetTable::from_entries({{"/b", "old"}, {"/a", binary}, {"/b", "new"}, {"/empty", ""}});
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"/a", "/b", "/empty"}));
  EXPECT_EQ(t.get("/a"), binary);
  EXPECT_EQ(t.get("/b"), "new");
  EXPECT_EQ(t.get("/empty"), "");
  EXPECT_FALSE(t.get("/c"));
  // Keys are matched exactly as stored; a missing leading slash is not added.
  EXPECT_FALSE(t.get("b"));
  EXPECT_LT(t.compressed_bytes(), binary.size());
  AssetTable copy = t;  // copies share the stored bytes
  // Emptying the original must not release the bytes that the copy still reads.
  t = AssetTable();
  EXPECT_EQ(copy.get("/a"), binary);
}

// The table generated at build time from the interface's build folder (or the placeholder page
// when the interface was not built) obeys the same rules as a run-time table.
TEST(EmbeddedAssets, GeneratedTableMatchesItsFiles) {
  const AssetTable& table = embedded_assets();
  ASSERT_GT(table.size(), 0u);
  ASSERT_TRUE(table.contains("/index.html"));
  std::vector<std::string> expected_scripts;
  for (const auto& key : table.keys()) {
    // Names the key in each failure, since one loop covers the whole table.
    SCOPED_TRACE(key);
    ASSERT_EQ(key.front(), '/');
    auto bytes = table.get(key);
    // This has to be a fatal check, because the lines below dereference the result.
    ASSERT_TRUE(bytes) << "entry does not decompress";
    if (is_script_asset(key)) expected_scripts.push_back(csp_sha256_source(*bytes));
    std::vector<std::string> page;
    // For other entries the expected list stays empty, so the comparison also proves that no page
    // hashes are recorded for them.
    if (is_html_asset(key))
      for (const auto& s : inline_script_texts(*bytes)) page.push_back(csp_sha256_source(s));
    EXPECT_EQ(table.page_hashes(key), page);
  }
  // The hashes were gathered in key order, while the table returns them sorted by text.
  std::sort(expected_scripts.begin(), expected_scripts.end());
  EXPECT_EQ(table.script_hashes(), expected_scripts);

  AppConfig config = build_config(table);
  AssetResponse r = serve_app_asset(table, config, "/splashscreen");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.key, "/index.html");
  ASSERT_TRUE(r.csp);
  EXPECT_NE(r.csp->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // The placeholder build has no version file, so this check runs only when the real interface is
  // embedded.
  if (table.contains("/_app/version.json")) {
    AssetResponse v = serve_app_asset(table, config, "/_app/version.json");
    EXPECT_EQ(v.content_type, "application/json");
  }
}

// ---- velmaris-asset: ----

namespace {

// Gives each test its own folder tree with a permitted "scope", a forbidden "outside" and links
// that cross or stay within the border. The tests serve real files because the answer depends on
// how the file system resolves a path.
class AssetProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vm-asset-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // tmpl holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The scope is matched against resolved paths. If the temporary folder were itself reached
    // through a link, an unresolved root would make the pattern miss its own files.
    root_ = fs::canonical(tmpl);
    fs::create_directories(root_ / "scope/sub");
    fs::create_directories(root_ / "outside");
    // Neighbouring bytes differ by 7 modulo 256, so a slice that starts one byte early or late
    // does not compare equal.
    for (int i = 0; i < 1000; ++i) clip_.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    write(root_ / "scope/clip.bin", clip_);
    write(root_ / "scope/sub/notes.txt", "bonjour");
    write(root_ / "scope/empty.dat", "");
    write(root_ / "outside/secret.txt", "classified-bytes");
    // Two of the links leave the scope, one as a file and one as a folder in the middle of a path;
    // the third stays inside. Their own names are all within the scope, so only resolving them
    // tells them apart.
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "scope/link-out.txt");
    fs::create_symlink(root_ / "outside", root_ / "scope/dir-out");
    fs::create_symlink(root_ / "scope/sub/notes.txt", root_ / "scope/link-in.txt");
    scope_ = {(root_ / "scope").string() + "/**"};
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the caller continues. The parent folder must already exist.
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Encodes the path as a page would and serves it under the fixture's scope. The range is only a
  // view, so the caller's string must outlive the call.
  FileResponse get(const fs::path& p, std::optional<std::string_view> range = std::nullopt) {
    return serve_asset_file(scope_, asset_url_path(p.string()), range);
  }

  fs::path root_;
  std::string clip_;
  std::vector<std::string> scope_;
};

}  // namespace

// The table against the built interface itself, with hashes computed here by libsodium over
// the files on disk rather than by the generator's code: a placeholder page, a missing or stale
// entry or a wrong hash fails.
TEST(EmbeddedAssets, TableHoldsTheBuiltInterfaceWithIndependentlyComputedHashes) {
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence the
  // comparison with zero.
  ASSERT_GE(sodium_init(), 0);
  const fs::path build = VELMARIS_UI_BUILD_DIR;
  ASSERT_TRUE(fs::exists(build / "index.html"))
      << "the interface is not built in " << build << " (npm run build in ui/, which make test does)";
  const AssetTable& table = embedded_assets();
  std::vector<std::string> files, scripts;
  for (const auto& entry : fs::recursive_directory_iterator(build)) {
    if (!entry.is_regular_file()) continue;
    // Table keys are paths relative to the build folder, with forward slashes on every platform
    // and a leading slash.
    std::string key = "/" + fs::relative(entry.path(), build).generic_string();
    files.push_back(key);
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto stored = table.get(key);
    ASSERT_TRUE(stored) << key << " is not in the table";
    EXPECT_EQ(*stored, bytes) << key << " differs from the built file";
    // The suffixes are tested directly instead of through is_script_asset, so a mistake in that
    // function cannot hide itself here.
    if (key.ends_with(".js") || key.ends_with(".mjs")) {
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      // The length macro counts the terminating NUL, so b64 can be read as a C string. The
      // original variant uses "+", "/" and "=" padding, the alphabet of the table's hashes.
      char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
      sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
      scripts.push_back("'sha256-" + std::string(b64) + "'");
    }
  }
  // Every file was found above, so equal counts mean that the table has no extra entry, such as
  // one left from an earlier build.
  EXPECT_EQ(table.size(), files.size());
  EXPECT_GT(scripts.size(), 1u) << "a real interface build has script modules";
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(table.script_hashes(), scripts);
}

// Both ends of a byte range are inclusive, so 10-19 is ten bytes; the expected length is therefore
// last - first + 1 throughout.
TEST_F(AssetProtocol, RangesAreServedByteExact) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::size_t first, last;  // inclusive, for 200/206
  };
  // An end past the file is cut to its last byte, so 995-5000 gives 995-999. A suffix counts from
  // the end: -5 starts at 1000 - 5 = 995, and one longer than the file starts at 0. The unit is
  // accepted in any case and after a leading space.
  const Case cases[] = {
      {std::nullopt, 200, 0, 999},
      {"bytes=10-19", 206, 10, 19},
      {"bytes=0-0", 206, 0, 0},
      {"bytes=990-", 206, 990, 999},
      {"bytes=995-5000", 206, 995, 999},
      {"bytes=-5", 206, 995, 999},
      {"bytes=-5000", 206, 0, 999},
      {" Bytes=100-199", 206, 100, 199},
      // Forms that are not one valid byte range are ignored: the whole file is sent.
      {"bytes=5-1", 200, 0, 999},
      {"bytes=0-1,4-5", 200, 0, 999},
      {"items=0-1", 200, 0, 999},
      {"bytes=abc", 200, 0, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(none)"));
    FileResponse r = get(root_ / "scope/clip.bin",
                         c.range ? std::optional<std::string_view>(*c.range) : std::nullopt);
    ASSERT_EQ(r.status, c.status);
    EXPECT_EQ(r.content(), clip_.substr(c.first, c.last - c.first + 1));
    EXPECT_EQ(r.headers["Content-Length"], std::to_string(c.last - c.first + 1));
    EXPECT_EQ(r.headers["Accept-Ranges"], "bytes");
    if (c.status == 206) {
      EXPECT_EQ(r.headers["Content-Range"],
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000");
    } else {
      // count is used because the [] operator would insert the missing header and return an empty
      // value.
      EXPECT_EQ(r.headers.count("Content-Range"), 0u);
    }
  }
}

TEST_F(AssetProtocol, RangesPastTheEndAreUnsatisfiable) {
  // 1000 is the first offset past a 1000-byte file, and "-0" asks for no bytes at all. The long
  // row of nines does not fit in 64 bits, yet it must count as past the end and not as a malformed
  // range, which would be answered 200 with the whole file.
  for (std::string range : {"bytes=1000-", "bytes=1000-1001", "bytes=-0", "bytes=99999999999999999999999-"}) {
    SCOPED_TRACE(range);
    FileResponse r = get(root_ / "scope/clip.bin", range);
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.headers["Content-Range"], "bytes */1000");
    EXPECT_TRUE(r.body.empty());
  }
  // In an empty file even offset 0 is past the end, so any open range fails while a plain request
  // succeeds with length 0.
  FileResponse empty = get(root_ / "scope/empty.dat", "bytes=0-");
  EXPECT_EQ(empty.status, 416);
  EXPECT_EQ(empty.headers["Content-Range"], "bytes */0");
  FileResponse whole_empty = get(root_ / "scope/empty.dat");
  EXPECT_EQ(whole_empty.status, 200);
  EXPECT_EQ(whole_empty.headers["Content-Length"], "0");
}

TEST_F(AssetProtocol, LongRangeIsAnsweredInBoundedParts) {
  std::string big(kMaxRangeBytes + 100, 'v');
  // The marker is the first byte after the first part, so a byte skipped or repeated at the join
  // would move it and fail the last comparison.
  big[kMaxRangeBytes] = 'W';
  write(root_ / "scope/big.bin", big);
  FileResponse first = get(root_ / "scope/big.bin", "bytes=0-");
  ASSERT_EQ(first.status, 206);
  // An open-ended range is cut at the limit even though more bytes remain. The total in
  // Content-Range tells the client to go on from the next offset, as the second request does.
  EXPECT_EQ(first.content().size(), kMaxRangeBytes);
  EXPECT_EQ(first.headers["Content-Range"],
            "bytes 0-" + std::to_string(kMaxRangeBytes - 1) + "/" + std::to_string(big.size()));
  std::string next_range = "bytes=" + std::to_string(kMaxRangeBytes) + "-";
  FileResponse rest = get(root_ / "scope/big.bin", next_range);
  ASSERT_EQ(rest.status, 206);
  EXPECT_EQ(rest.content(), big.substr(kMaxRangeBytes));
}

TEST_F(AssetProtocol, AnswersHoldTheOpenFileNotItsBytes) {
  // Whole files of any size, and the forms that fall back to the whole file, are streamed.
  for (std::optional<std::string> range : {std::optional<std::string>(), std::optional<std::string>("bytes=0-1,4-5"),
                                           std::optional<std::string>("bytes=5-1")}) {
    FileResponse r = get(root_ / "scope/clip.bin", range ? std::optional<std::string_view>(*range) : std::nullopt);
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    // The pointer is dereferenced next, so a missing file must stop the test here.
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.file->offset, 0u);
    EXPECT_EQ(r.file->length, 1000u);
  }
  FileResponse part = get(root_ / "scope/clip.bin", "bytes=10-19");
  ASSERT_TRUE(part.file);
  EXPECT_TRUE(part.body.empty());
  // The inclusive range 10-19 becomes a start offset and a count: offset 10, length 10.
  EXPECT_EQ(part.file->offset, 10u);
  EXPECT_EQ(part.file->length, 10u);
}

TEST_F(AssetProtocol, ScopeIsCheckedOnTheCanonicalPath) {
  struct Case {
    std::string url_path;
    int status;
  };
  const std::string scope_dir = (root_ / "scope").string();
  // The encoded form has the URL's own slash before "%2F"; in the unencoded form a single slash
  // serves as both. Dot segments, escaped or not, and links are resolved before the scope is
  // consulted, so only the final target decides. A folder inside the scope is 404, and an encoded
  // NUL is 400 because it would cut the path short at "notes.txt".
  const Case cases[] = {
      {asset_url_path(scope_dir + "/sub/notes.txt"), 200},
      {scope_dir + "/sub/notes.txt", 200},  // a path left unencoded works too
      {asset_url_path(scope_dir + "/link-in.txt"), 200},
      {asset_url_path((root_ / "outside/secret.txt").string()), 403},
      {asset_url_path(scope_dir + "/link-out.txt"), 403},
      {asset_url_path(scope_dir + "/dir-out/secret.txt"), 403},
      {asset_url_path(scope_dir + "/../outside/secret.txt"), 403},
      {scope_dir + "/%2E%2E/outside/secret.txt", 403},
      {asset_url_path(scope_dir + "/sub/../../outside/secret.txt"), 403},
      {asset_url_path(scope_dir + "/missing.mp4"), 404},
      // Outside the scope, a missing file is refused like an existing one.
      {asset_url_path((root_ / "outside/missing.txt").string()), 403},
      {asset_url_path(scope_dir + "/sub"), 404},
      {asset_url_path(scope_dir + "/sub/notes.txt") + "%00.png", 400},
      {"/", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_path);
    FileResponse r = serve_asset_file(scope_, c.url_path, std::nullopt);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.content(), "bonjour");
    } else {
      // Whatever the refusal, its body must not contain the bytes of the file outside.
      EXPECT_EQ(r.content().find("classified-bytes"), std::string::npos);
    }
  }
  // The configuration's own scope leads with "**": any readable file loads.
  AssetTable none;
  FileResponse any = serve_asset_file(build_config(none, built_in_settings()).asset_scope,
                                      asset_url_path((root_ / "outside/secret.txt").string()), std::nullopt);
  EXPECT_EQ(any.status, 200);
  EXPECT_EQ(any.content(), "classified-bytes");
  // "*" stays within one component.
  std::vector<std::string> narrow = {scope_dir + "/*.txt"};
  // The link's own name matches "*.txt", so a check made before resolving it would wrongly answer
  // 200.
  EXPECT_EQ(serve_asset_file(narrow, asset_url_path(scope_dir + "/link-in.txt"), std::nullopt).status, 403)
      << "the link resolves to sub/notes.txt, which *.txt does not cover";
  write(root_ / "scope/top.txt", "top");
  EXPECT_EQ(serve_asset_file(narrow, asset_url_path(scope_dir + "/top.txt"), std::nullopt).status, 200);
  EXPECT_EQ(serve_asset_file(narrow, asset_url_path(scope_dir + "/sub/notes.txt"), std::nullopt).status, 403);
}

TEST_F(AssetProtocol, ApplicationFolderVariablesFollowTheEnvironment) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied before the change, because setenv may invalidate the pointer that getenv
  // returned.
  std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  fs::create_directories(root_ / "xdg/app.velmaris/media/stems");
  write(root_ / "xdg/app.velmaris/media/stems/vocals.wav", "RIFF\x10\0\0\0WAVEfmt "s);
  std::vector<std::string> scope = {"$APPDATA/**"};
  // Both requests run while the variable is changed, and the results are checked only after it is
  // restored, so a failed check cannot affect later tests.
  FileResponse in = serve_asset_file(scope, asset_url_path((root_ / "xdg/app.velmaris/media/stems/vocals.wav").string()),
                                     std::nullopt);
  FileResponse out = serve_asset_file(scope, asset_url_path((root_ / "scope/clip.bin").string()), std::nullopt);
  // A variable that was unset has to be removed again; setting it to an empty string would leave a
  // different environment.
  if (saved)
    ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(in.status, 200);
  EXPECT_EQ(in.headers["Content-Type"], "audio/wav");
  EXPECT_EQ(out.status, 403);
}

TEST(AssetFileTypes, SignatureThenExtension) {
  struct Case {
    std::string path, head, type;
  };
  // Two literals are split after the length byte because "\x14f" would be read as one longer hex
  // escape. The .MKV and .webm heads share the same first four bytes, so those alone cannot
  // separate the two types. Without a known signature the extension decides, in any case, and
  // without either the type is application/octet-stream.
  const Case cases[] = {
      {"/v/clip.mov", "\0\0\0\x14" "ftypqt  "s, "video/quicktime"},
      {"/v/clip.bin", "\0\0\0\x18" "ftypisom"s, "video/mp4"},
      {"/v/clip.MKV", "\x1A\x45\xDF\xA3\x01\x00\x00\x00\x42\x82\x88matroska"s, "video/x-matroska"},
      {"/v/clip.webm", "\x1A\x45\xDF\xA3\x01\x00\x00\x00\x42\x82\x84webm"s, "video/webm"},
      {"/a/take.WAV", "not a riff header", "audio/wav"},
      {"/a/take.mp3", "ID3\x04"s, "audio/mpeg"},
      {"/a/page.pdf", "%PDF-1.7", "application/pdf"},
      {"/a/thumb.jpg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"/a/data.waveform", "RYWV\x01", "application/octet-stream"},
      {"/a/noext", "hello", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(asset_file_content_type(c.path, c.head), c.type);
  }
  // Slashes are encoded too, so the whole file path forms one URL component, and "é" becomes its
  // two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(asset_url_path("/home/é u/a+b.mp4"), "/%2Fhome%2F%C3%A9%20u%2Fa%2Bb.mp4");
  // The first character is the URL's own slash and not part of the file path, so it is removed
  // before decoding.
  EXPECT_EQ(percent_decode(asset_url_path("/home/é u/a+b.mp4").substr(1)), "/home/é u/a+b.mp4");
  // Malformed escapes stay as they are: "zz" is not hexadecimal and "%4" lacks its second digit.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}
