// The loopback media server through a raw loopback client: the host check, the file route
// under the secret, ranges, the CORS rule, and the listener's restart after a failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "../proxy/support.hpp"
#include "media/media_server/server.hpp"

namespace vm::media_server {
namespace {

// A status of 0 means that no complete answer head arrived. header() gives "" for a missing name
// as well as for an empty value, so has() is the way to tell them apart.
struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Returns a connected socket that the caller must close, or -1 when the connection is refused.
int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A stalled server fails the test instead of hanging it.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends `request` as it stands and reads the answer until the server closes.
HttpAnswer raw_request(uint16_t port, const std::string& request) {
  // A bare socket sends malformed requests byte for byte, such as one with no Host or with two,
  // which an HTTP library could correct or reject.
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[65536];
  // Ends when the server closes (0) or when the receive time-out or another error strikes (-1). A
  // request should therefore ask for "Connection: close", or the loop goes on waiting for an open
  // connection.
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  HttpAnswer a;
  const auto head_end = raw.find("\r\n\r\n");
  // A cut or missing head leaves status 0, which matches no expected status.
  if (head_end == std::string::npos) return a;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200" the code starts at offset 9 and ends at 12. The line still has its carriage
  // return here, so even an answer without a reason phrase is 13 characters long.
  if (line.size() > 12) a.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // When a header is repeated, the last value wins.
    a.headers[name] = value;
  }
  // The body is what really arrived, not what Content-Length promised, so a test can compare the
  // two.
  a.body = raw.substr(head_end + 4);
  return a;
}

// Members are destroyed in reverse order, so the server object goes before the temporary folder it
// reads from. The secret is shared with the server, and the tests build their targets from the
// same string.
struct ServerFixture {
  test::TempDir tmp;
  std::shared_ptr<const std::string> secret = std::make_shared<const std::string>(new_secret());
  std::unique_ptr<MediaServerTask> server;
  std::string content;  // of tmp/media/film.mp4

  explicit ServerFixture(MediaServerOptions options = {}) {
    // The byte at offset i is the letter i % 26, so a slice taken from the wrong offset shows up:
    // offset 990 holds 'c' and offset 995 holds 'h'.
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
    test::write_file(tmp.sub("media/film.mp4"), content);
    server = std::make_unique<MediaServerTask>(secret, std::move(options));
    server->start();
  }
  uint16_t port() const { return server->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  // The path must begin with a slash, since none is added between it and the secret.
  std::string file_target(const std::string& path) const { return "/" + *secret + path; }
  HttpAnswer get(const std::string& target, const std::string& extra = "", const std::string& method = "GET") const {
    // `extra` goes in between two header lines, so it must be empty or consist of whole lines,
    // each ending in CRLF.
    return raw_request(port(), method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra +
                                   "Connection: close\r\n\r\n");
  }
};

TEST(MediaServerSecret, FreshHexUuid) {
  const std::string a = new_secret(), b = new_secret();
  EXPECT_NE(a, b);
  // Stops the test if the length is wrong, so that the index 12 below is in range. In a UUID
  // without dashes the version digit follows the first 8 + 4 digits.
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a[12], '4');  // version 4
  EXPECT_EQ(MediaServer({8080, std::make_shared<const std::string>(a)}).url(), "http://127.0.0.1:8080/" + a);
}

// The requests differ in their Host lines and in the form of the target, while the file and secret
// stay valid, so the status shows the host check alone.
TEST(MediaServerHost, Matrix) {
  ServerFixture f;
  const std::string p = std::to_string(f.port());
  const std::string path = f.file_target(f.tmp.sub("media/film.mp4"));
  struct Case {
    std::string host_lines;  // the Host header lines as sent ("" for none)
    std::string target;
    int status;
  };
  // A Host must match name and port exactly: other letter case, a missing port or a zero before
  // the port is refused. The wrong port is the next one up, or 1 when the server has 65535,
  // because 65536 is no port. A Host with non-ASCII bytes counts as unusable, so the same header
  // gives 200 with an absolute target and 403 with a plain path.
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + p + "\r\n", path, 200},
      {"Host: localhost:" + p + "\r\n", path, 200},
      {"Host: LOCALHOST:" + p + "\r\n", path, 403},
      {"Host: [::1]:" + p + "\r\n", path, 403},
      {"Host: 127.0.0.1\r\n", path, 403},
      {"Host: localhost\r\n", path, 403},
      {"Host: \r\n", path, 403},
      {"Host: 127.0.0.1:" + std::to_string(f.port() == 65535 ? 1 : f.port() + 1) + "\r\n", path, 403},
      {"Host: 127.0.0.1:0" + p + "\r\n", path, 403},
      {"Host: example.com\r\n", path, 403},
      {"", path, 403},
      // Without a usable Host, the authority of an absolute target decides.
      {"", "http://127.0.0.1:" + p + path, 200},
      {"", "http://localhost:" + p + path, 200},
      {"", "http://evil.example:" + p + path, 403},
      {"Host: caf\xc3\xa9:" + p + "\r\n", "http://127.0.0.1:" + p + path, 200},
      {"Host: caf\xc3\xa9:" + p + "\r\n", path, 403},
      // One Host only: a second one, good or bad, is a malformed request.
      {"Host: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n", path, 400},
      {"Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n", path, 400},
      {"Host: evil.example\r\nHost: 127.0.0.1:" + p + "\r\n", path, 400},
  };
  for (const auto& c : cases) {
    // The Origin sent is one the server accepts, so a refusal without CORS headers is due to the
    // refusal and not to the origin.
    const HttpAnswer a = raw_request(f.port(), "GET " + c.target + " HTTP/1.1\r\n" + c.host_lines +
                                                   "Origin: velmaris-app://localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.status, c.status) << c.host_lines << " " << c.target;
    if (c.status >= 400) {
      EXPECT_TRUE(a.body.empty());
      EXPECT_FALSE(a.has("access-control-allow-origin")) << "a refusal carries no CORS headers";
    } else {
      EXPECT_EQ(a.body, f.content);
    }
  }
}

// A wrong secret, a missing file and a directory all get the same empty 404, so the answer does
// not tell the caller which of them it was.
TEST(MediaServerFiles, RefusalsAreEmpty404s) {
  ServerFixture f;
  const std::string file = f.tmp.sub("media/film.mp4");
  const std::string& s = *f.secret;
  // Changes the last digit only, so a comparison that stopped early would let it through. The list
  // also tries the secret one digit short and one digit long.
  std::string last_differs = s;
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  // The folder must exist, or its case would only repeat the one for the missing file.
  std::filesystem::create_directories(f.tmp.sub("media/folder"));
  const std::vector<std::string> refused = {
      "/",
      "/" + s,
      "/" + s + "/",                       // names the folder /
      "/" + last_differs + file,
      "/" + s.substr(0, 31) + file,
      "/" + s + "0" + file,
      file,                                // no secret at all
      "/" + s + f.tmp.sub("media/missing.mp4"),
      "/" + s + f.tmp.sub("media/folder"),  // a directory
      "/" + s + "/dev/null",                // not a regular file
      "/" + s + file + "%00.txt",           // a NUL never names a file
      "/_native_audio/session/resource",    // no relay installed: the fallback answers
      "*",
  };
  for (const auto& target : refused) {
    const HttpAnswer a = f.get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_TRUE(a.body.empty()) << target;
  }
  // Any method reaches the file route; a file is read with GET and HEAD only.
  EXPECT_EQ(f.get("/" + s + file, "", "POST").status, 405);
  // The missing file gives 404 even for DELETE, while POST on an existing file gives 405: the
  // lookup comes before the check of the method.
  EXPECT_EQ(f.get("/" + s + f.tmp.sub("media/missing.mp4"), "", "DELETE").status, 404);
}

TEST(MediaServerFiles, PercentDecodingOnce) {
  ServerFixture f;
  const std::string dir = f.tmp.dir("media/dé cor");
  test::write_file(dir + "/my film.mp4", "spaces");
  test::write_file(dir + "/a+b.mp4", "plus");
  // This file and A.mp4 exist side by side, so the body shows how often the path was decoded.
  // "%2541" decoded once gives "%41" and reads "literal percent"; a second pass would give "A" and
  // read "decoded A".
  test::write_file(dir + "/%41.mp4", "literal percent");
  test::write_file(dir + "/A.mp4", "decoded A");
  test::write_file(dir + "/back\\slash.mp4", "backslash");
  test::write_file(f.tmp.sub("media/a/b"), "nested");
  // The name on disk is literally "%FF.mp4". A path whose decoded bytes are not UTF-8 is looked up
  // as written, and this file is what such a lookup finds.
  test::write_file(f.tmp.sub("media/%FF.mp4"), "undecoded");
  const std::string enc_dir = "/" + *f.secret + f.tmp.path() + "/media/d%C3%A9%20cor";
  struct Case {
    std::string target, body;
  };
  // The fallback to the written form applies to the whole path. Under enc_dir, "%FF.mp4" therefore
  // also leaves "d%C3%A9%20cor" undecoded, a folder that does not exist, whereas under media/ the
  // rest of the path has nothing to decode and the file is found.
  const std::vector<Case> cases = {
      {enc_dir + "/my%20film.mp4", "spaces"},
      {"/" + *f.secret + f.tmp.path() + "/media/d\xC3\xA9%20cor/my%20film.mp4", "spaces"},  // raw UTF-8
      {enc_dir + "/a+b.mp4", "plus"},                        // a plus stays a plus
      {enc_dir + "/%2541.mp4", "literal percent"},           // decoded once only
      {enc_dir + "/%41.mp4", "decoded A"},
      {enc_dir + "/back%5Cslash.mp4", "backslash"},  // as the interface encodes a backslash
      {"/" + *f.secret + f.tmp.path() + "/media/a%2Fb", "nested"},
      {"/" + *f.secret + "/%2F" + f.tmp.path().substr(1) + "/media/a/b", "nested"},  // leading //
      {enc_dir + "/%FF.mp4", ""},  // not UTF-8 once decoded: looked up as written, so not found
      {"/" + *f.secret + f.tmp.path() + "/media/%FF.mp4?x=1", "undecoded"},
      {enc_dir + "/my%20film.mp4?query=ignored", "spaces"},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = f.get(c.target);
    // None of the files written above is empty, so an empty body can stand for an expected 404.
    if (c.body.empty()) {
      EXPECT_EQ(a.status, 404) << c.target;
    } else {
      EXPECT_EQ(a.status, 200) << c.target;
      EXPECT_EQ(a.body, c.body) << c.target;
    }
  }
}

TEST(MediaServerFiles, RangesHeadLinksAndTypes) {
  ServerFixture f;
  const std::string file = f.tmp.sub("media/film.mp4");
  const std::string target = f.file_target(file);

  // Both ends of a range are inclusive, so 0-99 is 100 bytes.
  HttpAnswer a = f.get(target, "Range: bytes=0-99\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, f.content.substr(0, 100));
  EXPECT_EQ(a.header("content-range"), "bytes 0-99/1000");
  EXPECT_EQ(a.header("content-type"), "video/mp4");

  a = f.get(target, "Range: bytes=990-\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, f.content.substr(990));
  a = f.get(target, "Range: bytes=990-5000\r\n");  // clamped to the file's end
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, f.content.substr(990));
  // Without a start, the number counts from the end: the last 5 of 1000 bytes begin at offset 995.
  a = f.get(target, "Range: bytes=-5\r\n");
  EXPECT_EQ(a.body, f.content.substr(995));
  // A range that starts past the end cannot be clamped. The 416 answer names the size alone, so a
  // client can ask again.
  a = f.get(target, "Range: bytes=5000-6000\r\n");
  EXPECT_EQ(a.status, 416);
  EXPECT_EQ(a.header("content-range"), "bytes */1000");

  a = f.get(target);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("accept-ranges"), "bytes");
  EXPECT_EQ(a.header("content-length"), "1000");

  // HEAD announces the length that GET would send, but no body follows.
  a = f.get(target, "", "HEAD");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-length"), "1000");
  EXPECT_TRUE(a.body.empty());

  // The bytes come from the link's target, but the content type comes from the requested name:
  // .m3u8 here, although the target is an .mp4.
  std::filesystem::create_symlink(file, f.tmp.sub("media/link.m3u8"));
  a = f.get(f.file_target(f.tmp.sub("media/link.m3u8")));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, f.content);
  EXPECT_EQ(a.header("content-type"), "application/vnd.apple.mpegurl");

  // An empty file is a normal 200 with no bytes, not a range error.
  test::write_file(f.tmp.sub("media/empty.ts"), "");
  a = f.get(f.file_target(f.tmp.sub("media/empty.ts")));
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body.empty());
}

TEST(MediaServerCors, OnlyOurOwnOrigins) {
  ServerFixture f;
  const std::string target = f.file_target(f.tmp.sub("media/film.mp4"));
  for (const std::string origin : {"velmaris-app://localhost", "http://velmaris-app.localhost",
                                   "https://velmaris-app.localhost"}) {
    // The rule is checked twice, through the function itself and through the server's answers, so
    // a mismatch between the two shows.
    EXPECT_TRUE(allowed_origin(origin));
    const HttpAnswer pre = f.get(target,
                                 "Origin: " + origin +
                                     "\r\nAccess-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: range\r\n",
                                 "OPTIONS");
    EXPECT_EQ(pre.status, 200) << origin;
    // The answer repeats the caller's own origin rather than "*".
    EXPECT_EQ(pre.header("access-control-allow-origin"), origin);
    EXPECT_EQ(pre.header("access-control-allow-methods"), "*");
    EXPECT_EQ(pre.header("access-control-allow-headers"), "*");
    const HttpAnswer get = f.get(target, "Origin: " + origin + "\r\n");
    EXPECT_EQ(get.header("access-control-allow-origin"), origin);
    EXPECT_EQ(get.header("access-control-expose-headers"), "*");
  }
  // Origins are compared as exact text: an upper-case scheme or an explicit default port is enough
  // to be refused.
  for (const std::string origin : {"VELMARIS-APP://localhost", "http://localhost:1420", "null", "https://evil.example",
                                   "http://velmaris-app.localhost:80"}) {
    EXPECT_FALSE(allowed_origin(origin)) << origin;
    const HttpAnswer get = f.get(target, "Origin: " + origin + "\r\n");
    // A refused origin still gets the file. Only the CORS header is missing, and it is the browser
    // that then keeps the answer from the page's script.
    EXPECT_EQ(get.status, 200);
    EXPECT_FALSE(get.has("access-control-allow-origin")) << origin;
  }
  // A preflight with a refused Host never reaches the CORS layer.
  const HttpAnswer refused = raw_request(f.port(), "OPTIONS " + target + " HTTP/1.1\r\nHost: localhost\r\n"
                                                   "Origin: velmaris-app://localhost\r\n"
                                                   "Access-Control-Request-Method: GET\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.has("access-control-allow-origin"));
  EXPECT_FALSE(refused.has("access-control-allow-methods"));
}

TEST(MediaServerRelay, RouteReachesTheRelayWithoutTheSecret) {
  MediaServerOptions options;
  std::vector<std::pair<std::string, std::string>> seen;
  // The handler holds `seen` by reference. `seen` is declared before the fixture and so outlives
  // the server that calls the handler.
  options.relay = [&seen](const std::string& session, const std::string& resource, const httplib::Request&,
                          httplib::Response& res) {
    seen.emplace_back(session, resource);
    res.status = 204;
  };
  ServerFixture f(std::move(options));
  // The target has no secret in front, and the session segment arrives decoded: "s%201" becomes "s
  // 1".
  EXPECT_EQ(f.get("/_native_audio/s%201/r.mp3", "Origin: velmaris-app://localhost\r\n").status, 204);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"s 1", "r.mp3"}));
  // The route takes exactly two segments after its prefix, and POST does not match it either. Both
  // fall through to the empty 404.
  EXPECT_EQ(f.get("/_native_audio/s/r/extra").status, 404);
  EXPECT_EQ(f.get("/_native_audio/s/r", "", "POST").status, 404);
}

TEST(MediaServerTask, ListensAgainOnTheSamePortAfterAFailure) {
  // Declared before the fixture, so it captures from the server's start and is destroyed after it.
  test::LogCapture log;
  ServerFixture f;
  const std::string target = f.file_target(f.tmp.sub("media/film.mp4"));
  // Shows that the target works before the failure, so a bad answer afterwards can be blamed on
  // the restart.
  ASSERT_EQ(f.get(target).status, 200);
  const uint16_t port = f.port();
  f.server->break_listener();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The restart is not immediate, so the counter is polled for up to 10 seconds. The check after
  // the loop also fails if the listener came back more than once.
  while (f.server->restarts() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(f.server->restarts(), 1u);
  // The port is part of the server's URL, so a new one would break every link already handed out.
  EXPECT_EQ(f.port(), port);
  const HttpAnswer a = f.get(target);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, f.content);
  EXPECT_TRUE(log.has_prefix("[media-server] fatal: "));
}

TEST(MediaServerPaths, TargetAndFileForms) {
  EXPECT_EQ(target_path("/a/b?c=d"), "/a/b");
  EXPECT_EQ(target_path("http://127.0.0.1:5/x/y?q"), "/x/y");
  // An absolute target with no path after the authority, like an empty target, means the root.
  EXPECT_EQ(target_path("http://127.0.0.1:5"), "/");
  EXPECT_EQ(target_path(""), "/");
  const std::string s(32, 'a');
  EXPECT_EQ(file_path_for_request("/" + s + "/home/u/my%20film.mp4", s), "/home/u/my film.mp4");
  EXPECT_EQ(file_path_for_request("/" + s + "/home/u/a%2Fb", s), "/home/u/a/b");
  EXPECT_EQ(file_path_for_request("/" + s + "/x%FF", s), "/x%FF");
  // Malformed escapes are kept as they are: "zz" is not hexadecimal and "%4" lacks its second
  // digit.
  EXPECT_EQ(file_path_for_request("/" + s + "/x%zz%4", s), "/x%zz%4");
  // A bare secret names no file, and a target without its leading slash is not accepted, so both
  // give an empty result.
  EXPECT_FALSE(file_path_for_request("/" + s, s));
  EXPECT_FALSE(file_path_for_request(s + "/x", s));
  // The extension is matched without regard to case, and a name without one gets the generic
  // binary type.
  EXPECT_EQ(media_content_type("/a/B.MP4"), "video/mp4");
  EXPECT_EQ(media_content_type("/a/segment_video_000.ts"), "video/mp2t");
  EXPECT_EQ(media_content_type("/a/noext"), "application/octet-stream");
}

TEST(MediaServerFiles, RangesStayWithinTheFile) {
  ServerFixture f;
  // Valid offsets run from 0 to 28, the last one holding 's'. The cases below probe both sides of
  // that edge: 28- gives one byte, 29- gives 416.
  const std::string body = "0123456789abcdefghijklmnopqrs";  // 29 bytes
  test::write_file(f.tmp.sub("media/short.ts"), body);
  const std::string target = f.file_target(f.tmp.sub("media/short.ts"));
  std::string many_small, too_many;
  // Builds "0-0,2-2,...,28-28": 15 ranges of one byte each with a gap between them, so none
  // overlap.
  for (int i = 0; i < 29; i += 2) many_small += (many_small.empty() ? "" : ",") + std::to_string(i) + "-" + std::to_string(i);
  // Builds 33 open-ended ranges. The remainder keeps each start inside the file: after "28-" the
  // list goes on with "0-" to "3-", so no range is refused for starting past the end.
  for (int i = 0; i < 33; ++i) too_many += (too_many.empty() ? "" : ",") + std::to_string(i % 29) + "-";
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // "" for none
    std::string body;
  };
  // Ranges that start past the end are dropped first, so "40-50,2-3" is answered as 2-3 alone.
  // Overlap is judged on resolved offsets: "-5" means 24-28, which lies within "20-", so that pair
  // gets 416. A suffix longer than the file, such as -500, gives the whole file, still as a 206.
  const std::vector<Case> cases = {
      {"bytes=0-99999999999", 206, "bytes 0-28/29", body},
      {"bytes=20-28", 206, "bytes 20-28/29", body.substr(20)},
      {"bytes=20-29", 206, "bytes 20-28/29", body.substr(20)},
      {"bytes=28-", 206, "bytes 28-28/29", "s"},
      {"bytes=-4", 206, "bytes 25-28/29", body.substr(25)},
      {"bytes=-500", 206, "bytes 0-28/29", body},
      {"bytes=40-50,2-3", 206, "bytes 2-3/29", "23"},  // the satisfiable range alone
      {"bytes=29-", 416, "bytes */29", ""},
      {"bytes=29-40,50-60", 416, "bytes */29", ""},
      {"bytes=0-9,5-14", 416, "bytes */29", ""},      // overlapping
      {"bytes=0-,0-", 416, "bytes */29", ""},
      {"bytes=-5,20-", 416, "bytes */29", ""},        // the suffix overlaps the second
      {"bytes=" + too_many, 416, "bytes */29", ""},
      // Several ranges are answered with the whole file (HTTP lets a server ignore a Range).
      {"bytes=0-1,10-11", 200, "", body},
      {"bytes=" + many_small, 200, "", body},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = f.get(target, "Range: " + c.range + "\r\n");
    EXPECT_EQ(a.status, c.status) << c.range;
    // An expected "" also matches a header that is absent, because header() returns "" for it.
    EXPECT_EQ(a.header("content-range"), c.content_range) << c.range;
    // Whatever the answer, the length it announces is the length it sends.
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size())) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(a.body, c.body) << c.range;
    }
  }
}

// A connection that sent part of a request head and then waits, as a stalled or hostile local
// client does.
struct SlowClient {
  int fd = -1;
  // The default text stops in the middle of the Host line. The blank line that ends a head never
  // comes, so the server has to go on waiting.
  explicit SlowClient(uint16_t port, const std::string& start = "GET /x HTTP/1.1\r\nHost: 127.0.0.1") : fd(connect_loopback(port)) {
    if (fd >= 0) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  }
  ~SlowClient() {
    if (fd >= 0) ::close(fd);
  }
  // The destructor closes the socket, so a copy would close the same descriptor twice.
  SlowClient(const SlowClient&) = delete;
  // True once the server has closed it (or answered), waiting at most `wait`.
  bool closed_by_server(std::chrono::milliseconds wait) const {
    // poll reports a socket as readable for data, for a close and for an error alike, and returns
    // 0 when the wait runs out. Nothing is read, so the question can be asked again and an answer
    // stays available to recv.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
};

TEST(MediaServerConnections, SlowHeadsHoldNoWorker) {
  MediaServerOptions options;
  options.head_deadline = std::chrono::seconds(120);  // far beyond the test's own duration
  ServerFixture f(std::move(options));
  std::vector<std::unique_ptr<SlowClient>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<SlowClient>(f.port()));
    // A failed connection would leave fewer than 100 heads waiting and make the test prove less.
    ASSERT_GE(slow.back()->fd, 0);
  }
  const HttpAnswer a = f.get(f.file_target(f.tmp.sub("media/film.mp4")));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, f.content);
  // Answered while every slow head still waits: nothing had to time out or be dropped first.
  int still_open = 0;
  // A wait of 0 only looks at the present state; each connection still open adds 1.
  for (const auto& c : slow) still_open += !c->closed_by_server(std::chrono::milliseconds(0));
  EXPECT_EQ(still_open, 100);
}

TEST(MediaServerConnections, AHeadDribbledByteByByteMeetsItsDeadline) {
  MediaServerOptions options;
  options.head_deadline = std::chrono::milliseconds(300);
  ServerFixture f(std::move(options));
  SlowClient c(f.port(), "G");
  // Each byte comes well within any read time-out; only a deadline on the whole head ends it.
  bool closed = false;
  // Bounds the test at 600 rounds of 50 ms, about 30 seconds. With a deadline of 300 ms the close
  // is expected after about 6 rounds.
  for (int i = 0; i < 600 && !closed; ++i) {
    ::send(c.fd, "x", 1, MSG_NOSIGNAL);
    // The wait also sets the pace of the bytes, and it ends early once the server has answered or
    // closed.
    closed = c.closed_by_server(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(closed);
  char buf[256] = {};
  const ssize_t n = ::recv(c.fd, buf, sizeof buf - 1, 0);
  // recv may return -1, which must not be turned into a size. Only the start of the status line is
  // compared, so the reason phrase is free to change.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0).rfind("HTTP/1.1 408", 0), 0u);
  // A whole head sent at once is answered as ever.
  EXPECT_EQ(f.get(f.file_target(f.tmp.sub("media/film.mp4"))).status, 200);
}

TEST(MediaServerConnections, APeerAtItsBoundDropsItsLongestWaiting) {
  MediaServerOptions options;
  options.head_deadline = std::chrono::seconds(120);
  options.connections_per_peer = 8;
  ServerFixture f(std::move(options));
  std::vector<std::unique_ptr<SlowClient>> slow;
  // The connections are opened in index order, so the lowest indexes are the ones that have waited
  // longest.
  for (int i = 0; i < 20; ++i) slow.push_back(std::make_unique<SlowClient>(f.port()));
  const HttpAnswer a = f.get(f.file_target(f.tmp.sub("media/film.mp4")));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, f.content);
  // The request took the place of the oldest: 20 slow + 1 against a bound of 8 drops 13.
  for (int i = 0; i < 13; ++i) EXPECT_TRUE(slow[i]->closed_by_server(std::chrono::seconds(30))) << i;
  // Indexes 13 to 19 are the 7 newest; with the request itself they make up the 8 allowed. They
  // are looked at without waiting, after the 13 drops have been seen.
  for (int i = 13; i < 20; ++i) EXPECT_FALSE(slow[i]->closed_by_server(std::chrono::milliseconds(0))) << i;
}

TEST(MediaServerConnections, KeepAliveAndPipelinedRequests) {
  ServerFixture f;
  // Uses its own socket, because raw_request reads until the server closes and this connection has
  // to stay open.
  const int fd = connect_loopback(f.port());
  ASSERT_GE(fd, 0);
  const std::string target = f.file_target(f.tmp.sub("media/film.mp4"));
  const std::string one = "GET " + target + " HTTP/1.1\r\nHost: " + f.host() + "\r\nRange: bytes=0-2\r\n\r\n";
  // Two requests in one write, then a third on the same connection after the answers.
  const std::string two = one + one;
  ::send(fd, two.data(), two.size(), MSG_NOSIGNAL);
  // Reads until `count` answers (each with the body "abc") have come.
  auto read_answers = [&](size_t count) {
    std::string raw;
    char buf[4096];
    // Counts complete answers by the blank line that ends a head followed by "abc", the first
    // three bytes of the film. A head whose body has not arrived yet does not count.
    auto bodies = [&] {
      size_t n = 0;
      for (auto at = raw.find("\r\n\r\nabc"); at != std::string::npos; at = raw.find("\r\n\r\nabc", at + 1)) ++n;
      return n;
    };
    while (bodies() < count) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A close or the receive time-out ends the wait, so a missing answer shows as a count that
      // is too low instead of a hang.
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    return raw;
  };
  auto statuses = [](const std::string& raw) {
    size_t n = 0;
    for (auto at = raw.find("HTTP/1.1 206"); at != std::string::npos; at = raw.find("HTTP/1.1 206", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(statuses(read_answers(2)), 2u);
  ::send(fd, one.data(), one.size(), MSG_NOSIGNAL);
  // Each call collects into a fresh string, so the third answer is counted alone and not together
  // with the first two.
  EXPECT_EQ(statuses(read_answers(1)), 1u);
  ::close(fd);
}

}  // namespace
}  // namespace vm::media_server
