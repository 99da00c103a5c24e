// The band hand-off: the strip's geometry in 64 bits, its background and tiles, the texts of
// every refusal, the private working folders, and the in-place downscale.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include "support.hpp"
#include "export/video_export/band_data.hpp"
#include "export/video_export/strip_downscale.hpp"

namespace vm::video_export {
namespace {

using test::band_metadata;
using test::tile_body;

// Goes through the JSON reader, so the geometry tests cover it as well. The speed comes last here
// to allow a default, whereas band_metadata takes it before the ratio.
BandMetadata meta_of(uint32_t height, uint32_t viewport, uint32_t sidebar, double ratio, uint32_t start, uint32_t end,
                     double pps = 100) {
  return read_band_metadata(band_metadata(height, viewport, sidebar, pps, ratio, start, end));
}

// The expected margins fit (viewport + sidebar) × ratio - sidebar, never below 0: (1000 + 200) ×
// 0.5 - 200 = 400, while a ratio of 0.1 gives -80 and so 0. The widths fit the range plus the
// larger of viewport and margin: 500 + 1000 = 1500 for the second case, 500 + 1500 = 2000 for the
// third.
TEST(BandGeometry, MarginAndWidthFollowThePlayhead) {
  struct Case {
    const char* name;
    BandMetadata meta;
    uint32_t left_margin, strip_width;
  };
  const std::vector<Case> cases = {
      {"playhead at the left edge", meta_of(10, 1000, 0, 0.0, 0, 500), 0, 1500},
      {"half way with a sidebar", meta_of(10, 1000, 200, 0.5, 100, 600), 400, 1500},
      {"playhead right of the viewport", meta_of(10, 1000, 0, 1.5, 0, 500), 1500, 2000},
      {"a margin left of the sidebar is none", meta_of(10, 1000, 200, 0.1, 0, 10), 0, 1010},
      {"one column", meta_of(10, 100, 0, 0.0, 7, 8), 0, 101},
  };
  for (const Case& c : cases) {
    const BandGeometry g = band_geometry(c.meta);
    EXPECT_EQ(g.left_margin, c.left_margin) << c.name;
    EXPECT_EQ(g.strip_width, c.strip_width) << c.name;
    // The product is formed in 64 bits: width × 10 rows × 4 bytes per RGBA pixel.
    EXPECT_EQ(g.strip_bytes, uint64_t(c.strip_width) * 10 * 4) << c.name;
  }
}

TEST(BandGeometry, RefusesWhatWouldWrapOrCannotBeDrawn) {
  const double inf = std::numeric_limits<double>::infinity();
  // For the ratio 4294967 the margin is 4294967000, which still fits in 32 bits, but adding the
  // range of 1000 gives 4294968000, which would wrap to a harmless-looking 704. In the last case
  // 4294967295 + 1 is one more than 32 bits can hold.
  const std::vector<std::pair<const char*, BandMetadata>> refused = {
      {"zero height", meta_of(0, 100, 0, 0.5, 0, 10)},
      {"empty range", meta_of(10, 100, 0, 0.5, 10, 10)},
      {"reversed range", meta_of(10, 100, 0, 0.5, 11, 10)},
      {"a ratio that makes the width wrap in 32 bits", meta_of(10, 1000, 0, 4294967.0, 0, 1000)},
      {"a huge ratio", meta_of(10, 1000, 0, 1e12, 0, 1000)},
      {"an infinite ratio", meta_of(10, 1000, 0, inf, 0, 1000)},
      {"an infinite speed", meta_of(10, 1000, 0, 0.5, 0, 1000, inf)},
      {"a NaN ratio", meta_of(10, 1000, 0, std::nan(""), 0, 1000)},
      {"a width above 32 bits", meta_of(10, 1, 0, 0.0, 0, 4294967295u)},
  };
  for (const auto& [name, meta] : refused) {
    // A try block in place of EXPECT_THROW, so that the message can be compared as well as the
    // type.
    try {
      band_geometry(meta);
      ADD_FAILURE() << name << " accepted";
    } catch (const BandDataError& e) {
      EXPECT_STREQ(e.what(), "Métadonnées de bande invalides") << name;
    }
  }
}

TEST(BandMetadataReader, TakesTheObjectOrTheArrayOfTenValues) {
  // The values are read by position: sidebar at index 2, speed at 3, background colour at 7 and
  // range end at 9. The two triples differ, so reading the wrong one would show.
  const Json array = Json::array({40, 1000, 200, 120.5, 0.25, {1, 2, 3}, 3, {4, 5, 6}, 10, 20});
  const BandMetadata m = read_band_metadata(array);
  EXPECT_EQ(m.sidebar_width, 200u);
  EXPECT_DOUBLE_EQ(m.pixels_per_second, 120.5);
  EXPECT_EQ(m.background_color[2], 6);
  EXPECT_EQ(m.range_end, 20u);
  // In object form a missing key throws; it does not fall back to a default.
  Json missing = test::band_metadata(40, 1000, 0, 1, 0, 0, 10);
  missing.erase("rangeEnd");
  EXPECT_THROW(read_band_metadata(missing), JsonError);
}

class BandHandOff : public ::testing::Test {
 protected:
  // Declared before the application, so the temporary folder is redirected before the application
  // exists and outlives it.
  test::PrivateTemp temp;
  test::ExportApp app{false};

  // Registers a pending export, which init_band_data requires. The two paths are only names, as no
  // test here runs the export.
  void start() { ASSERT_EQ(app.error("start_video_export", {{"config", test::base_config("/in.mp4", "/out.mp4")}}), ""); }
  // Needs start() and a successful init_band_data first, since it dereferences both the pending
  // export and its band. The lock is released on return and another init replaces the writer, so
  // fetch the reference again after one.
  BandWriter& band() { return *app.state()->slot.lock()->pending->band; }
};

TEST_F(BandHandOff, StripHasBackgroundAroundTransparentBandColumnsUntilTilesCome) {
  start();
  // 4 rows, viewport 6, playhead at 1/3: margin 2, range 100..104, width 4 + 6 = 10.
  ASSERT_EQ(app.error("init_band_data", {{"metadata", band_metadata(4, 6, 0, 10, 1.0 / 3, 100, 104)}}), "");
  BandWriter& b = band();
  EXPECT_EQ(b.left_margin, 2u);
  EXPECT_EQ(b.strip_width, 10u);
  // Rows follow each other without padding, 4 bytes per pixel; the offset is computed in 64 bits.
  const auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = b.pixels() + (uint64_t(y) * b.strip_width + x) * 4;
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  // The background must be the colour that test::band_metadata puts in the metadata.
  const std::array<uint8_t, 4> bg{10, 20, 30, 255}, clear{0, 0, 0, 0}, red{200, 0, 0, 255};
  // Columns 0-1 are the margin, 2-5 the four band columns, and 6-9 fill the strip up to its width
  // of 10. Band columns start fully transparent, so a column that no tile has reached differs from
  // background.
  for (uint32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(pixel(0, y), bg);
    EXPECT_EQ(pixel(1, y), bg);
    EXPECT_EQ(pixel(2, y), clear);
    EXPECT_EQ(pixel(5, y), clear);
    EXPECT_EQ(pixel(6, y), bg);
    EXPECT_EQ(pixel(9, y), bg);
  }
  // A tile's start counts in range columns: 102 lands on strip column 2 + (102 - 100) = 4 and,
  // being 2 wide, covers 4 and 5.
  ASSERT_EQ(app.raw_error("append_band_tile", tile_body(102, 2, 4, {200, 0, 0, 255})), "");
  for (uint32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(pixel(3, y), clear);
    EXPECT_EQ(pixel(4, y), red);
    EXPECT_EQ(pixel(5, y), red);
    EXPECT_EQ(pixel(6, y), bg);
  }
  struct stat st {};
  ASSERT_EQ(::stat(b.strip_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10 * 4 * 4);
  struct stat folder {};
  ASSERT_EQ(::stat(b.folder.c_str(), &folder), 0);
  // Only the owner may enter the working folder.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(BandHandOff, APlayheadRightOfTheViewportPutsTheBandAtTheStripsEnd) {
  start();
  // 3 rows, viewport 4, playhead at 2.5 × 4: margin 10, range 0..3, width 3 + 10 = 13.
  ASSERT_EQ(app.error("init_band_data", {{"metadata", band_metadata(3, 4, 0, 10, 2.5, 0, 3)}}), "");
  BandWriter& b = band();
  ASSERT_EQ(b.strip_width, 13u);
  ASSERT_EQ(b.mapped_bytes(), 13u * 3 * 4);
  // Tile column 2 lands on strip column 10 + 2 = 12, the last one, so the write for the last row
  // ends exactly at the end of the 156-byte strip.
  ASSERT_EQ(app.raw_error("append_band_tile", tile_body(2, 1, 3, {9, 8, 7, 6})), "");
  for (uint32_t y = 0; y < 3; ++y) {
    const uint8_t* row = b.pixels() + uint64_t(y) * 13 * 4;
    // Only alpha is compared: 255 means background and 0 means a band column without a tile.
    EXPECT_EQ(row[9 * 4 + 3], 255) << "last background column, row " << y;
    EXPECT_EQ(row[10 * 4 + 3], 0) << "first band column, row " << y;
    EXPECT_EQ(row[12 * 4], 9) << "last strip column, row " << y;
  }
}

TEST_F(BandHandOff, ATileTheStripFileCannotTakeAnswersAnErrorAndTheSlotStaysUsable) {
  start();
  ASSERT_EQ(app.error("init_band_data", {{"metadata", band_metadata(4, 1024, 0, 10, 0.0, 0, 1024)}}), "");
  // The strip is 32 KiB; a file size limit of 4 KiB makes every later row write fail, as a full
  // disk would.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write fails with an error instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
  // privileges.
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Row 0 of the tile covers bytes 0-4095 and just fits. Row 1 starts at 2048 × 4 = 8192, beyond
  // the limit, and fails. The answer is checked only after limit and handler are restored, so a
  // failed expectation cannot leave the process restricted.
  const std::string error = app.raw_error("append_band_tile", tile_body(0, 1024, 4, {1, 2, 3, 4}));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  // Only the start is compared, because the rest of the text is the cause of the failure.
  EXPECT_EQ(error.rfind("Écriture band_strip.rgba impossible: ", 0), 0u) << error;
  EXPECT_FALSE(app.state()->slot.is_poisoned());
  // The same tile goes in once the limit is lifted, so the failed write has not spoiled the
  // export.
  EXPECT_EQ(app.raw_error("append_band_tile", tile_body(0, 1024, 4, {1, 2, 3, 4})), "");
}

TEST_F(BandHandOff, TheStripsBlocksAreTakenAtSetUpSoThatAFullDiskAnswersThere) {
  // Painting the background and shrinking the strip write through the mapping, where a block
  // the disk cannot give is a SIGBUS; set-up takes them all while it can still answer.
  const std::string probe = temp.path() + "/probe";
  // Tries fallocate on a small file first, because some file systems lack it and the block count
  // below would then prove nothing.
  const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const bool reservable = ::fallocate(fd, 0, 0, 4096) == 0;
  ::close(fd);
  ::unlink(probe.c_str());
  if (!reservable) GTEST_SKIP() << "the temporary folder's file system has no fallocate";
  start();
  ASSERT_EQ(app.error("init_band_data", {{"metadata", band_metadata(180, 1920, 0, 10, 0.5, 0, 20000)}}), "");
  struct stat st {};
  ASSERT_EQ(::stat(band().strip_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (20000 + 1920) * 180 * 4);
  // st_blocks counts units of 512 bytes. A sparse file would have the right size but fewer blocks
  // than its size needs.
  EXPECT_GE(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size));
}

TEST_F(BandHandOff, TileAndBodyRefusalsAnswerTheirTexts) {
  // Without a started export both calls are refused, and no working folder may be left behind.
  EXPECT_EQ(app.raw_error("append_band_tile", tile_body(0, 1, 1)), "Aucun export actif");
  EXPECT_EQ(app.error("init_band_data", {{"metadata", band_metadata(2, 4, 0, 1, 0, 10, 20)}}), "Aucun export actif");
  EXPECT_TRUE(temp.names_with("velmaris-export-").empty());
  start();
  // An export is now pending but has no strip yet, which gives a different text from having no
  // export.
  EXPECT_EQ(app.raw_error("append_band_tile", tile_body(10, 1, 2)), "init_band_data n'a pas été appelé");
  EXPECT_EQ(app.raw_error("set_band_sidebar", {}), "init_band_data n'a pas été appelé");
  EXPECT_EQ(app.raw_error("set_export_watermark", {}), "init_band_data n'a pas été appelé");
  ASSERT_EQ(app.error("init_band_data", {{"metadata", band_metadata(2, 4, 0, 1, 0, 10, 20)}}), "");

  // A 2x2 tile needs 2 × 2 × 4 = 16 bytes of pixels after its header; dropping one leaves the 15
  // that the message reports.
  std::vector<uint8_t> short_tile = tile_body(10, 2, 2);
  short_tile.pop_back();
  std::vector<uint8_t> trailing = tile_body(18, 2, 2);
  trailing.insert(trailing.end(), 5, 0xEE);
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::string error;
  };
  // The range end is exclusive: 18 + 2 = 20 is accepted and 19 + 2 = 21 is not. The start
  // 4294967295 plus 2 would wrap to 1 in 32 bits and look as if it ended inside the range. Extra
  // bytes after the pixels are ignored, and a tile of width 0 is accepted.
  const std::vector<Case> cases = {
      {"no header", {1, 2, 3}, "En-tête de tuile manquant"},
      {"too few pixels", short_tile, "Tuile incomplète: 15 octets disponibles, 16 requis"},
      {"left of the range", tile_body(9, 1, 2), "Tuile hors plage: start_x=9 width=1 range=[10..20]"},
      {"one column past the end", tile_body(19, 2, 2), "Tuile hors plage: start_x=19 width=2 range=[10..20]"},
      {"a width past 32 bits", tile_body(4294967295u, 2, 2), "Tuile hors plage: start_x=4294967295 width=2 range=[10..20]"},
      {"ending exactly at the range end", tile_body(18, 2, 2), ""},
      {"with trailing bytes", trailing, ""},
      {"of width 0", tile_body(15, 0, 2), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app.raw_error("append_band_tile", c.body), c.error) << c.name;
  // The metadata gave a sidebar width of 0, so even an empty body cannot be a valid sidebar.
  EXPECT_EQ(app.raw_error("set_band_sidebar", {}), "Sidebar de dimensions nulles");
  // An empty watermark is accepted and stored as an empty file, with its path set.
  EXPECT_EQ(app.raw_error("set_export_watermark", {}), "");
  EXPECT_TRUE(band().watermark_path.has_value());
  EXPECT_EQ(test::read_file(*band().watermark_path), "");
  EXPECT_FALSE(app.state()->slot.is_poisoned());
}

TEST_F(BandHandOff, SidebarBecomesAPngOfTheBandHeight) {
  start();
  ASSERT_EQ(app.error("init_band_data", {{"metadata", band_metadata(3, 8, 2, 1, 0.5, 0, 4)}}), "");
  // A sidebar 2 wide and 3 high needs 2 × 3 × 4 = 24 bytes. One byte less is refused, while the 30
  // bytes sent next are accepted although 6 are surplus.
  EXPECT_EQ(app.raw_error("set_band_sidebar", std::vector<uint8_t>(23, 7)),
            "Sidebar incomplète: 23 octets disponibles, 24 requis");
  ASSERT_EQ(app.raw_error("set_band_sidebar", std::vector<uint8_t>(30, 200)), "");
  const std::string png = test::read_file(*band().sidebar_path);
  ASSERT_GE(png.size(), 24u);
  // Byte 0 of a PNG is not a letter; the name follows it.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // IHDR: width 2, height 3, 8-bit RGBA (colour type 6).
  EXPECT_EQ(static_cast<uint8_t>(png[19]), 2);
  // PNG stores sizes with the high byte first: width in bytes 16-19 and height in 20-23, so small
  // values show in the last byte.
  EXPECT_EQ(static_cast<uint8_t>(png[23]), 3);
  EXPECT_EQ(static_cast<uint8_t>(png[24]), 8);
  EXPECT_EQ(static_cast<uint8_t>(png[25]), 6);
  // Two pixels need 8 bytes and only 5 are given.
  EXPECT_THROW(write_sidebar_png_from_pixels(std::vector<uint8_t>(5), 2, 1, temp.path() + "/x.png"), BandDataError);
}

TEST_F(BandHandOff, AHugePlayheadRatioIsRefusedAndChangesNothing) {
  start();
  EXPECT_EQ(app.error("init_band_data", {{"metadata", band_metadata(180, 1920, 0, 100, 1e12, 0, 1000)}}),
            "Métadonnées de bande invalides");
  EXPECT_EQ(app.error("init_band_data", {{"metadata", band_metadata(180, 1920, 0, 100, 0.5, 10, 10)}}),
            "Métadonnées de bande invalides");
  // The refusal comes before a folder is made, and the pending export still has no band, so a
  // later init can start afresh.
  EXPECT_TRUE(temp.names_with("velmaris-export-").empty());
  EXPECT_FALSE(app.state()->slot.lock()->pending->band);
}

TEST_F(BandHandOff, InitsInOneMillisecondLeaveOnePrivateFolderAndAUsableStrip) {
  start();
  // Calls this close together would collide if folder names came from a millisecond clock. Each
  // init replaces the one before, whose folder must disappear.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(app.error("init_band_data", {{"metadata", band_metadata(2, 4, 0, 1, 0, 0, 8)}}), "");
  const auto folders = temp.names_with("velmaris-export-");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(band().folder, temp.path() + "/" + folders[0]);
  // Two folders made at once never collide.
  const std::string a = make_private_temp_folder("velmaris-export-"), b = make_private_temp_folder("velmaris-export-");
  EXPECT_NE(a, b);
  remove_folder(a);
  remove_folder(b);
  ASSERT_EQ(app.raw_error("append_band_tile", tile_body(0, 8, 2, {1, 2, 3, 4})), "");
  EXPECT_EQ(band().pixels()[0], 1);
  // Cancelling removes the working folder along with the pending export, so the run that follows
  // finds nothing to do.
  ASSERT_EQ(app.error("cancel_video_export"), "");
  EXPECT_TRUE(temp.names_with("velmaris-export-").empty());
  EXPECT_EQ(app.error("run_video_export"), "Aucun export actif");
}

// ---------------------------------------------------------------------------------------------
// Downscale

TEST(StripLimit, FollowsTheFrameBoundForTheHeight) {
  EXPECT_EQ(strip_width_limit(180), 827844u);
  // With heights this large no width fits, and the answer is 0 and not a wrapped number.
  EXPECT_EQ(strip_width_limit(2147483647u), 0u);
  EXPECT_EQ(strip_width_limit(4294967295u), 0u);
}

TEST(StripDownscale, AveragesBoxesInPlace) {
  // Two columns, 255 and 0, into one: 127 (sums rounded down).
  std::vector<uint8_t> px{255, 255, 255, 255, 0, 0, 0, 0};
  // The arguments are pixels, width, height and new width, then a progress callback and a cancel
  // flag, both of which may be null. Here (255 + 0) / 2 = 127.5 becomes 127.
  box_shrink_in_place(px.data(), 2, 1, 1, nullptr, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{127, 127, 127, 127}));

  // 1000 columns into 3: boxes 0-332, 333-665, 666-999, over two rows.
  std::vector<uint8_t> wide(1000 * 2 * 4);
  // Only the first channel is filled. The third box differs between the rows, 30 and 31, so a
  // mix-up of rows would show.
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 1000; ++x) wide[(y * 1000 + x) * 4] = x < 333 ? 10 : x < 666 ? 20 : 30 + y;
  box_shrink_in_place(wide.data(), 1000, 2, 3, nullptr, nullptr);
  EXPECT_EQ(wide[0], 10);
  EXPECT_EQ(wide[4], 20);
  EXPECT_EQ(wide[8], 30);
  EXPECT_EQ(wide[12], 10);  // row 1 packed right after row 0
  // Row 1 starts at byte 3 × 4 = 12, so its third pixel is at 12 + 2 × 4 = 20.
  EXPECT_EQ(wide[20], 31);

  // 450 rows report after rows 200, 400 and 450.
  std::vector<uint8_t> tall(2 * 450 * 4);
  std::vector<std::pair<uint32_t, uint32_t>> events;
  box_shrink_in_place(tall.data(), 2, 450, 1, [&](uint32_t d, uint32_t t) { events.emplace_back(d, t); }, nullptr);
  EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint32_t>>{{200, 450}, {400, 450}, {450, 450}}));
}

TEST(StripDownscale, AStripAtTheLimitIsUntouchedAndAWiderOneIsRescaledInTime) {
  test::PrivateTemp temp;
  const uint32_t limit = strip_width_limit(1);
  BandMetadata meta = meta_of(1, 100, 0, 0.0, 0, limit - 100);  // strip exactly at the limit
  auto at_limit = create_band_writer(meta);
  ASSERT_EQ(at_limit->strip_width, limit);
  int calls = 0;
  // False means that nothing was done; the progress callback must stay silent too.
  EXPECT_FALSE(downscale_strip_if_needed(*at_limit, [&](uint32_t, uint32_t) { ++calls; }));
  EXPECT_EQ(calls, 0);
  // These writers are made directly and not through an export, so the test removes their folders
  // itself.
  remove_folder(at_limit->folder);

  // The width is (2 × limit - 100) + 100, exactly twice the limit, so each pair of columns shrinks
  // into one.
  meta = meta_of(1, 100, 0, 0.0, 1000, 1000 + 2 * limit - 100, 50.0);
  auto wide = create_band_writer(meta);
  ASSERT_EQ(wide->strip_width, 2 * limit);
  // Alternating 255 and 0 makes each pair average 127, from the first column to the last.
  for (uint64_t x = 0; x < wide->strip_width; ++x) wide->pixels()[x * 4] = x % 2 ? 0 : 255;
  EXPECT_TRUE(downscale_strip_if_needed(*wide, [&](uint32_t, uint32_t) { ++calls; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(wide->strip_width, limit);
  // Halving the width halves the scale with it: speed 50 becomes 25 and range start 1000 becomes
  // 500, so columns still stand for the same times.
  EXPECT_DOUBLE_EQ(wide->meta.pixels_per_second, 25.0);
  EXPECT_EQ(wide->meta.range_start, 500u);
  EXPECT_EQ(wide->pixels()[0], 127);
  EXPECT_EQ(wide->pixels()[uint64_t(limit - 1) * 4], 127);
  std::atomic<bool> cancel{true};
  // Restoring the old width makes the strip count as too wide again. The cancel flag is already
  // raised, so the shrink has to end with the "cancelled" error.
  wide->strip_width = 2 * limit;
  try {
    downscale_strip_if_needed(*wide, nullptr, &cancel);
    ADD_FAILURE() << "a cancelled shrink went on";
  } catch (const BandDataError& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  remove_folder(wide->folder);
}

}  // namespace
}  // namespace vm::video_export
