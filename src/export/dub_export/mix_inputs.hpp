// How the takes of a dub mix reach FFmpeg, by one of two roads with the same result:
//  - Reference: every take is an input of its own with its chain in the graph;
//  - Premix: the takes our reader understands are summed here and read by FFmpeg as one
//    stereo float input on "pipe:3"; only the others keep an input and a chain.
// Either way the graph travels in a private file ("-/filter_complex {file}"), since one argument
// naming hundreds of takes passes the system's limit on an argument's length, and FFmpeg, which
// holds one open file per input, runs with its soft open-file limit raised to the hard limit;
// more inputs than that limit allows are refused before FFmpeg starts.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "export/dub_export/mix_graph.hpp"
#include "export/dub_export/take_premix.hpp"

namespace vm::dub_export {

enum class MixRoad { Reference, Premix };

struct TakeMix {
  std::vector<std::string> input_args;  // the take inputs, after the base's, whitelist before each "-i"
  std::string graph;                    // the mix graph, output "[aout]"
  std::optional<PremixFeed> premix;     // what "pipe:3" carries
  size_t file_inputs = 0;               // takes FFmpeg opens itself
};

// The takes' inputs (the first on input `first_input`) and the mix graph over `base`.
// `base_frames`: the base's length at 48 kHz when known, where the pre-mix is cut.
TakeMix plan_take_mix(const std::string& base, unsigned first_input, const std::vector<DubTakeInput>& takes,
                      bool loudnorm, MixRoad road, std::optional<uint64_t> base_frames);

// Over a silent base of `base_frames`, when every take goes into the pre-mix: the pre-mix, padded
// with silence to the base's length, stands for the base and the takes at once, so FFmpeg reads
// one input (input 0, "pipe:3") through the single chain of a mix without takes. None otherwise.
std::optional<TakeMix> plan_premix_as_silent_base(const std::vector<DubTakeInput>& takes, bool loudnorm,
                                                  uint64_t base_frames);

// The length of a `-t {seconds}` base in frames (three decimals, as the command line says it).
uint64_t frames_of_seconds(double seconds);

// Files an FFmpeg run holds besides its inputs (standard streams, output, graph file, libraries).
inline constexpr size_t kFilesBesideInputs = 32;
// The hard limit of open files a child can raise its soft limit to.
size_t open_file_hard_limit();
// Throws DubExportError "Trop de prises pour un seul rendu : {takes} (limite de fichiers
// ouverts : {limit})" when `takes` inputs beside `other_inputs` do not fit under `limit`.
void check_open_file_limit(size_t takes, size_t other_inputs, size_t limit = open_file_hard_limit());

// The graph written to a private file (0600, in the temporary folder) for "-/filter_complex";
// removed with this object.
class FilterScript {
 public:
  // Throws DubExportError "Écriture du graphe de mixage impossible : {}".
  explicit FilterScript(const std::string& graph);
  ~FilterScript();
  FilterScript(const FilterScript&) = delete;
  FilterScript& operator=(const FilterScript&) = delete;
  const std::string& path() const { return path_; }
  // "-/filter_complex" and the file.
  std::vector<std::string> args() const { return {"-/filter_complex", path_}; }

 private:
  std::string path_;
};

}  // namespace vm::dub_export
