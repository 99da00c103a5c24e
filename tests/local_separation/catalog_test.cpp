/*
 * Publishes catalogues on the test server, places model files on disk, and checks how the two
 * combine into listings and into the decision to download. A model counts as installed when its
 * .version marker equals the catalogue's version and its checkpoint is there, so the cases break
 * one condition at a time. The rest covers refused manifests and the line parser that reads a
 * sample rate from yaml text.
 */
#include <gtest/gtest.h>

#include "engines/local_separation/manifest.hpp"
#include "engines/local_separation/model.hpp"
#include "engines/local_separation/runtime.hpp"
#include "support.hpp"

namespace vm::local_separation {
namespace {

using test::Engines;
using test::error_of;

TEST(Catalog, ListsModelsByTheirMarkersAndFilesAndPipelinesByTheirModels) {
  Engines e;
  Json models = Json::array({e.model("a", "2", "A"), e.model("b", "2", "B"), e.model("c", "2", "C"),
                             e.model("d", "2", "D"), e.model("e", "2 ", "E")});
  // A checkpoint without a size is still listed, with ckptBytes 0.
  models[4]["files"]["ckpt"].erase("bytes");
  // The steps of p name a, b and a again, beside a step without a model and a bare 3; the result
  // keeps a and b once each, in order of first use. A steps value that is not a list, as in q,
  // gives no models.
  const Json pipelines = Json::array(
      {Json{{"id", "p"}, {"displayName", "P"},
            {"steps", Json::array({Json{{"op", "separate"}, {"model", "a"}}, Json{{"op", "separate"}, {"model", "b"}},
                                   Json{{"op", "separate"}, {"model", "a"}}, Json{{"op", "mix"}}, 3})}},
       Json{{"id", "q"}, {"displayName", "Q"}, {"steps", "not a list"}}});
  e.publish_catalog(models, pipelines);
  e.install_model("a", "2\n");          // marker with a line end: current
  e.install_model("b", "1");            // older version
  e.install_model("c", "2");            // marker beside a missing checkpoint: not current
  std::filesystem::remove(e.models() + "/c/c.ckpt");
  e.install_model("e", "2");            // the catalogue's trailing blank is not trimmed

  const Manifest m = fetch_manifest(e.config());
  const auto items = map_models(m.models, e.models());
  ASSERT_EQ(items.size(), 5u);
  // Compared as compact text, which pins the key order as well as the values. Entry c shows that
  // installedVersion reports the marker even when installed is false.
  const std::vector<std::string> json = {
      R"({"id":"a","displayName":"Modèle a","version":"2","installed":true,"installedVersion":"2","ckptBytes":1})",
      R"({"id":"b","displayName":"Modèle b","version":"2","installed":false,"installedVersion":"1","ckptBytes":1})",
      R"({"id":"c","displayName":"Modèle c","version":"2","installed":false,"installedVersion":"2","ckptBytes":1})",
      R"({"id":"d","displayName":"Modèle d","version":"2","installed":false,"installedVersion":null,"ckptBytes":1})",
      R"({"id":"e","displayName":"Modèle e","version":"2 ","installed":false,"installedVersion":"2","ckptBytes":0})",
  };
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(to_compact(to_json(items[i])), json[i]);
  const auto pl = map_pipelines(m.pipelines);
  EXPECT_EQ(to_compact(to_json(pl[0])), R"({"id":"p","displayName":"P","modelIds":["a","b"]})");
  EXPECT_EQ(to_compact(to_json(pl[1])), R"({"id":"q","displayName":"Q","modelIds":[]})");
}

TEST(Catalog, RefusesBadDocumentsAndStatusesWithTheirTexts) {
  Engines e;
  // Nothing has been published yet, so the server answers 404 and the status line becomes the
  // error.
  EXPECT_EQ(error_of([&] { fetch_manifest(e.config()); }), "manifest status 404 Not Found");
  // The pipelines key may be absent and then reads as an empty list.
  e.publish_json("/separation/separation-models.json", Json{{"models", Json::array()}});
  EXPECT_TRUE(fetch_manifest(e.config()).pipelines.empty());
  Json bad = e.model("a", "1", "A");
  // Unlike the size, the hash is required: one file without it refuses the whole manifest.
  bad["files"]["ckpt"].erase("sha256");
  e.publish_catalog(Json::array({bad}));
  EXPECT_EQ(error_of([&] { fetch_manifest(e.config()); }).rfind("manifest parse: ", 0), 0u);
  fakes::RangeFile dup;
  // Written as raw text because a Json object cannot hold the same key twice.
  dup.body = R"({"models":[],"models":[]})";
  e.server.serve("/separation/separation-models.json", dup);
  EXPECT_EQ(error_of([&] { fetch_manifest(e.config()); }).rfind("manifest parse: ", 0), 0u);
  // A manifest naming a plain-http address outside the loopback test origins is refused.
  downloads::ServerConfig strict = e.config();
  // Only this copy is changed; the same address was accepted with the fixture's own configuration.
  strict.policy.allow_loopback = false;
  EXPECT_EQ(error_of([&] { fetch_manifest(strict); }),
            "manifest GET: insecure url: " + e.server.url("/separation/separation-models.json"));
}

TEST(SampleRate, FirstUsableLineWins) {
  // An unusable line is skipped and the search goes on. In the second case a trailing comment, a
  // negative number, an empty value and a blank before the colon are all passed over until 48000.
  // In the fourth, 4294967296 is one more than a uint32_t holds, so 8000 is taken, its carriage
  // return ignored.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"audio:\n    sample_rate: 44100\n", 44100},
      {"sample_rate: 44100 # hz\nsample_rate: -1\nsample_rate:\nsample_rate : 1\nsample_rate: 48000\n", 48000},
      {"sample_rate: +32000", 32000},
      {"sample_rate: 4294967296\nsample_rate: 8000\r\n", 8000},
      {"sample_rate: 1\r\nsample_rate: 2\r\n", 1},
      {"Sample_rate: 1\nrate: 2", std::nullopt},
  };
  for (const auto& [text, rate] : cases) EXPECT_EQ(parse_sample_rate(text), rate) << text;
}

TEST(Models, EnsureInstallsBothFilesThenTheMarkerAndKeepsItOnAFailedCheck) {
  Engines e;
  Json m = e.model("m1", "3", std::string(300'000, 'w'));
  e.publish_catalog(Json::array({m}));
  ensure_model(e.bus, e.config(), "m1");
  EXPECT_EQ(test::read_file(e.models() + "/m1/m1.ckpt"), std::string(300'000, 'w'));
  EXPECT_EQ(test::read_file(e.models() + "/m1/.version"), "3");
  EXPECT_EQ(model_sample_rate("m1"), 44100u);
  // The last event carries no byte counts, only 100 percent, so a listener must not compute the
  // percentage from bytes and total.
  EXPECT_EQ(e.log.named("local-separation://model-download-progress").back(),
            Json::parse(R"({"file":"m1.ckpt","bytes":0,"total":0,"percent":100})"));
  EXPECT_FALSE(e.log.named("local-separation://verify-progress").empty());
  // Current: only the catalogue is fetched.
  const auto hits = e.server.hits("/files/m1/m1.ckpt");
  ensure_model(e.bus, e.config(), "m1");
  EXPECT_EQ(e.server.hits("/files/m1/m1.ckpt"), hits);

  // A new version whose checkpoint fails its check: new yaml in place, marker unchanged.
  Json v4 = e.model("m1", "4", "new weights");
  v4["files"]["ckpt"]["sha256"] = std::string(64, '0');
  // A different rate makes it visible below that the yaml was replaced before the checkpoint
  // failed.
  v4["files"]["yaml"] = e.publish("/files/m1/v4.yaml", "sample_rate: 22050\n");
  e.publish_catalog(Json::array({v4}));
  const auto err = error_of([&] { ensure_model(e.bus, e.config(), "m1"); });
  EXPECT_EQ(err.rfind("SHA256 mismatch: expected 0000", 0), 0u) << err;
  // Since the marker still says 3 while the catalogue says 4, the model stays out of date and a
  // later call tries again.
  EXPECT_EQ(test::read_file(e.models() + "/m1/.version"), "3");
  EXPECT_EQ(model_sample_rate("m1"), 22050u);
  EXPECT_FALSE(std::filesystem::exists(e.models() + "/m1/m1.ckpt.download.tmp"));

  EXPECT_EQ(error_of([&] { ensure_model(e.bus, e.config(), "a/b"); }), "invalid id: a/b");
  EXPECT_EQ(error_of([&] { ensure_model(e.bus, e.config(), "zz"); }), "model not in manifest: zz");
  // An id missing from the catalogue is refused before its folder is created.
  EXPECT_FALSE(std::filesystem::exists(e.models() + "/zz"));
  EXPECT_EQ(error_of([&] { model_sample_rate("zz"); }).rfind("read yaml: ", 0), 0u);
  test::write_file(e.models() + "/y/y.yaml", "rate: 1\n");
  EXPECT_EQ(error_of([&] { model_sample_rate("y"); }), "sample_rate not found in yaml");
}

TEST(Models, AMarkerBesideAMissingCheckpointIsRepaired) {
  Engines e;
  e.publish_catalog(Json::array({e.model("m", "1", "weights")}));
  e.install_model("m", "1");
  // The marker alone would match the catalogue's version 1; the missing file is what makes
  // ensure_model download again.
  std::filesystem::remove(e.models() + "/m/m.ckpt");
  ensure_model(e.bus, e.config(), "m");
  EXPECT_EQ(test::read_file(e.models() + "/m/m.ckpt"), "weights");
}

}  // namespace
}  // namespace vm::local_separation
