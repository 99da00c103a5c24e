// The error of a media-proxy operation; what() is the exact text handed to the interface.
#pragma once
#include <stdexcept>

namespace vm::proxy {

struct ProxyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vm::proxy
