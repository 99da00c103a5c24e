// The bundle as the store receives it: a GNU TAR that `tar` lists with the share folder "./"
// first, folders before their contents, long names, links followed, the end marker unpadded;
// and the folders that cannot be packed, which fail before anything is sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "upload_support.hpp"

namespace vm::test {
namespace {

using MediaBundle = MediaUploadApp;

std::string last_field(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

std::vector<std::string> names_of(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const auto& l : lines) names.push_back(last_field(l));
  return names;
}

size_t index_of(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST_F(MediaBundle, TarListsTheShareFolderFirstAndEveryEntryBeneathIt) {
  const std::string long_name = std::string(146, 'n') + ".ts";  // 149 bytes ...
  const std::string long_path = "a/" + long_name;               // ... 151 in the archive
  const std::string name150 = std::string(147, 'l') + ".ts";
  write_file(share + "/" + name150, "long");
  write_file(share + "/a/" + long_name, "deep");
  write_file(dir.sub("outside/target.ts"), "pointed-at");
  write_file(dir.sub("outside/folder/inner.ts"), "inner");
  fs::create_symlink(dir.sub("outside/target.ts"), share + "/linked.ts");
  fs::create_directory_symlink(dir.sub("outside/folder"), share + "/linked-folder");
  ::chmod((share + "/seg_000.ts").c_str(), 0640);

  ASSERT_TRUE(upload(args()).ok);
  const auto body = store.object("bundle");
  ASSERT_TRUE(body);
  const auto lines = tar_listing(dir, *body);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("d")) << lines[0];
  EXPECT_EQ(last_field(lines[0]), "./");
  const auto names = names_of(lines);
  for (const std::string& n : {std::string("master.m3u8"), std::string("output_video.m3u8"), std::string("seg_000.ts"), name150,
                               std::string("a/"), long_path, std::string("linked.ts"), std::string("linked-folder/"),
                               std::string("linked-folder/inner.ts")})
    EXPECT_LT(index_of(names, n), names.size()) << n;
  EXPECT_EQ(names.size(), 10u);
  EXPECT_LT(index_of(names, "a/"), index_of(names, long_path));
  EXPECT_LT(index_of(names, "linked-folder/"), index_of(names, "linked-folder/inner.ts"));
  // Links are stored as what they point to; permission bits and sizes as the file system has them.
  const std::string linked = lines[index_of(names, "linked.ts")];
  EXPECT_TRUE(linked.starts_with("-rw")) << linked;
  EXPECT_NE(linked.find(" 10 "), std::string::npos) << linked;
  EXPECT_TRUE(lines[index_of(names, "seg_000.ts")].starts_with("-rw-r----- ")) << lines[index_of(names, "seg_000.ts")];
  EXPECT_EQ(body->size() % 512, 0u);
  EXPECT_EQ(body->substr(body->size() - 1024), std::string(1024, '\0'));
}

TEST_F(MediaBundle, EmptyFolderIsOneEntryAndTheEndMarker) {
  fs::remove_all(share);
  fs::create_directories(share);
  ASSERT_TRUE(upload(args()).ok);
  const auto body = store.object("bundle");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 1536u);
  EXPECT_EQ(names_of(tar_listing(dir, *body)), std::vector<std::string>{"./"});
  EXPECT_EQ(service.calls().size(), 2u);
}

// A folder that cannot be packed ends the call before the PUT, its staging file removed.
TEST_F(MediaBundle, UnpackableFolderFailsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"a dangling link", [](const std::string& s) { fs::create_symlink(s + "/gone.ts", s + "/dangling.ts"); },
       "No such file or directory"},
      {"a link to its own folder", [](const std::string& s) { fs::create_directory_symlink(s, s + "/loop"); },
       "Too many levels of symbolic links"},
      {"a pipe", [](const std::string& s) { ASSERT_EQ(::mkfifo((s + "/pipe").c_str(), 0600), 0); },
       "neither a regular file nor a folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "spoiled" + std::to_string(n++);
    const std::string folder = make_share(key);
    write_file(folder + "/seg.ts", "x");
    c.spoil(folder);
    Json a = args(folder);
    a["shareMediaKey"] = key;
    const auto answer = upload(a);
    ASSERT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value["kind"], "Network") << c.name;
    const std::string message = answer.value["message"];
    EXPECT_TRUE(message.starts_with("append_dir_all: ")) << c.name << ": " << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << c.name << ": " << message;
    EXPECT_TRUE(staged().empty()) << c.name;
  }
  EXPECT_TRUE(store.seen().empty());
  EXPECT_EQ(service.calls().size(), cases.size());  // only the upload addresses were asked
}

}  // namespace
}  // namespace vm::test
