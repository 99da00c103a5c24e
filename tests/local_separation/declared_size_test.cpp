// The separator runtime, a model file and an acquired model against a download server that sends
// more than their manifests announce: each transfer stops one byte past the announced size and
// leaves no partial file to resume, and a file without an announced size is never requested.
#include <gtest/gtest.h>

#include "engines/local_separation/acquire.hpp"
#include "engines/local_separation/model.hpp"
#include "engines/local_separation/runtime.hpp"
#include "support.hpp"

namespace vm::local_separation {
namespace {

namespace fs = std::filesystem;
using test::Engines;
using test::error_of;

constexpr uint64_t kDeclared = 4096;

// `body` served without a length, so only the count of what arrives can stop it.
fakes::RangeFile endless_looking(std::size_t size) {
  fakes::RangeFile f;
  f.body = std::string(size, '\0');
  f.announce_length = false;
  return f;
}

struct Kind {
  const char* name;
  const char* served;   // the oversized file's path on the server
  // Publishes manifests naming the oversized file with `bytes` (none when null).
  std::function<void(Engines&, const Json& bytes)> publish;
  std::function<void(Engines&)> run;
  std::function<std::string(Engines&)> partial;  // where the transfer's partial file would be
};

Json file_ref(Engines& e, const std::string& path, const Json& bytes) {
  Json ref{{"url", e.server.url(path)}, {"sha256", std::string(64, 'a')}};
  if (!bytes.is_null()) ref["bytes"] = bytes;
  return ref;
}

// A catalogue holding model "m" whose checkpoint is the oversized file.
void publish_model(Engines& e, const Json& bytes) {
  Json m = e.model("m", "1", "weights");
  m["files"]["ckpt"] = file_ref(e, "/files/big.ckpt", bytes);
  e.publish_catalog(Json::array({m}));
}

std::vector<Kind> kinds() {
  return {
      {"separator runtime", "/files/big.zip",
       [](Engines& e, const Json& bytes) {
         e.publish_json("/separation/separator-runtime.json",
                        Json{{"version", kRuntimeVersion}, {"variants", {{"cpu", file_ref(e, "/files/big.zip", bytes)}}}});
       },
       [](Engines& e) { ensure_runtime(e.bus, e.config()); },
       [](Engines& e) { return e.version_dir() + "/runtime.download.tmp.part"; }},
      {"model file", "/files/big.ckpt", publish_model, [](Engines& e) { ensure_model(e.bus, e.config(), "m"); },
       [](Engines& e) { return e.models() + "/m/m.ckpt.download.part"; }},
      {"acquired model", "/files/big.ckpt",
       [](Engines& e, const Json& bytes) {
         e.install_fake_runtime();
         e.publish_runtime(test::runtime_entries(), kRuntimeVersion);
         publish_model(e, bytes);
       },
       [](Engines& e) {
         LocalSepCancel cancel;
         LocalSepPause pause;
         LocalSepAcquisition running;
         AcquireFlags flags{cancel, pause, running};
         ensure_assets(e.bus, e.config(), flags, {"m"});
       },
       [](Engines& e) { return e.models() + "/m/m.ckpt.dl.part"; }},
  };
}

TEST(DeclaredSize, EveryKindOfDownloadStopsOneBytePastIt) {
  for (const Kind& k : kinds()) {
    for (const std::size_t size : {std::size_t{kDeclared + 1}, std::size_t{32 << 20}}) {
      SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(size) + " bytes sent");
      Engines e;
      e.server.serve(k.served, endless_looking(size));
      k.publish(e, kDeclared);
      const std::string err = error_of([&] { k.run(e); });
      EXPECT_NE(err.find("fichier plus gros qu'annoncé (4096 octets) : " + e.server.url(k.served)), std::string::npos)
          << err;
      EXPECT_FALSE(fs::exists(k.partial(e)));
      // The progress of the oversized file counts against its announced size.
      for (const char* event : {kRuntimeDownloadEvent, kModelDownloadEvent})
        for (const Json& p : e.log.named(event))
          if (p["file"] == "cpu" || p["file"] == "m.ckpt") EXPECT_EQ(p["total"], kDeclared) << p;
    }
  }
}

TEST(DeclaredSize, AFileWithoutOneIsNeverRequested) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    Engines e;
    e.server.serve(k.served, endless_looking(16));
    k.publish(e, nullptr);
    const std::string err = error_of([&] { k.run(e); });
    EXPECT_NE(err.find("taille non annoncée : " + e.server.url(k.served)), std::string::npos) << err;
    EXPECT_EQ(e.server.hits(k.served), 0u);
  }
}

}  // namespace
}  // namespace vm::local_separation
