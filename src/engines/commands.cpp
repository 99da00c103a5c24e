// The engines' registrations, module by module, in the table's order.
#include "engines/commands.hpp"

#include "engines/ffmpeg/setup.hpp"
#include "engines/grammar/commands.hpp"
#include "engines/local_separation/mod.hpp"

namespace vm {

void register_engines_ffmpeg_commands(host::CommandTable& table) { register_ffmpeg_commands(table); }

void register_engines_runtime_commands(host::CommandTable& table) {
  grammar::register_grammar_commands(table);
  register_local_separation_commands(table);
}

}  // namespace vm
