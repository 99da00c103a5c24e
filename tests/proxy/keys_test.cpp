// Content keys: what changes a key and what does not.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/proxy/error.hpp"
#include "media/proxy/keys.hpp"
#include "support.hpp"

namespace vm::proxy {
namespace {

// Rebuilds the text behind each key, hashes it with sha256_hex and compares, so a changed format
// shows up here. The source key covers the canonical path, the modification time in whole seconds
// and the size; the playback and remux keys are built on that source key. Scratch files with times
// set by hand make the expected strings known in advance.
TEST(Keys, SourceKeyIsTheDigestOfPathTimeAndSize) {
  test::TempDir tmp;
  const std::string file = tmp.sub("film.mp4");
  test::write_file(file, std::string(512, 'x'));
  test::set_mtime(file, 600);
  const std::string canonical = std::filesystem::canonical(file).string();
  EXPECT_EQ(compute_source_key(file), sha256_hex(canonical + ":600:512"));
  // Fixes sha256_hex itself: the other expectations call it on both sides and would agree under a
  // different hash too.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Another name for the same file: a link, a relative path, a path through "..".
  std::filesystem::create_symlink(file, tmp.sub("link.mp4"));
  // The folder has to exist, because canonicalizing "sub/.." walks through it.
  tmp.dir("sub");
  EXPECT_EQ(compute_source_key(tmp.sub("link.mp4")), compute_source_key(file));
  EXPECT_EQ(compute_source_key(tmp.sub("sub/../film.mp4")), compute_source_key(file));

  const std::string before = compute_source_key(file);
  test::set_mtime(file, 601);
  EXPECT_NE(compute_source_key(file), before);
  test::set_mtime(file, 600);
  EXPECT_EQ(compute_source_key(file), before);
  std::filesystem::copy_file(file, tmp.sub("copy.mp4"));
  // Size, time and bytes now match the first film, so only the path can tell the two keys apart.
  test::set_mtime(tmp.sub("copy.mp4"), 600);
  EXPECT_NE(compute_source_key(tmp.sub("copy.mp4")), before);

  try {
    compute_source_key(tmp.sub("missing.mp4"));
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()), "canonicalize: No such file or directory (os error 2)");
  }
}

TEST(Keys, PlaybackAndRemuxVariants) {
  test::TempDir tmp;
  const std::string file = tmp.sub("film.mkv");
  test::write_file(file, "video");
  test::write_file(tmp.sub("a.wav"), "aaaa");
  test::write_file(tmp.sub("b.wav"), "bb");
  test::set_mtime(tmp.sub("a.wav"), 100);
  test::set_mtime(tmp.sub("b.wav"), 200);
  const std::string source = compute_source_key(file);

  EXPECT_EQ(compute_playback_key(file, false), source);
  EXPECT_EQ(compute_playback_key(file, true), sha256_hex("video-only-proxy1:" + source));

  const std::vector<StemInput> ab = {{"a", tmp.sub("a.wav")}, {"b", tmp.sub("b.wav")}};
  const std::vector<StemInput> ba = {{"b", tmp.sub("b.wav")}, {"a", tmp.sub("a.wav")}};
  EXPECT_EQ(compute_remux_key(file, ab), sha256_hex("remux4:" + source + "|a:100:4|b:200:2"));
  EXPECT_EQ(compute_remux_key(file, ab), compute_remux_key(file, ba));
  EXPECT_EQ(compute_remux_key(file, {}), sha256_hex("remux4:" + source));
  // A stem that cannot be found counts as time 0 and size 0, whereas a missing film throws.
  EXPECT_EQ(compute_remux_key(file, {{"gone", tmp.sub("gone.wav")}}), sha256_hex("remux4:" + source + "|gone:0:0"));

  EXPECT_EQ(compute_playback_remux_key(file, ab, false), compute_remux_key(file, ab));
  const std::string video_only = compute_playback_remux_key(file, ab, true);
  EXPECT_EQ(video_only, sha256_hex("video-only-remux1:" + source));
  // Stems do not enter the video-only key, so the full list and the empty one agree.
  EXPECT_EQ(video_only, compute_playback_remux_key(file, {}, true));
  EXPECT_NE(video_only, compute_playback_key(file, true));
}

}  // namespace
}  // namespace vm::proxy
