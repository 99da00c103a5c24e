// The raw channel's body readers: a body read whole whatever length the page declared, a body
// streamed into a sink block by block, and a body cut short by a failed read.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "scheme_body.hpp"

namespace {

// A body that comes in pieces of at most `piece` bytes and fails once `fail_at` bytes are out.
struct PieceStream {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent, and the casts below rely on it.
  GInputStream parent;
  // Borrowed, not copied: the string must outlive the stream.
  const std::string* data;
  std::size_t at;
  std::size_t piece;
  std::size_t fail_at;
};
struct PieceStreamClass {
  GInputStreamClass parent_class;
};
// Generates piece_stream_get_type and expects functions named piece_stream_class_init and
// piece_stream_init, which follow below.
G_DEFINE_TYPE(PieceStream, piece_stream, G_TYPE_INPUT_STREAM)

gssize piece_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<PieceStream*>(stream);
  // Checked before any copying, so fail_at 0 fails on the very first read. With kNever the
  // position cannot get there, and the data's end gives n = 0 instead, which GIO takes as end of
  // stream.
  if (self->at >= self->fail_at) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the page went away");
    return -1;
  }
  // The smallest limit wins. With piece 300000 and fail_at 1000, a large request gets 1000 bytes,
  // and the next read returns the error.
  std::size_t n = std::min({static_cast<std::size_t>(count), self->piece, self->data->size() - self->at,
                            self->fail_at - self->at});
  std::copy_n(self->data->data() + self->at, n, static_cast<char*>(buffer));
  self->at += n;
  return static_cast<gssize>(n);
}
void piece_stream_class_init(PieceStreamClass* klass) { G_INPUT_STREAM_CLASS(klass)->read_fn = piece_stream_read; }
void piece_stream_init(PieceStream* self) {
  self->data = nullptr;
  self->at = 0;
  self->piece = 0;
  self->fail_at = 0;
}

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// The caller owns the returned reference and releases it with g_object_unref.
GInputStream* piece_stream(const std::string& data, std::size_t piece, std::size_t fail_at = kNever) {
  auto* s = static_cast<PieceStream*>(g_object_new(piece_stream_get_type(), nullptr));
  s->data = &data;
  s->piece = piece;
  s->fail_at = fail_at;
  return G_INPUT_STREAM(s);
}

struct KeepingSink final : vm::host::BodySink {
  void write(const std::uint8_t* data, std::size_t size) noexcept override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    // Remembers the biggest single block, so a test can tell streaming from one huge write.
    largest = std::max(largest, size);
  }
  std::string bytes;
  std::size_t largest = 0;
};

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // i * 31 alone repeats every 256 bytes; adding i / 251 breaks that period. Byte 0 is 0 while
  // byte 256 is (7936 + 1) & 255 = 1, so a block that is repeated or out of place changes the
  // comparison.
  for (std::size_t i = 0; i < size; i++) s[i] = static_cast<char>((i * 31 + i / 251) & 255);
  return s;
}

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(RequestBody, ReadWholeWhateverLengthThePageDeclared) {
  // The odd 17 bytes keep the length off any round block size, so the last block is a partial one.
  const std::string body = pattern(3 * 1024 * 1024 + 17);
  struct Case {
    const char* what;
    std::size_t declared;
    std::size_t piece;
  };
  const Case cases[] = {
      {"the exact length, in one read", body.size(), kNever},
      {"no length", 0, kNever},
      {"a length far too small", 1, kNever},
      {"one byte short", body.size() - 1, kNever},
      {"twice the length", body.size() * 2, kNever},
      {"the exact length, in small pieces", body.size(), 4093},
      {"no length, in small pieces", 0, 4093},
  };
  for (const Case& c : cases) {
    GInputStream* s = piece_stream(body, c.piece);
    std::vector<std::uint8_t> read = vm::host::gui::read_request_body(s, c.declared);
    g_object_unref(s);
    EXPECT_EQ(read.size(), body.size()) << c.what;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary text.
    EXPECT_TRUE(text(read) == body) << c.what;
  }
  // A null stream counts as an empty body, even when a length of 10 was declared.
  EXPECT_TRUE(vm::host::gui::read_request_body(nullptr, 10).empty());
  const std::string none;
  GInputStream* empty = piece_stream(none, kNever);
  EXPECT_TRUE(vm::host::gui::read_request_body(empty, 0).empty());
  g_object_unref(empty);
}

TEST(RequestBody, StreamedIntoTheSinkInBoundedBlocks) {
  const std::string body = pattern(5 * 1024 * 1024 + 3);
  for (std::size_t piece : {kNever, std::size_t(65536), std::size_t(4093)}) {
    KeepingSink sink;
    GInputStream* s = piece_stream(body, piece);
    vm::host::gui::stream_request_body(s, sink);
    g_object_unref(s);
    EXPECT_TRUE(sink.bytes == body) << piece;
    // No write may exceed 1 MiB (1048576 bytes), even when the stream offers everything in one
    // read.
    EXPECT_LE(sink.largest, std::size_t(1) << 20) << piece;
  }
}

// A read that fails part-way: the caller gets the GIO text and the sink only the bytes before it
// (the scheme then drops the sink unfinished: a take's sink removes its partial file).
TEST(RequestBody, ABodyCutShortIsRefusedWithTheReadError) {
  const std::string body = pattern(3 * 1024 * 1024);
  // The cuts fall before the first byte, inside the first piece, at 1 MiB (three whole pieces of
  // 300000 plus 148576 bytes), and one byte before the end.
  for (std::size_t cut : {std::size_t(0), std::size_t(1000), std::size_t(1) << 20, body.size() - 1}) {
    KeepingSink sink;
    GInputStream* s = piece_stream(body, 300000, cut);
    try {
      vm::host::gui::stream_request_body(s, sink);
      ADD_FAILURE() << "no failure at " << cut;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "request body unreadable: the page went away") << cut;
    }
    g_object_unref(s);
    // Bytes that arrived before the failure must reach the sink even if they did not fill a block.
    EXPECT_TRUE(sink.bytes == body.substr(0, cut)) << cut;

    // A fresh stream is needed because the first one has already advanced to its failure point.
    s = piece_stream(body, 300000, cut);
    EXPECT_THROW(vm::host::gui::read_request_body(s, body.size()), std::runtime_error) << cut;
    g_object_unref(s);
  }
}

}  // namespace
