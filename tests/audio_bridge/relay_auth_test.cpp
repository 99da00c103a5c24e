// audio_cloud_set_auth through the command table: the token replaces the previous one, null
// clears it and revokes the live leases, and a bad argument is refused with the dispatcher's text.
#include <gtest/gtest.h>

#include <future>

#include "audio_bridge/relay_auth.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::test {
namespace {

class RelayAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<host::AppContext>(1, 1);
    register_native_audio_commands(app_->commands());
    manage_native_audio_state(app_->states());
    relay_ = app_->states().try_get<native_audio::MediaRelay>();
  }
  host::Answer call(Json args) {
    std::promise<host::Answer> p;
    host::dispatch(*app_, "audio_cloud_set_auth", std::move(args), {}, "main",
                   [&](host::Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
  std::unique_ptr<host::AppContext> app_;
  std::shared_ptr<native_audio::MediaRelay> relay_;
};

TEST_F(RelayAuth, TokenIsReplacedAndNullRevokesLeases) {
  ASSERT_TRUE(relay_);
  EXPECT_FALSE(relay_->has_token());

  host::Answer first = call(Json{{"token", "tok-1"}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_TRUE(first.value.is_null());
  const uint64_t lease = relay_->generation();
  EXPECT_EQ(relay_->token(), std::optional<std::string>("tok-1"));

  // A new token (a re-read of the vault) keeps the leases granted under the current one.
  ASSERT_TRUE(call(Json{{"token", "tok-2"}}).ok);
  EXPECT_EQ(relay_->token(), std::optional<std::string>("tok-2"));
  EXPECT_TRUE(relay_->lease_is_live(lease));

  ASSERT_TRUE(call(Json{{"token", nullptr}}).ok);
  EXPECT_FALSE(relay_->has_token());
  EXPECT_FALSE(relay_->lease_is_live(lease));

  // An empty text carries no credential either.
  ASSERT_TRUE(call(Json{{"token", "tok-3"}}).ok);
  ASSERT_TRUE(call(Json{{"token", ""}}).ok);
  EXPECT_FALSE(relay_->has_token());
}

TEST_F(RelayAuth, WrongTypeIsRefusedAndKeepsTheToken) {
  ASSERT_TRUE(call(Json{{"token", "tok"}}).ok);
  host::Answer bad = call(Json{{"token", 42}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("invalid args `token` for command `audio_cloud_set_auth`"),
            std::string::npos)
      << bad.value.dump();
  EXPECT_EQ(relay_->token(), std::optional<std::string>("tok"));
}

}  // namespace
}  // namespace vm::test
