// What keeps two writers of the same engine files apart: one lock per install target (the
// runtime variant, each model), and the gate that holds engine commands while the start-up
// purge deletes the folders they would use.
#pragma once
#include <mutex>
#include <string>

namespace vm::local_separation {

std::mutex& runtime_install_lock();
std::mutex& model_install_lock(const std::string& model_id);

// The start-up purge holds the gate from before its thread starts until it has finished.
void purge_gate_close();
void purge_gate_open();
// Returns once no purge is running.
void wait_for_purge();

}  // namespace vm::local_separation
