// Deployment settings. The defaults are the build's CMake cache values; the test override
// exists only in builds with the test hooks, and even there can only point the app at loopback
// fakes.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <velmaris/base/json.hpp>
#include <velmaris/base/log.hpp>
#include <velmaris/host/settings.hpp>
#include <velmaris/host/test_hooks.hpp>

#if !defined(VELMARIS_CLOUD_ORIGIN) || !defined(VELMARIS_DOWNLOAD_ORIGIN) || !defined(VELMARIS_UPDATER_PUBKEY) || \
    !defined(VELMARIS_FFMPEG_ARCHIVE_SHA256)
#error "deployment settings are defined by host/assets.cmake (include it from host/CMakeLists.txt)"
#endif

namespace vm::host {

namespace {

constexpr std::string_view kTarget = "velmaris::settings";

void warn(const std::string& what) { vm::log_warn(kTarget, "[settings] " + what); }

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Accepts the standard alphabet with full padding, and = only in the last two places: "QQ=="
// passes, while "QQ=A" fails because a character follows the padding.
bool is_base64(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      if (i + 2 < s.size()) return false;
      ++pad;
    } else if (!alnum || pad > 0) {
      return false;
    }
  }
  return true;
}

// Gives a digest a single spelling, whether it was written with capital or small letters.
std::string lower_hex(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Removes one slash only. An override ending in two keeps the other and then fails
// is_loopback_origin(), whose port must be digits to the end.
std::string trim_trailing_slash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Each prefix ends in a colon, so the port is required and a longer host name that merely begins
// with "localhost" does not match. Since the rest must be digits, a path or an @ after the port is
// refused too.
bool is_loopback_origin(std::string_view origin) {
  for (std::string_view prefix : {std::string_view("http://127.0.0.1:"), std::string_view("http://localhost:")}) {
    if (origin.substr(0, prefix.size()) != prefix) continue;
    std::string_view port = origin.substr(prefix.size());
    // At most five digits reach strtol(), so it cannot overflow; the range check below then drops
    // 0 and values above 65535.
    if (!is_digits(port) || port.size() > 5) return false;
    long value = std::strtol(std::string(port).c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
  }
  return false;
}

// Keeps host and port and swaps only the scheme, so a secure origin stays secure. Text with
// another scheme comes back unchanged.
std::string websocket_origin(std::string_view http_origin) {
  if (http_origin.substr(0, 8) == "https://") return "wss://" + std::string(http_origin.substr(8));
  if (http_origin.substr(0, 7) == "http://") return "ws://" + std::string(http_origin.substr(7));
  return std::string(http_origin);
}

DeploymentSettings built_in_settings() {
  // The values are matched to fields by position, so their order must follow the declaration of
  // DeploymentSettings. Fields after the digest keep their defaults.
  return DeploymentSettings{
      trim_trailing_slash(VELMARIS_CLOUD_ORIGIN),
      trim_trailing_slash(VELMARIS_DOWNLOAD_ORIGIN),
      VELMARIS_UPDATER_PUBKEY,
      lower_hex(VELMARIS_FFMPEG_ARCHIVE_SHA256),
  };
}

// Does not throw for bad content: a file that cannot be opened or fails a check leads to a warning
// and the built-in settings. An absent or empty path gives them without a warning.
DeploymentSettings load_deployment_settings(std::optional<std::string_view> override_path) {
  DeploymentSettings defaults = built_in_settings();
  if (!override_path || override_path->empty()) return defaults;
  const std::string path(*override_path);

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    warn("test settings file " + path + " cannot be read; built-in settings kept");
    return defaults;
  }
  std::ostringstream text;
  text << in.rdbuf();

  // Values are written to a copy, so a file whose third key is bad leaves nothing of the first two
  // behind. Keys that are absent keep their built-in value.
  DeploymentSettings out = defaults;
  try {
    vm::Json doc = vm::parse_json_strict(text.str());
    if (!doc.is_object()) throw vm::JsonError("not a JSON object");
    // A misspelled key refuses the file; otherwise the built-in value would stay in use without a
    // word.
    vm::refuse_unknown_keys(doc, {"cloudOrigin", "downloadOrigin", "updaterPubkey", "ffmpegArchiveSha256", "ffmpegSearchDir",
                                 "mockCaptureDevices"});
    struct OriginField {
      const char* key;
      std::string* target;
    };
    // Both origins go through the same loopback check, and each `target` points into `out`.
    for (OriginField f : {OriginField{"cloudOrigin", &out.cloud_origin}, OriginField{"downloadOrigin", &out.download_origin}}) {
      if (auto v = vm::read_opt_string(doc, f.key)) {
        std::string origin = trim_trailing_slash(*v);
        if (!is_loopback_origin(origin))
          throw vm::JsonError(std::string(f.key) + " must be http://127.0.0.1:<port> or http://localhost:<port>");
        *f.target = origin;
      }
    }
    if (auto v = vm::read_opt_string(doc, "updaterPubkey")) {
      if (!is_base64(*v)) throw vm::JsonError("updaterPubkey is not Base64 text");
      out.updater_pubkey = *v;
    }
    if (auto v = vm::read_opt_string(doc, "ffmpegArchiveSha256")) {
      if (!is_sha256_hex(*v)) throw vm::JsonError("ffmpegArchiveSha256 is not 64 hexadecimal digits");
      out.ffmpeg_archive_sha256 = lower_hex(*v);
    }
    if (auto v = vm::read_opt_string(doc, "ffmpegSearchDir")) {
      // A relative folder would depend on the directory the process was started in.
      if (v->empty() || v->front() != '/') throw vm::JsonError("ffmpegSearchDir is not an absolute folder");
      out.ffmpeg_search_dir = *v;
    }
    if (auto v = vm::read_opt_bool(doc, "mockCaptureDevices")) out.mock_capture_devices = *v;
  } catch (const std::exception& e) {
    warn("test settings file " + path + " refused (" + e.what() + "); built-in settings kept");
    return defaults;
  }
  vm::log_info(kTarget, "[settings] using test settings from " + path);
  return out;
}

// `hooks` is a parameter rather than a direct use of kTestHooks, so both outcomes can be reached
// in one build. An empty variable counts as unset and gives no warning.
DeploymentSettings settings_for_environment(const char* variable, bool hooks) {
  if (!variable || !*variable) return built_in_settings();
  if (!hooks) {
    // The file could replace the update key and the FFmpeg digest: never in a shipped build.
    warn("VELMARIS_TEST_SETTINGS is ignored: this build has no test hooks; built-in settings kept");
    return built_in_settings();
  }
  return load_deployment_settings(std::string_view(variable));
}

const DeploymentSettings& deployment_settings() {
  // Read once, on the first call, with initialisation that is thread-safe in C++. Later changes to
  // the environment or the file have no effect, and the reference stays valid until the process's
  // statics are destroyed.
  static const DeploymentSettings settings =
      settings_for_environment(std::getenv("VELMARIS_TEST_SETTINGS"), kTestHooks);
  return settings;
}

}  // namespace vm::host
