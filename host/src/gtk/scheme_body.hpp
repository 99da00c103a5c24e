// Reading a raw-body request's body from WebKit's stream. Plain blocking GIO reads, safe on any
// one thread; the stream itself stays the caller's (WebKit's body objects are released where
// they were made).
#pragma once
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmaris/host/commands.hpp"

namespace vm::host::gui {

// The whole body, read once straight into the buffer the command receives: sized from
// `declared` (the Content-Length, 0 when unknown) and grown by doubling past it, so a wrong
// length costs only a regrowth. A null stream is an empty body. A failed read throws
// std::runtime_error "request body unreadable: {GIO message}".
std::vector<std::uint8_t> read_request_body(GInputStream* stream, std::size_t declared);

// The body into `sink` in blocks as it is read, never whole; throws like read_request_body, the
// sink then holding only what came before the failure.
void stream_request_body(GInputStream* stream, BodySink& sink);

}  // namespace vm::host::gui
