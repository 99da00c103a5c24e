// The proxy cache: the index file's format, loading, validated lookups, eviction, the sweep,
// purge and the containment of every removal to the entry's own folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/proxy/cache.hpp"
#include "media/proxy/error.hpp"
#include "support.hpp"

namespace vm::proxy {

// Reaches the index_ member of CacheState directly. It is declared in vm::proxy because a struct
// of this name inside the anonymous namespace would be a different type from one named in a
// header.
struct CacheStateTestAccess {
  static void poison(CacheState& cache) {
    try {
      // An exception that leaves the callback while the lock is held is what poisons it; the
      // exception itself is swallowed below so that the test can go on. The explicit int gives the
      // lambda a return type although its body only throws.
      cache.index_.with([](CacheIndex&) -> int { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

// Unsigned 64-bit, so products such as 10 * GiB do not overflow an int.
constexpr uint64_t GiB = 1ull << 30;

// A cache folder with entry folders made on demand.
struct CacheFixture {
  // Must stay above dir, whose initializer calls it: members are initialized in the order they are
  // declared.
  test::TempDir tmp;
  std::string dir = tmp.dir("proxy");

  // An entry folder with a master playlist and a video playlist of `seconds` in 2 s segments.
  std::string make_folder(const std::string& key, double seconds = 4) {
    const std::string folder = tmp.dir("proxy/" + key);
    test::write_file(folder + "/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\noutput_video.m3u8\n");
    std::string media = "#EXTM3U\n";
    // Writes full 2 s segments and a shorter last one, so the EXTINF values add up to the
    // requested length: 5 gives 2, 2 and 1, and the default 4 gives two segments.
    for (double left = seconds; left > 0; left -= 2) media += "#EXTINF:" + std::to_string(std::min(2.0, left)) + ",\nseg.ts\n";
    test::write_file(folder + "/output_video.m3u8", media + "#EXT-X-ENDLIST\n");
    return folder;
  }
  // The time is set after the content because writing the file would move it again. Tests that
  // rewrite a source have to call set_mtime again for the same reason.
  std::string source(const std::string& name, const std::string& content = "source", time_t mtime = 1000) {
    const std::string path = tmp.sub(name);
    test::write_file(path, content);
    test::set_mtime(path, mtime);
    return path;
  }
  // Copies the time and size the source has at this moment, which is what a later lookup compares
  // with the disk. If stat fails, as for a path that does not exist, both fields keep the defaults
  // of CacheEntry.
  CacheEntry entry(const std::string& key, const std::string& source_path, uint64_t last_used = 100,
                   uint64_t size = 10) {
    CacheEntry e;
    e.proxy_filename = key + "/master.m3u8";
    e.source_path = source_path;
    struct stat st {};
    if (::stat(source_path.c_str(), &st) == 0) {
      e.source_mtime = static_cast<uint64_t>(st.st_mtim.tv_sec);
      e.source_size = static_cast<uint64_t>(st.st_size);
    }
    e.last_used = last_used;
    e.size_bytes = size;
    e.project_ids = {"p1"};
    return e;
  }
  std::string index_path() const { return dir + "/index.json"; }
  std::vector<std::string> broken_files() const {
    std::vector<std::string> out;
    // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
    // name varies and is not checked.
    for (const auto& n : test::list_names(dir))
      if (n.rfind("index.json.broken-", 0) == 0) out.push_back(n);
    return out;
  }
};

// Keeps the order of list_entries, which the tests expect to be ascending by key, so expected
// lists have to be written sorted.
std::vector<std::string> keys_of(CacheState& cache) {
  std::vector<std::string> keys;
  for (const auto& [k, e] : cache.list_entries()) keys.push_back(k);
  return keys;
}

// Pins the exact text of the index, so a change of indentation, member order or number format
// fails here even if the file would still parse. The entries are recorded as bbb then aaa, yet the
// file lists them by key. The limit written is the default, 20 * 2^30 = 21474836480.
TEST(CacheIndexFormat, WrittenByteForByte) {
  CacheFixture f;
  CacheState cache(f.dir);
  CacheEntry a;
  a.proxy_filename = "aaa/master.m3u8";
  a.source_path = "/home/u/film.mkv";
  a.source_mtime = 1700000000;
  a.source_size = 123456789;
  a.last_used = 1700000100;
  a.size_bytes = 4096;
  a.project_ids = {"p1", "p2"};
  a.proxy_duration_sec = 95.0;
  a.mp4_filename = "aaa/proxy.mp4";
  CacheEntry b = a;
  b.proxy_filename = "bbb/master.m3u8";
  b.project_ids = {};
  b.proxy_duration_sec = 6.006;
  // An absent MP4 name is written as null and not left out, and an empty project list as [] on one
  // line.
  b.mp4_filename.reset();
  cache.record("bbb", b);
  cache.record("aaa", a);
  EXPECT_EQ(test::read_file(f.index_path()), R"({
  "version": 1,
  "entries": {
    "aaa": {
      "proxy_filename": "aaa/master.m3u8",
      "source_path": "/home/u/film.mkv",
      "source_mtime": 1700000000,
      "source_size": 123456789,
      "last_used": 1700000100,
      "size_bytes": 4096,
      "project_ids": [
        "p1",
        "p2"
      ],
      "proxy_duration_sec": 95.0,
      "mp4_filename": "aaa/proxy.mp4"
    },
    "bbb": {
      "proxy_filename": "bbb/master.m3u8",
      "source_path": "/home/u/film.mkv",
      "source_mtime": 1700000000,
      "source_size": 123456789,
      "last_used": 1700000100,
      "size_bytes": 4096,
      "project_ids": [],
      "proxy_duration_sec": 6.006,
      "mp4_filename": null
    }
  },
  "size_limit_bytes": 21474836480
})");
  // The index is written through this temporary name, which must be gone once the save has
  // succeeded.
  EXPECT_FALSE(test::exists(f.dir + "/index.json.tmp"));

  // The written file reads back to the same index, in the indented and the compact form.
  const CacheIndex back = parse_cache_index(test::read_file(f.index_path()));
  EXPECT_EQ(back.entries.at("aaa"), a);
  EXPECT_EQ(back.entries.at("bbb"), b);
  // Both written forms have to parse to equal entries, so the reader may not depend on white
  // space.
  EXPECT_EQ(parse_cache_index(to_compact(to_json(back))).entries, back.entries);
  CacheState reopened(f.dir);
  EXPECT_EQ(keys_of(reopened), (std::vector<std::string>{"aaa", "bbb"}));
  EXPECT_EQ(reopened.size_limit(), kDefaultCacheLimit);
}

TEST(CacheIndexFormat, MalformedIndexIsSetAsideAndTheCacheStartsEmpty) {
  // The closing brace is left off on purpose, so that a case can append one more member to an
  // otherwise valid entry before closing it.
  const std::string entry =
      R"("proxy_filename":"k/master.m3u8","source_path":"/s","source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4,"project_ids":[])";
  // Each text breaks one rule of the reader. The two range cases sit one above the largest value
  // that fits: 18446744073709551616 is 2^64 and 4294967296 is 2^32. A null duration is refused
  // although a missing one is accepted, as the next test shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no size limit", R"({"version":1,"entries":{}})"},
      {"no version", R"({"entries":{},"size_limit_bytes":5})"},
      {"no entries", R"({"version":1,"size_limit_bytes":5})"},
      {"entry without project_ids",
       R"({"version":1,"entries":{"k":{"proxy_filename":"k/master.m3u8","source_path":"/s","source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4}},"size_limit_bytes":5})"},
      {"root member twice", R"({"version":1,"version":1,"entries":{},"size_limit_bytes":5})"},
      {"entry member twice", R"({"version":1,"entries":{"k":{)" + entry + R"(,"size_bytes":4}},"size_limit_bytes":5})"},
      {"trailing text", R"({"version":1,"entries":{},"size_limit_bytes":5} x)"},
      {"two documents", R"({"version":1,"entries":{},"size_limit_bytes":5}{})"},
      {"negative size", R"({"version":1,"entries":{},"size_limit_bytes":-5})"},
      {"fractional size", R"({"version":1,"entries":{},"size_limit_bytes":5.5})"},
      {"size above 64 bits", R"({"version":1,"entries":{},"size_limit_bytes":18446744073709551616})"},
      {"version above 32 bits", R"({"version":4294967296,"entries":{},"size_limit_bytes":5})"},
      {"null duration", R"({"version":1,"entries":{"k":{)" + entry + R"(,"proxy_duration_sec":null}},"size_limit_bytes":5})"},
      {"numeric mp4 name", R"({"version":1,"entries":{"k":{)" + entry + R"(,"mp4_filename":7}},"size_limit_bytes":5})"},
      {"entries as a list", R"({"version":1,"entries":[],"size_limit_bytes":5})"},
      {"not an object", R"([1,2,3])"},
      {"empty file", ""},
      {"not JSON", "index"},
      {"invalid UTF-8", "{\"version\":1,\"entries\":{},\"size_limit_bytes\":5,\"x\":\"\xff\"}"},
  };
  for (const auto& [name, text] : cases) {
    // A fresh folder for each case, since the check below expects exactly one file set aside.
    CacheFixture f;
    test::write_file(f.index_path(), text);
    CacheState cache(f.dir);
    EXPECT_TRUE(cache.list_entries().empty()) << name;
    EXPECT_EQ(cache.size_limit(), kDefaultCacheLimit) << name;
    EXPECT_FALSE(test::exists(f.index_path())) << name;
    const auto broken = f.broken_files();
    ASSERT_EQ(broken.size(), 1u) << name;
    // The rejected index is kept unchanged under its new name, so its content can still be
    // recovered after the cache has started empty.
    EXPECT_EQ(test::read_file(f.dir + "/" + broken[0]), text) << name;
  }
}

TEST(CacheIndexFormat, ReadingRulesThatAccept) {
  CacheFixture f;
  // Optional members missing, an unknown member, an entry key given twice (the later wins),
  // members in another order and white space after the object.
  test::write_file(f.index_path(), R"({"size_limit_bytes":5,"extra":true,"entries":{
      "k":{"project_ids":["old"],"proxy_filename":"k/master.m3u8","source_path":"/s","source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4},
      "k":{"proxy_filename":"k/master.m3u8","source_path":"/s","source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4,"project_ids":["new"],"other":1}
    },"version":7}
 	)");
  CacheState cache(f.dir);
  const auto entries = cache.list_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second.project_ids, std::vector<std::string>{"new"});
  // A missing duration reads as 0 and a missing MP4 name as no value; neither makes the index
  // malformed.
  EXPECT_EQ(entries[0].second.proxy_duration_sec, 0);
  EXPECT_FALSE(entries[0].second.mp4_filename);
  EXPECT_EQ(cache.size_limit(), 5u);
  EXPECT_TRUE(f.broken_files().empty());
  // Changing the limit forces a save, which shows what reading kept: the unknown members are gone
  // from the file, while the version is written back as 7 and not reset to 1.
  cache.set_size_limit(6);
  const std::string saved = test::read_file(f.index_path());
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_EQ(saved.find("other"), std::string::npos);
  EXPECT_NE(saved.find("\"version\": 7"), std::string::npos);
}

TEST(CacheLoading, LegacySinglePlaylistEntriesAreDropped) {
  CacheFixture f;
  test::write_file(f.dir + "/k/index.m3u8", "#EXTM3U\n");
  f.make_folder("good");
  CacheIndex index;
  CacheEntry legacy = f.entry("k", "/s");
  // The file name index.m3u8 inside the entry's own folder is what marks the old layout; the entry
  // named good differs only in using master.m3u8.
  legacy.proxy_filename = "k/index.m3u8";
  index.entries["k"] = legacy;
  index.entries["good"] = f.entry("good", "/s");
  // Writes the index without a CacheState, so the constructor below is the first to see these
  // entries and has to do the migration while loading.
  save_index(f.dir, index);

  test::LogCapture log;
  CacheState cache(f.dir);
  EXPECT_EQ(keys_of(cache), std::vector<std::string>{"good"});
  EXPECT_FALSE(test::exists(f.dir + "/k"));
  EXPECT_TRUE(test::exists(f.dir + "/good/master.m3u8"));
  EXPECT_TRUE(log.has("[proxy] migrated cache: dropped 1 legacy single-playlist entries"));
  // The migration is also saved at load, not just applied in memory, so the next start finds
  // nothing left to drop.
  EXPECT_EQ(parse_cache_index(test::read_file(f.index_path())).entries.size(), 1u);
}

// Entries naming files outside their own folder are dropped without touching the disk, and no
// operation ever removes anything for them.
TEST(CacheLoading, HostileIndexNeverReachesADelete) {
  CacheFixture f;
  const std::string victim_dir = f.tmp.dir("outside");
  test::write_file(victim_dir + "/victim.txt", "keep me");
  test::write_file(victim_dir + "/master.m3u8", "keep me");
  test::write_file(victim_dir + "/index.m3u8", "keep me");
  f.make_folder("neighbour");
  std::filesystem::create_symlink(victim_dir, f.dir + "/linked");

  CacheIndex index;
  // Puts the entry straight into the index map, because record refuses such paths, as checked
  // further down. Each key is used once, so the ten calls below account for the ten dropped
  // entries in the log.
  auto hostile = [&](const std::string& key, const std::string& proxy, std::optional<std::string> mp4 = {}) {
    CacheEntry e = f.entry(key, "/s");
    e.proxy_filename = proxy;
    e.mp4_filename = std::move(mp4);
    index.entries[key] = e;
  };
  hostile("abs", victim_dir + "/victim.txt");
  hostile("abs-playlist", victim_dir + "/master.m3u8");
  // Has the legacy file name as well as an outside path. It must count as an outside entry, since
  // treating it as legacy would mean deleting the folder it names.
  hostile("abs-legacy", victim_dir + "/index.m3u8");
  hostile("climb", "../outside/master.m3u8");
  // Begins with its own folder and still leaves it: climb2/.. is the cache folder, the next .. its
  // parent, and from there the path enters outside. Comparing only the beginning of the path would
  // let it through.
  hostile("climb2", "climb2/../../outside/victim.txt");
  hostile("..", "../master.m3u8");
  // Inside the cache but in another entry's folder, so removing it would destroy the neighbour's
  // files.
  hostile("other", "neighbour/master.m3u8");
  hostile("bare", "master.m3u8");
  // The playlist path is well formed and only the MP4 path leaves the folder; one bad path is
  // enough to drop the whole entry.
  hostile("mp4", "mp4/master.m3u8", "../outside/victim.txt");
  // A file one level deeper in the entry's own folder is refused too: the accepted form is the
  // key, a slash and a file name.
  hostile("deep", "deep/x/master.m3u8");
  index.entries["linked"] = f.entry("linked", "/s");  // well-formed, but its folder is a link
  index.entries["linked"].proxy_filename = "linked/victim.txt";
  index.entries["neighbour"] = f.entry("neighbour", "/s");
  save_index(f.dir, index);

  test::LogCapture log;
  CacheState cache(f.dir);
  // The entry linked passes because loading judges the path text alone. The link on disk has to be
  // caught by the removals themselves, which the loop below exercises.
  EXPECT_EQ(keys_of(cache), (std::vector<std::string>{"linked", "neighbour"}));
  EXPECT_TRUE(log.has("[proxy] dropped 10 index entries whose files lie outside their folder"));

  // Every removal path, with every key, leaves the outside folder and the neighbour alone.
  for (const auto& [key, e] : index.entries) {
    EXPECT_FALSE(cache.lookup_validated(key, 0) && key != "neighbour") << key;
    // The neighbour is spared here so that eviction and purge still have a real entry to work on.
    if (key != "neighbour") cache.invalidate(key);
  }
  EXPECT_THROW(cache.record("evil", [&] {
    CacheEntry e = f.entry("evil", "/s");
    e.proxy_filename = "../outside/victim.txt";
    return e;
  }()), ProxyError);
  // With a limit of 0 the cache is over its limit as long as a sized entry is left, so eviction
  // has a reason to try everything but the kept key.
  cache.set_size_limit(0);
  cache.evict_to_fit({"neighbour"});
  cache.purge_all();
  EXPECT_EQ(test::read_file(victim_dir + "/victim.txt"), "keep me");
  EXPECT_EQ(test::read_file(victim_dir + "/master.m3u8"), "keep me");
  EXPECT_EQ(test::read_file(victim_dir + "/index.m3u8"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir + "/linked"));
  EXPECT_FALSE(test::exists(f.dir + "/neighbour"));  // its own purge removed it, nothing else
}

TEST(CacheLookup, ValidationRules) {
  CacheFixture f;
  const std::string src = f.source("film.mkv", "0123456789", 5000);
  CacheState cache(f.dir);

  // Not in the index.
  EXPECT_FALSE(cache.lookup_validated("nope", 0));

  // A good playlist entry answers the playlist and refreshes last_used.
  f.make_folder("good", 10);
  cache.record("good", f.entry("good", src, 1));
  // The second argument is the length of the source in seconds. The playlist holds five segments
  // of 2 s, which matches 10, and the lookup stores that sum in the entry, as checked below.
  EXPECT_EQ(cache.lookup_validated("good", 10), f.dir + "/good/master.m3u8");
  EXPECT_GT(cache.list_entries()[0].second.last_used, 1000u);
  EXPECT_DOUBLE_EQ(cache.list_entries()[0].second.proxy_duration_sec, 10);

  // With an MP4 copy on disk the copy is answered; once deleted, the playlist again.
  CacheEntry with_mp4 = f.entry("good", src);
  with_mp4.mp4_filename = "good/proxy.mp4";
  cache.record("good", with_mp4);
  test::write_file(f.dir + "/good/proxy.mp4", "mp4");
  // A source length of 0 skips the comparison of lengths, so only the files and the source's time
  // and size decide here.
  EXPECT_EQ(cache.lookup_validated("good", 0), f.dir + "/good/proxy.mp4");
  std::filesystem::remove(f.dir + "/good/proxy.mp4");
  EXPECT_EQ(cache.lookup_validated("good", 0), f.dir + "/good/master.m3u8");

  // A source that is gone is not checked: the rendition is still answered.
  const std::string gone = f.source("gone.mkv");
  f.make_folder("gone");
  cache.record("gone", f.entry("gone", gone));
  std::filesystem::remove(gone);
  EXPECT_EQ(cache.lookup_validated("gone", 0), f.dir + "/gone/master.m3u8");

  // A source touched one second later, or of another size, drops the entry and its folder.
  for (const bool touch : {true, false}) {
    const std::string key = touch ? "touched" : "resized";
    const std::string s = f.source(key + ".mkv", "abc", 7000);
    f.make_folder(key);
    cache.record(key, f.entry(key, s));
    // The resized source grows from 3 to 4 bytes and gets its old time back, so size is the only
    // difference; the touched one keeps its bytes and moves from 7000 to 7001. The two checks are
    // thus tested apart.
    if (touch) test::set_mtime(s, 7001);
    else test::write_file(s, "abcd"), test::set_mtime(s, 7000);
    test::LogCapture log;
    EXPECT_FALSE(cache.lookup_validated(key, 0)) << key;
    EXPECT_FALSE(test::exists(f.dir + "/" + key)) << key;
    EXPECT_TRUE(log.has_prefix("[proxy] cache invalidate (source changed): " + key + " mtime 7000→")) << key;
  }

  // An entry whose file is not a playlist loses that file and the entry.
  f.make_folder("single");
  test::write_file(f.dir + "/single/proxy.mp4", "mp4");
  CacheEntry single = f.entry("single", src);
  single.proxy_filename = "single/proxy.mp4";
  cache.record("single", single);
  EXPECT_FALSE(cache.lookup_validated("single", 0));
  EXPECT_FALSE(test::exists(f.dir + "/single/proxy.mp4"));
  // Only the named file goes, so the folder and its playlist outlive the entry.
  EXPECT_TRUE(test::exists(f.dir + "/single/master.m3u8"));

  // A missing playlist drops the entry; its folder waits for the start-up sweep.
  f.make_folder("noplaylist");
  // Removed before the entry is recorded: record does not require the playlist to exist, it is the
  // lookup that finds it missing.
  std::filesystem::remove(f.dir + "/noplaylist/master.m3u8");
  cache.record("noplaylist", f.entry("noplaylist", src));
  EXPECT_FALSE(cache.lookup_validated("noplaylist", 0));
  EXPECT_TRUE(test::exists(f.dir + "/noplaylist"));

  const auto keys = keys_of(cache);
  EXPECT_EQ(keys, (std::vector<std::string>{"gone", "good"}));
}

TEST(CacheLookup, TruncatedRenditionsAreDropped) {
  // For a source of 100 s the tolerance is 5 s, so 95.0 is kept and 94.9 dropped. For 10 s, 5 %
  // would be 0.5 s, so the 2 s floor applies: 8.0 is kept and 7.9 dropped. A source length of 0
  // turns the check off, even for a rendition of 1 s.
  struct Case {
    double measured, source;
    bool kept;
  };
  // Tolerance: the larger of 5 % of the source and 2 s.
  const std::vector<Case> cases = {{94.9, 100, false}, {95.0, 100, true}, {7.9, 10, false},
                                   {8.0, 10, true},    {0, 0, true},      {1, 0, true}};
  for (const auto& c : cases) {
    CacheFixture f;
    const std::string src = f.source("film.mkv");
    CacheState cache(f.dir);
    const std::string folder = f.make_folder("k");
    // Replaces the default 4 s playlist with a single segment of the measured length, which the
    // lookup reads from this file and not from the entry.
    test::write_file(folder + "/output_video.m3u8",
                     "#EXTM3U\n#EXTINF:" + std::to_string(c.measured) + ",\nseg.ts\n#EXT-X-ENDLIST\n");
    cache.record("k", f.entry("k", src));
    const bool found = cache.lookup_validated("k", c.source).has_value();
    EXPECT_EQ(found, c.kept) << c.measured << " vs " << c.source;
    EXPECT_EQ(test::exists(folder), c.kept) << c.measured << " vs " << c.source;
    if (c.kept && c.source > 0) {
      EXPECT_DOUBLE_EQ(cache.list_entries()[0].second.proxy_duration_sec, c.measured);
    }
  }
}

TEST(CacheEviction, LeastRecentlyUsedFirstKeepingTheRecordedKey) {
  CacheFixture f;
  CacheState cache(f.dir);
  cache.set_size_limit(10 * GiB);
  // The recorded sizes decide, not the few bytes on disk: 6 + 3 + 4 = 13 GiB against a limit of
  // 10. Dropping A, the oldest, leaves 7, so eviction stops before B. The first tuple fixes the
  // element type for the bare braces after it.
  for (auto [key, used, size] : {std::tuple{"A", 100, 6}, {"B", 200, 3}, {"C", 300, 4}}) {
    f.make_folder(key);
    cache.record(key, f.entry(key, "/s", used, size * GiB));
  }
  EXPECT_EQ(cache.evict_to_fit({"C"}), std::vector<std::string>{"A"});
  EXPECT_FALSE(test::exists(f.dir + "/A"));
  EXPECT_TRUE(test::exists(f.dir + "/B"));
  EXPECT_EQ(parse_cache_index(test::read_file(f.index_path())).entries.size(), 2u);

  // At the limit exactly: nothing evicted and the index not written.
  cache.set_size_limit(7 * GiB);
  // B and C add up to exactly 7 GiB. With the index file deleted beforehand, any save by the next
  // call would show as a new file.
  std::filesystem::remove(f.index_path());
  EXPECT_TRUE(cache.evict_to_fit({}).empty());
  EXPECT_FALSE(test::exists(f.index_path()));

  // The kept entry alone above the limit: every other entry goes, the cache stays above it.
  cache.set_size_limit(1 * GiB);
  // C alone still takes 4 GiB against a limit of 1: a kept key is never given up to reach the
  // limit.
  EXPECT_EQ(cache.evict_to_fit({"C"}), std::vector<std::string>{"B"});
  EXPECT_EQ(keys_of(cache), std::vector<std::string>{"C"});
  EXPECT_TRUE(test::exists(f.index_path()));
}

TEST(CacheEviction, LimitZeroRemovesEverySizedEntryInOrder) {
  CacheFixture f;
  CacheState cache(f.dir);
  // Equal last_used keep the index's order (by key).
  for (auto [key, used, size] : {std::tuple{"a", 50, 0}, {"b", 100, 5}, {"c", 100, 7}, {"d", 300, 0}, {"e", 200, 1}}) {
    f.make_folder(key);
    cache.record(key, f.entry(key, "/s", used, size));
  }
  cache.set_size_limit(0);
  // The total starts at 13 bytes. Dropping a frees nothing, b leaves 8, c leaves 1 and e leaves 0,
  // where eviction stops, so d survives with its size of 0. An empty entry can therefore go, as a
  // does, if it is the oldest while the total is still too high.
  EXPECT_EQ(cache.evict_to_fit({}), (std::vector<std::string>{"a", "b", "c", "e"}));
  EXPECT_EQ(keys_of(cache), std::vector<std::string>{"d"});
  EXPECT_TRUE(test::exists(f.dir + "/d"));
  // A stored limit of 0 is read back as 0 and not replaced by the default.
  EXPECT_EQ(CacheState(f.dir).size_limit(), 0u);
}

TEST(CacheMaintenance, InvalidatePurgeAndList) {
  CacheFixture f;
  CacheState cache(f.dir);
  // A value unlike the default, so the last check can tell that purging clears the entries but
  // keeps the limit.
  cache.set_size_limit(12345);
  f.make_folder("k1");
  f.make_folder("k2");
  f.make_folder("share-x");
  f.make_folder("orphan");
  cache.record("k1", f.entry("k1", "/s", 10));
  CacheEntry single = f.entry("k2", "/s", 20);
  single.proxy_filename = "k2/proxy.mp4";
  test::write_file(f.dir + "/k2/proxy.mp4", "mp4");
  cache.record("k2", single);

  // An unknown key saves the index all the same.
  std::filesystem::remove(f.index_path());
  cache.invalidate("unknown");
  EXPECT_TRUE(test::exists(f.index_path()));
  // Another extension than m3u8: only that file goes.
  cache.invalidate("k2");
  EXPECT_FALSE(test::exists(f.dir + "/k2/proxy.mp4"));
  EXPECT_TRUE(test::exists(f.dir + "/k2/master.m3u8"));

  // Recorded without a folder on disk, so the purge also has to cope with an entry that has
  // nothing to remove.
  cache.record("k3", f.entry("k3", "/s", 30));
  cache.purge_all();
  EXPECT_TRUE(cache.list_entries().empty());
  EXPECT_FALSE(test::exists(f.dir + "/k1"));
  EXPECT_TRUE(test::exists(f.dir + "/share-x"));
  // Purging follows the entries, so folders that no entry names stay; removing those is the work
  // of sweep_orphans.
  EXPECT_TRUE(test::exists(f.dir + "/orphan"));
  const CacheIndex saved = parse_cache_index(test::read_file(f.index_path()));
  EXPECT_TRUE(saved.entries.empty());
  EXPECT_EQ(saved.size_limit_bytes, 12345u);
}

TEST(CacheEviction, FinishedShareRenditionsCountAndGoByTheirMarkersTime) {
  CacheFixture f;
  CacheState cache(f.dir);
  cache.set_size_limit(10 * GiB);
  f.make_folder("A");
  cache.record("A", f.entry("A", "/s", 300, 4 * GiB));
  // Share renditions: folder beside its marker, measured on disk, aged by the marker.
  auto share = [&](const std::string& name, time_t used, bool marker) {
    test::write_file(f.dir + "/" + name + "/segment_video_000.ts", std::string(1000, 's'));
    if (marker) {
      test::write_file(f.dir + "/" + name + ".complete", "p");
      test::set_mtime(f.dir + "/" + name + ".complete", used);
    }
  };
  share("share-old", 100, true);
  share("share-new", 400, true);
  share("share-running", 50, false);  // no marker yet: neither counted nor evicted

  EXPECT_TRUE(cache.evict_to_fit({}).empty());  // 4 GiB and 2000 bytes
  // The total of 4 GiB and 2000 bytes is now 1000 too high. Dropping share-old, aged 100, brings
  // it exactly to the limit, so A, aged 300, stays. The fit is exact only because the markers' own
  // bytes are not counted.
  cache.set_size_limit(4 * GiB + 1000);
  EXPECT_EQ(cache.evict_to_fit({}), std::vector<std::string>{"share-old"});
  EXPECT_FALSE(test::exists(f.dir + "/share-old"));
  EXPECT_FALSE(test::exists(f.dir + "/share-old.complete"));
  EXPECT_TRUE(test::exists(f.dir + "/share-new"));
  EXPECT_TRUE(test::exists(f.dir + "/share-running"));

  // A kept share rendition stays; the older entry goes before the newer rendition.
  cache.set_size_limit(0);
  // Keys to keep may name share renditions as well as entries. At a limit of 0 both would have to
  // go, so the kept one leaves the cache above its limit until the next call.
  EXPECT_EQ(cache.evict_to_fit({"share-new"}), std::vector<std::string>{"A"});
  EXPECT_TRUE(test::exists(f.dir + "/share-new.complete"));
  EXPECT_EQ(cache.evict_to_fit({}), std::vector<std::string>{"share-new"});
  EXPECT_TRUE(test::exists(f.dir + "/share-running"));
}

TEST(CacheIndexSharing, TwoProcessesOnOneCacheLoseNoEntry) {
  CacheFixture f;
  CacheState app(f.dir);
  CacheState cli(f.dir);  // the command-line client, opened on the same cache
  // Reads the file itself, past what either CacheState holds in memory.
  auto on_disk = [&] {
    std::vector<std::string> keys;
    for (const auto& [k, e] : parse_cache_index(test::read_file(f.index_path())).entries) keys.push_back(k);
    return keys;
  };
  for (const char* key : {"a1", "c1", "c2"}) f.make_folder(key);
  cli.record("c1", f.entry("c1", "/s", 100));
  // The app object was opened before c1 existed, so its save has to take in the entry found on
  // disk; writing out its own memory alone would lose c1.
  app.record("a1", f.entry("a1", "/s", 200));
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"a1", "c1"}));
  EXPECT_EQ(keys_of(app), (std::vector<std::string>{"a1", "c1"}));

  // A removal by one is not undone by the other's next save; a limit change keeps the rest.
  cli.invalidate("c1");
  cli.record("c2", f.entry("c2", "/s", 300));
  // The app still has c1 in memory and has not yet seen c2. Its save must neither bring back the
  // first nor drop the second.
  app.set_size_limit(12345);
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"a1", "c2"}));
  EXPECT_EQ(parse_cache_index(test::read_file(f.index_path())).size_limit_bytes, 12345u);

  // Each one's own change wins for its key; the other's entries stand.
  CacheEntry newer = f.entry("a1", "/s", 900);
  app.record("a1", newer);
  // The two entries of 10 bytes are far below the limit, so nothing is evicted. When cli last
  // saved, a1 was at 200; its next save must not put that older value over the app's 900.
  cli.evict_to_fit({});
  cli.set_size_limit(kDefaultCacheLimit);
  const CacheIndex saved = parse_cache_index(test::read_file(f.index_path()));
  ASSERT_EQ(saved.entries.count("a1"), 1u);
  EXPECT_EQ(saved.entries.at("a1").last_used, 900u);
  EXPECT_EQ(saved.entries.count("c2"), 1u);
}

TEST(CacheMaintenance, SweepRemovesEveryFolderNoEntryNames) {
  CacheFixture f;
  const std::string outside = f.tmp.dir("outside-target");
  test::write_file(outside + "/keep.txt", "x");
  {
    // The inner block ends this object before the folders are set up, so the cache opened below
    // loads the index from disk as at start-up.
    CacheState cache(f.dir);
    cache.record("entry", f.entry("entry", "/s"));  // its folder's files are missing: kept anyway
  }
  f.tmp.dir("proxy/entry");
  f.make_folder("orphan");
  f.make_folder("share-x");  // a finished share rendition stays with its marker
  test::write_file(f.dir + "/share-x.complete", "");
  f.make_folder("share-z");  // no marker: cut short, no job can be running at start-up
  test::write_file(f.dir + "/share-y.complete", "");  // a marker left without its folder
  f.tmp.dir("proxy/remux-tmp/abc");
  // The sweep has to remove the link itself and not follow it, which is why the target's file is
  // checked at the end.
  std::filesystem::create_symlink(outside, f.dir + "/link-to-folder");
  test::write_file(f.dir + "/notes.txt", "stray");
  test::write_file(f.dir + "/index.json.broken-12", "old");

  CacheState cache(f.dir);
  // Five names disappear, namely orphan, share-z, remux-tmp, link-to-folder and the lone marker
  // share-y.complete, while the returned count is 4. Stray plain files and indexes set aside
  // earlier are left in place.
  EXPECT_EQ(cache.sweep_orphans(), 4u);
  EXPECT_EQ(test::list_names(f.dir),
            (std::vector<std::string>{"entry", "index.json", "index.json.broken-12", "notes.txt", "share-x",
                                      "share-x.complete"}));
  EXPECT_EQ(test::read_file(outside + "/keep.txt"), "x");
}

TEST(CacheMaintenance, Measures) {
  test::TempDir tmp;
  test::write_file(tmp.sub("p.m3u8"),
                   "#EXTM3U\n#EXTINF:6.006,\na.ts\n#EXTINF: 4 ,title\nb.ts\n#EXTINF:abc,\nc.ts\n#EXTINF:2\r\nd.ts\n");
  // 6.006 + 4 + 2 = 12.006: blanks around the number, a title, a missing comma and a carriage
  // return are tolerated, and the value abc adds nothing.
  EXPECT_DOUBLE_EQ(sum_playlist_duration(tmp.sub("p.m3u8")), 12.006);
  EXPECT_EQ(sum_playlist_duration(tmp.sub("missing.m3u8")), 0);

  test::write_file(tmp.sub("d/a"), std::string(100, 'a'));
  test::write_file(tmp.sub("d/b"), std::string(20, 'b'));
  test::write_file(tmp.sub("d/sub/c"), std::string(1000, 'c'));
  std::filesystem::create_symlink(tmp.sub("d/a"), tmp.sub("d/link"));
  // 100 + 20 = 120: only the regular files directly in the folder count, so neither the 1000 bytes
  // in sub nor the link adds anything.
  EXPECT_EQ(dir_size(tmp.sub("d")), 120u);
  EXPECT_EQ(dir_size(tmp.sub("none")), 0u);

  EXPECT_TRUE(available_disk_bytes(tmp.path()).has_value());
  // A path that cannot be measured gives no value, so a caller can tell it from a full disk with 0
  // bytes left.
  EXPECT_FALSE(available_disk_bytes(tmp.sub("missing")).has_value());
}

TEST(CacheMaintenance, PoisonedLock) {
  CacheFixture f;
  CacheState cache(f.dir);
  f.make_folder("k");
  cache.record("k", f.entry("k", "/s"));
  CacheStateTestAccess::poison(cache);
  const std::string text = "poisoned lock: another task failed inside";
  // Fails if the operation returns normally; an exception of another type is not caught here and
  // fails the test too.
  auto expect_text = [&](auto&& op) {
    try {
      op();
      ADD_FAILURE();
    } catch (const ProxyError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  expect_text([&] { cache.set_size_limit(1); });
  expect_text([&] { cache.invalidate("k"); });
  expect_text([&] { cache.purge_all(); });
  expect_text([&] { cache.evict_to_fit({}); });
  expect_text([&] { cache.record("k2", f.entry("k2", "/s")); });
  // Operations that change the cache throw, while the reading ones fall back to neutral answers:
  // no entries, a limit of 0 and no hit. Callers of these cannot tell a poisoned cache from an
  // empty one.
  EXPECT_TRUE(cache.list_entries().empty());
  EXPECT_EQ(cache.size_limit(), 0u);
  EXPECT_FALSE(cache.lookup_validated("k", 0));
  // The sweep must stop here and not work from the empty list above, or it would take the folder k
  // for an orphan and delete it.
  EXPECT_EQ(cache.sweep_orphans(), 0u);
  EXPECT_TRUE(test::exists(f.dir + "/k"));
}

TEST(CacheMaintenance, SaveFailureKeepsTheChangeInMemory) {
  CacheFixture f;
  CacheState cache(f.dir);
  // A folder in the place of the temporary file makes opening it for writing fail with EISDIR,
  // error 21 on Linux, which is the text expected below.
  f.tmp.dir("proxy/index.json.tmp");  // the temporary file cannot be opened
  try {
    cache.set_size_limit(42);
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()), "Is a directory (os error 21)");
  }
  // The new limit is applied before the save is tried and is not rolled back, so memory and disk
  // differ until a later save succeeds.
  EXPECT_EQ(cache.size_limit(), 42u);
  EXPECT_FALSE(test::exists(f.index_path()));
}

}  // namespace
}  // namespace vm::proxy
