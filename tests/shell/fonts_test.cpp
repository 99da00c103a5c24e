#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <future>

#include "shell/fonts/system_fonts.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {
void register_fonts_commands(host::CommandTable&);
}

namespace {

using vm::fonts::normalize_family_list;

TEST(Fonts, NormalisedFamilyList) {
  const std::vector<std::string> scanned = {
      "DejaVu Sans",      "Cantarell", " DejaVu Sans ", "dejavu sans mono", "arial", "Arial", "", "   ",
      "\xc2\xa0Noto\xe2\x80\x83",  // no-break space and em space around the name
      "DejaVu Sans",      "écran",     "ÉCRAN",         "ecran",
  };
  EXPECT_EQ(normalize_family_list(scanned), (std::vector<std::string>{
                                                "Arial", "arial", "Cantarell", "DejaVu Sans", "dejavu sans mono",
                                                "ecran", "Noto", "ÉCRAN", "écran"}));
  EXPECT_TRUE(normalize_family_list({}).empty());
}

TEST(Fonts, SystemListIsComputedOnceAndNormalised) {
  std::vector<std::string> first, second;
  std::thread a([&] { first = vm::fonts::list_system_fonts(); });
  std::thread b([&] { second = vm::fonts::list_system_fonts(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(vm::fonts::list_system_fonts(), first);
  EXPECT_EQ(normalize_family_list(first), first);
}

TEST(Fonts, CommandAnswersTheListOffTheCallingThread) {
  vm::host::AppContext app;
  vm::register_fonts_commands(app.commands());
  ASSERT_EQ(app.commands().find("list_system_fonts")->mode, vm::host::Mode::Async);
  std::promise<vm::host::Answer> answered;
  vm::host::dispatch(app, "list_system_fonts", vm::Json::object(), {}, "main",
                     [&](vm::host::Answer a) { answered.set_value(std::move(a)); });
  auto answer = answered.get_future().get();
  ASSERT_TRUE(answer.ok);
  vm::Json expected = vm::Json::array();
  for (auto& name : vm::fonts::list_system_fonts()) expected.push_back(name);
  EXPECT_EQ(answer.value, expected);
}

}  // namespace
