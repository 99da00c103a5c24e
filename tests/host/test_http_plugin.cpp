// The HTTP plug-in against a local server: streamed bodies, redirects through the scope, the
// redirect limit and cancellation.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "host_test_support.hpp"
#include "velmaris/host/permissions.hpp"
#include "velmaris/host/plugins.hpp"

using namespace vm::host;
using vm::Json;

namespace {

// Runs an HTTP server on its own thread at a loopback port, and an app whose window "main" may
// call the five fetch commands within a URL scope. Tests go through send, which chains fetch and
// fetch_send to get the head, then pass the head's rid to body, which reads until the plug-in
// reports done. The handlers and the tests share stop_, which lets the unending handler finish
// when the fixture is torn down.
class HttpPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo", req.get_header_value("X-Test"));
      res.set_content("bonjour", "text/plain");
    });
    server_.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
      // One provider call writes all three parts, so the offset is not needed; done() then ends
      // the chunked body.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        for (int i = 0; i < 3; ++i) sink.write("part;", 5);
        sink.done();
        return true;
      });
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "application/octet-stream"); });
    server_.Get("/to-hello", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    server_.Get("/to-outside", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://example.invalid/x"); });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      // Not a text type, so the server streams it uncompressed.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        // One byte every 20 ms, without ever calling done(): the provider gives up only when stop_
        // makes it return false.
        sink.write("x", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !stop_;
      });
    });
    // Binding comes before the thread starts, because the system picks the port and base_ needs
    // it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    base_ = "http://127.0.0.1:" + std::to_string(port_);

    PermissionSet set;
    Scope scope;
    // The port differs from run to run, hence the wildcard; example.invalid stays outside the
    // scope.
    scope.allow(Json{{"url", "http://127.0.0.1:*/**"}});
    set.set_command_scope(1, scope);
    for (const char* c : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"})
      set.grant(std::string("plugin:http|") + c, Grant{{"main"}, true, 1});
    // The app gets a copy of set, so grants added to the local one after this line would not reach
    // it.
    app.set_permissions(std::make_shared<PermissionSet>(set));
    register_host_plugins(app);
  }
  void TearDown() override {
    // Raised before stop() and join(), so that a provider still sending returns false and the
    // server thread can end.
    stop_ = true;
    server_.stop();
    thread_.join();
  }
  Answer call(const std::string& cmd, Json args) { return vm::host::testing::call(app, "plugin:http|" + cmd, std::move(args)); }
  // fetch + fetch_send: the head, or the error text.
  Answer send(Json config) {
    // A refusal by fetch is returned as it is, so tests read scope errors and sending errors the
    // same way.
    Answer rid = call("fetch", {{"clientConfig", std::move(config)}});
    if (!rid.ok) return rid;
    return call("fetch_send", {{"rid", rid.value}});
  }
  // Collects the body chunk by chunk. The limit of 1000 reads keeps a body that never reports done
  // from hanging the test.
  std::string body(const Json& rid) {
    std::string out;
    for (int i = 0; i < 1000; ++i) {
      Answer c = call("fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(c.ok) << c.value;
      if (!c.ok || c.value["done"] == true) break;
      // Bytes arrive as JSON numbers; the cast turns 255 back into the char \xff.
      for (const auto& b : c.value["data"]) out.push_back(static_cast<char>(b.get<int>()));
    }
    return out;
  }

  httplib::Server server_;
  std::thread thread_;
  // Atomic because the test thread writes it while server threads read it.
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::string base_;
  AppContext app;
};

TEST_F(HttpPlugin, HeadAndStreamedBodyWithHeadersAndRequestBody) {
  Answer head = send({{"url", base_ + "/hello"}, {"headers", Json::array({Json::array({"X-Test", "v1"})})}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["url"], base_ + "/hello");
  bool echoed = false;
  // /hello copies X-Test into X-Echo, so finding "v1" here shows that headers travel both ways.
  for (const auto& h : head.value["headers"]) echoed |= h[0] == "X-Echo" && h[1] == "v1";
  EXPECT_TRUE(echoed) << head.value;
  EXPECT_EQ(body(head.value["rid"]), "bonjour");

  head = send({{"url", base_ + "/stream"}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(body(head.value["rid"]), "part;part;part;");

  // The method is given in lower case and the body as a list of byte values.
  head = send({{"url", base_ + "/echo"}, {"method", "post"}, {"data", {0, 1, 255}}});
  ASSERT_TRUE(head.ok) << head.value;
  // The explicit length 3 is needed: the literal starts with a zero byte and would otherwise give
  // an empty string.
  EXPECT_EQ(body(head.value["rid"]), std::string("\x00\x01\xff", 3));
}

TEST_F(HttpPlugin, RedirectsPassTheScopeAndTheLimit) {
  Answer head = send({{"url", base_ + "/to-hello"}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["url"], base_ + "/hello");

  // The first URL is within the scope and only the redirect target is not, so this shows that the
  // target is checked as well.
  EXPECT_EQ(send({{"url", base_ + "/to-outside"}}).value, "url not allowed on the configured scope: http://example.invalid/x");
  // /loop redirects to itself, so whatever the limit, it runs out.
  EXPECT_EQ(send({{"url", base_ + "/loop"}, {"maxRedirections", 3}}).value, "too many redirects");
  head = send({{"url", base_ + "/to-hello"}, {"maxRedirections", 0}});  // none followed: the redirect itself
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 302);
  // Here fetch itself refuses, before anything is sent, with the same text as for a redirect.
  EXPECT_EQ(call("fetch", {{"clientConfig", {{"url", "http://example.invalid/"}}}}).value,
            "url not allowed on the configured scope: http://example.invalid/");
}

TEST_F(HttpPlugin, CancelStopsAnEndlessBody) {
  Answer head = send({{"url", base_ + "/endless"}});
  ASSERT_TRUE(head.ok) << head.value;
  Json rid = head.value["rid"];
  EXPECT_TRUE(call("fetch_read_body", {{"rid", rid}}).ok);
  EXPECT_TRUE(call("fetch_cancel_body", {{"rid", rid}}).ok);
  // Once its body is cancelled the rid is unknown, unlike the cancelled request below, which still
  // gets its own answer.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).value, "invalid request id " + rid.dump());
  // Cancelling a request that has not been sent.
  Answer fresh = call("fetch", {{"clientConfig", {{"url", base_ + "/hello"}}}});
  EXPECT_TRUE(call("fetch_cancel", {{"rid", fresh.value}}).ok);
  EXPECT_EQ(call("fetch_send", {{"rid", fresh.value}}).value, "Request cancelled");
  app.runtime().join();
}

}  // namespace
