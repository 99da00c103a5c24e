// Finishing a custom-scheme request with a status, headers and a body.
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

namespace vm::host::gui {

struct SchemeReply {
  int status = 200;
  std::string content_type;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Main thread. Takes the body without copying it again.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeReply reply);

// Computes the reply on the runtime's blocking pool (file reads, decompression) and finishes the
// request on the main loop. A throw becomes a 500 with the exception's text.
class GuiHost;
void reply_off_main(GuiHost& host, WebKitURISchemeRequest* request, std::function<SchemeReply()> compute);

}  // namespace vm::host::gui
