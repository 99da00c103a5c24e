/*
 * Fetches the catalogue, turns it into structs and compares those with what is on disk.
 * get_document does the request, parse_manifest builds the models and pipelines, and
 * fetch_manifest joins the two, each failure carrying a prefix that names its stage. The map
 * functions then build the lists for the interface; map_models reads the model folders, while
 * map_pipelines uses the catalogue alone. No install lock or purge gate is taken here, so callers
 * that need a settled disk must wait first.
 */
#include "engines/local_separation/manifest.hpp"

#include <algorithm>

#include "engines/downloads/engine_dirs.hpp"
#include "engines/downloads/resumable.hpp"
#include "engines/local_separation/files.hpp"
#include "velmaris/base/text.hpp"

namespace vm::local_separation {

namespace {

ModelEntry model_from_json(const Json& j) {
  ModelEntry m;
  m.id = read_string(j, "id");
  m.display_name = read_string(j, "displayName");
  m.version = read_string(j, "version");
  const Json& files = read_object(j, "files");
  m.files.yaml = downloads::file_ref_from_json(require_field(files, "yaml"));
  m.files.ckpt = downloads::file_ref_from_json(require_field(files, "ckpt"));
  return m;
}

Pipeline pipeline_from_json(const Json& j) {
  Pipeline p;
  p.id = read_string(j, "id");
  p.display_name = read_string(j, "displayName");
  // Taken over unexamined, so steps of an unexpected shape do not fail the whole catalogue;
  // pipeline_model_ids checks the shape when it reads them.
  p.steps = require_field(j, "steps");
  return p;
}

}  // namespace

Manifest parse_manifest(const std::string& text) {
  const Json doc = parse_json_strict(text);
  Manifest m;
  for (const Json& e : read_array(doc, "models")) m.models.push_back(model_from_json(e));
  // A catalogue without "pipelines" is accepted and gives an empty list, whereas "models" is read
  // unconditionally.
  if (doc.contains("pipelines"))
    for (const Json& p : read_array(doc, "pipelines")) m.pipelines.push_back(pipeline_from_json(p));
  return m;
}

std::string get_document(const downloads::ServerConfig& server, const char* path, const DocumentTexts& texts) {
  downloads::HttpAnswer answer;
  try {
    answer = downloads::http_get_text(server.url(path), server.policy);
  } catch (const downloads::HttpGetError& e) {
    // A failure while reading the body gets its own prefix; other stages share the GET one.
    throw LocalSepError((e.stage == downloads::HttpGetError::Stage::Body ? texts.body : texts.get) + e.what());
  } catch (const downloads::DownloadError& e) {
    throw LocalSepError(texts.get + e.what());
  }
  if (texts.status && (answer.status < 200 || answer.status > 299))
    throw LocalSepError(texts.status + downloads::status_text(answer.status));
  // The body is a member of a local, which a plain return would copy; the move avoids duplicating
  // the text.
  return std::move(answer.body);
}

Manifest fetch_manifest(const downloads::ServerConfig& server) {
  const std::string body = get_document(server, kCatalogPath, {"manifest GET: ", "manifest body: ", "manifest status "});
  // Only the parsing is inside the try, so errors from get_document keep their own prefix and are
  // not relabelled as parse errors.
  try {
    return parse_manifest(body);
  } catch (const std::exception& e) {
    throw LocalSepError(std::string("manifest parse: ") + e.what());
  }
}

Json to_json(const ModelListItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["displayName"] = item.display_name;
  j["version"] = item.version;
  j["installed"] = item.installed;
  // Null tells the interface that no readable marker exists.
  j["installedVersion"] = item.installed_version ? Json(*item.installed_version) : Json(nullptr);
  j["ckptBytes"] = item.ckpt_bytes;
  return j;
}

Json to_json(const PipelineListItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["displayName"] = item.display_name;
  j["modelIds"] = item.model_ids;
  return j;
}

std::optional<std::string> read_version_marker(const std::string& model_folder) {
  std::string text;
  int err = 0;
  if (!read_whole_file(model_folder + "/.version", text, err) || !is_valid_utf8(text)) return std::nullopt;
  // Copied into a string because trim_unicode returns a view of text, which ends with this
  // function.
  return std::string(trim_unicode(text));
}

bool model_is_current(const std::string& models_folder, const ModelEntry& entry) {
  // The id becomes part of a path, so one that fails the check is answered before the disk is
  // touched.
  if (!downloads::is_valid_id(entry.id)) return false;
  const std::string folder = models_folder + "/" + entry.id;
  const auto marker = read_version_marker(folder);
  return marker && *marker == entry.version && regular_file(folder + "/" + entry.id + ".yaml") &&
         regular_file(folder + "/" + entry.id + ".ckpt");
}

std::vector<ModelListItem> map_models(const std::vector<ModelEntry>& models, const std::string& models_folder) {
  std::vector<ModelListItem> out;
  for (const auto& m : models) {
    ModelListItem item{m.id, m.display_name, m.version, false, std::nullopt, m.files.ckpt.bytes};
    // A model with an invalid id stays in the list, shown as not installed. For a valid one the
    // two fields can differ: marker "1.0" against catalogue version "1.1" gives installed false
    // with installedVersion "1.0", which sets an outdated copy apart from a missing one.
    if (downloads::is_valid_id(m.id)) {
      item.installed_version = read_version_marker(models_folder + "/" + m.id);
      item.installed = model_is_current(models_folder, m);
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<std::string> pipeline_model_ids(const Pipeline& pipeline) {
  std::vector<std::string> ids;
  // Steps that are not an array mean no models, not an error.
  if (!pipeline.steps.is_array()) return ids;
  for (const Json& step : pipeline.steps) {
    if (!step.is_object()) continue;
    const auto op = step.find("op");
    const auto model = step.find("model");
    // The tests against end() come before each dereference, and the order matters. Steps separate
    // A, another op, separate B, separate A give [A, B].
    if (op == step.end() || *op != "separate" || model == step.end() || !model->is_string()) continue;
    const std::string id = model->get<std::string>();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

std::vector<PipelineListItem> map_pipelines(const std::vector<Pipeline>& pipelines) {
  std::vector<PipelineListItem> out;
  for (const auto& p : pipelines) out.push_back({p.id, p.display_name, pipeline_model_ids(p)});
  return out;
}

}  // namespace vm::local_separation
