// Project archives: the byte layout, the round trip, crafted archives and the failure roads.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <fcntl.h>

#include <sys/file.h>

#include <atomic>
#include <future>
#include <random>
#include <set>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/archives/project_archive.hpp"
#include "storage/archives/zip_writer.hpp"
#include "../storage/storage_test_support.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::test {
namespace {

using archives::ExportArchiveArgs;
using archives::ImportArchiveArgs;
using storage::StorageError;
using archives::ZipWriter;

// Each byte goes through unsigned char first: plain char may be signed, and a byte such as 0xFF
// would then fill the upper bits of the result. The bytes 50 4B give 0x4B50. The caller keeps `at
// + 1` inside the string.
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// The upper half is widened to uint32_t before the shift, since le16's result would otherwise be
// promoted to int and could reach its sign bit. The bytes 50 4B 03 04 give 0x04034B50.
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }
// Widened to 64 bits first, as shifting a 32-bit value by 32 is undefined.
uint64_t le64(const std::string& b, size_t at) { return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32; }

// Inflates one Deflate entry whole. The negative window size tells zlib to expect a bare Deflate
// stream, which is how a zip entry holds it, without a zlib header or checksum; the caller checks
// the CRC itself.
std::string inflate_raw(const std::string& in) {
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  std::string out;
  char buf[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // `avail_out` is what zlib left unused, so a pass adds from 0 to 4096 bytes and the last,
    // partial block is not padded.
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  // The loop also ends on an error or on input that stops early; only Z_STREAM_END means that the
  // whole stream was read.
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

// One local entry as our reader sees it in the file.
struct LocalEntry {
  // `offset` is where the local header starts, compared later with the offset the central
  // directory gives. The 32-bit sizes are kept as stored, so 0xFFFFFFFF stays visible to the
  // tests.
  size_t offset;
  uint16_t version, flags, method, time, date, extra_len;
  uint32_t crc, csize32, usize32;
  std::string name, extra, data;
};

// Walks the local headers from offset 0 up to the central directory.
std::vector<LocalEntry> read_locals(const std::string& b) {
  std::vector<LocalEntry> out;
  size_t at = 0;
  // 30 bytes is the fixed part of a local header. The central directory begins with another
  // signature, which ends the walk. Stepping from entry to entry relies on the sizes being in the
  // local header, not in a descriptor after the data.
  while (at + 30 <= b.size() && le32(b, at) == 0x04034b50) {
    LocalEntry e;
    e.offset = at;
    e.version = le16(b, at + 4);
    e.flags = le16(b, at + 6);
    e.method = le16(b, at + 8);
    e.time = le16(b, at + 10);
    e.date = le16(b, at + 12);
    e.crc = le32(b, at + 14);
    e.csize32 = le32(b, at + 18);
    e.usize32 = le32(b, at + 22);
    uint16_t nlen = le16(b, at + 26);
    e.extra_len = le16(b, at + 28);
    e.name = b.substr(at + 30, nlen);
    e.extra = b.substr(at + 30 + nlen, e.extra_len);
    uint64_t csize = e.csize32;
    // 0xFFFFFFFF sends the reader to the ZIP64 field: 2 bytes of tag, 2 of length, 8 of
    // uncompressed size, then the compressed size at 12. This assumes that field comes first in
    // the extra data.
    if (csize == 0xFFFFFFFF) csize = le64(e.extra, 12);
    e.data = b.substr(at + 30 + nlen + e.extra_len, csize);
    // For a stored "film.mp4" of 700000 bytes the step is 30 + 8 + 20 + 700000 = 700058.
    at += 30 + nlen + e.extra_len + csize;
    out.push_back(e);
  }
  return out;
}

uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// The central-directory header of the entry `name`.
size_t central_entry(const std::string& b, const std::string& name) {
  // The end record is 22 bytes long when the archive has no comment, so it is found by counting
  // back from the end; an archive with a comment would break this.
  size_t eocd = b.size() - 22;
  size_t at = le32(b, eocd + 16);
  // An offset of 0xFFFFFFFF means the real one is in the ZIP64 end record. The 20-byte locator
  // just before the end record gives that record's position at its byte 8, and the record holds
  // the directory's start at its byte 48.
  if (le32(b, eocd + 16) == 0xFFFFFFFF) at = le64(b, le64(b, eocd - 20 + 8) + 48);
  while (le32(b, at) == 0x02014b50) {
    uint16_t nlen = le16(b, at + 28);
    if (b.substr(at + 46, nlen) == name) return at;
    // A central header has 46 fixed bytes, then the name, the extra data and the comment, whose
    // lengths stand at 28, 30 and 32. All three must be skipped to land on the next header.
    at += 46 + nlen + le16(b, at + 30) + le16(b, at + 32);
  }
  throw std::runtime_error("no central entry " + name);
}

// Overwrites bytes in place, lowest first, so no offset or length elsewhere in the archive moves.
// The value 1024 on 4 bytes becomes 00 04 00 00.
void put_le(std::string& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Makes the central directory declare `size` uncompressed bytes for `name` (in its ZIP64 field
// when it has one): what a crafted archive lies about.
void declare_size(std::string& b, const std::string& name, uint64_t size) {
  // Only the central directory is changed. The local header, the data and the CRC keep telling the
  // truth, so the reader meets a declaration that the content contradicts.
  size_t at = central_entry(b, name);
  if (le32(b, at + 24) == 0xFFFFFFFF) {
    size_t extra = at + 46 + le16(b, at + 28);
    // In the ZIP64 field the uncompressed size follows the 4 bytes of tag and length. The tag is
    // checked first, so that another kind of extra field is not overwritten by mistake.
    ASSERT_EQ(le16(b, extra), 1);
    put_le(b, extra + 4, size, 8);
  } else {
    // 0xFFFFFFFF itself is excluded: in this field it would mean "see the ZIP64 field", and this
    // entry has none.
    ASSERT_LT(size, 0xFFFFFFFFull);
    put_le(b, at + 24, size, 4);
  }
}

// A fixed seed gives the same bytes on every run, and a different seed per file makes swapped
// contents show up in the comparisons.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Fixture for the archive routines called directly. Tests build an archive with craft() or a real
// export, then import it and look at the files, the error text and the events sent on `bus`.
class Archive : public StorageTest {
 protected:
  host::EventBus bus;

  // Writes an archive entry by entry (names and contents as given), for crafted archives.
  // Entries whose name starts with "stored:" are written Stored in ZIP64 form (the prefix dropped).
  void craft(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    // Truncating lets a test craft a second archive at the same path without bytes of the first
    // remaining.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
      // The inner scope ends the writer's life before its descriptor is closed.
      ZipWriter zip(fd);
      for (auto& [name, content] : entries) {
        // rfind with position 0 can match only at the start, so it is a prefix test; substr(7)
        // then drops the seven characters of "stored:".
        if (name.rfind("stored:", 0) == 0)
          zip.start_entry(name.substr(7), ZipWriter::Method::Stored, true);
        else
          zip.start_entry(name, ZipWriter::Method::Deflate, false);
        zip.write(content.data(), content.size());
      }
      zip.finish();
    }
    ::close(fd);
  }

  // `extra` is placed inside the object, just before its closing brace, so it must begin with a
  // comma, as in `,"stemsDirName":"stems"`.
  static std::string manifest(const std::string& extra = "") {
    return R"({"version":2,"projectFilename":"Film.rezeru")" + extra + "}";
  }

  // Returns the error text, or "<no error>" when the import succeeds. Only StorageError is caught:
  // an exception of another type escapes and fails the test.
  std::string import_error(const fs::path& archive, const fs::path& dest, const std::string& id = "p2") {
    try {
      archives::import_project_archive({archive.string(), dest.string(), id}, bus);
    } catch (const StorageError& e) {
      return e.what();
    }
    return "<no error>";
  }
};

// Exports a project with a video, two stems and a take, reads the archive byte by byte, has two
// independent zip readers check it, then imports it under another id and compares each file. The
// exact layout is part of what is tested, so a change of method, flag, date or entry order fails
// here even if the archive still opens.
TEST_F(Archive, RoundTripWithExactLayout) {
  const std::string doc = "{\"id\":\"p1\",\"title\":\"Été\"}";
  const std::string video = random_bytes(700000, 1);
  const std::string stem_a = random_bytes(150000, 2), stem_b = random_bytes(1000, 3), take = random_bytes(5000, 4);
  write_file(root() / "work/Film.rezeru", doc);
  write_file(root() / "work/film.mp4", video);
  write_file(data() / "media/stems/p1/voix-été.wav", stem_a);
  write_file(data() / "media/stems/p1/musique.wav", stem_b);
  // A subfolder and a link sit among the stems. The entry count and the byte total below hold only
  // if neither is packed.
  fs::create_directories(data() / "media/stems/p1/sub");
  fs::create_symlink(data() / "media/stems/p1/musique.wav", data() / "media/stems/p1/link.wav");
  write_file(data() / "recordings/p1/prise 1.wav", take);

  fs::path archive = root() / "out/Film.zododaraz";
  // The destination already exists, so the export must replace an older archive and not merely
  // create a file.
  write_file(archive, "an older archive");
  {
    // This block ends the recorder before the import starts, so its list holds the export's events
    // alone.
    EventRecorder rec(bus);
    archives::export_project_archive({"p1", (root() / "work/Film.rezeru").string(),
                                     (root() / "work/film.mp4").string(), archive.string()},
                                    bus);
    auto events = rec.events();
    // 27 + 700000 + 150000 + 1000 + 5000 = 856027 bytes. The manifest is not counted, and neither
    // is the file behind the link a second time.
    uint64_t total = doc.size() + video.size() + stem_a.size() + stem_b.size() + take.size();
    ASSERT_GE(events.size(), 5u);
    std::vector<std::string> phases;
    for (auto& e : events) {
      EXPECT_EQ(e.name, "project-archive:progress");
      EXPECT_EQ(e.payload["op"], "export");
      EXPECT_EQ(e.payload["totalBytes"], total);
      // Repeats of the same phase are folded into one, because the number of reports per phase is
      // not fixed. A phase that came back after another would be listed twice and fail the
      // comparison.
      if (phases.empty() || phases.back() != e.payload["phase"]) phases.push_back(e.payload["phase"]);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"project", "video", "stems", "recordings", "done"}));
    EXPECT_EQ(to_compact(events.front().payload), R"({"op":"export","phase":"project","currentBytes":0,"totalBytes":)" +
                                                      std::to_string(total) + "}");
    EXPECT_EQ(events.back().payload["currentBytes"], total);
  }
  // The export writes beside the destination under this name and renames at the end, so nothing
  // may be left there after a success.
  EXPECT_FALSE(present(root() / "out/Film.zododaraz.part"));

  std::string bytes = read_file(archive);
  auto locals = read_locals(bytes);
  // Manifest, document, video, two stems and one take. The manifest comes first.
  ASSERT_EQ(locals.size(), 6u);
  EXPECT_EQ(locals[0].name, "manifest.json");
  const std::string expected_manifest =
      "{\n  \"version\": 2,\n  \"projectFilename\": \"Film.rezeru\",\n  \"videoFilename\": \"film.mp4\",\n"
      "  \"stemsDirName\": \"stems\",\n  \"recordingsDirName\": \"recordings\"\n}";
  EXPECT_EQ(inflate_raw(locals[0].data), expected_manifest);
  EXPECT_EQ(locals[1].name, "Film.rezeru");
  EXPECT_EQ(inflate_raw(locals[1].data), doc);
  EXPECT_EQ(locals[2].name, "film.mp4");
  // Compared as a set, since the order in which a folder lists its files is not fixed.
  std::set<std::string> stem_names{locals[3].name, locals[4].name};
  EXPECT_EQ(stem_names, (std::set<std::string>{"stems/voix-été.wav", "stems/musique.wav"}));
  EXPECT_EQ(locals[5].name, "recordings/prise 1.wav");
  for (size_t i = 0; i < locals.size(); ++i) {
    const LocalEntry& e = locals[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.time, 0);
    // The DOS date packs the year since 1980, the month and the day: 0 << 9 | 1 << 5 | 1 = 0x0021,
    // 1 January 1980. A constant date keeps the time of the export out of the archive.
    EXPECT_EQ(e.date, 0x0021);
    bool non_ascii = e.name == "stems/voix-été.wav";
    // Bit 11 (0x0800) says that the name is UTF-8 and is set only for the accented one. The
    // equality also requires bit 3 to be clear: the sizes are in the local header, as read_locals
    // needs.
    EXPECT_EQ(e.flags, non_ascii ? 0x0800 : 0);
    // The first two entries, the manifest and the document, are deflated with plain 32-bit sizes.
    // The media after them are stored in ZIP64 form whatever their size, even the stem of 1000
    // bytes.
    if (i < 2) {
      EXPECT_EQ(e.method, 8);
      EXPECT_EQ(e.version, 20);
      EXPECT_EQ(e.extra_len, 0);
      EXPECT_EQ(e.csize32, e.data.size());
      // The CRC covers the uncompressed content, so a deflated entry is inflated before it is
      // checked; a stored one is checked as it stands.
      EXPECT_EQ(e.crc, crc_of(inflate_raw(e.data)));
    } else {
      EXPECT_EQ(e.method, 0);
      EXPECT_EQ(e.version, 45);
      EXPECT_EQ(e.csize32, 0xFFFFFFFFu);
      EXPECT_EQ(e.usize32, 0xFFFFFFFFu);
      // 20 bytes in all: 2 of tag, 2 of length and two 8-byte sizes. The length field counts only
      // what follows it, hence 16 below.
      ASSERT_EQ(e.extra_len, 20);
      EXPECT_EQ(le16(e.extra, 0), 0x0001);
      EXPECT_EQ(le16(e.extra, 2), 16);
      EXPECT_EQ(le64(e.extra, 4), e.data.size());
      EXPECT_EQ(le64(e.extra, 12), e.data.size());
      EXPECT_EQ(e.crc, crc_of(e.data));
    }
  }
  EXPECT_EQ(locals[2].data, video);

  // Central directory: same order, Unix maker, mode 0644, fixed time.
  size_t eocd = bytes.size() - 22;
  ASSERT_EQ(le32(bytes, eocd), 0x06054b50u);
  EXPECT_EQ(le16(bytes, eocd + 10), 6);
  size_t at = le32(bytes, eocd + 16);
  for (const LocalEntry& e : locals) {
    ASSERT_EQ(le32(bytes, at), 0x02014b50u);
    // The high byte of "version made by" names the system, and 3 is Unix; a reader needs it to
    // take the mode below as Unix permissions.
    EXPECT_EQ(le16(bytes, at + 4) >> 8, 3);
    EXPECT_EQ(le16(bytes, at + 8), e.flags);
    EXPECT_EQ(le16(bytes, at + 14), 0x0021);
    // The Unix mode sits in the upper 16 bits of the external attributes: 0100644, a regular file
    // with rw-r--r--, is 0x81A4, giving 0x81A40000.
    EXPECT_EQ(le32(bytes, at + 38), 0100644u << 16);
    // Each central header must lead back to the local header read at the same rank, which also
    // proves that both lists have the same order.
    EXPECT_EQ(le32(bytes, at + 42), e.offset);
    uint16_t nlen = le16(bytes, at + 28), xlen = le16(bytes, at + 30);
    EXPECT_EQ(bytes.substr(at + 46, nlen), e.name);
    at += 46 + nlen + xlen;
  }
  // The directory ends exactly where the end record begins: with six entries there are no ZIP64
  // end records between them.
  EXPECT_EQ(at, eocd);

  SpawnOptions unzip_options;
  unzip_options.argv = {"/usr/bin/unzip", "-t", archive.string()};
  unzip_options.capture_stdout = false;
  unzip_options.capture_stderr = false;
  auto unzip = ChildProcess::spawn(unzip_options);
  auto status = unzip.wait_for(std::chrono::seconds(30));
  // The status is empty if unzip has not ended within 30 seconds, so it is tested before it is
  // dereferenced.
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());

  // libzip's consistency check compares every local header with its central entry.
  int zerr = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  ASSERT_NE(za, nullptr) << zerr;
  // Closes the archive without writing anything to it.
  zip_discard(za);

  // Back as a new project.
  EventRecorder rec(bus);
  // The destination does not exist yet, nor does its parent. The new id "p2" sends the stems and
  // takes to folders of their own, apart from those of "p1".
  auto result = archives::import_project_archive({archive.string(), (root() / "imported/Film").string(), "p2"}, bus);
  EXPECT_EQ(to_compact(result.to_json()),
            to_compact(Json{{"projectPath", (root() / "imported/Film/Film.rezeru").string()},
                            {"videoPath", (root() / "imported/Film/film.mp4").string()},
                            {"stemsDir", (data() / "media/stems/p2").string()},
                            {"recordingsDir", (data() / "recordings/p2").string()}}));
  EXPECT_EQ(read_file(root() / "imported/Film/Film.rezeru"), doc);
  EXPECT_EQ(read_file(root() / "imported/Film/film.mp4"), video);
  EXPECT_EQ(read_file(data() / "media/stems/p2/voix-été.wav"), stem_a);
  EXPECT_EQ(read_file(data() / "media/stems/p2/musique.wav"), stem_b);
  EXPECT_EQ(read_file(data() / "recordings/p2/prise 1.wav"), take);
  auto events = rec.events();
  ASSERT_GE(events.size(), 2u);
  // The import announces the same 856027 bytes as the export did: the manifest is left out of the
  // count here too.
  uint64_t total = doc.size() + video.size() + stem_a.size() + stem_b.size() + take.size();
  EXPECT_EQ(to_compact(events.front().payload),
            R"({"op":"import","phase":"extract","currentBytes":0,"totalBytes":)" + std::to_string(total) + "}");
  EXPECT_EQ(to_compact(events.back().payload), R"({"op":"import","phase":"done","currentBytes":)" +
                                                   std::to_string(total) + R"(,"totalBytes":)" + std::to_string(total) + "}");
}

// Exports with as little as possible, then the refusals. An empty video path here and nullopt
// further down both mean that the project has no video.
TEST_F(Archive, MinimalProjectAndExportFailures) {
  write_file(root() / "Film.rezeru", "{}");
  fs::path archive = root() / "a.zododaraz";
  EventRecorder rec(bus);
  archives::export_project_archive({"p1", (root() / "Film.rezeru").string(), std::string(), archive.string()}, bus);
  auto locals = read_locals(read_file(archive));
  ASSERT_EQ(locals.size(), 2u);
  EXPECT_EQ(inflate_raw(locals[0].data),
            "{\n  \"version\": 2,\n  \"projectFilename\": \"Film.rezeru\",\n  \"videoFilename\": null,\n"
            "  \"stemsDirName\": null,\n  \"recordingsDirName\": null\n}");
  auto events = rec.events();
  // The total is 2, the length of the document "{}".
  EXPECT_EQ(to_compact(events.front().payload), R"({"op":"export","phase":"project","currentBytes":0,"totalBytes":2})");
  EXPECT_EQ(to_compact(events.back().payload), R"({"op":"export","phase":"done","currentBytes":2,"totalBytes":2})");
  // An export creates the project's stems folder when it is missing, but not the recordings
  // folder.
  EXPECT_TRUE(fs::is_directory(data() / "media/stems/p1"));
  EXPECT_FALSE(present(data() / "recordings"));

  // A stem whose name is not UTF-8 is packed whole under a name with U+FFFD, flagged UTF-8.
  write_file(data() / "media/stems/p1/bad\xff.wav", "stem");
  archives::export_project_archive({"p1", (root() / "Film.rezeru").string(), std::nullopt, archive.string()}, bus);
  locals = read_locals(read_file(archive));
  ASSERT_EQ(locals.size(), 3u);
  EXPECT_EQ(locals[2].name, "stems/bad\xef\xbf\xbd.wav");
  EXPECT_EQ(locals[2].flags, 0x0800);
  EXPECT_EQ(locals[2].data, "stem");
  // Removed so that the exports below pack the document alone again.
  fs::remove(data() / "media/stems/p1/bad\xff.wav");

  // Catches any standard exception, not just StorageError, so a failure reported by another type
  // still yields its text for comparison.
  auto export_error = [&](ExportArchiveArgs args) -> std::string {
    try {
      archives::export_project_archive(args, bus);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  };
  std::string missing = (root() / "nope.rezeru").string();
  EXPECT_EQ(export_error({"p1", missing, std::nullopt, archive.string()}), "Fichier de projet introuvable : " + missing);
  EXPECT_EQ(export_error({"p1", (root() / "Film.rezeru").string(), missing, archive.string()}),
            "Fichier vidéo introuvable : " + missing);
  // "/" exists but has no file name, which is what this error reports. The id "p." passes the id
  // rule, which refuses "." alone and "..", so it is not the cause.
  EXPECT_EQ(export_error({"p.", "/", std::nullopt, archive.string()}), "Nom de fichier projet invalide");
  EXPECT_EQ(export_error({".", (root() / "Film.rezeru").string(), std::nullopt, archive.string()}),
            "invalid project_id: .");

  // A document named like the manifest collides inside the archive; the old archive stays.
  std::string before = read_file(archive);
  write_file(root() / "m/manifest.json", "{}");
  std::string dup = export_error({"p1", (root() / "m/manifest.json").string(), std::nullopt, archive.string()});
  EXPECT_NE(dup.find("duplicate file name"), std::string::npos) << dup;
  // The old archive survives because the new one is built in the ".part" file, and that file is
  // removed when the run fails.
  EXPECT_EQ(read_file(archive), before);
  EXPECT_FALSE(present(root() / "a.zododaraz.part"));

  // A folder at the destination: the rename fails, the complete ".part" stays beside it.
  fs::create_directories(root() / "dir.zododaraz/x");
  EXPECT_NE(export_error({"p1", (root() / "Film.rezeru").string(), std::nullopt, (root() / "dir.zododaraz").string()}),
            "<no error>");
  EXPECT_TRUE(present(root() / "dir.zododaraz.part"));
}

// Imports archives whose entry names point elsewhere or disagree with the manifest. First comes
// one that succeeds with its odd names flattened, then a table of refusals.
TEST_F(Archive, CraftedArchives) {
  fs::path a = root() / "crafted.zip";
  const std::string stems = R"(,"stemsDirName":"stems")";

  // Folders in a name are dropped and only its last component is kept: "stems/../../x.wav" lands
  // in the stems folder as "x.wav", "/tmp/x" in the destination as "x". A manifest under "sub/" is
  // an ordinary file and does not replace the one at the root.
  craft(a, {{"manifest.json", manifest(stems)}, {"Film.rezeru", "{}"}, {"stems/../../x.wav", "x"}, {"/tmp/x", "t"},
            {"sub/manifest.json", "m"}, {"sub/Film.rezeru", "not the document"}});
  auto r = archives::import_project_archive({a.string(), (root() / "d1").string(), "p2"}, bus);
  EXPECT_EQ(read_file(data() / "media/stems/p2/x.wav"), "x");
  EXPECT_EQ(read_file(root() / "d1/x"), "t");
  EXPECT_EQ(read_file(root() / "d1/manifest.json"), "m");
  EXPECT_EQ(r.project_path, (root() / "d1/Film.rezeru").string());
  EXPECT_EQ(read_file(r.project_path), "not the document");  // same destination: the later entry wins
  // The manifest declares neither a video nor recordings, so the result gives no path for them.
  EXPECT_FALSE(r.video_path);
  EXPECT_FALSE(r.recordings_dir);
  EXPECT_FALSE(present(root() / "x.wav"));
  EXPECT_FALSE(present(root() / "tmp/x"));

  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
  };
  // The manifest and the document count only at the archive's root: under "sub/" they are reported
  // missing, although such a document would land under the right name. A last component of ".."
  // leaves no usable file name. Stems and recordings must be declared by the manifest, and a
  // repeated key makes the manifest unreadable.
  const Case cases[] = {
      {{{"manifest.json", R"({"version":3,"projectFilename":"Film.rezeru"})"}, {"Film.rezeru", "{}"}},
       "Format d'archive non supporté (version 3, max 2)"},
      {{{"sub/manifest.json", manifest()}, {"Film.rezeru", "{}"}}, "Archive invalide : manifest manquant"},
      {{{"manifest.json", manifest(stems)}, {"Film.rezeru", "{}"}, {"stems/..", "x"}},
       "Nom d'entrée stem invalide : stems/.."},
      {{{"manifest.json", manifest()}, {"Film.rezeru", "{}"}, {"stems/a.wav", "x"}},
       "Archive contient des stems mais manifest n'en déclare pas"},
      {{{"manifest.json", manifest()}, {"Film.rezeru", "{}"}, {"recordings/a.wav", "x"}},
       "Archive contient des enregistrements mais manifest n'en déclare pas"},
      {{{"manifest.json", manifest()}, {"sub/Film.rezeru", "{}"}},
       "Le fichier projet référencé par le manifest est absent de l'archive"},
      {{{"manifest.json", manifest()}, {"a/..", "{}"}}, "Nom d'entrée invalide : a/.."},
      {{{"manifest.json", R"({"version":1,"projectFilename":"Film.rezeru","version":1})"}, {"Film.rezeru", "{}"}},
       "Manifest illisible : "},
      {{{"manifest.json", R"({"version":1})"}, {"Film.rezeru", "{}"}},
       "Manifest illisible : missing field `projectFilename`"},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path archive = root() / ("case" + std::to_string(n) + ".zip");
    // The number moves on only here, after the archive's name was made, so both names share it:
    // case0.zip goes with dest0.
    fs::path dest = root() / ("dest" + std::to_string(n++));
    craft(archive, c.entries);
    // The first import has already filled the folders of "p2"; an id of its own lets the check
    // below see what a failed run leaves.
    std::string err = import_error(archive, dest, "p3");
    // Only the beginning is compared, since some texts end with details from the JSON reader.
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    // Nothing of a failed run remains: not its destination folder, not the folders it made.
    EXPECT_FALSE(present(dest)) << c.error;
    EXPECT_FALSE(present(data() / "media/stems/p3")) << c.error;
  }

  // Versions 0 to 2 are read alike.
  craft(a, {{"manifest.json", R"({"version":0,"projectFilename":"Film.rezeru","videoFilename":null})"}, {"Film.rezeru", "{}"}});
  EXPECT_EQ(import_error(a, root() / "v0"), "<no error>");
}

TEST_F(Archive, ImportRefusalsAndCleanUp) {
  fs::path a = root() / "ok.zip";
  craft(a, {{"manifest.json", manifest(R"(,"recordingsDirName":"recordings")")}, {"Film.rezeru", "{}"}});

  EXPECT_EQ(import_error(root() / "missing.zip", root() / "d"), "Archive introuvable : " + (root() / "missing.zip").string());
  // A hidden file is enough for the destination to count as not empty.
  write_file(root() / "busy/.hidden", "x");
  EXPECT_EQ(import_error(a, root() / "busy"), "Le dossier de destination n'est pas vide : " + (root() / "busy").string());
  EXPECT_EQ(read_file(root() / "busy/.hidden"), "x");

  // An existing empty destination is used; a failure leaves it empty but in place.
  fs::create_directories(root() / "empty");
  write_file(root() / "not-a-zip.zip", "this is no archive");
  std::string err = import_error(root() / "not-a-zip.zip", root() / "empty");
  // The text comes from reading a broken archive, so only the fact of a failure is checked.
  EXPECT_NE(err, "<no error>");
  EXPECT_TRUE(fs::is_directory(root() / "empty"));
  EXPECT_TRUE(fs::is_empty(root() / "empty"));
  // Must be absent here, or the recordings folder found after the next import would prove nothing.
  EXPECT_FALSE(present(data() / "recordings/p2"));

  // A manifest declaring recordings answers the created folder even without a recording.
  auto r = archives::import_project_archive({a.string(), (root() / "empty").string(), "p2"}, bus);
  EXPECT_EQ(r.recordings_dir, (data() / "recordings/p2").string());
  EXPECT_TRUE(fs::is_directory(data() / "recordings/p2"));
}

TEST_F(Archive, MoreThan65535EntriesTakeTheZip64EndRecords) {
  fs::path a = root() / "many.zip";
  std::vector<std::pair<std::string, std::string>> entries{{"manifest.json", manifest()}, {"Film.rezeru", "{}"}};
  // With the manifest and the document this makes 70002 entries, beyond the 65535 that the end
  // record's 16-bit count can hold. Empty contents keep the archive small.
  for (int i = 0; i < 70000; ++i) entries.emplace_back("n" + std::to_string(i), "");
  craft(a, entries);
  std::string bytes = read_file(a);
  size_t eocd = bytes.size() - 22;
  // 0xFFFF in the 16-bit count sends the reader to the ZIP64 end record.
  EXPECT_EQ(le16(bytes, eocd + 10), 0xFFFF);
  ASSERT_EQ(le32(bytes, eocd - 20), 0x07064b50u);  // locator
  size_t record = le64(bytes, eocd - 20 + 8);
  ASSERT_EQ(le32(bytes, record), 0x06064b50u);
  // Byte 32 of the ZIP64 end record is the total number of entries, on 64 bits.
  EXPECT_EQ(le64(bytes, record + 32), 70002u);
  int err = 0;
  zip_t* za = zip_open(a.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  // libzip must find the same count by its own reading.
  EXPECT_EQ(zip_get_num_entries(za, 0), 70002);
  zip_discard(za);
}

TEST_F(Archive, DeclaredSizesBeyondFreeSpaceAreRefusedBeforeWriting) {
  fs::path a = root() / "huge.zip";
  // "stored:" matters here: it gives the video a ZIP64 field, the only place where a size above 4
  // GiB can be declared.
  craft(a, {{"manifest.json", manifest()}, {"Film.rezeru", "{}"}, {"stored:film.mp4", "tiny"}});
  // Declare 1 PiB for the video in the central directory's ZIP64 field.
  std::string bytes = read_file(a);
  size_t eocd = bytes.size() - 22;
  size_t at = le32(bytes, eocd + 16);
  // Steps over the manifest and the document to reach the third header. Comments are not added to
  // the step, as these entries have none.
  for (int i = 0; i < 2; ++i) at += 46 + le16(bytes, at + 28) + le16(bytes, at + 30);
  // Makes sure the patch below hits the video's header and not another's.
  ASSERT_EQ(bytes.substr(at + 46, 8), "film.mp4");
  size_t extra = at + 46 + 8;
  ASSERT_EQ(le16(bytes, extra), 1);
  uint64_t huge = 1ull << 50;
  // 2^50 in little-endian order is seven bytes 00 00 00 00 00 00 04 and a last 00.
  for (int i = 0; i < 8; ++i) bytes[extra + 4 + i] = static_cast<char>((huge >> (8 * i)) & 0xFF);
  write_file(a, bytes);
  EXPECT_EQ(import_error(a, root() / "d"), "Espace disque insuffisant pour importer l’archive.");
  EXPECT_FALSE(present(root() / "d"));
}

// Archives that lie about their sizes or inflate far beyond them: each is stopped at the bound
// or at its declaration, and nothing of the run remains.
TEST_F(Archive, SizeBoundsAndLyingSizes) {
  // Both sides of the bound are tried. The large manifest is padded to bound + 1 bytes with
  // spaces, which JSON allows at the end, so its size is the only reason to refuse it; the last
  // import uses a document of exactly `bound` bytes.
  const uint64_t bound = archives::kMaxArchivedDocumentBytes;
  const std::string stems = R"(,"stemsDirName":"stems")";
  // Zeros and spaces deflate about a thousand to one: 64 MiB makes an archive of some 64 KB.
  const std::string big_manifest = manifest() + std::string(bound - manifest().size() + 1, ' ');
  // 4 MiB of zeros, far above the small sizes declared for them and far below the bound, so the
  // declaration is what stops the extraction.
  const std::string zeros(4 << 20, '\0');

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::pair<std::string, uint64_t>> declared;  // central-directory sizes to forge
    std::string error;
  };
  // In the overflow case the two sizes of 2^63 add up to 2^64, which wraps to 0 in 64 bits:
  // without a check the sum would look like a few bytes and pass the free-space test. The "notes"
  // case goes the other way, with 3 bytes for 4 declared.
  const Case cases[] = {
      {"manifest over the bound", {{"manifest.json", big_manifest}, {"Film.rezeru", "{}"}}, {},
       "Manifest illisible : le manifest dépasse 64 Mio"},
      {"manifest inflating beyond its declaration", {{"manifest.json", big_manifest}, {"Film.rezeru", "{}"}},
       {{"manifest.json", 100}},
       "Manifest illisible : Archive incohérente : l’entrée manifest.json dépasse sa taille déclarée (100 octets)"},
      {"document over the bound", {{"manifest.json", manifest()}, {"Film.rezeru", std::string(bound + 1, '\0')}}, {},
       "Le fichier projet de l’archive dépasse 64 Mio : Film.rezeru"},
      {"root file inflating beyond its declaration",
       {{"manifest.json", manifest()}, {"Film.rezeru", "{}"}, {"film.mp4", zeros}}, {{"film.mp4", 1024}},
       "Archive incohérente : l’entrée film.mp4 dépasse sa taille déclarée (1024 octets)"},
      {"document inflating beyond its declaration", {{"manifest.json", manifest()}, {"Film.rezeru", zeros}},
       {{"Film.rezeru", 2}}, "Archive incohérente : l’entrée Film.rezeru dépasse sa taille déclarée (2 octets)"},
      {"stem inflating beyond its declaration",
       {{"manifest.json", manifest(stems)}, {"Film.rezeru", "{}"}, {"stems/a.wav", zeros}}, {{"stems/a.wav", 10}},
       "write stem: Archive incohérente : l’entrée stems/a.wav dépasse sa taille déclarée (10 octets)"},
      {"entry shorter than its declaration", {{"manifest.json", manifest()}, {"Film.rezeru", "{}"}, {"notes", "abc"}},
       {{"notes", 4}}, "Archive incohérente : l’entrée notes est plus courte que sa taille déclarée (4 octets)"},
      {"declared sizes whose sum overflows",
       {{"manifest.json", manifest()}, {"Film.rezeru", "{}"}, {"stored:a.mp4", "a"}, {"stored:b.mp4", "b"}},
       {{"a.mp4", 1ull << 63}, {"b.mp4", 1ull << 63}},
       "Archive incohérente : la somme des tailles déclarées est impossible"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path archive = root() / ("sizes" + std::to_string(n) + ".zip");
    fs::path dest = root() / ("sizes-dest" + std::to_string(n++));
    craft(archive, c.entries);
    std::string bytes = read_file(archive);
    // Confirms that the archive itself is small, under 1 MiB, while one entry can expand to 64
    // MiB: its size on disk says nothing about what it will write.
    EXPECT_LT(bytes.size(), 1u << 20);
    // The sizes are forged after the writer has finished, because it records the true ones.
    for (auto& [name, size] : c.declared) declare_size(bytes, name, size);
    write_file(archive, bytes);
    EventRecorder rec(bus);
    EXPECT_EQ(import_error(archive, dest, "p4"), c.error);
    EXPECT_FALSE(present(dest));
    EXPECT_FALSE(present(data() / "media/stems/p4"));
    // Progress stays within the announced total even when an entry inflates past its declared
    // size.
    for (auto& e : rec.events()) EXPECT_LE(e.payload["currentBytes"], e.payload["totalBytes"]);
  }

  // At the bound itself the document is read whole.
  fs::path at_bound = root() / "at-bound.zip";
  craft(at_bound, {{"manifest.json", manifest()}, {"Film.rezeru", std::string(bound, ' ')}});
  auto r = archives::import_project_archive({at_bound.string(), (root() / "at-bound").string(), "p5"}, bus);
  EXPECT_EQ(fs::file_size(r.project_path), bound);
}

// Aims the export at its own sources under several names. The comparison has to go by the file and
// not by the text of the path, or the export would overwrite what it is packing.
TEST_F(Archive, ExportNeverReplacesTheProjectOrItsVideo) {
  write_file(root() / "work/Film.rezeru", "{\"doc\":1}");
  write_file(root() / "work/film.mp4", "video");
  fs::create_symlink(root() / "work/Film.rezeru", root() / "link.rezeru");
  // A hard link is a path of its own that resolves to nothing else, so only the file's identity
  // shows that it is the video.
  fs::create_hard_link(root() / "work/film.mp4", root() / "hard.mp4");
  const std::string project = (root() / "work/Film.rezeru").string(), video = (root() / "work/film.mp4").string();
  const std::pair<std::string, std::string> cases[] = {
      {project, "L’archive ne peut pas remplacer le fichier du projet : "},
      {(root() / "work/../work/./Film.rezeru").string(), "L’archive ne peut pas remplacer le fichier du projet : "},
      {(root() / "link.rezeru").string(), "L’archive ne peut pas remplacer le fichier du projet : "},
      {video, "L’archive ne peut pas remplacer la vidéo du projet : "},
      {(root() / "hard.mp4").string(), "L’archive ne peut pas remplacer la vidéo du projet : "},
  };
  for (auto& [archive, error] : cases) {
    try {
      archives::export_project_archive({"p1", project, video, archive}, bus);
      ADD_FAILURE() << archive;
    } catch (const StorageError& e) {
      // The message quotes the path as the caller gave it, not the resolved one.
      EXPECT_EQ(std::string(e.what()), error + archive);
    }
    EXPECT_FALSE(present(archive + ".part")) << archive;
  }
  EXPECT_EQ(read_file(project), "{\"doc\":1}");
  EXPECT_EQ(read_file(video), "video");
  // The link itself is still there and was not replaced by an archive.
  EXPECT_TRUE(fs::is_symlink(root() / "link.rezeru"));
}

// The ".part" an export writes is locked while in use: one left by a killed run is removed at the
// next export to that archive, one in use makes a second export refuse instead of mixing both.
TEST_F(Archive, PartFileLeftByAKilledExport) {
  write_file(root() / "Film.rezeru", "{}");
  fs::path archive = root() / "out/a.zododaraz";
  fs::path part = root() / "out/a.zododaraz.part";

  write_file(part, "half an archive");
  try {
    // The missing document makes this run fail early, which separates the removal of the leftover
    // from the writing of a new ".part".
    archives::export_project_archive({"p1", (root() / "missing.rezeru").string(), std::nullopt, archive.string()}, bus);
    ADD_FAILURE();
  } catch (const StorageError&) {
  }
  EXPECT_FALSE(present(part));  // removed even though this run failed before writing

  write_file(part, "in use");
  int held = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, so it conflicts with a second opening even
  // within one process; that lets the test play the other export. LOCK_NB makes a lock that cannot
  // be had fail at once instead of waiting.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  try {
    archives::export_project_archive({"p1", (root() / "Film.rezeru").string(), std::nullopt, archive.string()}, bus);
    ADD_FAILURE();
  } catch (const StorageError& e) {
    EXPECT_EQ(std::string(e.what()), "Une autre exportation écrit déjà cette archive : " + archive.string());
  }
  // The export must have looked for the lock before truncating the file, or these bytes would be
  // gone.
  EXPECT_EQ(read_file(part), "in use");
  EXPECT_FALSE(present(archive));
  ::close(held);

  // With the lock released the same file counts as a leftover, and the export goes through. Two
  // entries, the manifest and the document, show that nothing of the old bytes was mixed in.
  archives::export_project_archive({"p1", (root() / "Film.rezeru").string(), std::nullopt, archive.string()}, bus);
  EXPECT_FALSE(present(part));
  EXPECT_EQ(read_locals(read_file(archive)).size(), 2u);
}

// Runs the same operations as named commands, through argument reading, path checks and workers,
// where the Archive tests call the routines directly.
class ArchiveCommands : public Archive {
 protected:
  void SetUp() override {
    Archive::SetUp();
    commands_ = std::make_unique<AppCommands>(1, 2);  // one command worker
  }
  void TearDown() override {
    // The reverse of SetUp: the commands go while what the base class set up still stands.
    commands_.reset();
    Archive::TearDown();
  }
  std::future<host::Answer> start(const std::string& name, Json args) { return commands_->start(name, std::move(args)); }
  host::Answer call(const std::string& name, Json args) { return commands_->call(name, std::move(args)); }
  std::unique_ptr<AppCommands> commands_;
};

// The web view's own stores, denied to the pages' file calls, are out of reach of the archives:
// nothing is packed from them, replaced or extracted into them.
TEST_F(ArchiveCommands, DeniedPathsAreRefused) {
  write_file(root() / "Film.rezeru", "{}");
  write_file(data() / "cookies", "cookie store");
  write_file(data() / "localstorage/page.db", "page storage");
  // The link lies in an allowed folder but leads to a denied file, so the check must follow links;
  // the refusal still names the link.
  fs::create_symlink(data() / "cookies", root() / "cookies.rezeru");
  fs::path ok = root() / "ok.zip";
  // Its "cookies" entry would overwrite the cookie store if the archive were extracted into the
  // data folder itself.
  craft(ok, {{"manifest.json", manifest()}, {"Film.rezeru", "{}"}, {"cookies", "replaced"}});
  // A valid archive, so that its location is the only reason to refuse it.
  write_file(data() / "databases/x.zip", read_file(ok));

  const std::string doc = (root() / "Film.rezeru").string();
  // The explicit length 7 keeps the NUL and what follows it; without it the text would end at
  // "/a".
  const std::string nul = root().string() + std::string("/a\0.zip", 7);
  struct Case {
    const char* command;
    Json args;
    std::string refused;
  };
  const Case cases[] = {
      {"export_project_archive",
       {{"projectId", "p1"}, {"projectPath", doc}, {"videoPath", nullptr}, {"archivePath", (data() / "cookies").string()}},
       (data() / "cookies").string()},
      {"export_project_archive",
       {{"projectId", "p1"}, {"projectPath", doc}, {"archivePath", (data() / "storage/a.zododaraz").string()}},
       (data() / "storage/a.zododaraz").string()},
      {"export_project_archive",
       {{"projectId", "p1"}, {"projectPath", (data() / "cookies").string()}, {"archivePath", (root() / "a.zip").string()}},
       (data() / "cookies").string()},
      {"export_project_archive",
       {{"projectId", "p1"}, {"projectPath", (root() / "cookies.rezeru").string()},
        {"archivePath", (root() / "a.zip").string()}},
       (root() / "cookies.rezeru").string()},
      {"export_project_archive",
       {{"projectId", "p1"}, {"projectPath", doc}, {"videoPath", (data() / "localstorage/page.db").string()},
        {"archivePath", (root() / "a.zip").string()}},
       (data() / "localstorage/page.db").string()},
      {"export_project_archive", {{"projectId", "p1"}, {"projectPath", doc}, {"archivePath", nul}}, nul},
      {"import_project_archive",
       {{"archivePath", (data() / "databases/x.zip").string()}, {"destDir", (root() / "d1").string()}, {"projectId", "p2"}},
       (data() / "databases/x.zip").string()},
      {"import_project_archive", {{"archivePath", ok.string()}, {"destDir", data().string()}, {"projectId", "p2"}},
       data().string()},
      {"import_project_archive",
       {{"archivePath", ok.string()}, {"destDir", (data() / "storage").string()}, {"projectId", "p2"}},
       (data() / "storage").string()},
  };
  for (const Case& c : cases) {
    host::Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.value, Json("Chemin interdit : " + c.refused)) << c.args.dump();
  }
  EXPECT_EQ(read_file(data() / "cookies"), "cookie store");
  // Refused without being created: a path does not have to exist to be denied.
  EXPECT_FALSE(present(data() / "storage"));
  EXPECT_FALSE(present(root() / "a.zip"));
  EXPECT_FALSE(present(root() / "d1"));

  // Elsewhere both commands still work.
  host::Answer e = call("export_project_archive",
                        {{"projectId", "p1"}, {"projectPath", doc}, {"archivePath", (root() / "a.zip").string()}});
  EXPECT_TRUE(e.ok) << e.value;
  // The same archive, "cookies" entry included, is accepted in an ordinary folder.
  host::Answer i = call("import_project_archive",
                        {{"archivePath", ok.string()}, {"destDir", (root() / "d2").string()}, {"projectId", "p2"}});
  EXPECT_TRUE(i.ok) << i.value;
}

// An archive under way holds no command worker: with a single worker, another command answers
// while an import is held inside its first progress report.
TEST_F(ArchiveCommands, AnArchiveUnderWayHoldsNoCommandWorker) {
  fs::path archive = root() / "a.zododaraz";
  craft(archive, {{"manifest.json", manifest()}, {"Film.rezeru", "{}"}});
  // `started` tells the test that the import has reached its first report, and `go_on` lets the
  // import continue.
  std::promise<void> started, go_on;
  std::shared_future<void> released = go_on.get_future().share();
  std::atomic<bool> first{true};
  int sink = commands_->app().events().add_sink([&](const host::Event& e) {
    // exchange lets a single event through to the wait. Later reports pass freely, and set_value
    // is not called twice, which would throw.
    if (e.name == "project-archive:progress" && first.exchange(false)) {
      started.set_value();
      released.wait();
    }
  });
  // Lets the import go on whatever happens below, so the context can be joined, and removes the
  // sink before what it refers to goes.
  struct Release {
    host::EventBus& bus;
    int sink;
    std::promise<void>& go_on;
    // A destructor does this because a failed ASSERT returns from the test at once; the import
    // would otherwise wait for good.
    ~Release() {
      bus.remove_sink(sink);
      go_on.set_value();
    }
  };
  auto import = start("import_project_archive",
                      {{"archivePath", archive.string()}, {"destDir", (root() / "dest").string()}, {"projectId", "p2"}});
  {
    Release release{commands_->app().events(), sink, go_on};
    // The import is now known to be blocked. The time limits here and below turn a stuck worker
    // into a failed test instead of a hang.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // A project without recordings has nothing to delete, which counts as success, so the answer
    // depends only on a worker being free.
    auto other = start("delete_recordings_dir", {{"projectId", "p9"}});
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(other.get().ok);
  }
  // Waited for outside the block, once Release has let the import go on; inside it, this would
  // block for ever.
  host::Answer a = import.get();
  EXPECT_TRUE(a.ok) << a.value;
}

}  // namespace
}  // namespace vm::test
