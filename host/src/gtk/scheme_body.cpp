#include "scheme_body.hpp"

#include <stdexcept>
#include <string>

namespace vm::host::gui {

namespace {

std::size_t read_some(GInputStream* stream, std::uint8_t* into, std::size_t room) {
  GError* error = nullptr;
  gssize n = g_input_stream_read(stream, into, room, nullptr, &error);
  if (n < 0) {
    std::string why = error ? error->message : "read error";
    g_clear_error(&error);
    throw std::runtime_error("request body unreadable: " + why);
  }
  return static_cast<std::size_t>(n);
}

}  // namespace

std::vector<std::uint8_t> read_request_body(GInputStream* stream, std::size_t declared) {
  std::vector<std::uint8_t> body;
  if (!stream) return body;
  constexpr std::size_t kFirstRoom = 256 * 1024;
  // One byte past the declared length, so that the end is seen without growing the buffer; reads
  // as large as the room left, so an in-memory body is walked in a call or two.
  body.resize(declared > 0 ? declared + 1 : kFirstRoom);
  std::size_t filled = 0;
  for (;;) {
    if (filled == body.size()) body.resize(body.size() * 2);
    std::size_t n = read_some(stream, body.data() + filled, body.size() - filled);
    if (n == 0) break;
    filled += n;
  }
  body.resize(filled);
  return body;
}

void stream_request_body(GInputStream* stream, BodySink& sink) {
  if (!stream) return;
  constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::uint8_t> block(kBlock);
  for (;;) {
    std::size_t n = read_some(stream, block.data(), block.size());
    if (n == 0) break;
    sink.write(block.data(), n);
  }
}

}  // namespace vm::host::gui
