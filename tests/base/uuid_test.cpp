/*
 * Checks version 7 UUIDs: where a given millisecond time, the version and the variant land, and
 * that generated ones are well formed, ordered by time and distinct.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "velmaris/base/uuid.hpp"

TEST(UuidV7, LayoutTimeOrderAndUniqueness) {
  const auto b = vm::uuid_v7_bytes(0x0190'f3c4'5b7eull);
  EXPECT_EQ(vm::uuid_text(b).substr(0, 15), "0190f3c4-5b7e-7");
  EXPECT_EQ(b[8] & 0xc0, 0x80);
  std::set<std::string> seen;
  std::string previous;
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 1000; ++i) {
    const std::string id = vm::uuid_v7();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    // Twelve hex digits of time and a hyphen; ids of one millisecond may tie, and the first
    // compares with an empty string.
    EXPECT_GE(id.substr(0, 13), previous.substr(0, std::min<size_t>(13, previous.size())));
    previous = id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}
