# Sets lumivox_slow_tests: the tests that took 2 s or more in a whole run of the suite on an
# 8-core machine, read from tests/test-costs.txt (CTest's cost data of such a run: a line
# "NAME RUNS SECONDS" per test, then "---" and the tests that failed in it). Included both
# when CMake configures and when CTest reads a test folder, where a project's policies are
# not in force.
set(lumivox_slow_seconds 2)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tests/test-costs.txt lumivox_cost_lines REGEX "^[^ ]+ [0-9]+ [0-9.]+$")
set(lumivox_slow_tests "")
foreach(lumivox_cost_line IN LISTS lumivox_cost_lines)
  string(REPLACE " " ";" lumivox_cost_fields "${lumivox_cost_line}")
  list(GET lumivox_cost_fields 0 lumivox_cost_name)
  list(GET lumivox_cost_fields 2 lumivox_cost_seconds)
  if(lumivox_cost_seconds GREATER_EQUAL lumivox_slow_seconds)
    list(APPEND lumivox_slow_tests "${lumivox_cost_name}")
  endif()
endforeach()
