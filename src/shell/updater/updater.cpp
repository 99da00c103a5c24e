/*
 * Fetches a release manifest over HTTP, decides whether its version is to be offered, downloads
 * the package for this platform and writes it over the running AppImage. The order of calls is
 * set_endpoint, an optional set_version_test, build, then check, download and install; build fills
 * the key and the running version that the later steps dereference without a test. Both transfers
 * go through fetch, which hands the body piece by piece to a callback of the caller. Failures of
 * the transfer, the manifest, the signature or the file replacement come out as UpdateError with a
 * text ready to show.
 */
#include "shell/updater/updater.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "engines/ffmpeg/install.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/settings.hpp"

namespace vm::updater {

namespace {

// 1 << 20 is 1,048,576 bytes; a manifest of exactly that size still passes, one byte more is
// refused.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr long kChunkBuffer = 256 * 1024;

// curl_global_init must run before any other use of libcurl, and call_once keeps two threads
// making their first request together from both running it.
void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// One GET: the body goes to `on_body` (false stops the transfer with `error` set by it).
struct Fetch {
  // Set by fetch and freed when fetch returns, so it may be used from the body callback but not
  // afterwards.
  CURL* curl = nullptr;
  std::function<bool(const char*, std::size_t)> on_body;
  // libcurl reports just a write error when the callback stops a transfer, so the real cause is
  // kept here, or in the two fields below, for fetch to report.
  long refused_status = 0;
  bool failed_inside = false;
  std::string inside_error;

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

// libcurl is C: nothing may be thrown through it.
size_t on_write(char* data, size_t size, size_t count, void* user) noexcept {
  auto* f = static_cast<Fetch*>(user);
  const size_t n = size * count;
  try {
    // The status is known before the first body byte arrives. Testing it here keeps the body of an
    // error page, say a 404, out of the manifest or package buffer.
    const long code = f->status();
    if (code < 200 || code >= 300) {
      f->refused_status = code;
      // Any return value other than n makes libcurl abort the transfer; curl_easy_perform then
      // fails and fetch looks up the cause in the Fetch.
      return 0;
    }
    if (!f->on_body(data, n)) {
      f->failed_inside = true;
      return 0;
    }
    return n;
  } catch (const std::exception& e) {
    f->failed_inside = true;
    f->inside_error = e.what();
  } catch (...) {
    f->failed_inside = true;
    f->inside_error = "erreur inconnue";
  }
  return 0;
}

struct FetchOptions {
  std::chrono::milliseconds connect_timeout;
  long low_speed_limit;
  std::chrono::seconds low_speed_time;
  std::optional<std::chrono::milliseconds> total_timeout;
};

// Performs the GET; answers the final status. Throws UpdateError: `prefix` + the transport
// error, or the refused status.
long fetch(const std::string& url, const FetchOptions& o, Fetch& f, const std::string& prefix) {
  // The outcome is tested from the most precise cause to the least: a refused status, an error
  // raised by the body callback, then libcurl's own error. Testing the libcurl result first would
  // hide the other two behind a generic write error.
  curl_global();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw UpdateError(prefix + "initialisation de libcurl impossible");
  f.curl = curl.get();
  // libcurl keeps a pointer to this buffer and does not copy it, so it has to live until the
  // transfer ends. It stays empty when libcurl has no detail to give, and the general text for the
  // code is used instead.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure address is never redirected to a plain one.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, url.rfind("https://", 0) == 0 ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, o.low_speed_limit);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_time.count()));
  if (o.total_timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout->count()));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kChunkBuffer);
  curl_easy_setopt(c, CURLOPT_USERAGENT, (std::string("Velmaris/") + host::kVersion).c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f);
  const CURLcode res = curl_easy_perform(c);
  if (f.refused_status) throw UpdateError(prefix + "le serveur a répondu " + http_status_text(f.refused_status));
  if (f.failed_inside) throw UpdateError(f.inside_error);
  if (res != CURLE_OK) throw UpdateError(prefix + (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(res)));
  const long code = f.status();
  // A response without a body never reaches on_write, so an empty 404 is caught here. A 204 passes
  // and is left to the caller.
  if (code < 200 || code >= 300) throw UpdateError(prefix + "le serveur a répondu " + http_status_text(code));
  return code;
}

std::optional<uint64_t> announced_length(CURL* c) {
  // Stays at -1 if the query fails, which reads the same as a length the server did not announce.
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return std::nullopt;
  return static_cast<uint64_t>(length);
}

struct Manifest {
  Json doc;
  Release release;  // url and signature filled by the platform step
  Version version;
};

const std::string kBadManifest = "manifeste de mise à jour invalide : ";

// Checks what does not depend on the platform, and leaves url and signature empty for
// read_platform. The result of read_object is dropped because the call is there for the error it
// raises.
Manifest parse_manifest(const std::string& text) {
  Manifest m;
  try {
    m.doc = parse_json_strict(text);
  } catch (const std::exception& e) {
    throw UpdateError(kBadManifest + e.what());
  }
  if (!m.doc.is_object()) throw UpdateError(kBadManifest + "ce n'est pas un objet JSON");
  try {
    m.release.version = read_string(m.doc, "version");
    m.release.notes = read_opt_string(m.doc, "notes");
    m.release.pub_date = read_opt_string(m.doc, "pubDate");
    read_object(m.doc, "platforms");
  } catch (const std::exception& e) {
    throw UpdateError(kBadManifest + e.what());
  }
  auto v = parse_version(m.release.version);
  if (!v) throw UpdateError(kBadManifest + "version " + debug_quoted(m.release.version) + " illisible");
  m.version = *v;
  return m;
}

// Needs a manifest that went through parse_manifest. A platform without an entry gets its own
// message naming the version, while a malformed entry is reported as an invalid manifest.
void read_platform(Manifest& m, const std::string& platform) {
  const Json& platforms = m.doc["platforms"];
  auto it = platforms.find(platform);
  if (it == platforms.end())
    throw UpdateError("aucun paquet pour la plate-forme " + platform + " dans le manifeste de la version " +
                      m.release.version);
  try {
    if (!it->is_object()) throw JsonError("invalid type: " + json_type_text(*it) + ", expected a map");
    m.release.url = read_string(*it, "url");
    m.release.signature = read_string(*it, "signature");
  } catch (const std::exception& e) {
    throw UpdateError(kBadManifest + platform + " : " + e.what());
  }
}

}  // namespace

std::string build_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

UpdaterSettings default_updater_settings() {
  UpdaterSettings s;
  const auto& d = host::deployment_settings();
  s.download_origin = d.download_origin;
  s.public_key = d.updater_pubkey;
  s.current_version = host::kVersion;
  s.platform = build_platform();
  const char* appimage = std::getenv("APPIMAGE");
  // The AppImage runtime sets APPIMAGE to the path of the image file. Unset or empty leaves
  // install_target without a value, and download and install then refuse to start.
  if (appimage && *appimage) s.install_target = appimage;
  return s;
}

std::string not_an_appimage_text() {
  return "Velmaris ne s'exécute pas depuis une AppImage : la mise à jour ne peut pas être installée "
         "automatiquement. Installez la nouvelle version comme la précédente.";
}

void Updater::set_endpoint(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) throw UpdateError("adresse de mise à jour illisible : mémoire insuffisante");
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  // Copied before curl_free releases it. The pointer is still null when the address did not parse,
  // which gives an empty string.
  const std::string s = scheme ? scheme : "";
  curl_free(scheme);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) throw UpdateError("adresse de mise à jour illisible " + debug_quoted(url) + " : " + curl_url_strerror(rc));
  if (s != "https" && s != "http") throw UpdateError("adresse de mise à jour illisible " + debug_quoted(url) + " : ni http ni https");
  // Assigned last, so a refused address leaves the earlier endpoint in place.
  endpoint_ = url;
}

void Updater::build() {
  if (endpoint_.empty()) throw UpdateError("aucune adresse de mise à jour");
  try {
    key_ = parse_public_key(settings_.public_key);
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }
  current_ = parse_version(settings_.current_version);
  if (!current_) throw UpdateError("version du programme illisible : " + settings_.current_version);
  // A test set beforehand is kept. The default wants a strictly greater version: running 1.9.0, it
  // accepts 1.10.0 and refuses 1.9.0 itself.
  if (!version_test_)
    version_test_ = [](const Version& current, const Version& offered) { return compare_versions(offered, current) > 0; };
}

std::optional<Release> Updater::check() {
  std::string body;
  Fetch f;
  f.on_body = [&body](const char* d, std::size_t n) {
    // The throw does not cross libcurl: on_write catches it, keeps the text and stops the
    // transfer, and fetch throws it again as an UpdateError without the prefix.
    if (body.size() + n > kMaxManifestBytes) throw UpdateError("manifeste de mise à jour trop grand");
    body.append(d, n);
    return true;
  };
  const long status = fetch(endpoint_,
                            {settings_.connect_timeout, settings_.low_speed_limit, settings_.low_speed_time,
                             settings_.manifest_timeout},
                            f, "vérification des mises à jour impossible : ");
  // Has to come before the parsing, since a 204 has no body and empty text is not a JSON object.
  if (status == 204) return std::nullopt;
  Manifest m = parse_manifest(body);
  // The version decides first: a release not offered needs no package for this platform.
  if (!version_test_(*current_, m.version)) return std::nullopt;
  read_platform(m, settings_.platform);
  // The document is moved out, so this must follow read_platform, which still reads it.
  m.release.manifest = std::move(m.doc);
  return m.release;
}

void Updater::require_install_target() const {
  if (!settings_.install_target) throw UpdateError(not_an_appimage_text());
}

std::string Updater::download(const Release& release, const ChunkCallback& on_chunk,
                              const std::function<void()>& on_finish) {
  // Tested before any network use, so that a large package is not fetched when there is no file to
  // replace.
  require_install_target();
  std::string bytes;
  Fetch f;
  f.on_body = [&](const char* d, std::size_t n) {
    // The announced length lets an oversized package be refused at its first chunk. The count of
    // received bytes covers a server that announces nothing. With the default limit of 1 << 30,
    // exactly 1,073,741,824 bytes are accepted.
    const auto total = announced_length(f.curl);
    if ((total && *total > settings_.max_package_bytes) || bytes.size() + n > settings_.max_package_bytes)
      throw UpdateError("téléchargement de la mise à jour refusé : paquet plus grand que " +
                        std::to_string(settings_.max_package_bytes) + " octets");
    bytes.append(d, n);
    on_chunk(n, total);
    return true;
  };
  // No total timeout, because a large package on a slow line may take long; a stalled transfer is
  // ended by the low-speed limit, by default under 1 byte/s for 15 seconds.
  fetch(release.url, {settings_.connect_timeout, settings_.low_speed_limit, settings_.low_speed_time, std::nullopt}, f,
        "téléchargement de la mise à jour impossible : ");
  // Marks the end of the stream, not acceptance: the signature check below can still throw after
  // it has run.
  on_finish();
  try {
    verify_signature(bytes, release.signature, *key_);
  } catch (const SignatureError& e) {
    throw UpdateError(std::string("mise à jour refusée : ") + e.what());
  }
  return bytes;
}

void Updater::install(const Release& release, const std::string& bytes) {
  require_install_target();
  try {
    // The bytes come from the caller and may have been held for a while since download, so they
    // are checked against the release again just before they are written.
    verify_signature(bytes, release.signature, *key_);
  } catch (const SignatureError& e) {
    throw UpdateError(std::string("mise à jour refusée : ") + e.what());
  }
  // Replace the file itself, not a link to it.
  std::error_code ec;
  // canonical follows links and fails when the file does not exist. Writing to the link's own path
  // could replace the link and leave the real AppImage as it was.
  const auto target = std::filesystem::canonical(*settings_.install_target, ec);
  if (ec) throw UpdateError("AppImage introuvable " + debug_quoted(*settings_.install_target) + " : " + os_error_text(ec.value()));
  try {
    host::AtomicWriteOptions o;
    o.create = false;
    host::write_file_atomic(target.string(), bytes, o);  // keeps the AppImage's mode
  } catch (const std::system_error& e) {
    throw UpdateError("installation de la mise à jour impossible " + debug_quoted(target.string()) + " : " +
                      os_error_text(e.code().value()));
  }
}

}  // namespace vm::updater
