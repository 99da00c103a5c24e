// The QSV codec probe's answers, against fake FFprobe scripts: its texts and its time bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "export/export_output/input_args.hpp"
#include "support.hpp"

namespace vm::export_output {
namespace {

// Runs the codec probe against small shell scripts that play FFprobe, and compares either the
// codec or the error text with what is expected. A helper writes the script, calls the probe with
// a time limit and turns an exception into its message, so one table can hold successes and
// failures alike. The cases that need a prefix match, a short limit or a missing program follow
// the table.
TEST(CodecProbe, AnswersTheCodecOrItsTexts) {
  test::TempDir dir;
  const auto probe_with = [&](const std::string& body, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    // Naming the script after a hash of its body gives different bodies different files, so a
    // script that has already run is not overwritten by the next.
    const std::string script = dir.sub("ffprobe-" + std::to_string(std::hash<std::string>{}(body)));
    test::write_file(script, "#!/bin/sh\n" + body);
    ::chmod(script.c_str(), 0755);
    try {
      return probe_export_video_codec(script, "/media/in.mp4", bound);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  };
  struct Case {
    std::string script, answer;
  };
  // An empty list, a missing key, an empty name and a number for a name share one answer. The text
  // from stderr is expected without its surrounding spaces.
  const std::vector<Case> cases = {
      {"echo '{\"streams\":[{\"codec_name\":\"hevc\"}]}'\n", "hevc"},
      {"echo '{\"streams\":[]}'\n", "Aucun codec vidéo trouvé pour l'export QSV"},
      {"echo '{}'\n", "Aucun codec vidéo trouvé pour l'export QSV"},
      {"echo '{\"streams\":[{\"codec_name\":\"\"}]}'\n", "Aucun codec vidéo trouvé pour l'export QSV"},
      {"echo '{\"streams\":[{\"codec_name\":7}]}'\n", "Aucun codec vidéo trouvé pour l'export QSV"},
      {"echo '  no such file  ' >&2; exit 1\n", "Analyse du codec vidéo pour QSV : no such file"},
      // The source is the last argument, right after the protocol whitelist.
      {"[ \"$8\" = json ] && [ \"$9\" = -protocol_whitelist ] && [ \"${10}\" = file,pipe,crypto ] && "
       "[ \"${11}\" = /media/in.mp4 ] && echo '{\"streams\":[{\"codec_name\":\"h264\"}]}'\n",
       "h264"},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_with(c.script), c.answer) << c.script;
  EXPECT_EQ(probe_with("echo 'not json'\n").rfind("Analyse du codec vidéo pour QSV : JSON invalide (", 0), 0u);
  // exec makes the sleep take the shell's place, so stopping the process at 300 ms leaves no child
  // behind to sleep on for 30 s.
  EXPECT_EQ(probe_with("exec sleep 30\n", std::chrono::milliseconds(300)), "Analyse du codec vidéo pour QSV : délai dépassé");
  try {
    probe_export_video_codec(dir.sub("missing"), "/x");
    // Without this line a probe that returned normally would let the test pass.
    ADD_FAILURE() << "a missing FFprobe answered";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Analyse du codec vidéo pour QSV : ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace vm::export_output
