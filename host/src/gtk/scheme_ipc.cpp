// velmaris-ipc: commands whose input is the raw request body (POST velmaris-ipc://localhost/<name>).
#include "gui.hpp"
#include "main_loop_internal.hpp"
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

// One read of a request body; a failure releases the stream and throws.
size_t read_some(GInputStream* stream, uint8_t* into, size_t room) {
  GError* error = nullptr;
  gssize n = g_input_stream_read(stream, into, room, nullptr, &error);
  if (n < 0) {
    std::string why = error ? error->message : "read error";
    g_clear_error(&error);
    g_object_unref(stream);
    throw std::runtime_error("request body unreadable: " + why);
  }
  return static_cast<size_t>(n);
}

// The body is already in this process: it is read once, straight into the buffer the command
// receives (sized from Content-Length when the page sent one, else grown by doubling), with
// reads as large as the room left so the stream is walked in a few calls.
std::vector<uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  goffset declared = headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH
                         ? soup_message_headers_get_content_length(headers)
                         : 0;
  constexpr size_t kFirstRoom = 256 * 1024;
  // One byte past the declared length, so that the end is seen without growing the buffer.
  body.resize(declared > 0 ? static_cast<size_t>(declared) + 1 : kFirstRoom);
  size_t filled = 0;
  for (;;) {
    if (filled == body.size()) body.resize(body.size() * 2);
    size_t n = read_some(stream, body.data() + filled, body.size() - filled);
    if (n == 0) break;
    filled += n;
  }
  g_object_unref(stream);
  body.resize(filled);
  return body;
}

// The body straight into the command's sink, block by block: the body is never held whole here.
void stream_body(WebKitURISchemeRequest* request, BodySink& sink) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return;
  constexpr size_t kBlock = 1 << 20;
  std::vector<uint8_t> block(kBlock);
  for (;;) {
    size_t n = read_some(stream, block.data(), block.size());
    if (n == 0) break;
    sink.write(block.data(), n);
  }
  g_object_unref(stream);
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
  std::vector<uint8_t> body;
  try {
    if (sink) stream_body(request, *sink);
    else body = read_body(request);
  } catch (const std::exception& e) {
    finish_scheme_request(request, json_reply(400, {false, Json(e.what())}));
    return;
  }

  g_object_ref(request);
  Responder respond = [request](Answer answer) {
    auto finish = [request, answer = std::move(answer)]() mutable {
      finish_scheme_request(request, answer_reply(std::move(answer)));
      g_object_unref(request);
    };
    if (on_main_thread()) finish();
    else run_on_main(std::move(finish));
  };
  try {
    if (sink) dispatch_streamed(host.app, *name, std::move(sink), origin, std::move(respond));
    else dispatch_raw(host.app, *name, std::move(body), origin, std::move(respond));
  } catch (const std::exception& e) {
    // dispatch answers its own failures; this only guards the callback edge.
    vm::log_error("velmaris::host", std::string("[ipc] raw dispatch failed: ") + e.what());
  }
}

}  // namespace

void register_ipc_scheme(GuiHost& host) {
  webkit_web_context_register_uri_scheme(host.context, std::string(kIpcScheme).c_str(), on_ipc_request, &host, nullptr);
}

}  // namespace vm::host::gui
