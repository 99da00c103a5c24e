// The file plug-in on real files, through the dispatcher and the application's permission set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "host_test_support.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/plugins.hpp"

using namespace vm::host;
using vm::Json;
namespace fs = std::filesystem;

namespace {

// Runs the plug-in's commands on real files in the folders that AppFolders provides. Tests go
// through ok() or error(), which check the expected outcome and return the value, then look at the
// disk directly to see what really happened.
class FsPlugin : public vm::host::testing::AppFolders {
 protected:
  // Overriding SetUp replaces the base version, so it has to be called explicitly for the folders
  // to be prepared.
  void SetUp() override {
    AppFolders::SetUp();
    register_host_plugins(app);
  }
  Answer fs_call(const std::string& cmd, Json args) {
    return vm::host::testing::call(app, "plugin:fs|" + cmd, std::move(args));
  }
  // A failure is recorded but does not stop the test, so the returned value can be an error text
  // when the check has failed.
  Json ok(const std::string& cmd, Json args) {
    Answer a = fs_call(cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args.dump() << " -> " << a.value.dump();
    return a.value;
  }
  // Structured errors are returned as their JSON text, so callers can compare or search a string
  // in either case.
  std::string error(const std::string& cmd, Json args) {
    Answer a = fs_call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  static Json p(const std::string& path) { return Json{{"path", path}}; }
  // read_file answers the file itself, streamed by the transport.
  std::string read_file(const std::string& path) {
    Answer a = fs_call("read_file", p(path));
    EXPECT_TRUE(a.ok) << path << " -> " << a.value.dump();
    // Returns a marker instead of dereferencing a missing file, so a failed call shows up as a
    // mismatch and not as a crash.
    if (!a.ok || !a.file) return "<no file answer>";
    return a.file->read_all();
  }
  // Sorted because directory iteration has no defined order. Comparing the full list also reveals
  // temporary files left behind.
  std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  AppContext app;
};

TEST_F(FsPlugin, WriteAndReadTextAndBytesLeavingNoTemporaryFile) {
  const std::string f = paths.data + "/settings/preferences.json";
  ok("mkdir", Json{{"path", paths.data + "/settings"}, {"options", {{"recursive", true}}}});
  ok("write_text_file", Json{{"path", f}, {"data", "{\"thème\":\"sombre\"}\n"}});
  EXPECT_EQ(ok("read_text_file", p(f)), Json("{\"thème\":\"sombre\"}\n"));
  EXPECT_EQ(names_in(paths.data + "/settings"), (std::vector<std::string>{"preferences.json"}));

  // Writing to an existing file replaces all of its content; the append option below keeps what is
  // there.
  ok("write_text_file", Json{{"path", f}, {"data", "second"}});
  EXPECT_EQ(read(f), "second");
  ok("write_text_file", Json{{"path", f}, {"data", "+more"}, {"options", {{"append", true}}}});
  EXPECT_EQ(read(f), "second+more");
  // Still a single name: neither the replacement nor the append left a second file beside it.
  EXPECT_EQ(names_in(paths.data + "/settings"), (std::vector<std::string>{"preferences.json"}));

  const std::string b = paths.cache + "/bytes.bin";
  ok("write_file", Json{{"path", b}, {"data", {0, 1, 255, 10}}});
  // The length is given because the data starts with a zero byte, at which a string built from the
  // literal alone would end.
  EXPECT_EQ(read_file(b), std::string("\x00\x01\xff\x0a", 4));
  EXPECT_EQ(read(b), std::string("\x00\x01\xff\x0a", 4));

  // 300 does not fit in a byte. The array is checked before anything is written, so the valid 1
  // ahead of it does not reach the file either.
  std::string bad = error("write_file", Json{{"path", b}, {"data", {1, 300}}});
  EXPECT_EQ(bad, "invalid args `data` for command `plugin:fs|write_file`: invalid value: integer `300`, expected u8");
  EXPECT_EQ(read(b), std::string("\x00\x01\xff\x0a", 4));  // untouched
  EXPECT_EQ(error("write_file", Json{{"path", b}}), "command plugin:fs|write_file missing required key data");

  // A lone 0xE9 at the end is an incomplete UTF-8 sequence; the text reader reports it instead of
  // returning altered text.
  write(paths.data + "/latin1.txt", "caf\xe9");
  EXPECT_NE(error("read_text_file", p(paths.data + "/latin1.txt")).find("valid UTF-8"), std::string::npos);
}

TEST_F(FsPlugin, CreateFlagsAndModes) {
  const std::string f = paths.data + "/new.txt";
  EXPECT_NE(error("write_text_file", Json{{"path", f}, {"data", "x"}, {"options", {{"create", false}}}})
                .find("No such file or directory"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(f));
  // createNew demands that the file does not exist yet, which the refused call above has left
  // true.
  ok("write_text_file", Json{{"path", f}, {"data", "x"}, {"options", {{"createNew", true}, {"mode", 0600}}}});
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(error("write_text_file", Json{{"path", f}, {"data", "y"}, {"options", {{"createNew", true}}}})
                .find("File exists"),
            std::string::npos);
  // No mode is given here, so the check below shows that replacing the content preserves the
  // existing 0600.
  ok("write_text_file", Json{{"path", f}, {"data", "z"}});
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // replaced content, kept mode
  EXPECT_EQ(read(f), "z");
  // The bad value sits inside the options, and the message names the argument "options", not the
  // field "append".
  EXPECT_EQ(error("write_text_file", Json{{"path", f}, {"data", "z"}, {"options", {{"append", "yes"}}}}),
            "invalid args `options` for command `plugin:fs|write_text_file`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(FsPlugin, ScopedCommandsReachTheUsersFilesButNotTheWebViewData) {
  const std::string doc = home + "/Projets/film.rezeru";
  write(doc, "{\"metadata\":{}}");
  EXPECT_EQ(ok("read_text_file", p(doc)), Json("{\"metadata\":{}}"));
  EXPECT_EQ(ok("exists", p(doc)), Json(true));
  // A missing file is a successful answer of false; an error is kept for paths that may not be
  // asked about, as below.
  EXPECT_EQ(ok("exists", p(home + "/none")), Json(false));
  EXPECT_EQ(ok("stat", p(doc))["isFile"], Json(true));

  const std::string cookies = paths.local_data + "/cookies";
  write(cookies, "session=secret");
  // Even exists and stat are refused, so a caller cannot learn whether the file is there.
  for (const char* cmd : {"read_file", "read_text_file", "exists", "stat"})
    EXPECT_EQ(error(cmd, p(cookies)), "forbidden path: " + cookies) << cmd;
  EXPECT_EQ(error("write_file", Json{{"path", cookies}, {"data", {1}}}), "forbidden path: " + cookies);
  EXPECT_EQ(read(cookies), "session=secret");
  // Another spelling of the same file is the same file.
  EXPECT_EQ(error("read_file", p(paths.local_data + "/projects/../cookies")),
            "forbidden path: " + paths.local_data + "/projects/../cookies");
  // The link itself lies in a readable folder, so the decision has to follow it to its target. The
  // message still quotes the path as it was sent.
  fs::create_symlink(cookies, home + "/link-to-cookies");
  EXPECT_EQ(error("read_text_file", p(home + "/link-to-cookies")), "forbidden path: " + home + "/link-to-cookies");
  // Case variants are other files, inside the allowed folder.
  write(paths.local_data + "/Cookies", "not the web view's");
  EXPECT_EQ(ok("read_text_file", p(paths.local_data + "/Cookies")), Json("not the web view's"));
}

TEST_F(FsPlugin, ANulByteNeverReachesTheSystemCalls) {
  const std::string cookies = paths.local_data + "/cookies";
  write(cookies, "session=secret");
  // System calls take C strings and would stop at the zero byte, opening cookies, while a check on
  // the full string would see a different name.
  const std::string nul = cookies + std::string(1, '\0') + "x";
  struct Case {
    const char* cmd;
    Json args;
  };
  // Covers reading, writing, opening, renaming from either side, removing and creating folders.
  // The recursive removal matters most: cut at the zero byte, its path would be the whole local
  // data folder.
  const std::vector<Case> cases = {
      {"read_file", p(nul)},
      {"read_text_file", p(nul)},
      {"exists", p(nul)},
      {"stat", p(nul)},
      {"read_text_file_lines", p(nul)},
      {"write_text_file", Json{{"path", nul}, {"data", "overwritten"}}},
      {"write_file", Json{{"path", nul}, {"data", {1}}}},
      {"write_text_file", Json{{"path", nul}, {"data", "x"}, {"options", {{"append", true}}}}},
      {"open", Json{{"path", nul}, {"options", {{"write", true}}}}},
      {"rename", Json{{"oldPath", nul}, {"newPath", paths.data + "/stolen"}}},
      {"rename", Json{{"oldPath", paths.data + "/x"}, {"newPath", nul}}},
      {"remove", p(nul)},
      {"remove", Json{{"path", paths.local_data + std::string(1, '\0')}, {"options", {{"recursive", true}}}}},
      {"mkdir", p(paths.local_data + "/storage" + std::string(1, '\0') + "y")},
  };
  for (const auto& c : cases) {
    Answer a = fs_call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args.dump();
    ASSERT_TRUE(a.value.is_string());
    // Only the prefix is compared, which is enough to show that the path was refused before any
    // system error could arise.
    EXPECT_EQ(a.value.get<std::string>().rfind("forbidden path: ", 0), 0u) << c.cmd << " -> " << a.value.dump();
  }
  // The disk confirms the refusals: the cookies are unchanged, the folder still exists and nothing
  // was moved out.
  EXPECT_EQ(read(cookies), "session=secret");
  EXPECT_TRUE(fs::exists(paths.local_data));
  EXPECT_FALSE(fs::exists(paths.data + "/stolen"));
}

TEST_F(FsPlugin, ReadFileAnswersTheOpenFileAndSpecialFilesAreRefused) {
  const std::string f = paths.cache + "/big.bin";
  // 3145728 bytes with a different last one, so a read that stops early or loses the end is
  // noticed.
  std::string content(3 << 20, 'a');
  content[content.size() - 1] = 'z';
  write(f, content);
  Answer a = fs_call("read_file", p(f));
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_TRUE(a.file);
  // The length is known before the content is read, since the answer carries the file and not its
  // bytes.
  EXPECT_EQ(a.file->length, content.size());
  EXPECT_EQ(a.file->read_all(), content);

  // Over the raw channel the body carries the arguments; the JSON channel does not know it.
  std::promise<Answer> pr;
  auto fut = pr.get_future();
  // The arguments travel as JSON text in the bytes of the raw body.
  std::string body = vm::to_compact(p(f));
  dispatch_raw(app, "plugin:fs|read_file", std::vector<uint8_t>(body.begin(), body.end()), CallOrigin{"main", true},
               [&](Answer x) { pr.set_value(std::move(x)); });
  Answer raw = fut.get();
  ASSERT_TRUE(raw.ok && raw.file) << raw.value.dump();
  EXPECT_EQ(raw.file->length, content.size());

  // Opening a pipe without a writer can block, and /dev/zero never ends. Both must be refused by
  // file type and not by trying to read them.
  const std::string fifo = paths.cache + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& special : {fifo, std::string("/dev/zero")}) {
    for (const char* cmd : {"read_file", "read_text_file"})
      EXPECT_EQ(error(cmd, p(special)), "failed to open " + vm::debug_quoted(special) + ": not a regular file") << cmd;
    if (special == fifo) {  // the lines reader reaches the application folders only
      EXPECT_EQ(error("read_text_file_lines", p(special)),
                "failed to open " + vm::debug_quoted(special) + ": not a regular file");
    }
    EXPECT_EQ(error("write_text_file", Json{{"path", special}, {"data", "x"}}),
              "failed to write " + vm::debug_quoted(special) + ": not a regular file");
    // Appending does not go through a replacement file, so it needs the same refusal on its own
    // path.
    EXPECT_EQ(error("write_text_file", Json{{"path", special}, {"data", "x"}, {"options", {{"append", true}}}}),
              "failed to write " + vm::debug_quoted(special) + ": not a regular file");
  }
  struct stat st {};
  // lstat looks at the entry itself. A write that renamed a new file into place would have turned
  // the pipe into a regular one.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // not replaced by a regular file
}

TEST_F(FsPlugin, CopyFileWritesAWholeCopyOrNothing) {
  const std::string stem = paths.data + "/media/stems/p1/voice.wav";
  std::string content(3 << 20, '\0');
  // The pattern repeats every 251 bytes (0, 31, 62 and so on), which does not line up with
  // power-of-two blocks, so a block that was lost or put in the wrong place changes the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  write(stem, content);
  // An unusual mode, set so that the check on the copy can tell a preserved mode from a default
  // one.
  ASSERT_EQ(::chmod(stem.c_str(), 0640), 0);
  fs::create_directories(home + "/Exports");
  const std::string target = home + "/Exports/Film - Voix.wav";

  ok("copy_file", Json{{"fromPath", stem}, {"toPath", target}});
  EXPECT_EQ(read(target), content);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // 11 bytes now replace about 3 MB: if the old copy were overwritten without being cut, its tail
  // would remain.
  write(stem, "second take");
  ok("copy_file", Json{{"fromPath", stem}, {"toPath", target}});  // an existing copy is replaced
  EXPECT_EQ(read(target), "second take");
  EXPECT_EQ(names_in(home + "/Exports"), (std::vector<std::string>{"Film - Voix.wav"}));

  const std::string cookies = paths.local_data + "/cookies";
  write(cookies, "session=secret");
  const std::string fifo = home + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = paths.data + "/media/stems/p1/gone.wav";
  struct Case {
    const char* name;
    std::string from, to, error;
  };
  // Each refusal is decided by the source, by the target or by both together. The last case spells
  // the source with "..", so it is caught only if resolved files are compared and not strings.
  const std::vector<Case> refused = {
      {"a missing source", missing, target, "failed to open " + vm::debug_quoted(missing) + ": No such file or directory (os error 2)"},
      {"a special source", fifo, target, "failed to open " + vm::debug_quoted(fifo) + ": not a regular file"},
      {"a special target", stem, fifo, "failed to write " + vm::debug_quoted(fifo) + ": not a regular file"},
      {"the web view's data as source", cookies, target, "forbidden path: " + cookies},
      {"the web view's data as target", stem, cookies, "forbidden path: " + cookies},
      {"the source onto itself", stem, paths.data + "/media/stems/p1/../p1/voice.wav",
       "failed to copy " + vm::debug_quoted(stem) + ": the target is the source itself"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(error("copy_file", Json{{"fromPath", c.from}, {"toPath", c.to}}), c.error) << c.name;
  }
  EXPECT_NE(error("copy_file", Json{{"fromPath", stem}, {"toPath", home + "/Nowhere/x.wav"}}).find("No such file or directory"),
            std::string::npos);
  // After all the refusals, the earlier copy, the source and the cookies still have their content,
  // and no partial file lies in the export folder.
  EXPECT_EQ(read(target), "second take");
  EXPECT_EQ(read(stem), "second take");
  EXPECT_EQ(read(cookies), "session=secret");
  EXPECT_EQ(names_in(home + "/Exports"), (std::vector<std::string>{"Film - Voix.wav"}));
  // A missing target folder is an error; copying does not create it.
  EXPECT_FALSE(fs::exists(home + "/Nowhere"));
}

TEST_F(FsPlugin, AppendWritesInPlace) {
  const std::string f = paths.data + "/analytics-queue.ndjson";
  write(f, "{\"a\":1}\n");
  // The inode number identifies the file itself, so equal numbers before and after rule out a
  // replacement.
  struct stat before {}, after {};
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  for (int i = 0; i < 3; ++i)
    ok("write_text_file", Json{{"path", f}, {"data", "{}\n"}, {"options", {{"append", true}}}});
  ASSERT_EQ(::stat(f.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // the same file grew; no copy was renamed over it
  // The first line is kept and the three appended ones follow in order.
  EXPECT_EQ(read(f), "{\"a\":1}\n{}\n{}\n{}\n");
  // A missing file is created (with its mode), unless create is off.
  const std::string log = paths.data + "/new.log";
  ok("write_text_file", Json{{"path", log}, {"data", "l1\n"}, {"options", {{"append", true}, {"mode", 0600}}}});
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_NE(error("write_text_file", Json{{"path", paths.data + "/none.log"}, {"data", "x"},
                                          {"options", {{"append", true}, {"create", false}}}})
                .find("No such file or directory"),
            std::string::npos);
  // new.log is there and none.log is not: the refused append created nothing.
  EXPECT_EQ(names_in(paths.data), (std::vector<std::string>{"analytics-queue.ndjson", "logs", "new.log"}));
}

TEST_F(FsPlugin, AWriteChecksTheFolderItWasAllowedIsTheOneItWritesIn) {
  // The plug-in writes only canonical targets; a folder that has become a link since the check
  // (here: a path through a link, as the swap would leave it) fails instead of writing elsewhere.
  fs::create_directories(outside + "/real");
  fs::create_directory_symlink(outside + "/real", paths.data + "/swapped");
  AtomicWriteOptions o;
  // Declares that the path is already fully resolved, so meeting a link in its folder means that
  // something changed after the check.
  o.canonical_target = true;
  try {
    write_file_atomic(paths.data + "/swapped/prefs.json", "{}", o);
    ADD_FAILURE() << "written through a swapped folder";
  } catch (const std::system_error& e) {
    // The link shows up as this particular error code, so another failure, such as a missing
    // folder, would not pass the test.
    EXPECT_EQ(e.code().value(), EXDEV);
  }
  // Not even a temporary file was created behind the link.
  EXPECT_TRUE(fs::is_empty(outside + "/real"));
  // The same options work in an ordinary folder, so the failure above was due to the link.
  write_file_atomic(paths.data + "/prefs.json", "{}", o);
  EXPECT_EQ(read(paths.data + "/prefs.json"), "{}");
}

TEST_F(FsPlugin, GlobalOnlyCommandsStayInTheAppFolders) {
  const std::string doc = home + "/film.rezeru";
  write(doc, "doc");
  EXPECT_EQ(error("rename", Json{{"oldPath", doc}, {"newPath", home + "/film2.rezeru"}}), "forbidden path: " + doc);
  // The source is inside the allowed folders here, so the refusal comes from the destination: both
  // ends are checked.
  EXPECT_EQ(error("rename", Json{{"oldPath", paths.data + "/a"}, {"newPath", home + "/a"}}),
            "forbidden path: " + home + "/a");
  EXPECT_EQ(error("remove", p(doc)), "forbidden path: " + doc);
  EXPECT_EQ(error("read_text_file_lines", p(doc)), "forbidden path: " + doc);
  EXPECT_TRUE(fs::exists(doc));

  write(paths.data + "/projects/a.rezeru", "A");
  ok("rename", Json{{"oldPath", paths.data + "/projects/a.rezeru"}, {"newPath", paths.data + "/projects/b.rezeru"}});
  EXPECT_EQ(read(paths.data + "/projects/b.rezeru"), "A");
  EXPECT_FALSE(fs::exists(paths.data + "/projects/a.rezeru"));

  // Through a link that leads out of the folder.
  write(outside + "/victim.txt", "v");
  // The path now begins inside the data folder but ends outside, so comparing prefixes of the text
  // would not be enough.
  fs::create_directory_symlink(outside, paths.data + "/out");
  EXPECT_EQ(error("rename", Json{{"oldPath", paths.data + "/out/victim.txt"}, {"newPath", paths.data + "/v.txt"}}),
            "forbidden path: " + paths.data + "/out/victim.txt");
  EXPECT_EQ(error("remove", p(paths.data + "/out/victim.txt")), "forbidden path: " + paths.data + "/out/victim.txt");
  // Removing the link removes the link only.
  ok("remove", p(paths.data + "/out"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(paths.data + "/out")));
  // The removal did not follow the link into the folder it points to.
  EXPECT_EQ(read(outside + "/victim.txt"), "v");

  // Whole folders that hold the web view's data.
  write(paths.local_data + "/storage/x", "s");
  // The folder is refused as a whole because removing or moving it would take the web view's
  // storage along.
  EXPECT_EQ(error("remove", Json{{"path", paths.local_data}, {"options", {{"recursive", true}}}}),
            "forbidden path: " + paths.local_data);
  EXPECT_EQ(error("rename", Json{{"oldPath", paths.local_data}, {"newPath", paths.cache + "/moved"}}),
            "forbidden path: " + paths.local_data);
  EXPECT_TRUE(fs::exists(paths.local_data + "/storage/x"));
  write(paths.data + "/projects/sub/x", "s");
  // The same recursive removal is allowed on a folder without such data.
  ok("remove", Json{{"path", paths.data + "/projects"}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(fs::exists(paths.data + "/projects"));
  fs::create_directories(paths.data + "/full/x");
  // Without the recursive option, a folder that still holds something is left to the system's own
  // error.
  EXPECT_NE(error("remove", p(paths.data + "/full")).find("Directory not empty"), std::string::npos);
}

TEST_F(FsPlugin, OpenWriteCloseCommitsOnlyAtClose) {
  const std::string f = paths.data + "/analytics-queue.ndjson";
  write(f, "{\"a\":1}\n");
  // Answers a numeric id, which the later write and close calls use to refer to the open file.
  Json rid = ok("open", Json{{"path", f}, {"options", {{"append", true}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  // write answers the number of bytes it accepted, here 3, although they are not in the file yet.
  EXPECT_EQ(ok("write", Json{{"rid", rid}, {"data", {'{', '}', '\n'}}}), Json(3));
  EXPECT_EQ(read(f), "{\"a\":1}\n");  // not yet
  // Closing belongs to a separate plug-in for resources, and this call is what makes the written
  // data visible.
  Answer closed = vm::host::testing::call(app, "plugin:resources|close", Json{{"rid", rid}});
  EXPECT_TRUE(closed.ok) << closed.value.dump();
  EXPECT_EQ(read(f), "{\"a\":1}\n{}\n");
  EXPECT_EQ(names_in(paths.data), (std::vector<std::string>{"analytics-queue.ndjson", "logs"}));
  // The id is gone after the first close, so neither a second close nor a late write can reach the
  // file.
  EXPECT_FALSE(vm::host::testing::call(app, "plugin:resources|close", Json{{"rid", rid}}).ok);
  EXPECT_FALSE(fs_call("write", Json{{"rid", rid}, {"data", {1}}}).ok);

  // With truncate the old content is dropped, so after closing only the new byte remains.
  Json t = ok("open", Json{{"path", f}, {"options", {{"write", true}, {"truncate", true}}}});
  ok("write", Json{{"rid", t}, {"data", {'x'}}});
  vm::host::testing::call(app, "plugin:resources|close", Json{{"rid", t}});
  EXPECT_EQ(read(f), "x");
  // The write option alone does not create a missing file. find() == 0 means that the message
  // starts with this text.
  EXPECT_EQ(error("open", Json{{"path", paths.data + "/absent"}, {"options", {{"write", true}}}}).find("failed to open"),
            0u);
}

TEST_F(FsPlugin, LinesReadDirAndMkdir) {
  const std::string f = paths.data + "/lines.txt";
  // Mixes a CRLF ending, an LF ending, an empty line and a last line without an ending.
  write(f, "un\r\ndeux\n\ntrois");
  Json rid = ok("read_text_file_lines", p(f));
  std::vector<Json> got;
  // The limit ends the loop even if the reader never reports that it is done.
  for (int i = 0; i < 10; ++i) {
    Json n = ok("read_text_file_lines_next", Json{{"rid", rid}});
    got.push_back(n);
    if (n["done"] == Json(true)) break;
  }
  // Four lines and a final answer with done set: the end comes as a separate step, not together
  // with "trois".
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], Json::parse(R"({"line":"un","done":false})"));
  EXPECT_EQ(got[1]["line"], Json("deux"));
  // An empty line is a real line with done false, distinct from the null that marks the end.
  EXPECT_EQ(got[2]["line"], Json(""));
  EXPECT_EQ(got[3]["line"], Json("trois"));
  EXPECT_EQ(vm::to_compact(got[4]), R"({"line":null,"done":true})");
  // Reaching the end releases the reader, so its id is no longer valid.
  EXPECT_FALSE(fs_call("read_text_file_lines_next", Json{{"rid", rid}}).ok);

  ok("mkdir", Json{{"path", paths.cache + "/a/b/c"}, {"options", {{"recursive", true}}}});
  EXPECT_TRUE(fs::is_directory(paths.cache + "/a/b/c"));
  // Without the recursive option, an existing folder is an error.
  EXPECT_NE(error("mkdir", p(paths.cache + "/a")).find("File exists"), std::string::npos);
  write(paths.cache + "/a/file.txt", "f");
  // A relative link to a folder. The listing below reports it as both a directory and a symlink,
  // because the type is that of its target.
  fs::create_symlink("b", paths.cache + "/a/l");
  Json entries = ok("read_dir", p(paths.cache + "/a"));
  EXPECT_EQ(vm::to_compact(entries),
            R"([{"name":"b","isDirectory":true,"isFile":false,"isSymlink":false},)"
            R"({"name":"file.txt","isDirectory":false,"isFile":true,"isSymlink":false},)"
            R"({"name":"l","isDirectory":true,"isFile":false,"isSymlink":true}])");
}

TEST_F(FsPlugin, BaseDirectoryOption) {
  write(paths.data + "/settings/preferences.json", "{}");
  // With baseDir 14 the relative path resolves in paths.data, where the file was just written.
  EXPECT_EQ(ok("read_text_file", Json{{"path", "settings/preferences.json"}, {"options", {{"baseDir", 14}}}}),
            Json("{}"));
  EXPECT_EQ(error("read_text_file", Json{{"path", "x"}, {"options", {{"baseDir", 99}}}}),
            "unknown path of base directory 99");
  // Each end of the rename has its own base, so one call can move a file between two application
  // folders.
  ok("rename", Json{{"oldPath", "settings/preferences.json"},
                    {"newPath", "prefs.json"},
                    {"options", {{"oldPathBaseDir", 14}, {"newPathBaseDir", 16}}}});
  EXPECT_EQ(read(paths.cache + "/prefs.json"), "{}");

  // Without a base folder a relative path would be taken from the process's working folder.
  const fs::path before = fs::current_path();
  // Makes home the working folder, so a relative path that slipped through would leave a file
  // there for the check below to find.
  fs::current_path(home);
  EXPECT_EQ(error("write_text_file", Json{{"path", "prefs.json"}, {"data", "x"}}),
            "chemin relatif refusé sans dossier de base : \"prefs.json\"");
  EXPECT_EQ(error("exists", p("./prefs.json")), "chemin relatif refusé sans dossier de base : \"./prefs.json\"");
  // The old path is absolute and valid; the relative new path alone is enough to refuse the
  // rename.
  EXPECT_EQ(error("rename", Json{{"oldPath", paths.cache + "/prefs.json"}, {"newPath", "../prefs.json"}}),
            "chemin relatif refusé sans dossier de base : \"../prefs.json\"");
  // The working folder is shared by the whole process, so it is restored for the tests that
  // follow.
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(home));
  EXPECT_EQ(read(paths.cache + "/prefs.json"), "{}");
}

}  // namespace
