# The one seam of the test hooks (option VELMARIS_TEST_HOOKS).
#
# Only the sources named here see the flag VELMARIS_TEST_HOOKS (0 or 1), which
# velmaris/host/test_hooks.hpp turns into the constant `kTestHooks`; that header refuses to compile
# anywhere else. Every other object is therefore the same with the hooks and without them.
#
# (A test executable that checks the flag defines it for itself: it is no part of a shipped build.)
#
# A test build (hooks and tests on) also compiles these sources a second time without the hooks,
# into <target>_without_hooks: tests/release/ links them with the other objects of the test build
# into the binary a shipped build makes, and checks that it holds no test hook.
#
#   velmaris_test_hook_sources(<target> <source>...)   from the folder that defines <target>
function(velmaris_test_hook_sources target)
  if(VELMARIS_TEST_HOOKS)
    set(_on 1)
  else()
    set(_on 0)
  endif()
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS
    "VELMARIS_TEST_HOOKS=$<IF:$<BOOL:$<TARGET_PROPERTY:VELMARIS_WITHOUT_TEST_HOOKS>>,0,${_on}>")
  if(NOT (VELMARIS_TEST_HOOKS AND VELMARIS_BUILD_TESTS))
    return()
  endif()
  set(_twin ${target}_without_hooks)
  add_library(${_twin} OBJECT ${ARGN})
  set_target_properties(${_twin} PROPERTIES VELMARIS_WITHOUT_TEST_HOOKS ON)
  # Compiled exactly as in <target>, the flag aside (its libraries give the system include folders).
  target_link_libraries(${_twin} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  target_include_directories(${_twin} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${_twin} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${_twin} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  set_property(GLOBAL APPEND PROPERTY VELMARIS_WITHOUT_HOOKS_OBJECTS ${_twin})
endfunction()
