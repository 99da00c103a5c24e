// Finishing a custom-scheme request with a status, headers and a body.
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "velmaris/host/commands.hpp"

namespace vm::host::gui {

struct SchemeReply {
  int status = 200;
  std::string content_type;
  std::map<std::string, std::string> headers;
  std::string body;
  // Set: the body is this file's bytes, read in bounded chunks as WebKit asks for them (`body`
  // is then unused), so an answer's memory does not grow with the file.
  std::shared_ptr<FileBody> file = nullptr;
};

// A GInputStream over a FileBody: `length` bytes from `offset`, read with pread.
GInputStream* file_body_stream(std::shared_ptr<FileBody> file);

// Main thread. Takes the body without copying it again.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeReply reply);

// Computes the reply on the runtime's blocking pool (file reads, decompression) and finishes the
// request on the main loop. A throw becomes a 500 with the exception's text.
class GuiHost;
void reply_off_main(GuiHost& host, WebKitURISchemeRequest* request, std::function<SchemeReply()> compute);

}  // namespace vm::host::gui
