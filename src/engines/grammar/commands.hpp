// grammar_check (async), grammar_stop (sync), grammar_runtime_status and grammar_ensure_runtime
// (async); the managed GrammarServer and GrammarInstalls. The server's stop joins the window
// lifecycle's before-exit steps, so the lifecycle state must be managed first.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::grammar {

void register_grammar_commands(host::CommandTable& table);
void manage_grammar_state(host::StateRegistry& states);

}  // namespace vm::grammar
