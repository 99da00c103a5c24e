# velmaris-cli run with two ffmpeg_ensure_ready calls: the phases, then the system pair, then the
# second call answered from the registry without any event. Application folders are redirected
# so no earlier install of the machine is looked at.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data ${WORK}/config ${WORK}/cache)
set(ENV{XDG_DATA_HOME} ${WORK}/data)
set(ENV{XDG_CONFIG_HOME} ${WORK}/config)
set(ENV{XDG_CACHE_HOME} ${WORK}/cache)
file(WRITE ${WORK}/calls.jsonl "{\"cmd\":\"ffmpeg_ensure_ready\"}\n{\"cmd\":\"ffmpeg_ensure_ready\"}\n")

execute_process(COMMAND ${CLI} run ${WORK}/calls.jsonl
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 100)
message(STATUS "stdout:\n${out}")
message(STATUS "stderr:\n${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "velmaris-cli exited with ${rc}")
endif()

# Every line of standard output is one JSON object (events and answers); the "[splash-boot]"
# diagnostics go to standard error.
string(REGEX REPLACE "\n$" "" json_out "${out}")
string(REPLACE "\n" ";" lines "${json_out}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^{")
    message(FATAL_ERROR "a line of standard output is not a JSON object: ${line}")
  endif()
endforeach()
set(expected_event "{\"event\":\"ffmpeg-progress\",\"payload\":{\"phase\":\"checking_path\",\"bytes\":null,\"total\":null}}")
# Any version the discovery rule accepts: 7.1 or a later minor of 7, or any major above 7.
set(version_re "(7\\.0*[1-9][0-9]*|0*([89]|[1-9][0-9]+)\\.[0-9]+)[^\"]*")
set(answer_re "^{\"ok\":{\"version\":\"${version_re}\",\"source\":\"system\"}}$")
list(LENGTH lines count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected 3 JSON lines (one event, two answers), got ${count}")
endif()
list(GET lines 0 first)
list(GET lines 1 second)
list(GET lines 2 third)
if(NOT first STREQUAL expected_event)
  message(FATAL_ERROR "first line is not the checking_path phase: ${first}")
endif()
if(NOT second MATCHES "${answer_re}")
  message(FATAL_ERROR "first answer is not a system pair of 7.1 or later: ${second}")
endif()
if(NOT third STREQUAL second)
  message(FATAL_ERROR "second answer differs from the first: ${third}")
endif()

set(all "${out}\n${err}")
foreach(text "[splash-boot] ffmpeg_ensure_ready entered" "[splash-boot] ffmpeg_ensure_ready ok in "
             "(source System, version " "[splash-boot] ffmpeg_ensure_ready already initialized")
  string(FIND "${all}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing log text: ${text}")
  endif()
endforeach()
string(FIND "${all}" "already initialized" first_at)
string(FIND "${all}" "ffmpeg_ensure_ready ok in" ok_at)
if(first_at LESS ok_at)
  message(FATAL_ERROR "\"already initialized\" printed before the first call's result")
endif()

# The tag opens its line: the splash diagnostics look for it there.
foreach(text "[splash-boot] ffmpeg_ensure_ready entered" "[splash-boot] ffmpeg_ensure_ready already initialized")
  string(FIND "\n${err}" "\n${text}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "\"${text}\" is not a line of its own on standard error")
  endif()
endforeach()
