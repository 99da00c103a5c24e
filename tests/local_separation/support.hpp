// Fixtures of the local engine tests: a scratch application data folder, the fake server with
// the manifests published on it, an event recorder, digests and ZIP archives made at test time.
#pragma once
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../fakes/download_server.hpp"
#include "engines/downloads/http_get.hpp"
#include "range_server.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::local_separation::test {

namespace fs = std::filesystem;

inline std::string sha256_hex(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

inline std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& p, const std::string& data) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct EventLog {
  std::mutex mutex;
  std::vector<host::Event> events;
  std::vector<Json> named(const std::string& name) {
    std::lock_guard l(mutex);
    std::vector<Json> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
};

// A fresh XDG data home and temporary folder, the fake server, and the events of one bus.
struct Engines {
  std::string root;
  fakes::FakeRangeServer server;
  host::EventBus bus;
  EventLog log;

  // The system's temporary folder as the process found it (each fixture points TMPDIR elsewhere).
  static const std::string& base_tmp() {
    static const std::string dir = fs::temp_directory_path().string();
    return dir;
  }
  Engines() {
    std::string t = base_tmp() + "/velmaris-ls-test-XXXXXX";
    root = ::mkdtemp(t.data());
    fs::create_directories(root + "/tmp");
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    bus.add_sink([this](const host::Event& e) {
      std::lock_guard l(log.mutex);
      log.events.push_back(e);
    });
  }
  ~Engines() {
    server.release_stalls();
    ::setenv("TMPDIR", base_tmp().c_str(), 1);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  downloads::ServerConfig config() const {
    downloads::ServerConfig c;
    c.origin = server.origin();
    c.policy.allow_loopback = true;
    return c;
  }
  std::string data() const { return root + "/data/app.velmaris"; }
  std::string models() const { return data() + "/runtime/models/separation"; }
  std::string version_dir() const { return data() + "/runtime/separator-py/torch2.9-msst-c0197a0b-mps1"; }

  // Publishes `body` at `path` and returns its file reference as a manifest names it.
  Json publish(const std::string& path, const std::string& body, fakes::RangeFile file = {}) {
    file.body = body;
    server.serve(path, file);
    return Json{{"url", server.url(path)}, {"sha256", sha256_hex(body)}, {"bytes", body.size()}};
  }
  void publish_json(const std::string& path, const Json& doc) {
    fakes::RangeFile f;
    f.body = doc.dump();
    server.serve(path, f);
  }
  // A catalogue model whose two files are published under /files/<id>/.
  Json model(const std::string& id, const std::string& version, const std::string& ckpt,
             fakes::RangeFile ckpt_file = {}) {
    return Json{{"id", id},
                {"displayName", "Modèle " + id},
                {"version", version},
                {"files",
                 {{"yaml", publish("/files/" + id + "/" + id + ".yaml", "model:\n  sample_rate: 44100\n")},
                  {"ckpt", publish("/files/" + id + "/" + id + ".ckpt", ckpt, ckpt_file)}}}};
  }
  void publish_catalog(const Json& models, const Json& pipelines = Json::array()) {
    publish_json("/separation/separation-models.json", Json{{"models", models}, {"pipelines", pipelines}});
  }
  // The runtime manifest with a cpu archive holding `entries`.
  std::string publish_runtime(const std::vector<fakes::ZipEntry>& entries, const std::string& version,
                              fakes::RangeFile file = {}) {
    const std::string zip = fakes::make_zip(entries);
    publish_json("/separation/separator-runtime.json",
                 Json{{"version", version}, {"variants", {{"cpu", publish("/files/runtime-cpu.zip", zip, file)}}}});
    return zip;
  }
  // The fake separator placed as the installed runtime's program.
  void install_fake_runtime() {
    const std::string dir = version_dir() + "/cpu";
    fs::create_directories(dir);
    fs::copy_file(VELMARIS_FAKE_SEPARATOR_PATH, dir + "/velmaris-separator-py", fs::copy_options::overwrite_existing);
  }
  // A model's two files and marker, as an install leaves them.
  void install_model(const std::string& id, const std::string& version) {
    write_file(models() + "/" + id + "/" + id + ".yaml", "sample_rate: 44100\n");
    write_file(models() + "/" + id + "/" + id + ".ckpt", "weights");
    write_file(models() + "/" + id + "/.version", version);
  }
};

inline std::vector<fakes::ZipEntry> runtime_entries(const std::string& program = "#!/bin/sh\nexit 0\n") {
  return {{"velmaris-separator-py", program, 0100755}, {"lib/", "", 040755}, {"lib/torch.so", "torch", 0100644}};
}

}  // namespace vm::local_separation::test
