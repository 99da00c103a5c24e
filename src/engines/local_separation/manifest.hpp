// The separation catalogue: the download server's list of models and pipelines, read afresh on
// every use, and the lists the interface is shown (which model copies are current, which
// models each pipeline needs).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/downloads/file_ref.hpp"
#include "engines/downloads/http_get.hpp"
#include "velmaris/base/json.hpp"

namespace vm::local_separation {

// The error of an engine command; what() is the exact text handed to the interface.
struct LocalSepError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kCatalogPath = "/separation/separation-models.json";

struct ModelFiles {
  downloads::FileRef yaml;
  downloads::FileRef ckpt;
};

struct ModelEntry {
  std::string id;
  std::string display_name;
  std::string version;
  ModelFiles files;
};

struct Pipeline {
  std::string id;
  std::string display_name;
  Json steps;  // kept whole; as used, an array of step objects
};

struct Manifest {
  std::vector<ModelEntry> models;
  std::vector<Pipeline> pipelines;
};

// Strict reading (duplicate keys, trailing text refused); throws JsonError.
Manifest parse_manifest(const std::string& text);

// The body of a manifest on the download server; failures are the texts' prefixes followed by
// the client's text (`status`: answers outside 2xx refused with it; null: any status's body).
struct DocumentTexts {
  std::string get;
  std::string body;
  const char* status = nullptr;
};
std::string get_document(const downloads::ServerConfig& server, const char* path, const DocumentTexts& texts);

// GET kCatalogPath: "manifest GET: ", "manifest status ", "manifest body: ", "manifest parse: ".
// Read by `local_sep_list_catalog`, `local_sep_list_pipelines` and `local_sep_list_models`.
Manifest fetch_manifest(const downloads::ServerConfig& server);

struct ModelListItem {
  std::string id, display_name, version;
  bool installed = false;
  std::optional<std::string> installed_version;
  uint64_t ckpt_bytes = 0;
};
struct PipelineListItem {
  std::string id, display_name;
  std::vector<std::string> model_ids;
};

Json to_json(const ModelListItem& item);
Json to_json(const PipelineListItem& item);

// The trimmed text of <models>/<id>/.version, or nullopt when it cannot be read as UTF-8.
std::optional<std::string> read_version_marker(const std::string& model_folder);
// Current: the marker equals `version` and both model files are regular files (a marker left
// beside a missing checkpoint does not make a model current).
bool model_is_current(const std::string& models_folder, const ModelEntry& entry);

std::vector<ModelListItem> map_models(const std::vector<ModelEntry>& models, const std::string& models_folder);
std::vector<PipelineListItem> map_pipelines(const std::vector<Pipeline>& pipelines);
// The "separate" steps' models, in order of first appearance, without repeats.
std::vector<std::string> pipeline_model_ids(const Pipeline& pipeline);

}  // namespace vm::local_separation
