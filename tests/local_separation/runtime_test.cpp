/*
 * Drives the runtime installer against a fake HTTP server and a scratch data folder, then checks
 * the files on disk, the status JSON, the events and the requests sent. Engines has to be built
 * before anything else in a test, because its constructor points XDG_DATA_HOME and TMPDIR at the
 * scratch folder that the installer resolves its paths from. A test that installs first publishes
 * a manifest with a cpu archive, then calls ensure_runtime or the steps beneath it. Failures are
 * read as exception texts through error_of, where an empty string means that nothing was thrown.
 */
#include <gtest/gtest.h>

#include "engines/local_separation/manifest.hpp"
#include "engines/local_separation/runtime.hpp"
#include "support.hpp"

namespace vm::local_separation {
namespace {

namespace fs = std::filesystem;
using test::Engines;
using test::error_of;

TEST(Runtime, StatusAndEnsureInstallTheCpuVariantWithItsProgram) {
  Engines e;
  // Nothing installed, server unreachable for the manifest: no error, 0 bytes.
  EXPECT_EQ(to_compact(runtime_status(e.config())),
            R"({"installedVariant":null,"neededVariant":"cpu","neededBytes":0})");
  // The returned string is the archive itself, so its size is the number the manifest carries as
  // "bytes".
  const std::string zip = e.publish_runtime(test::runtime_entries(), kRuntimeVersion);
  EXPECT_EQ(runtime_status(e.config())["neededBytes"], zip.size());
  ensure_runtime(e.bus, e.config());
  const auto exe = runtime_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, e.version_dir() + "/cpu/velmaris-separator-py");
  // The archive entry has mode 0100755; extraction must carry the owner's execute bit over, or the
  // program could not be started.
  EXPECT_EQ(fs::status(*exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(to_compact(runtime_status(e.config())),
            R"({"installedVariant":"cpu","neededVariant":"cpu","neededBytes":0})");
  EXPECT_FALSE(fs::exists(e.version_dir() + "/runtime.download.tmp.zip"));
  EXPECT_FALSE(fs::exists(e.version_dir() + "/cpu.staging"));
  const auto installs = e.log.named(kRuntimeInstallEvent);
  ASSERT_FALSE(installs.empty());
  EXPECT_EQ(installs.back()["percent"], 100);
  // Installed: no request at all.
  const auto hits = e.server.hits("/separation/separator-runtime.json");
  ensure_runtime(e.bus, e.config());
  EXPECT_EQ(e.server.hits("/separation/separator-runtime.json"), hits);
}

TEST(Runtime, TheProgramOneFolderDownCountsAndOtherVariantsDoNot) {
  Engines e;
  // Written before any cpu program exists, so the first check sees the cuda folder alone.
  test::write_file(e.version_dir() + "/cuda/velmaris-separator-py", "x");
  EXPECT_FALSE(installed_variant_in(e.version_dir()));
  test::write_file(e.version_dir() + "/cpu/velmaris-separator-py/velmaris-separator-py", "x");
  EXPECT_EQ(installed_variant_in(e.version_dir()), "cpu");
}

// Each bad archive or manifest fails with its text and leaves the earlier install whole.
TEST(Runtime, BadArchivesKeepTheEarlierInstall) {
  // An empty error_start is a prefix of any text, so such a case only asks that some error came.
  struct Case {
    const char* name;
    std::function<void(Engines&)> publish;
    std::string error_start;
  };
  const Case cases[] = {
      {"digest mismatch",
       [](Engines& e) {
         const std::string zip = e.publish_runtime(test::runtime_entries(), kRuntimeVersion);
         // Replaces the manifest that publish_runtime has just written: the url and size stay
         // right and only the digest is wrong.
         e.publish_json("/separation/separator-runtime.json",
                        Json{{"version", kRuntimeVersion},
                             {"variants", {{"cpu", {{"url", e.server.url("/files/runtime-cpu.zip")},
                                                    {"sha256", std::string(64, 'a')},
                                                    {"bytes", zip.size()}}}}}});
       },
       "SHA256 mismatch: expected aaaa"},
      {"corrupt entry half-way",
       [](Engines& e) {
         auto entries = test::runtime_entries();
         // Entry 2 is lib/torch.so. The program comes before it in the archive, so the failure
         // strikes after extraction has begun.
         entries[2].corrupt_crc = true;
         e.publish_runtime(entries, kRuntimeVersion);
       },
       "read lib/torch.so: "},
      {"archive cut short",
       [](Engines& e) {
         // publish takes the digest and size of the shortened body, so both agree with the
         // download and the failure has to come from reading the archive.
         std::string zip = fakes::make_zip(test::runtime_entries(std::string(50'000, 'p')));
         zip.resize(zip.size() / 2);
         e.publish_json("/separation/separator-runtime.json",
                        Json{{"version", kRuntimeVersion}, {"variants", {{"cpu", e.publish("/files/cut.zip", zip)}}}});
       },
       ""},
      {"no program", [](Engines& e) { e.publish_runtime({{"lib/torch.so", "t", 0100644}}, kRuntimeVersion); },
       "runtime incomplete: velmaris-separator-py missing"},
      {"other version", [](Engines& e) { e.publish_runtime(test::runtime_entries(), "torch3"); },
       "runtime version torch3 != expected torch2.9-msst-c0197a0b-mps1"},
      {"no cpu variant",
       [](Engines& e) {
         e.publish_json("/separation/separator-runtime.json", Json{{"version", kRuntimeVersion}, {"variants", Json::object()}});
       },
       "runtime variant cpu not in manifest"},
      {"error page", [](Engines&) {}, "runtime manifest parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engines e;
    c.publish(e);
    // The version directory holds an older install whose program is not at the top: the
    // status treats it as installed, so ensure is asked with a fresh folder and the old one
    // stands beside it to prove it survives.
    const std::string err = error_of([&] {
      // A manifest or variant that is refused throws before the old install is written, which is
      // why the checks below first ask whether the folders exist.
      const auto manifest = fetch_runtime_manifest(e.config());
      const auto& file = checked_variant(manifest, true);
      test::write_file(e.version_dir() + "/cpu/old-install", "old");
      install_variant(e.bus, e.config(), e.version_dir(), "cpu", file);
    });
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.rfind(c.error_start, 0), 0u) << err;
    if (fs::exists(e.version_dir())) {
      EXPECT_FALSE(fs::exists(e.version_dir() + "/cpu.staging"));
      EXPECT_FALSE(fs::exists(e.version_dir() + "/runtime.download.tmp.zip"));
      if (fs::exists(e.version_dir() + "/cpu")) {
        EXPECT_EQ(test::read_file(e.version_dir() + "/cpu/old-install"), "old");
        // lib comes only from the new archive, so finding it here would mean new files were mixed
        // into the old install.
        EXPECT_FALSE(fs::exists(e.version_dir() + "/cpu/lib"));
      }
    }
  }
}

TEST(Runtime, ABrokenDownloadResumesOnTheNextEnsure) {
  Engines e;
  fakes::RangeFile cut;
  cut.cut_at = 100;
  const std::string zip = e.publish_runtime(test::runtime_entries(), kRuntimeVersion, cut);
  EXPECT_EQ(error_of([&] { ensure_runtime(e.bus, e.config()); }).rfind("chunk: ", 0), 0u);
  EXPECT_EQ(fs::file_size(e.version_dir() + "/runtime.download.tmp.part"), 100u);
  // The same entries must give the same bytes again: the 100 bytes kept from the first try are
  // joined to the rest of this archive, and the digest covers the whole.
  e.publish_runtime(test::runtime_entries(), kRuntimeVersion);
  ensure_runtime(e.bus, e.config());
  EXPECT_TRUE(runtime_exe_path());
  EXPECT_EQ(e.server.requests().back().range, "bytes=100-");
}

}  // namespace
}  // namespace vm::local_separation
