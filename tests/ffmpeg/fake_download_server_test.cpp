// The download server's stand-in answers a resume as the real server does: 206 from the asked
// byte, 416 with the size past the end, and the whole file without a Range.
#include <gtest/gtest.h>
#include <httplib.h>

#include "../fakes/download_server.hpp"

namespace vm::fakes {
namespace {

TEST(FakeDownloadServer, AnswersRangesAsTheRealServerDoes) {
  FakeDownloadServer server;
  FakeFile file;
  file.body = "hello world 0123456789";
  server.serve("/f", file);
  httplib::Client client(server.origin());
  const struct {
    const char* range;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {nullptr, 200, "hello world 0123456789", ""},
      {"bytes=6-", 206, "world 0123456789", "bytes 6-21/22"},
      {"bytes=2-4", 206, "llo", "bytes 2-4/22"},
      {"bytes=21-", 206, "9", "bytes 21-21/22"},
      {"bytes=22-", 416, "", "bytes */22"},
      {"bytes=100-", 416, "", "bytes */22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    httplib::Headers headers;
    if (c.range) headers.emplace("Range", c.range);
    const auto res = client.Get("/f", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
  }
}

}  // namespace
}  // namespace vm::fakes
