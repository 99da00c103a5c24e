// Fixed-capacity text for crash handlers: no allocation, async-signal-safe.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vm::crash {

// A text builder over a caller-owned buffer, always NUL-terminated; what does not fit is cut.
struct Buf {
  char* data;
  size_t cap;
  size_t len = 0;
  void put(const char* s, size_t n) {
    // With cap 8 and len 5, a text of 4 bytes is cut to 2, which leaves the last byte for the NUL.
    // cap must be at least 1.
    if (n > cap - 1 - len) n = cap - 1 - len;
    std::memcpy(data + len, s, n);
    len += n;
    data[len] = '\0';
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put_char(char c) { put(&c, 1); }
  void put_uint(uint64_t v, int min_width = 1) {
    // Digits are stored lowest first and printed backwards: 42 with min_width 4 is held as 2, 4,
    // 0, 0 and gives "0042". The largest 64-bit value takes 20 digits; min_width must not pass 24.
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < min_width) digits[n++] = '0';
    while (n > 0) put_char(digits[--n]);
  }
  void put_hex(uint64_t v) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    put("0x");
    while (n > 0) put_char(digits[--n]);
  }
  // A JSON string literal.
  void put_json(const char* s) {
    put_char('"');
    for (; *s; ++s) {
      const auto c = static_cast<unsigned char>(*s);
      if (c == '"' || c == '\\') {
        put_char('\\');
        put_char(static_cast<char>(c));
      } else if (c == '\n') {
        put("\\n");
      } else if (c == '\r') {
        put("\\r");
      } else if (c == '\t') {
        put("\\t");
      } else if (c < 0x20) {
        put("\\u00");
        put_char("0123456789abcdef"[c >> 4]);
        put_char("0123456789abcdef"[c & 15]);
      } else {
        put_char(static_cast<char>(c));
      }
    }
    put_char('"');
  }
};

inline void write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    // Interrupted before any byte went out, so the same bytes are tried again. Other failures end
    // the loop without telling the caller.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace vm::crash
