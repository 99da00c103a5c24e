/*
 * Checks the shared record of the FFmpeg and FFprobe paths in use: reads are refused until a first
 * store, snapshots survive later stores, and a poisoned state gives exact error texts. The tests
 * fill a local FfmpegState through sample(), whose two paths carry the same tag, so a reader can
 * tell whether both came from one store. The ready payload and source names are compared as
 * literal text.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engines/ffmpeg/setup.hpp"

namespace vm {

// Puts the registry in the state a writer that failed mid-store leaves behind.
struct FfmpegStateTestAccess {
  // The struct stays outside the unnamed namespace, because a type declared in there would be a
  // different one from vm::FfmpegStateTestAccess.
  static void poison(FfmpegState& s) { s.poisoned_ = true; }
};

namespace {

FfmpegPaths sample(const std::string& tag, FfmpegSource source = FfmpegSource::System, bool zscale = true) {
  return FfmpegPaths{"/opt/" + tag + "/ff mpeg\xC3\xA9", "/opt/" + tag + "/ffprobe", "8.1.1", source, zscale};
}

TEST(FfmpegRegistry, EmptyRegistryRefusesPathsAndHasNoZscale) {
  FfmpegState state;
  // The unary plus turns each lambda into a plain function pointer, since a braced list in a
  // range-for needs one common type.
  for (auto read : {+[](FfmpegState& s) { (void)s.ffmpeg_path(); }, +[](FfmpegState& s) { (void)s.ffprobe_path(); },
                    +[](FfmpegState& s) { (void)s.snapshot(); }}) {
    try {
      read(state);
      FAIL() << "empty registry answered";
    } catch (const FfmpegError& e) {
      EXPECT_STREQ(e.what(), "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
    }
  }
  EXPECT_FALSE(state.has_zscale());
}

TEST(FfmpegRegistry, StoredPathsComeBackByteForByteAndOldHandlesStayValid) {
  FfmpegState state;
  state.store(sample("first"));
  EXPECT_EQ(state.ffmpeg_path(), "/opt/first/ff mpeg\xC3\xA9");
  EXPECT_EQ(state.ffprobe_path(), "/opt/first/ffprobe");
  EXPECT_TRUE(state.has_zscale());

  const auto before = state.snapshot();
  state.store(sample("second", FfmpegSource::AppData, false));
  // A store has to replace the record, not edit it in place, or this older handle would change
  // too.
  EXPECT_EQ(before->ffmpeg, "/opt/first/ff mpeg\xC3\xA9");
  EXPECT_EQ(before->source, FfmpegSource::System);
  EXPECT_EQ(state.ffprobe_path(), "/opt/second/ffprobe");
  EXPECT_FALSE(state.has_zscale());
}

TEST(FfmpegRegistry, PoisonedLockTexts) {
  FfmpegState state;
  state.store(sample("kept"));
  FfmpegStateTestAccess::poison(state);
  try {
    (void)state.ffmpeg_path();
    FAIL();
  } catch (const FfmpegError& e) {
    EXPECT_STREQ(e.what(), "FfmpegState read lock poisoned: poisoned lock: another task failed inside");
  }
  try {
    state.store(sample("new"));
    FAIL();
  } catch (const FfmpegError& e) {
    EXPECT_STREQ(e.what(), "FfmpegState write lock poisoned: poisoned lock: another task failed inside");
  }
  // The stored sample had zscale set, so false comes from the poisoning, and this getter answers
  // instead of throwing.
  EXPECT_FALSE(state.has_zscale());
}

TEST(FfmpegRegistry, ReadyPayloadKeysAndSourceTexts) {
  struct Case {
    FfmpegSource source;
    const char* json;
    const char* name;
  } cases[] = {{FfmpegSource::System, "system", "System"},
               {FfmpegSource::AppData, "appdata", "AppData"},
               {FfmpegSource::Downloaded, "downloaded", "Downloaded"}};
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact(ffmpeg_ready_payload(sample("x", c.source))),
              std::string(R"({"version":"8.1.1","source":")") + c.json + "\"}");
    EXPECT_STREQ(ffmpeg_source_name(c.source), c.name);
  }
}

TEST(FfmpegRegistry, ConcurrentReadersDuringStoresSeeWholeRecords) {
  FfmpegState state;
  state.store(sample("a"));
  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        auto s = state.snapshot();
        // "/opt/" is five characters long: in "/opt/bb/ff mpeg" the next slash is at index 7, so
        // substr(5, 2) yields "bb".
        const std::string tag = s->ffmpeg.substr(5, s->ffmpeg.find('/', 5) - 5);
        if (s->ffprobe != "/opt/" + tag + "/ffprobe") ++torn;
      }
    });
  for (int i = 0; i < 2000; ++i) state.store(sample(i % 2 ? "a" : "bb"));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace vm
