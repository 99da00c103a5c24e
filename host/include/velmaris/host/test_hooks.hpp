// Whether this build holds the test hooks (CMake option VELMARIS_TEST_HOOKS, which `make test`
// turns on for its own build folder): the test settings file, the end-to-end commands, scripted
// dialog answers, the opener log, test drops and loads, WebDriver automation.
//
// A constant, so that a shipped build's test branches (`if constexpr (kTestHooks)`) are compiled
// out rather than switched off at run time. Only the sources named to velmaris_test_hook_sources()
// (cmake/test_hooks.cmake) see the flag; any other file that includes this header does not
// compile, so that every other object is the same in a build with the hooks and without them.
#pragma once

#ifndef VELMARIS_TEST_HOOKS
#error "this file reads the test-hooks flag: name it to velmaris_test_hook_sources() in its CMakeLists.txt"
#endif

namespace vm::host {

inline constexpr bool kTestHooks = VELMARIS_TEST_HOOKS != 0;

constexpr bool test_hooks_compiled() { return kTestHooks; }

}  // namespace vm::host
