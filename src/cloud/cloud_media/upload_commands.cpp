#include "cloud/cloud_media/upload_commands.hpp"

#include "velmaris/host/blocking_answer.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::cloud_media {

void register_cloud_media_upload_commands(host::CommandTable& table, MediaUploadConfigSource config) {
  table.add_async("upload_project_media", [config](host::Invocation& inv) -> Json {
    MediaUploadArgs a{inv.str("projectId"), inv.str("shareDir"), inv.str("shareMediaKey"), inv.str("bearerToken"),
                      inv.str("baseUrl")};
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(inv, [a, events, config]() -> Json {
      // The proxy cache, where share renditions are made; unresolvable, no folder can qualify.
      std::string proxy_cache;
      try {
        proxy_cache = host::app_cache_dir() + "/proxy";
      } catch (const std::exception&) {
      }
      std::optional<MediaUploadError> error;
      try {
        error = upload_project_media(a, proxy_cache, *events, config());
      } catch (const std::exception& e) {
        // Whatever else went wrong still answers the upload's own error record.
        error = MediaUploadError::network(e.what());
      }
      if (error) throw host::CommandError(to_json(*error));
      return nullptr;
    });
  });
}

}  // namespace vm::cloud_media
