// A velmaris-cli run file driven from a test: the entries written as JSON lines into `file`,
// the command-line host run on it with `env` added to the environment, and its answer lines
// (event lines set apart, still in `result.out`).
#pragma once
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "velmaris/base/child_process.hpp"
#include "velmaris/base/json.hpp"

namespace vm::test {

struct CliRun {
  RunResult result;          // status nullopt: killed at the time limit
  std::vector<Json> answers; // one {"ok":...} or {"error":...} per command, in order
};

inline CliRun run_cli_file(const std::string& cli, const std::string& file, const std::vector<Json>& lines,
                           std::map<std::string, std::string> env, OutputCaps caps = {1 << 20, 1 << 20},
                           std::chrono::seconds limit = std::chrono::seconds(180)) {
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const Json& l : lines) out << to_compact(l) << "\n";
  }
  SpawnOptions o;
  o.argv = {cli, "run", file};
  o.env_set = std::move(env);
  CliRun run;
  run.result = run_with_timeout(o, limit, caps);
  std::istringstream in(run.result.out);
  for (std::string line; std::getline(in, line);) {
    const Json j = parse_json_strict(line);
    if (!j.contains("event")) run.answers.push_back(j);
  }
  return run;
}

}  // namespace vm::test
