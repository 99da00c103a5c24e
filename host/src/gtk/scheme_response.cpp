#include "scheme_response.hpp"

#include "gui.hpp"
#include "velmaris/base/log.hpp"

namespace vm::host::gui {

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeReply reply) {
  auto* owned = new std::string(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  if (!reply.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
    // Without it in the header list, fetch() in the page sees no Content-Type at all.
    reply.headers["Content-Type"] = reply.content_type;
  }
  if (!reply.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : reply.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void reply_off_main(GuiHost& host, WebKitURISchemeRequest* request, std::function<SchemeReply()> compute) {
  g_object_ref(request);
  host.app.runtime().spawn_blocking([request, compute = std::move(compute)] {
    SchemeReply reply;
    try {
      reply = compute();
    } catch (const std::exception& e) {
      reply = SchemeReply{500, "text/plain", {}, e.what()};
    } catch (...) {
      reply = SchemeReply{500, "text/plain", {}, "internal error"};
    }
    run_on_main([request, reply = std::move(reply)]() mutable {
      finish_scheme_request(request, std::move(reply));
      g_object_unref(request);
    });
  });
}

}  // namespace vm::host::gui
