// The proxy jobs' pure parts: FFmpeg argument lists (encoder × HDR table, stream maps, remux
// codecs), progress figures, master playlist edits, share keys and codec choice, stem ids.
#include <gtest/gtest.h>

#include "media/proxy/error.hpp"
#include "media/proxy/jobs.hpp"
#include "media/proxy/master_playlist.hpp"
#include "media/proxy/remux.hpp"
#include "media/proxy/share.hpp"
#include "media/proxy/transcode.hpp"
#include "storage/stems/stem_id.hpp"
#include "storage/project/project_id.hpp"
#include "support.hpp"

namespace vm::proxy {
namespace {

// For comparison only: an argument that contains spaces, such as the stream map, looks like
// several. The expected lines fix text and order, not the boundaries between arguments.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// `index` is the track's `audio_index`, which ends up in names like `emb_3`. No language means an
// untagged track.
AudioTrackInfo track(uint32_t index, std::optional<std::string> language, std::string codec = "aac") {
  AudioTrackInfo t;
  t.audio_index = index;
  t.language = std::move(language);
  t.codec = std::move(codec);
  return t;
}

// `min` prevents enlarging: a height of 1080 becomes 720, while 480 stays. The width of -2 follows
// the ratio and stays even. The quotes keep the comma from ending the filter.
const std::string kPlain = "scale=-2:'min(720,ih)'";
// Only labels the frames as BT.709; no pixel is converted.
const std::string kSet709 = "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";
// Second half of a tone map, valid only on linear light. `tonemap` works on floating-point RGB,
// hence the first format; the return to BT.709 and then to 8-bit 4:2:0 has to come after it.
const std::string kTail = "format=gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:p=bt709,format=yuv420p";
// First half of the tone map: `t` names the curve the source was encoded with, so PQ and HLG
// differ in this argument alone.
std::string linear(const std::string& t) {
  return "zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=" + t;
}

TEST(ProxyTranscodeArgs, FilterTableByEncoderTransferAndZscale) {
  using E = HwEncoder;
  using T = Transfer;
  // The doubled backslash reaches FFmpeg as one and protects the comma, as the quotes do in
  // `kPlain`.
  const std::string vt = "scale_vt=w=-2:h=min(720\\,ih):color_matrix=bt709:color_primaries=bt709:color_transfer=bt709";
  const std::string qsv =
      "vpp_qsv=w=-2:h=min(720\\,ih):format=nv12:tonemap=1:out_color_primaries=bt709:out_color_transfer=bt709:out_color_matrix=bt709";
  // Scales on the card but keeps ten bits through the download, so that the tone map that follows
  // in system memory has the full range to work on.
  const std::string cuda_tm = "scale_cuda=w=-2:h=min(720\\,ih):format=p010,hwdownload,format=p010le,";
  struct Case {
    E e;
    T t;
    bool zscale;
    std::string filter;
  };
  // Videotoolbox and Qsv convert HDR in their own filter, so `zscale` makes no difference to them.
  // Nvenc, Amf and Cpu need `zscale` to tone map PQ or HLG; without it the picture is scaled and
  // merely labelled. Nvenc leaves the card's scaler for SDR, and Cpu adds no label to SDR at all.
  const std::vector<Case> cases = {
      {E::Videotoolbox, T::Pq, true, vt},
      {E::Videotoolbox, T::Sdr, false, vt},
      {E::Nvenc, T::Pq, true, cuda_tm + linear("smpte2084") + "," + kTail},
      {E::Nvenc, T::Hlg, true, cuda_tm + linear("arib-std-b67") + "," + kTail},
      {E::Nvenc, T::Pq, false, "scale_cuda=w=-2:h=min(720\\,ih),hwdownload,format=yuv420p," + kSet709},
      {E::Nvenc, T::Sdr, true, kPlain + "," + kSet709},
      {E::Qsv, T::Pq, true, qsv},
      {E::Qsv, T::Hlg, false, qsv},
      {E::Qsv, T::Sdr, false, kPlain + "," + kSet709},
      {E::Amf, T::Pq, true, kPlain + "," + linear("smpte2084") + "," + kTail},
      {E::Amf, T::Pq, false, kPlain + "," + kSet709 + ",format=yuv420p"},
      {E::Amf, T::Sdr, true, kPlain + "," + kSet709},
      {E::Cpu, T::Pq, true, kPlain + "," + linear("smpte2084") + "," + kTail},
      {E::Cpu, T::Hlg, true, kPlain + "," + linear("arib-std-b67") + "," + kTail},
      {E::Cpu, T::Pq, false, kPlain + "," + kSet709},
      {E::Cpu, T::Sdr, true, kPlain},
      // SDR BT.2020: primaries and matrix only, never a tone map.
      {E::Cpu, T::Bt2020_10, true,
       kPlain + ",zscale=matrixin=bt2020nc:primariesin=bt2020:transferin=bt2020-10:m=bt709:p=bt709:t=bt709,format=yuv420p"},
      {E::Cpu, T::Bt2020_12, true,
       kPlain + ",zscale=matrixin=bt2020nc:primariesin=bt2020:transferin=bt2020-12:m=bt709:p=bt709:t=bt709,format=yuv420p"},
      {E::Cpu, T::Bt2020_10, false, kPlain + ",colorspace=all=bt709:iall=bt2020:format=yuv420p"},
      {E::Nvenc, T::Bt2020_10, false, kPlain + ",colorspace=all=bt709:iall=bt2020:format=yuv420p"},
  };
  // The transfer is printed as a number in a failure, next to the encoder's name, to identify the
  // row.
  for (const auto& c : cases)
    EXPECT_EQ(transcode_filter(c.e, c.t, c.zscale, 720), c.filter)
        << hw_encoder_name(c.e) << " " << static_cast<int>(c.t) << " zscale=" << c.zscale;

  // Only the four names above are recognised as something other than SDR; `bt709` and an empty
  // name both give `Sdr`.
  EXPECT_EQ(transfer_of("smpte2084"), Transfer::Pq);
  EXPECT_EQ(transfer_of("arib-std-b67"), Transfer::Hlg);
  EXPECT_EQ(transfer_of("bt2020-10"), Transfer::Bt2020_10);
  EXPECT_EQ(transfer_of("bt2020-12"), Transfer::Bt2020_12);
  EXPECT_EQ(transfer_of("bt709"), Transfer::Sdr);
  EXPECT_EQ(transfer_of(""), Transfer::Sdr);
}

TEST(ProxyTranscodeArgs, GoldenCommandLines) {
  TranscodeOptions o;
  o.input = "/v/in.mkv";
  // Only the file name appears in the expected line. Segments and playlists are relative names
  // too, which FFmpeg resolves against its working directory.
  o.master_playlist = "/c/k/master.m3u8";
  o.audio_tracks = {track(0, "fre")};
  o.max_height = 540;
  o.crf = 28;
  // Shared by both lines below: the part that does not depend on whether there is audio.
  const std::string tail =
      " -map_metadata -1 -bsf:v "
      "h264_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1:video_full_range_flag=0"
      " -f hls -hls_time 6 -hls_playlist_type event -master_pl_name master.m3u8 -hls_segment_filename "
      "segment_%v_%03d.ts -var_stream_map ";
  EXPECT_EQ(joined(build_transcode_args(o)),
            "-y -i /v/in.mkv -map 0:v:0 -map 0:a:0 -c:v libx264 -preset medium -crf 28 -vf scale=-2:'min(540,ih)' "
            "-pix_fmt yuv420p -c:a aac -b:a 256k -ac 2" +
                tail + "v:0,agroup:audio,name:video a:0,agroup:audio,language:fre,name:emb_0,default:yes" +
                " -progress pipe:1 -nostats output_%v.m3u8");

  // Video only: no audio at all.
  o.audio_tracks.clear();
  // Without audio, `-an` replaces the audio options, and the video entry loses its `agroup`, which
  // would name a group with no members.
  EXPECT_EQ(joined(build_transcode_args(o)),
            "-y -i /v/in.mkv -map 0:v:0 -c:v libx264 -preset medium -crf 28 -vf scale=-2:'min(540,ih)' "
            "-pix_fmt yuv420p -an" + tail + "v:0,name:video -progress pipe:1 -nostats output_%v.m3u8");

  // Hardware decoding only where a GPU filter follows.
  struct Case {
    HwEncoder e;
    Transfer t;
    std::string head;
    std::string codec;
  };
  // The quality of 28 takes another option for each encoder: `-cq`, `-global_quality`, or `-qp_i`
  // with `-qp_p`. Videotoolbox has a fixed bitrate instead. Nvenc decodes on the card for PQ but
  // not for SDR or BT.2020, whose filters start in system memory.
  const std::vector<Case> cases = {
      {HwEncoder::Nvenc, Transfer::Pq, "-y -hwaccel cuda -hwaccel_output_format cuda -i", "-c:v h264_nvenc -preset p4 -rc vbr -cq 28"},
      {HwEncoder::Nvenc, Transfer::Sdr, "-y -i", "-c:v h264_nvenc -preset p4 -rc vbr -cq 28"},
      {HwEncoder::Nvenc, Transfer::Bt2020_10, "-y -i", "-c:v h264_nvenc"},
      {HwEncoder::Qsv, Transfer::Hlg, "-y -hwaccel qsv -hwaccel_output_format qsv -i", "-c:v h264_qsv -preset medium -global_quality 28"},
      {HwEncoder::Videotoolbox, Transfer::Sdr, "-y -hwaccel videotoolbox -hwaccel_output_format videotoolbox_vld -i",
       "-c:v h264_videotoolbox -b:v 8M -vf"},
      {HwEncoder::Amf, Transfer::Pq, "-y -i", "-c:v h264_amf -quality balanced -rc cqp -qp_i 28 -qp_p 28"},
  };
  for (const auto& c : cases) {
    // `o` carries over from above, with no audio tracks and a quality of 28; encoder and transfer
    // are what each row changes.
    o.encoder = c.e;
    o.transfer = c.t;
    o.zscale = true;
    const std::string line = joined(build_transcode_args(o));
    // The input path is joined to the head, so nothing may stand between them. For the "-y -i"
    // rows this proves that no `-hwaccel` option was added.
    EXPECT_EQ(line.rfind(c.head + " /v/in.mkv", 0), 0u) << line;
    EXPECT_NE(line.find(c.codec), std::string::npos) << line;
  }
}

TEST(ProxyTranscodeArgs, VariantStreamMapAndSafeStemNames) {
  // The example: two tracks tagged fre and "en, US", one stem "vocals".
  EXPECT_EQ(build_var_stream_map({track(0, "fre"), track(1, "en, US")}, {"vocals"}),
            "v:0,agroup:audio,name:video a:0,agroup:audio,language:fre,name:emb_0,default:yes "
            "a:1,agroup:audio,language:enUS,name:emb_1 a:2,agroup:audio,language:und,name:stem_vocals");
  EXPECT_EQ(build_var_stream_map({}, {}), "v:0,name:video");
  // Position and name differ: the track with index 3 is `a:0` but `emb_3`. Nothing of "!?"
  // survives the clean-up, so it ends as `und`, like a missing language.
  EXPECT_EQ(build_var_stream_map({track(3, std::nullopt), track(4, "!?")}, {}),
            "v:0,agroup:audio,name:video a:0,agroup:audio,language:und,name:emb_3,default:yes "
            "a:1,agroup:audio,language:und,name:emb_4");
  // A letter outside ASCII is kept whole, both of its bytes included.
  EXPECT_NE(build_var_stream_map({track(0, "fr\xc3\xa9")}, {}).find("language:fr\xc3\xa9,"), std::string::npos);
  // A stem alone is enough to form the audio group, but it is not marked as the default.
  EXPECT_EQ(build_var_stream_map({}, {"s1"}), "v:0,agroup:audio,name:video a:0,agroup:audio,language:und,name:stem_s1");

  // Ids that could change what FFmpeg or a player reads get a hashed alias.
  for (const std::string& id : std::vector<std::string>{"a:b", "x y", "50%", "q\"uote", "line\nfeed", "v,name:video", std::string(65, 'a')}) {
    const std::string name = stem_variant_name(id);
    // "stem_" is 5 characters, then come "h" and 32 hexadecimal digits. The id of 65 plain letters
    // is here for its length alone.
    EXPECT_EQ(name.size(), 5u + 33u) << id;
    EXPECT_EQ(name.rfind("stem_h", 0), 0u);
    // The allowed set covers the prefix and the digits, so no separator, quote or line feed from
    // the id can get through.
    EXPECT_EQ(name.find_first_not_of("stem_h0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(stem_variant_name(id), name);  // stable
  }
  // Ids that differ in one letter need different aliases, or two stems would share a name in the
  // same map.
  EXPECT_NE(stem_variant_name("a:b"), stem_variant_name("a:c"));
  EXPECT_EQ(stem_variant_name("Stem-01_x"), "stem_Stem-01_x");
  const std::string map = build_var_stream_map({}, {"a:b,name:x"});
  EXPECT_EQ(map.find("a:b"), std::string::npos);
  // Two commas belong to the video entry and three to the audio entry. One let through from the id
  // would make it six.
  EXPECT_EQ(std::count(map.begin(), map.end(), ','), 5);
}

TEST(ProxyRemuxArgs, CodecChoicesAndMaps) {
  EXPECT_EQ(joined(remux_video_args("h264")), "-c:v copy");
  EXPECT_EQ(joined(remux_video_args("hevc")), "-c:v copy");
  // Video codec names are compared with their case: "H264" is encoded again. Audio names are not,
  // as "AAC" is copied below.
  EXPECT_EQ(joined(remux_video_args("H264")), "-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p");
  EXPECT_EQ(joined(remux_video_args("vp9")), "-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p");
  // A rotated picture is encoded upright: the segments cannot carry its rotation.
  EXPECT_EQ(joined(remux_video_args("h264", true)), "-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p");
  EXPECT_EQ(joined(remux_video_args("hevc", true)), "-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p");

  const std::string aac = "-c:a aac -b:a 256k -ac 2";
  EXPECT_EQ(joined(remux_audio_args({}, false)), "");
  // Copying needs every track to be aac or mp3. A single ac3 track in the next line sends all of
  // them through the encoder.
  EXPECT_EQ(joined(remux_audio_args({track(0, {}, "AAC"), track(1, {}, "mp3")}, false)), "-c:a copy");
  EXPECT_EQ(joined(remux_audio_args({track(0, {}, "aac"), track(1, {}, "ac3")}, false)), aac);
  EXPECT_EQ(joined(remux_audio_args({track(0, {}, "aac")}, true)), aac);
  // The flag asks for encoding by itself, even with no embedded track; without it, an empty list
  // gives no audio options.
  EXPECT_EQ(joined(remux_audio_args({}, true)), aac);
  // An unknown codec is never copied.
  EXPECT_EQ(joined(remux_audio_args({track(0, {}, "")}, false)), aac);

  RemuxOptions o;
  o.source = "/v/a.mkv";
  o.master_playlist = "/c/k/master.m3u8";
  o.audio_tracks = {track(2, "eng", "ac3")};
  // The source is input 0, so the stems become inputs 1 and 2 in the order listed, and follow the
  // embedded track in the stream map.
  o.stems = {{"voice", "/s/voice.wav"}, {"fx", "/s/fx.wav"}};
  o.video_codec = "h264";
  EXPECT_EQ(joined(build_remux_args(o)),
            "-y -i /v/a.mkv -i /s/voice.wav -i /s/fx.wav -map 0:v:0 -map 0:a:0 -map 1:a:0 -map 2:a:0 -c:v copy "
            "-c:a aac -b:a 256k -ac 2 -map_metadata -1 -f hls -hls_time 6 -hls_playlist_type event -master_pl_name "
            "master.m3u8 -hls_segment_filename segment_%v_%03d.ts -var_stream_map v:0,agroup:audio,name:video "
            "a:0,agroup:audio,language:eng,name:emb_2,default:yes a:1,agroup:audio,language:und,name:stem_voice "
            "a:2,agroup:audio,language:und,name:stem_fx -progress pipe:1 -nostats output_%v.m3u8");
}

TEST(ProxyJobThreads, ProgressFigures) {
  struct Case {
    std::string value;
    uint64_t us;
  };
  // One leading plus is allowed, and the rest must be digits to the end. Anything else gives 0,
  // including a number too large for 64 bits, while the largest that fits is kept.
  for (const auto& c : std::vector<Case>{{"+1500000", 1'500'000}, {"1500000", 1'500'000}, {"N/A", 0}, {"-5", 0},
                                         {"", 0}, {"+", 0}, {"++1", 0}, {"12a", 0}, {"99999999999999999999", 0},
                                         {"18446744073709551615", UINT64_MAX}})
    EXPECT_EQ(parse_out_time_us(c.value), c.us) << c.value;

  // The time reached stands through unreadable and smaller values.
  OutputTime reached;
  std::vector<uint64_t> seen;
  // Unreadable values parse to 0, so they are held back just as the smaller 1500000 is; only
  // 2000000 and 3000000 move the figure forward.
  for (const char* v : {"N/A", "2000000", "N/A", "", "1500000", "+3000000", "-1"}) {
    reached.update(v);
    seen.push_back(reached.us());
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 2'000'000, 2'000'000, 2'000'000, 2'000'000, 3'000'000, 3'000'000}));

  // 1.5 s of 10 s is 15 %. Those took 3 s, so the remaining 85 % is estimated at 85 * 3 / 15 = 17
  // s.
  auto f = progress_figures(1'500'000, 10, 3);
  EXPECT_DOUBLE_EQ(f.current_sec, 1.5);
  EXPECT_DOUBLE_EQ(f.percent, 15);
  EXPECT_DOUBLE_EQ(f.eta_sec, 85.0 * 3 / 15);
  EXPECT_DOUBLE_EQ(progress_figures(1000, 0, 1).percent, 100);  // D floored to 0.001 s
  // 50 s reached in a 10 s film would be 500 %; the figure stops at 100.
  EXPECT_DOUBLE_EQ(progress_figures(50'000'000, 10, 1).percent, 100);
  EXPECT_DOUBLE_EQ(progress_figures(50'000, 10, 1).eta_sec, 0);  // 0.5 %: no estimate yet
  // Just over the limit: 0.051 s of 10 s is 0.51 %, which gives about 195 s. At exactly 0.5 %
  // there is still no estimate.
  EXPECT_GT(progress_figures(51'000, 10, 1).eta_sec, 0);
}

TEST(ProxyMasterPlaylist, CompleteAndMediaLine) {
  test::TempDir tmp;
  struct Case {
    std::string text;
    bool complete;
  };
  // Complete means that an address follows a stream tag. Blank lines and comments do not count as
  // one, nor does an address placed before the tag. Windows line ends and surrounding spaces are
  // tolerated.
  const std::vector<Case> cases = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\noutput_video.m3u8\n", true},
      {"#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\n  output_video.m3u8  \r\n", true},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n\n# comment\n   \n", false},
      {"#EXTM3U\noutput_video.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    test::write_file(tmp.sub("m.m3u8"), c.text);
    EXPECT_EQ(master_playlist_complete(tmp.sub("m.m3u8")), c.complete) << c.text;
  }
  // A missing file counts as incomplete and does not throw.
  EXPECT_FALSE(master_playlist_complete(tmp.sub("missing.m3u8")));

  // The group is "group_audio" because FFmpeg puts "group_" before the `agroup` name used in the
  // stream map.
  const std::string line =
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_audio\",NAME=\"stem_v\",LANGUAGE=\"und\",AUTOSELECT=YES,DEFAULT=NO,"
      "URI=\"output_stem_v.m3u8\"\n";
  // Has Windows line ends, two variants and no final line feed. The new line goes in once, before
  // the first variant, and the result has plain line feeds and a final one.
  const std::string two = "#EXTM3U\r\n#EXT-X-STREAM-INF:A=1\r\nv.m3u8\r\n#EXT-X-STREAM-INF:A=2\r\nw.m3u8";
  EXPECT_EQ(insert_audio_media_line(two, "stem_v", "output_stem_v.m3u8"),
            "#EXTM3U\n" + line + "#EXT-X-STREAM-INF:A=1\nv.m3u8\n#EXT-X-STREAM-INF:A=2\nw.m3u8\n");
  // With no variant to precede, the line is added at the end.
  EXPECT_EQ(insert_audio_media_line("#EXTM3U\n", "stem_v", "output_stem_v.m3u8"), "#EXTM3U\n" + line);
  const std::string with = "#EXTM3U\r\n" + line;
  // Recognised by its NAME, even though the address passed is different. The early return also
  // keeps the Windows line end that an insertion would rewrite.
  EXPECT_EQ(insert_audio_media_line(with, "stem_v", "x"), with);  // unchanged, byte for byte
  // A stem the remux muxed itself is listed by FFmpeg as "audio_<n>" with its address.
  const std::string ffmpeg_master =
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_audio\",NAME=\"audio_1\",URI=\"output_stem_v.m3u8\"\n";
  // The NAME does not match here, so the address alone must identify the stem; otherwise it would
  // be listed twice.
  EXPECT_EQ(insert_audio_media_line(ffmpeg_master, "stem_v", "output_stem_v.m3u8"), ffmpeg_master);
}

TEST(ProxyShare, MediaKeyAndCodecChoice) {
  // 524,288,000 bytes is 500 * 1024 * 1024, and the limit itself still answers false. Other codecs
  // answer true at any size.
  EXPECT_FALSE(decide_share_codec("h264", 524'288'000));
  EXPECT_TRUE(decide_share_codec("h264", 524'288'001));
  // Case is ignored here, unlike in `remux_video_args`.
  EXPECT_FALSE(decide_share_codec("H264", 0));
  EXPECT_TRUE(decide_share_codec("hevc", 1));
  // The whole name must match, not just its beginning.
  EXPECT_TRUE(decide_share_codec("h2644", 1));
  EXPECT_TRUE(decide_share_codec("", 1));

  test::TempDir tmp;
  test::write_file(tmp.sub("v.mp4"), "video");
  test::write_file(tmp.sub("a.wav"), "aaaa");
  test::write_file(tmp.sub("b.wav"), "bb");
  // Fixed times make the hashed text predictable, since each stem enters it as id, time and size.
  test::set_mtime(tmp.sub("a.wav"), 1000);
  test::set_mtime(tmp.sub("b.wav"), 2000);
  const std::string none = compute_share_media_key(tmp.sub("v.mp4"), {});
  // With no stems the text still ends in "|", followed by nothing.
  EXPECT_EQ(none, sha256_hex("share1:" + compute_source_key(tmp.sub("v.mp4")) + "|share-h264-720-crf23-v1|"));
  // "aaaa" is 4 bytes with time 1000, hence `a:1000:4`; "bb" gives `b:2000:2`.
  const std::string ab = compute_share_media_key(tmp.sub("v.mp4"), {{"a", tmp.sub("a.wav")}, {"b", tmp.sub("b.wav")}});
  EXPECT_EQ(ab, sha256_hex("share1:" + compute_source_key(tmp.sub("v.mp4")) +
                           "|share-h264-720-crf23-v1|a:1000:4,b:2000:2"));
  // The same stems in reverse order give the same key, so the caller's order must not reach the
  // hash.
  EXPECT_EQ(compute_share_media_key(tmp.sub("v.mp4"), {{"b", tmp.sub("b.wav")}, {"a", tmp.sub("a.wav")}}), ab);
  // One second is enough: the stem's part becomes `b:2001:2`.
  test::set_mtime(tmp.sub("b.wav"), 2001);
  EXPECT_NE(compute_share_media_key(tmp.sub("v.mp4"), {{"a", tmp.sub("a.wav")}, {"b", tmp.sub("b.wav")}}), ab);
  // A missing stem is an error here, whereas resolving for playback leaves it out of the key.
  EXPECT_THROW(compute_share_media_key(tmp.sub("v.mp4"), {{"c", tmp.sub("gone.wav")}}), ProxyError);
}

TEST(ProxyStems, StemIdCheck) {
  // Colons and percent signs are valid in an id; `stem_variant_name` takes care of them when the
  // id goes to FFmpeg.
  for (const std::string ok : {"vocals", "a.b", "x:y", "50%", "é"}) EXPECT_NO_THROW(stems::validate_stem_id(ok)) << ok;
  // Separators, control characters, a lone dot and two dots anywhere are refused. The ids with a
  // zero byte are built with a length: without it "v\0" would be just "v", which is valid, and
  // "\0" would repeat the empty case.
  for (const std::string bad : {std::string(), std::string("a/b"), std::string("a\\b"), std::string(".."),
                                 std::string("a..b"), std::string("."), std::string("v\0", 2), std::string("\0", 1),
                                 std::string("a\nb"), std::string("\x7f")}) {
    try {
      stems::validate_stem_id(bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      // The id is formatted by the same helper as in the message, so the check also holds for ids
      // that do not print.
      EXPECT_EQ(std::string(e.what()), "invalid stem_id: " + storage::id_text(bad));
    }
  }
}

}  // namespace
}  // namespace vm::proxy
