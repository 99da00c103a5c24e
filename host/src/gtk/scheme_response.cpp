#include "scheme_response.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "gui.hpp"
#include "velmaris/base/log.hpp"

// The file stream: GLib's default asynchronous read runs read_fn on a worker thread, so the
// main loop never waits on the disk. WebKit reads a few KiB at a time and forwards each chunk at
// once, with no pause when the page consumes more slowly; one worker hop per chunk paces it. A
// read-ahead buffer (served without the hop) was tried: faster, but the forwarded data then
// queued in this process by the hundreds of MiB for a 1 GiB file (bench_memory).
struct VmFileStream {
  GInputStream parent;
  std::shared_ptr<vm::host::FileBody>* file;
  guint64 done;
};
struct VmFileStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VmFileStream, vm_file_stream, G_TYPE_INPUT_STREAM)

static gssize vm_file_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<VmFileStream*>(stream);
  const auto& file = **self->file;
  guint64 left = file.length - self->done;
  gsize want = static_cast<gsize>(std::min<guint64>(count, left));
  if (want == 0) return 0;
  for (;;) {
    ssize_t n = ::pread(file.fd, buffer, want, static_cast<off_t>(file.offset + self->done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(e), "%s", g_strerror(e));
      return -1;
    }
    self->done += static_cast<guint64>(n);
    return n;
  }
}

static void vm_file_stream_finalize(GObject* object) {
  delete reinterpret_cast<VmFileStream*>(object)->file;
  G_OBJECT_CLASS(vm_file_stream_parent_class)->finalize(object);
}

static void vm_file_stream_class_init(VmFileStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = vm_file_stream_read;
  G_OBJECT_CLASS(klass)->finalize = vm_file_stream_finalize;
}

static void vm_file_stream_init(VmFileStream* self) {
  self->file = nullptr;
  self->done = 0;
}

namespace vm::host::gui {

GInputStream* file_body_stream(std::shared_ptr<FileBody> file) {
  auto* stream = static_cast<VmFileStream*>(g_object_new(vm_file_stream_get_type(), nullptr));
  stream->file = new std::shared_ptr<FileBody>(std::move(file));
  return G_INPUT_STREAM(stream);
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeReply reply) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  GBytes* bytes = nullptr;
  if (reply.file) {
    length = static_cast<gint64>(reply.file->length);
    stream = file_body_stream(std::move(reply.file));
  } else {
    auto* owned = new std::string(std::move(reply.body));
    bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                       [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    length = static_cast<gint64>(g_bytes_get_size(bytes));
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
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
  if (bytes) g_bytes_unref(bytes);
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
