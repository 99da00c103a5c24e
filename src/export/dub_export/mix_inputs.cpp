/*
 * Turns a list of takes into FFmpeg input arguments, the graph that matches them and, on the
 * premix road, the feed for the pipe. Input order ties these together: takes keeping a chain come
 * first, the pipe follows them, and the graph names both by index, so neither side can be
 * reordered alone. FilterScript then holds the graph on disk, and must outlive the run that reads
 * it.
 */
#include "export/dub_export/mix_inputs.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "export/dub_export/dub_run.hpp"
#include "export/export_output/input_args.hpp"
#include "velmaris/base/text.hpp"

namespace vm::dub_export {

namespace {

// FFmpeg applies options to the next "-i", so the whitelist has to be repeated before each path.
void add_input(std::vector<std::string>& args, const std::string& path) {
  const auto whitelist = export_output::local_input_whitelist();
  args.insert(args.end(), whitelist.begin(), whitelist.end());
  args.push_back("-i");
  args.push_back(path);
}

// Raw samples have no header: format, rate and layout must be stated, and must match what
// write_premix sends.
void add_premix_input(std::vector<std::string>& args) {
  args.insert(args.end(), {"-f", "f32le", "-ar", "48000", "-ch_layout", "stereo"});
  add_input(args, "pipe:3");
}

}  // namespace

// Going through the text gives the length FFmpeg is told: 2.5 becomes "2.500", 2500 ms, 120000
// frames. Rounding comes before the cast, which would truncate a product just under a whole
// number. Zero or less gives 0.
uint64_t frames_of_seconds(double seconds) {
  const double ms = std::round(std::strtod(three_decimals(seconds).c_str(), nullptr) * 1000.0);
  return ms > 0 ? static_cast<uint64_t>(ms) * (kMixRate / 1000) : 0;
}

TakeMix plan_take_mix(const std::string& base, unsigned first_input, const std::vector<DubTakeInput>& takes,
                      bool loudnorm, MixRoad road, std::optional<uint64_t> base_frames) {
  TakeMix mix;
  std::vector<DubTakeInput> chained = takes;
  std::vector<std::string> extra;
  if (road == MixRoad::Premix) {
    PremixSplit split = split_for_premix(takes);
    chained = std::move(split.chained);
    const uint64_t frames = premix_frames(split.premixed, base_frames);
    // Takes that end up silent (all beyond the base's end) need no stream at all.
    if (frames > 0) mix.premix = PremixFeed{std::move(split.premixed), frames};
  }
  for (const DubTakeInput& t : chained) add_input(mix.input_args, t.file_path);
  mix.file_inputs = chained.size();
  // With first_input 1 and three chained takes, the files are inputs 1 to 3 and the pipe is
  // "[4:a]".
  if (mix.premix) {
    add_premix_input(mix.input_args);
    extra.push_back("[" + std::to_string(first_input + chained.size()) + ":a]");
  }
  mix.graph = build_mix_filter_with(base, first_input, chained, extra, loudnorm);
  return mix;
}

std::optional<TakeMix> plan_premix_as_silent_base(const std::vector<DubTakeInput>& takes, bool loudnorm,
                                                  uint64_t base_frames) {
  if (base_frames == 0) return std::nullopt;
  PremixSplit split = split_for_premix(takes);
  // A single take needing its own chain rules this road out.
  if (!split.chained.empty()) return std::nullopt;
  TakeMix mix;
  // The feed lasts base_frames, not the end of the last take; the renderer's zeroed blocks supply
  // the silence.
  mix.premix = PremixFeed{std::move(split.premixed), base_frames};
  add_premix_input(mix.input_args);
  mix.graph = build_mix_filter("[0:a]", 1, {}, loudnorm);
  return mix;
}

size_t open_file_hard_limit() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  return rl.rlim_max == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(rl.rlim_max);
}

void check_open_file_limit(size_t takes, size_t other_inputs, size_t limit) {
  // The first test keeps the unsigned subtraction from wrapping. A limit of 1024 leaves room for
  // 992 inputs.
  if (limit >= kFilesBesideInputs && takes + other_inputs <= limit - kFilesBesideInputs) return;
  throw DubExportError("Trop de prises pour un seul rendu : " + std::to_string(takes) +
                       " (limite de fichiers ouverts : " + std::to_string(limit) + ")");
}

FilterScript::FilterScript(const std::string& graph) {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec) dir = "/tmp";
  std::string tmpl = dir + "/velmaris-dubgraph-XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) throw DubExportError("Écriture du graphe de mixage impossible : " + os_error_text(errno));
  // mkostemp has replaced the X's in place, so the name is final only now.
  path_ = tmpl;
  size_t done = 0;
  int err = 0;
  while (done < graph.size()) {
    const ssize_t n = ::write(fd, graph.data() + done, graph.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A constructor that throws gets no destructor call, so the file is removed here.
  if (err) {
    ::unlink(path_.c_str());
    throw DubExportError("Écriture du graphe de mixage impossible : " + os_error_text(err));
  }
}

FilterScript::~FilterScript() { ::unlink(path_.c_str()); }

}  // namespace vm::dub_export
