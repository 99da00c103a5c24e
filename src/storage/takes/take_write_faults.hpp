// Faults the tests can put into the take write (builds with the test hooks only; a shipped build
// always answers `none`): the variable VELMARIS_TEST_TAKE_WRITE_FAULT set to "disk-full" makes
// every write of a take's bytes fail as on a full disk, to "crash-before-rename" ends the process
// once a whole take is on disk and before it is put in place, as a crash at that moment would.
#pragma once

namespace vm::storage {

enum class TakeWriteFault { none, disk_full, crash_before_rename };

TakeWriteFault take_write_fault();

}  // namespace vm::storage
