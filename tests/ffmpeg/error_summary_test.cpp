// Error texts built from FFmpeg's error output keep the cause, not the banner, the stream dump or
// the encoders' statistics.
#include <gtest/gtest.h>

#include "engines/ffmpeg/error_summary.hpp"
#include "engines/ffmpeg/exit_status.hpp"

namespace vm {
namespace {

const char* kBanner =
    "ffmpeg version 7.1.5 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14)\n"
    "  configuration: --enable-gpl --enable-libx264\n"
    "  libavutil      59. 39.100 / 59. 39.100\n"
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mov':\n"
    "  Metadata:\n"
    "    major_brand     : qt  \n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 838 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High 4:4:4 Predictive), 320x180, 10 fps\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))\n"
    "Press [q] to stop, [?] for help\n";

const char* kX264Statistics =
    "[libx264 @ 0x5640] frame I:1     Avg QP:20.00  size:  6507\n"
    "[libx264 @ 0x5640] frame P:19    Avg QP:15.74  size:  1330\n"
    "[libx264 @ 0x5640] mb I  I16..4: 100.0%  0.0%  0.0%\n"
    "[libx264 @ 0x5640] coded y,u,v intra: 24.5% 17.8% 19.6% inter: 7.6% 6.8% 7.0%\n"
    "[libx264 @ 0x5640] i16 v,h,dc,p: 72% 18%  8%  2%\n"
    "[libx264 @ 0x5640] kb/s:127.14\n"
    "[aac @ 0x5641] Qavg: 850.013\n";

TEST(FfmpegErrorSummary, KeepsTheLinesThatNameTheCause) {
  struct Case {
    std::string name;
    std::string output;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"missing input after the banner",
       std::string(kBanner) + "[in#0 @ 0x55e3] Error opening input: No such file or directory\n"
                              "Error opening input file /gone.mkv.\n"
                              "Error opening input files: No such file or directory\n",
       "[in#0 @ 0x55e3] Error opening input: No such file or directory\nError opening input file /gone.mkv.\n"
       "Error opening input files: No such file or directory"},
      {"a failed write among the statistics",
       std::string(kBanner) +
           "frame=    0 fps=0.0 q=0.0 size=N/A time=N/A bitrate=N/A speed=N/A\r"
           "[hls @ 0x5640] Failed to open file '/full/seg0.ts'\n"
           "[out#0/hls @ 0x5641] video:32KiB audio:17KiB subtitle:0KiB muxing overhead: unknown\n"
           "frame=   20 fps=0.0 q=-1.0 Lsize=N/A time=00:00:02.00 bitrate=N/A speed=3.33x\n" +
           kX264Statistics,
       "[hls @ 0x5640] Failed to open file '/full/seg0.ts'"},
      {"a map that matches nothing",
       "Stream map '' matches no streams.\nTo ignore this, add a trailing '?' to the map.\n"
       "Failed to set value '0:s:5' for option 'map': Invalid argument\n",
       "Stream map '' matches no streams.\nFailed to set value '0:s:5' for option 'map': Invalid argument"},
      {"many decode errors: the last few, repeats once",
       "[h264 @ 0x1] error while decoding MB 1 2\n[h264 @ 0x1] error while decoding MB 3 4\n"
       "[h264 @ 0x1] error while decoding MB 5 6\n[h264 @ 0x1] error while decoding MB 7 8\n"
       "[h264 @ 0x1] error while decoding MB 7 8\nLast message repeated 3 times\n"
       "[h264 @ 0x1] error while decoding MB 9 10\nConversion failed!\n",
       "[h264 @ 0x1] error while decoding MB 3 4\n[h264 @ 0x1] error while decoding MB 5 6\n"
       "[h264 @ 0x1] error while decoding MB 7 8\n[h264 @ 0x1] error while decoding MB 9 10\nConversion failed!"},
      {"no error named: the last plain lines",
       std::string(kBanner) + "one\ntwo\nthree\nfour\nfive\nsix\n" + kX264Statistics,
       "two\nthree\nfour\nfive\nsix"},
      {"an indented line alone", "  broken input  \n", "broken input"},
      {"statistics only", kX264Statistics, ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_error_summary(std::string_view(c.output)), c.summary) << c.name;
}

TEST(FfmpegKnownCause, NamesTheCausesAUserCanActOnInFrench) {
  const struct {
    const char* name;
    std::string output;
    std::string cause;
  } cases[] = {
      {"a full disk, after the muxer's failure it causes",
       std::string(kBanner) + "[out#0/wav @ 0x55] Error writing trailer: No space left on device\n"
                              "[out#0/wav @ 0x55] Error closing file: No space left on device\nConversion failed!\n",
       "disque plein : le fichier n'a pas pu être écrit en entier"},
      {"a refused folder", std::string(kBanner) + "/x/out.wav: Permission denied\n", "accès refusé au fichier ou à son dossier"},
      {"a read-only destination", "[out#0 @ 0x1] Error opening output /ro/a.wav: Read-only file system\n",
       "accès refusé au fichier ou à son dossier"},
      {"a missing input", "/in/a.mkv: No such file or directory\n", "fichier introuvable"},
      {"an unreadable input", "[in#0 @ 0x2] Error opening input: Invalid data found when processing input\n",
       "fichier illisible ou endommagé"},
      {"a broken MP4", "[mov,mp4 @ 0x3] moov atom not found\n", "fichier illisible ou endommagé"},
      {"anything else", std::string(kBanner) + "[aost#0:0 @ 0x4] Error initializing output stream\n", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_known_cause(c.output), c.cause) << c.name;
}

TEST(FfmpegErrorSummary, ExitIsWrittenOnce) {
  ExitStatus code;
  code.code = 183;
  EXPECT_EQ(ffmpeg_exited_text(code), "ffmpeg exited with exit status: 183");
  ExitStatus killed;
  killed.signal = 9;
  EXPECT_EQ(ffmpeg_exited_text(killed), "ffmpeg exited with signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace vm
