// velmaris-ipc: commands whose input is the raw request body (POST velmaris-ipc://localhost/<name>).
#include "gui.hpp"
#include "main_loop_internal.hpp"
#include "scheme_body.hpp"
#include "scheme_response.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/webview_wire.hpp"

namespace vm::host::gui {

namespace {

// The page is another origin, and "application/octet-stream" is not a simple content type.
// Only the application's pages may read the answers.
void add_cors(SchemeReply& reply) {
  reply.headers["Access-Control-Allow-Origin"] = std::string(kAppOrigin);
  reply.headers["Vary"] = "Origin";
  reply.headers["Access-Control-Allow-Methods"] = "POST, OPTIONS";
  reply.headers["Access-Control-Allow-Headers"] = "Content-Type";
}

SchemeReply json_reply(int status, Answer answer) {
  SchemeReply reply{status, "application/json", {}, answer_envelope(std::move(answer)), nullptr};
  add_cors(reply);
  return reply;
}

// A command answering a file's bytes: they go out as the body, streamed, and the page reads
// them as an ArrayBuffer.
SchemeReply answer_reply(Answer answer) {
  if (answer.ok && answer.file) {
    SchemeReply reply{200, "application/octet-stream", {}, {}, std::move(answer.file)};
    reply.headers["Content-Length"] = std::to_string(reply.file->length);
    add_cors(reply);
    return reply;
  }
  int status = answer.ok ? 200 : 500;
  return json_reply(status, std::move(answer));
}

size_t declared_length(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers || soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return 0;
  goffset length = soup_message_headers_get_content_length(headers);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

// A page's Origin header, when it sent one, must agree with the page itself.
bool origin_header_is_app(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin == nullptr || std::string_view(origin) == kAppOrigin;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  detail::MainLoopSpan span("scheme", std::string(kIpcScheme));
  auto& host = *static_cast<GuiHost*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method ? method : "GET";
  if (verb == "OPTIONS") {
    SchemeReply reply{204, {}, {}, {}, nullptr};
    add_cors(reply);
    finish_scheme_request(request, std::move(reply));
    return;
  }
  auto name = raw_command_name(webkit_uri_scheme_request_get_uri(request));
  if (!name) {
    finish_scheme_request(request, json_reply(404, {false, Json("Command  not found")}));
    return;
  }
  if (verb != "POST") {
    finish_scheme_request(request, json_reply(405, {false, Json("method " + std::string(verb) + " not allowed")}));
    return;
  }
  CallOrigin origin = origin_of(host, webkit_uri_scheme_request_get_web_view(request));
  if (!origin_header_is_app(request)) origin.app_pages = false;
  // Only the application's own pages may stream a body into a command's sink (its bytes reach
  // the disk before the command runs); any other call goes the usual way and is refused there.
  const CommandEntry* entry = host.app.commands().find(*name);
  std::shared_ptr<BodySink> sink = entry && entry->raw_body && entry->sink && origin.app_pages ? entry->sink() : nullptr;

  g_object_ref(request);
  Responder respond = [request](Answer answer) {
    auto finish = [request, answer = std::move(answer)]() mutable {
      finish_scheme_request(request, answer_reply(std::move(answer)));
      g_object_unref(request);
    };
    if (on_main_thread()) finish();
    else run_on_main(std::move(finish));
  };
  // The body is read on the blocking pool: a take of an hour is hundreds of MB copied and
  // written to the disk, which the main loop must not wait for. WebKit's body stream only reads
  // memory (or a file the page chose); it is made and released on the main thread, where
  // WebKit's reference counts on the body live, and only read on the worker.
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  size_t declared = declared_length(request);
  AppContext& app = host.app;
  app.runtime().spawn_blocking([&app, request, entry, name = std::move(*name), stream, declared,
                                sink = std::move(sink), origin, respond = std::move(respond)]() mutable {
    std::vector<uint8_t> body;
    std::optional<std::string> unreadable;
    try {
      if (sink) stream_request_body(stream, *sink);
      else body = read_request_body(stream, declared);
    } catch (const std::exception& e) {
      unreadable = e.what();
    }
    if (stream) run_on_main([stream] { g_object_unref(stream); });
    if (unreadable) {
      // The command does not run; its sink, dropped unfinished, leaves nothing behind.
      sink.reset();
      run_on_main([request, why = std::move(*unreadable)] {
        finish_scheme_request(request, json_reply(400, {false, Json(why)}));
        g_object_unref(request);
      });
      return;
    }
    auto run = [&app, name = std::move(name), body = std::move(body), sink = std::move(sink), origin,
                respond = std::move(respond)]() mutable {
      try {
        if (sink) dispatch_streamed(app, std::move(name), std::move(sink), origin, std::move(respond));
        else dispatch_raw(app, std::move(name), std::move(body), origin, std::move(respond));
      } catch (const std::exception& e) {
        // dispatch answers its own failures; this only guards the callback edge.
        vm::log_error("velmaris::host", std::string("[ipc] raw dispatch failed: ") + e.what());
      }
    };
    // A synchronous command still runs on the main thread.
    if (entry && entry->mode == Mode::Sync) run_on_main(std::move(run));
    else run();
  });
}

}  // namespace

void register_ipc_scheme(GuiHost& host) {
  webkit_web_context_register_uri_scheme(host.context, std::string(kIpcScheme).c_str(), on_ipc_request, &host, nullptr);
}

}  // namespace vm::host::gui
