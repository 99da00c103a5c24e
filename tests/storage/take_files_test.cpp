// Take files: the upload written into place under recordings/<projectId>/, and removals that
// reach nothing outside that folder.
#include <sys/stat.h>

#include <algorithm>
#include <future>

#include "storage/project/project_id.hpp"
#include "storage_test_support.hpp"

namespace vm::test {
namespace {

// Drives the take upload and delete commands through the host's dispatcher and judges them by
// their answers and by what is then on disk. An upload is one body, a JSON header line followed by
// the audio bytes, sent whole, streamed into a sink in blocks, or split over several calls by
// offset. Refusal tests list the files before and after, so a stray part or misplaced take shows
// up. A bad upload comes back as an error, while a delete whose path doesn't qualify succeeds with
// the value false. Tests share only the command set, rebuilt for each one on top of the base
// fixture's scratch folder.
class TakeFiles : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    commands_ = std::make_unique<AppCommands>();
  }
  // Runs in the reverse order of SetUp, so the commands are gone before the base fixture takes
  // down what they were built on.
  void TearDown() override {
    commands_.reset();
    StorageTest::TearDown();
  }

  host::Answer upload(const std::string& header, const std::string& wav) {
    std::string text = header + "\n" + wav;
    std::vector<uint8_t> body(text.begin(), text.end());
    // The promise is held by shared_ptr because a promise can't be copied: the callback stays
    // copyable, and the promise lives as long as the callback does, even once this function has
    // returned.
    auto p = std::make_shared<std::promise<host::Answer>>();
    auto f = p->get_future();
    host::dispatch(commands_->app(), "write_take_file", Json(), std::move(body), "main",
                   [p](host::Answer a) { p->set_value(std::move(a)); });
    // Blocks until the command has answered, so a caller can look at the disk straight afterwards.
    return f.get();
  }
  // Leaves out offset and more, so the single call carries the complete take. Going through Json
  // also escapes the ids, which the raw header overload leaves to the caller.
  host::Answer upload(const std::string& project, const std::string& take, const std::string& wav) {
    return upload(Json{{"projectId", project}, {"takeId", take}}.dump(), wav);
  }
  // The two halves of the answer mean different things here: ok is false for an invalid project
  // id, while a path that may not be deleted gives ok with the value false.
  host::Answer remove(const std::string& project, const std::string& path) {
    return commands_->call("delete_take_file", Json{{"projectId", project}, {"path", path}});
  }
  fs::path recordings() const { return data() / "recordings"; }

  // Every file under the scratch folder, to show a refused call left nothing anywhere.
  std::vector<std::string> files() const {
    // Folders are left out, so a call that only creates an empty project folder still compares
    // equal. Sorting is needed because directory iteration has no fixed order.
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root()))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), root()).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<AppCommands> commands_;
};

TEST_F(TakeFiles, WritesTheBytesIntoPlaceAndAnswersThePath) {
  // The length is given because the text holds NUL bytes: 4 for RIFF, 4 NULs and 9 for WAVEbytes
  // make 17. Without it the string would end after RIFF.
  std::string wav("RIFF\0\0\0\0WAVEbytes", 17);
  wav += std::string(3 << 20, '\x5a');  // several write blocks
  host::Answer a = upload("p1", "t1", wav);
  ASSERT_TRUE(a.ok) << a.value.dump();
  // Resolved only after the upload, since canonical throws on a folder that doesn't exist yet. The
  // command answers the resolved path, which can differ from recordings() if the scratch folder is
  // reached through a link.
  fs::path expected = fs::canonical(recordings() / "p1") / "t1.wav";
  EXPECT_EQ(a.value, Json(expected.string()));
  EXPECT_EQ(read_file(expected), wav);
  EXPECT_FALSE(present(recordings() / "p1/t1.wav.part"));

  // The same take again replaces the file; an empty take is a file too.
  ASSERT_TRUE(upload("p1", "t1", "second").ok);
  // The second body is far shorter than the first, so leftovers from the old file would show here.
  EXPECT_EQ(read_file(expected), "second");
  ASSERT_TRUE(upload("p1", "t2", "").ok);
  EXPECT_EQ(read_file(recordings() / "p1/t2.wav"), "");
}

// The desktop transport streams the body into the command's sink in blocks of whatever size
// WebKit gives; the header line may be cut anywhere.
TEST_F(TakeFiles, AStreamedBodyInBlocksOfAnySizeMakesTheSameFile) {
  const host::CommandEntry* entry = commands_->app().commands().find("write_take_file");
  ASSERT_TRUE(entry && entry->sink);
  // Feeds a sink without running the command. The last block is cut to what remains: 10 bytes in
  // blocks of 4 go in as 4, 4 and 2.
  auto stream = [&](const std::string& text, size_t block) {
    std::shared_ptr<host::BodySink> sink = entry->sink();
    for (size_t at = 0; at < text.size(); at += block) {
      size_t n = std::min(block, text.size() - at);
      sink->write(reinterpret_cast<const uint8_t*>(text.data() + at), n);
    }
    return sink;
  };
  // The name can differ from the command that made the sink, which the last check of this test
  // relies on.
  auto dispatch = [&](std::shared_ptr<host::BodySink> sink, const std::string& name = "write_take_file") {
    auto p = std::make_shared<std::promise<host::Answer>>();
    host::dispatch_streamed(commands_->app(), name, std::move(sink), host::CallOrigin{"main", true},
                            [p](host::Answer a) { p->set_value(std::move(a)); });
    return p->get_future().get();
  };
  const std::string wav = "RIFF" + std::string(100000, '\x01') + "end";
  // The header line is 33 bytes with its newline. Blocks of 1 cut it everywhere, blocks of 5 put
  // its end and the first two audio bytes in the same block, 4096 holds it whole with audio behind
  // it, and 1 MiB takes the entire body at once.
  for (size_t block : {size_t(1), size_t(5), size_t(4096), size_t(1) << 20}) {
    host::Answer a = dispatch(stream(R"({"projectId":"p1","takeId":"t1"})" "\n" + wav, block));
    ASSERT_TRUE(a.ok) << block << ": " << a.value.dump();
    EXPECT_EQ(read_file(recordings() / "p1/t1.wav"), wav) << block;
  }
  // Taken after the loop, so it already holds t1.wav; the refused bodies below must add nothing to
  // it.
  const std::vector<std::string> before = files();
  host::Answer bad = dispatch(stream(R"({"projectId":".","takeId":"t2"})" "\nWAVE", 3));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, Json("invalid project_id: ."));
  // A body streamed but never run (a refused call) leaves nothing either.
  stream(R"({"projectId":"p1","takeId":"t3"})" "\nWAVE", 7).reset();
  EXPECT_EQ(files(), before);
  // The delete command exists and answers ordinary calls, yet a streamed body addressed to it is
  // answered as not found.
  EXPECT_EQ(dispatch(entry->sink(), "delete_take_file").value, Json("Command delete_take_file not found"));
}

TEST_F(TakeFiles, RefusedUploadsWriteNothing) {
  const std::vector<std::string> before = files();
  struct Case {
    std::string header;
    std::string error_start;
  };
  const Case cases[] = {
      {"", "en-tête de prise illisible"},
      {"not json", "en-tête de prise illisible"},
      {R"({"projectId":"p1"})", "en-tête de prise illisible"},
      {R"({"projectId":"p1","takeId":"t","extra":1})", "en-tête de prise illisible"},
      {R"({"projectId":".","takeId":"t"})", "invalid project_id: ."},
      {R"({"projectId":"..","takeId":"t"})", "invalid project_id: .."},
      {R"({"projectId":"a/b","takeId":"t"})", "invalid project_id: a/b"},
      {R"({"projectId":"p1","takeId":"."})", "invalid take_id: ."},
      {R"({"projectId":"p1","takeId":"../../x"})", "invalid take_id: ../../x"},
      {R"({"projectId":"p1","takeId":""})", "invalid take_id: "},
  };
  for (const Case& c : cases) {
    // The first case sends an empty header line, so its body starts with the newline; that differs
    // from the body without any newline tried after the loop.
    host::Answer a = upload(c.header, "WAVE");
    ASSERT_FALSE(a.ok) << c.header;
    // rfind from position 0 can only match at the very start, which makes this a prefix test: the
    // message may go on after the expected text.
    EXPECT_EQ(a.value.get<std::string>().rfind(c.error_start, 0), 0u) << c.header << " -> " << a.value.dump();
  }
  // No header line at all.
  std::vector<uint8_t> bare = {'W', 'A', 'V', 'E'};
  auto p = std::make_shared<std::promise<host::Answer>>();
  host::dispatch(commands_->app(), "write_take_file", Json(), bare, "main", [p](host::Answer a) { p->set_value(a); });
  EXPECT_FALSE(p->get_future().get().ok);
  EXPECT_EQ(files(), before);
}

// A long take comes in parts: only the last one puts the file in place; a part that does not
// follow on from what is on disk is refused and the take's unfinished file goes.
TEST_F(TakeFiles, ATakeInPartsMakesTheSameFileOnlyOnceTheLastPartIsIn) {
  // Offset is where these bytes start in the finished file, and more says whether another part
  // follows.
  auto part = [&](const std::string& take, uint64_t offset, bool more, const std::string& bytes) {
    return upload(Json{{"projectId", "p1"}, {"takeId", take}, {"offset", offset}, {"more", more}}.dump(), bytes);
  };
  const std::string wav = "RIFF" + std::string(3 << 20, '\x07') + "end";
  // The cuts fall at uneven places, one byte past RIFF and three past 2 MiB, giving parts of 5,
  // 2097150 and 1048580 bytes that add up to the take's 3145735.
  const size_t cut1 = 5, cut2 = (2 << 20) + 3;
  host::Answer first = part("t1", 0, true, wav.substr(0, cut1));
  ASSERT_TRUE(first.ok) << first.value.dump();
  // A part with more to come has no path to give yet, so its answer is null; the last one answers
  // the path as a whole upload does.
  EXPECT_EQ(first.value, Json(nullptr));
  ASSERT_TRUE(part("t1", cut1, true, wav.substr(cut1, cut2 - cut1)).ok);
  EXPECT_FALSE(present(recordings() / "p1/t1.wav"));
  host::Answer last = part("t1", cut2, false, wav.substr(cut2));
  ASSERT_TRUE(last.ok) << last.value.dump();
  EXPECT_EQ(last.value, Json((fs::canonical(recordings() / "p1") / "t1.wav").string()));
  EXPECT_EQ(read_file(recordings() / "p1/t1.wav"), wav);
  EXPECT_FALSE(present(recordings() / "p1/t1.wav.part"));

  const std::vector<std::string> before = files();
  struct Case {
    const char* name;
    uint64_t offset;
  };
  // Four bytes are on disk when the second part arrives. Offset 6 would leave a gap of two bytes
  // and offset 2 would write two of them again, so only 4 would be accepted.
  for (const Case& c : {Case{"a part skipped", 6}, Case{"a part sent twice", 2}}) {
    // Each round can start again at offset 0 under the same take id because the refusal before it
    // removed the unfinished file.
    ASSERT_TRUE(part("t2", 0, true, "RIFF").ok) << c.name;
    host::Answer bad = part("t2", c.offset, false, "more");
    ASSERT_FALSE(bad.ok) << c.name;
    EXPECT_EQ(bad.value, Json("take part out of order: t2.wav.part holds 4 bytes, the part starts at " + std::to_string(c.offset)))
        << c.name;
    EXPECT_EQ(files(), before) << c.name;
  }
  // A later part with no first one before it.
  EXPECT_FALSE(part("t3", 4, false, "more").ok);
  EXPECT_EQ(files(), before);
  // Values of the wrong kind are refused rather than converted: a negative offset, and below it
  // the number 1 where more takes a boolean.
  EXPECT_FALSE(upload(R"({"projectId":"p1","takeId":"t4","offset":-1})", "x").ok);
  EXPECT_FALSE(upload(R"({"projectId":"p1","takeId":"t4","more":1})", "x").ok);
  EXPECT_EQ(files(), before);
}

// A FIFO planted under a take's part name would hold the write until some reader came: the
// write answers at once instead, for a first part and for a later one.
TEST_F(TakeFiles, APlantedFifoIsRefusedWithoutWaiting) {
  ASSERT_TRUE(upload("p1", "t0", "first").ok);  // makes the project's folder
  const fs::path part = recordings() / "p1/t1.wav.part";
  for (uint64_t offset : {0, 4}) {
    // mkfifo fails on a name already taken, hence the unlink that ends each round.
    ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
    // Runs on its own thread so that a write stuck on opening the FIFO becomes a failed wait. The
    // 60 seconds are a generous ceiling, not an expected duration.
    auto answer = std::async(std::launch::async, [&] {
      return upload(Json{{"projectId", "p1"}, {"takeId", "t1"}, {"offset", offset}, {"more", false}}.dump(), "RIFF");
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << offset;
    const host::Answer a = answer.get();
    EXPECT_FALSE(a.ok) << offset;
    EXPECT_FALSE(present(recordings() / "p1/t1.wav")) << offset;
    ::unlink(part.c_str());
  }
}

TEST_F(TakeFiles, ALinkedRecordingsFolderIsNotWrittenThrough) {
  fs::path elsewhere = root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(recordings());
  // Opening recordings/p1/t1.wav by plain path would follow this link and create the file in
  // elsewhere.
  fs::create_symlink(elsewhere, recordings() / "p1");
  host::Answer a = upload("p1", "t1", "WAVE");
  EXPECT_FALSE(a.ok) << a.value.dump();
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(TakeFiles, DeletesOnlyRegularFilesOfTheProjectsOwnFolder) {
  ASSERT_TRUE(upload("p1", "t1", "one").ok);
  ASSERT_TRUE(upload("p2", "t2", "two").ok);
  const fs::path take = recordings() / "p1/t1.wav";
  const fs::path other = recordings() / "p2/t2.wav";
  const fs::path outside = root() / "documents/notes.txt";
  write_file(outside, "keep");
  write_file(data() / "settings.json", "{}");
  fs::create_symlink(outside, recordings() / "p1/link.wav");
  fs::create_directories(recordings() / "p1/sub");
  // via/t1.wav reaches the very take that p1 may delete, so only the route through the link can be
  // the reason for its refusal.
  fs::create_symlink(recordings() / "p1", root() / "via");

  struct Case {
    const char* what;
    std::string path;
  };
  const Case refused[] = {
      {"another project's take", other.string()},
      {"a file of the data folder", (data() / "settings.json").string()},
      {"a file outside the data folder", outside.string()},
      {"back out of the folder", (recordings() / "p1/../p2/t2.wav").string()},
      {"a link in the folder", (recordings() / "p1/link.wav").string()},
      {"a folder in the folder", (recordings() / "p1/sub").string()},
      {"the folder through a link", (root() / "via/t1.wav").string()},
      {"a relative path", "t1.wav"},
      {"a missing take", (recordings() / "p1/gone.wav").string()},
  };
  for (const Case& c : refused) {
    host::Answer a = remove("p1", c.path);
    ASSERT_TRUE(a.ok) << c.what << ": " << a.value.dump();
    // None of these is an error to the caller, so the value alone tells a refusal from a deletion;
    // the checks after the loop confirm the files themselves.
    EXPECT_EQ(a.value, false) << c.what;
  }
  EXPECT_EQ(read_file(other), "two");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_TRUE(present(data() / "settings.json"));
  EXPECT_TRUE(present(recordings() / "p1/link.wav"));
  EXPECT_TRUE(present(take));

  // A "." id would name the recordings root: refused, whatever the path.
  for (const char* id : {".", "..", ""}) {
    // The path names a real take, so the answer has to come from the id. Unlike a refused path, a
    // bad id is an error with a message.
    host::Answer a = remove(id, (recordings() / "p2/t2.wav").string());
    EXPECT_FALSE(a.ok) << id;
    EXPECT_EQ(a.value, Json(std::string("invalid project_id: ") + id));
  }
  EXPECT_TRUE(present(other));

  // The same take survived the refused calls and goes now, which shows they were not refused
  // because deletion fails in general. Asking again gives false, not an error.
  host::Answer ok = remove("p1", take.string());
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_EQ(ok.value, true);
  EXPECT_FALSE(present(take));
  EXPECT_EQ(remove("p1", take.string()).value, false);
}

TEST_F(TakeFiles, AProjectFolderThatIsALinkDeletesNothing) {
  fs::path elsewhere = root() / "elsewhere";
  write_file(elsewhere / "t1.wav", "x");
  fs::create_directories(recordings());
  fs::create_symlink(elsewhere, recordings() / "p1");
  host::Answer a = remove("p1", (recordings() / "p1/t1.wav").string());
  ASSERT_TRUE(a.ok);
  // The upload through such a link fails outright; the delete reports that nothing was removed.
  EXPECT_EQ(a.value, false);
  EXPECT_TRUE(present(elsewhere / "t1.wav"));
}

}  // namespace
}  // namespace vm::test
