// Takes that outlive a stopped app and a discarded delete: the placement written beside a take's
// part, the parts found again, put in place or removed on the user's word, the trash of deleted
// takes, and a full disk's answer.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>

#include "storage/takes/take_recovery.hpp"
#include "storage_test_support.hpp"

namespace vm::test {
namespace {

// A take file as the interface writes it: a 56-byte float WAV header, then the samples.
std::string take_wav(uint32_t samples, uint32_t rate = 48000, uint32_t declared = UINT32_MAX) {
  if (declared == UINT32_MAX) declared = samples;
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(char(v));
    out.push_back(char(v >> 8));
  };
  out += "RIFF";
  u32(48 + declared * 4);
  out += "WAVEfmt ";
  u32(16);
  u16(3);
  u16(1);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(32);
  out += "fact";
  u32(4);
  u32(declared);
  out += "data";
  u32(declared * 4);
  for (uint32_t i = 0; i < samples; ++i) out += std::string("\x00\x00\x80\x3f", 4);  // 1.0f
  return out;
}

// The same file with its three sizes left as a writer that never came back would leave them.
std::string unsized(std::string wav, uint32_t value) {
  for (size_t at : {4, 44, 52})
    for (int i = 0; i < 4; ++i) wav[at + i] = char(value >> (8 * i));
  return wav;
}

class TakeRecovery : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    commands_ = std::make_unique<AppCommands>();
  }
  void TearDown() override {
    ::unsetenv("VELMARIS_TEST_TAKE_WRITE_FAULT");
    commands_.reset();
    StorageTest::TearDown();
  }
  host::Answer upload(const Json& header, const std::string& wav) {
    std::string text = header.dump() + "\n" + wav;
    std::vector<uint8_t> body(text.begin(), text.end());
    auto p = std::make_shared<std::promise<host::Answer>>();
    auto f = p->get_future();
    host::dispatch(commands_->app(), "write_take_file", Json(), std::move(body), "main",
                   [p](host::Answer a) { p->set_value(std::move(a)); });
    return f.get();
  }
  host::Answer call(const std::string& name, Json args) { return commands_->call(name, std::move(args)); }
  fs::path folder() const { return data() / "recordings/p1"; }
  std::string canonical(const std::string& name) const { return (fs::canonical(folder()) / name).string(); }
  std::unique_ptr<AppCommands> commands_;
};

const Json kPlacement = {{"phraseId", "ph1"}, {"roleId", "r1"}, {"anchorTime", 12.5}, {"source", "adr"}};

// The app stopped once the take's bytes were all written and before the file was put in place:
// what the first part sent is beside the part, and the part becomes the take on the user's word.
TEST_F(TakeRecovery, APartHoldingAWholeTakeIsFoundWithItsPlacementAndPutInPlace) {
  const std::string wav = take_wav(4800);
  host::Answer sent = upload({{"projectId", "p1"}, {"takeId", "t1"}, {"offset", 0}, {"more", true}, {"take", kPlacement}}, wav);
  ASSERT_TRUE(sent.ok) << sent.value.dump();
  ASSERT_EQ(read_file(folder() / "t1.wav.part"), wav);
  EXPECT_EQ(parse_json_strict(read_file(folder() / "t1.take.json")), kPlacement);

  host::Answer listed = call("list_take_parts", {{"projectId", "p1"}});
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(listed.value, Json::array({Json{{"takeId", "t1"},
                                            {"path", canonical("t1.wav.part")},
                                            {"state", "complete"},
                                            {"bytes", wav.size()},
                                            {"sampleRate", 48000},
                                            {"samples", 4800},
                                            {"placement", kPlacement}}}));

  host::Answer put = call("recover_take_part", {{"projectId", "p1"}, {"takeId", "t1"}});
  ASSERT_TRUE(put.ok) << put.value.dump();
  EXPECT_EQ(put.value, Json(canonical("t1.wav")));
  EXPECT_EQ(read_file(folder() / "t1.wav"), wav);
  EXPECT_FALSE(present(folder() / "t1.wav.part"));
  EXPECT_FALSE(present(folder() / "t1.take.json"));
  EXPECT_EQ(call("list_take_parts", {{"projectId", "p1"}}).value, Json::array());

  // A take written to its end keeps no placement behind; a project that never recorded has no part.
  ASSERT_TRUE(upload({{"projectId", "p1"}, {"takeId", "t2"}, {"take", kPlacement}}, wav).ok);
  EXPECT_TRUE(present(folder() / "t2.wav"));
  EXPECT_FALSE(present(folder() / "t2.take.json"));
  EXPECT_EQ(call("list_take_parts", {{"projectId", "never"}}).value, Json::array());
  EXPECT_FALSE(present(data() / "recordings/never"));
  EXPECT_FALSE(upload({{"projectId", "p1"}, {"takeId", "t3"}, {"take", "ph1"}}, wav).ok);
}

TEST_F(TakeRecovery, EachKindOfPartIsToldApartAndOnlyWholeOnesArePutInPlace) {
  const std::string wav = take_wav(1000);
  struct Case {
    const char* id;
    std::string bytes;
    const char* state;
    Json samples;
    const char* refusal;  // nullptr: put in place
  };
  const Case cases[] = {
      {"whole", wav, "complete", 1000, nullptr},
      {"sizes-never-written", unsized(wav, 0), "completable", 1000, nullptr},
      {"sizes-left-open", unsized(wav, 0xFFFFFFFF) + "xy", "completable", 1000, nullptr},
      {"cut-short", wav.substr(0, 56 + 400 * 4), "incomplete", 1000, "prise incomplète : il manque une partie de l'enregistrement (cut-short.wav.part)"},
      {"not-a-take", std::string(200, 'z'), "unreadable", nullptr, "prise illisible : not-a-take.wav.part"},
      {"header-only-half", wav.substr(0, 30), "unreadable", nullptr, "prise illisible : header-only-half.wav.part"},
  };
  for (const Case& c : cases) write_file(folder() / (std::string(c.id) + ".wav.part"), c.bytes);
  // Neither a FIFO nor a folder under a part's name holds or breaks the listing.
  ASSERT_EQ(::mkfifo((folder() / "fifo.wav.part").c_str(), 0600), 0);
  fs::create_directories(folder() / "dir.wav.part");

  host::Answer listed = call("list_take_parts", {{"projectId", "p1"}});
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  std::map<std::string, Json> by_id;
  for (const Json& p : listed.value) by_id[p["takeId"].get<std::string>()] = p;
  EXPECT_EQ(by_id.size(), std::size(cases));
  for (const Case& c : cases) {
    const Json& p = by_id[c.id];
    EXPECT_EQ(p["state"], c.state) << c.id;
    EXPECT_EQ(p["samples"], c.samples) << c.id;
    EXPECT_EQ(p["placement"], Json(nullptr)) << c.id;
  }
  for (const Case& c : cases) {
    host::Answer put = call("recover_take_part", {{"projectId", "p1"}, {"takeId", c.id}});
    if (c.refusal) {
      EXPECT_FALSE(put.ok) << c.id;
      EXPECT_EQ(put.value, Json(c.refusal)) << c.id;
      EXPECT_EQ(read_file(folder() / (std::string(c.id) + ".wav.part")), c.bytes) << c.id << ": kept as it was";
    } else {
      ASSERT_TRUE(put.ok) << c.id << ": " << put.value.dump();
      EXPECT_EQ(read_file(folder() / (std::string(c.id) + ".wav")), wav) << c.id << ": sizes made from the length";
    }
  }
  EXPECT_EQ(call("recover_take_part", {{"projectId", "p1"}, {"takeId", "whole"}}).value, Json("prise introuvable : whole.wav.part"));
  write_file(folder() / "whole.wav.part", wav);
  EXPECT_EQ(call("recover_take_part", {{"projectId", "p1"}, {"takeId", "whole"}}).value, Json("une prise de ce nom existe déjà : whole.wav"));
  EXPECT_EQ(call("recover_take_part", {{"projectId", "p1"}, {"takeId", "../x"}}).value, Json("invalid take_id: ../x"));

  // Removed only when the user says so, with what placed it.
  write_file(folder() / "cut-short.take.json", kPlacement.dump());
  EXPECT_EQ(call("discard_take_part", {{"projectId", "p1"}, {"takeId", "cut-short"}}).value, true);
  EXPECT_FALSE(present(folder() / "cut-short.wav.part"));
  EXPECT_FALSE(present(folder() / "cut-short.take.json"));
  EXPECT_EQ(call("discard_take_part", {{"projectId", "p1"}, {"takeId", "cut-short"}}).value, false);
  EXPECT_EQ(call("discard_take_part", {{"projectId", "p1"}, {"takeId", "fifo"}}).value, false);
  EXPECT_TRUE(present(folder() / "fifo.wav.part"));
}

// A full disk answers the system's own text (the interface words it) and leaves nothing behind.
TEST_F(TakeRecovery, AFullDiskAnswersItsCauseAndLeavesNoPart) {
  ::setenv("VELMARIS_TEST_TAKE_WRITE_FAULT", "disk-full", 1);
  host::Answer a = upload({{"projectId", "p1"}, {"takeId", "t1"}, {"take", kPlacement}}, take_wav(100));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("write take: No space left on device (os error 28)"));
  EXPECT_TRUE(fs::is_empty(folder()));
}

class TakeTrash : public TakeRecovery {
 protected:
  host::Answer move(const char* cmd, std::vector<std::string> paths, const char* key = "paths") {
    return call(cmd, {{"projectId", "p1"}, {key, paths}});
  }
};

TEST_F(TakeTrash, ADeletedTakeWaitsAsideUntilTheSavedProjectNoLongerNamesIt) {
  for (const char* t : {"t1", "t2", "t3"}) write_file(folder() / (std::string(t) + ".wav"), t);
  const std::string t1 = (folder() / "t1.wav").string(), t2 = (folder() / "t2.wav").string(), t3 = canonical("t3.wav");
  EXPECT_EQ(move("trash_take_files", {t1, t2, t3}).value, 3);
  for (const char* t : {"t1", "t2", "t3"}) {
    EXPECT_FALSE(present(folder() / (std::string(t) + ".wav"))) << t;
    EXPECT_EQ(read_file(folder() / ".trash" / (std::string(t) + ".wav")), t);
  }
  // Undone (or the change discarded): the file is back where its record says.
  EXPECT_EQ(move("restore_take_files", {t1}).value, 1);
  EXPECT_EQ(read_file(t1), "t1");
  EXPECT_EQ(move("restore_take_files", {t1}).value, 0);
  // A file that came back by other means is never overwritten.
  write_file(t2, "new");
  EXPECT_EQ(move("restore_take_files", {t2}).value, 0);
  EXPECT_EQ(read_file(t2), "new");
  // Saved: what the saved project names stays, the rest goes for good.
  EXPECT_EQ(move("purge_take_trash", {t2}, "keepPaths").value, 1);
  EXPECT_TRUE(present(folder() / ".trash/t2.wav"));
  EXPECT_FALSE(present(folder() / ".trash/t3.wav"));
  EXPECT_EQ(call("purge_take_trash", {{"projectId", "never"}, {"keepPaths", Json::array()}}).value, 0);
}

TEST_F(TakeTrash, OnlyRegularFilesOfTheProjectsOwnFolderAreMoved) {
  write_file(folder() / "t1.wav", "one");
  write_file(data() / "recordings/p2/t2.wav", "two");
  const fs::path outside = root() / "documents/notes.txt";
  write_file(outside, "keep");
  fs::create_symlink(outside, folder() / "link.wav");
  fs::create_directories(folder() / "sub");
  struct Case {
    const char* what;
    std::string path;
  };
  const Case refused[] = {
      {"another project's take", (data() / "recordings/p2/t2.wav").string()},
      {"a file outside the data folder", outside.string()},
      {"back out of the folder", (folder() / "../p2/t2.wav").string()},
      {"a link in the folder", (folder() / "link.wav").string()},
      {"a folder in the folder", (folder() / "sub").string()},
      {"the trash itself", (folder() / ".trash").string()},
      {"a relative path", "t1.wav"},
      {"a missing take", (folder() / "gone.wav").string()},
  };
  for (const Case& c : refused) {
    host::Answer a = move("trash_take_files", {c.path});
    ASSERT_TRUE(a.ok) << c.what << ": " << a.value.dump();
    EXPECT_EQ(a.value, 0) << c.what;
  }
  EXPECT_EQ(read_file(data() / "recordings/p2/t2.wav"), "two");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(folder() / "link.wav"));
  EXPECT_TRUE(fs::is_directory(folder() / "sub"));
  EXPECT_FALSE(call("trash_take_files", {{"projectId", ".."}, {"paths", {(folder() / "t1.wav").string()}}}).ok);
  EXPECT_EQ(read_file(folder() / "t1.wav"), "one");
  // A trash that is a link is not written through.
  fs::create_directories(root() / "elsewhere");
  fs::create_symlink(root() / "elsewhere", folder() / ".trash");
  EXPECT_FALSE(move("trash_take_files", {(folder() / "t1.wav").string()}).ok);
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
  EXPECT_EQ(read_file(folder() / "t1.wav"), "one");
}

}  // namespace
}  // namespace vm::test
