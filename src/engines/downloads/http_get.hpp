// Small documents from the download server (the engine manifests): one GET, the whole body in
// memory, under the same address rule and time-outs as the file transfers.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

#include "engines/downloads/resumable.hpp"

namespace vm::downloads {

// The download server as the engine commands reach it: its origin and the transfer policy.
// Tests hand in a fake's origin; the app takes the deployment settings.
struct ServerConfig {
  std::string origin;  // "https://host[:port]", no trailing slash
  DownloadPolicy policy;
  std::string url(const std::string& path) const { return origin + path; }
};
ServerConfig default_server_config();

struct HttpGetError : std::runtime_error {
  enum class Stage { Request, Body };
  HttpGetError(Stage s, const std::string& text) : std::runtime_error(text), stage(s) {}
  Stage stage;  // Request: no answer head; Body: the head came, the body did not
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

inline constexpr std::size_t kMaxDocumentBytes = 16 * 1024 * 1024;

// Throws DownloadError "insecure url: {url}" for an address the policy refuses, HttpGetError
// with the client's text otherwise (a body beyond kMaxDocumentBytes fails at the Body stage).
HttpAnswer http_get_text(const std::string& url, const DownloadPolicy& policy);

}  // namespace vm::downloads
