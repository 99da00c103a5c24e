// httplib's view of a connection the request gate handed to a worker: reads take the bytes the
// gate already gathered first, then the socket (each read waiting at most the read time-out);
// writes go to the socket, each waiting at most the write time-out.
#pragma once
#include <httplib.h>

#include <chrono>

#include "media/media_server/request_gate.hpp"

namespace vm::media_server {

class GateStream final : public httplib::Stream {
 public:
  GateStream(GateConnection& conn, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
      : conn_(conn), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return conn_.fd; }

 private:
  GateConnection& conn_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
};

}  // namespace vm::media_server
