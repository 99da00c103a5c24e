// Where a crash happened, as "<object file>+0x<offset>": the offset within the executable or
// library, which `addr2line -e <object file> <offset>` turns into a source file and line.
#pragma once
#include <cstdint>
#include <string>

#include "shell/crash/signal_safe_text.hpp"

namespace vm::crash {

// The object holding `pc`, from /proc/self/maps read with plain system calls (async-signal-safe).
void location_of(uintptr_t pc, Buf& out);

// The caller of the C++ runtime's throw or terminate machinery on the current stack; "unknown"
// when it cannot be told. For terminate handlers (not async-signal-safe).
std::string throw_site();

}  // namespace vm::crash
