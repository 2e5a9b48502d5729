# Run after a GoogleTest program is linked (cmake -P): lists its cases and writes the CTest
# tests that run them. Starting a test process that loads the engine and a GL driver costs
# about as much as a quick suite, so suites share processes: a suite that took 4 s or more in
# the whole run recorded in the costs file runs alone, and the others run together in
# groups of up to six consecutive suites of the listing (grouped by position alone, so that a
# group keeps its name, and with it its recorded cost, from run to run). A suite recorded by
# itself at 2 s or more stays alone (see below).
#
#   -D program=PROGRAM -D tests_file=FILE -D working_directory=DIR -D costs_file=FILE
#   -D environment=NAME=VALUE -D environment_modification=NAME=OP:VALUE
#   -D emulator=COMMAND|ARGUMENT|...   (what runs the program, e.g. under a private X server)
#
# A test is named after its suites joined by "+" ("FrameTest", "Prefix/ParameterisedSuite",
# "ASuite+BSuite+CSuite"), so `ctest -R SUITE` finds the test that runs a suite, and runs
# PROGRAM --gtest_filter=SUITE.*[:SUITE.*...]. A test whose every case skipped (no headless GL
# here, say) is reported skipped (the programs' main ends such a run with 77,
# tests/support/gtestmain.cpp); disabled cases are left out, as GoogleTest leaves them out of a
# run.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${program}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${tests_file}")
  message(FATAL_ERROR "listing the cases of ${program} failed (${status}):\n${listing}${errors}")
endif()

# The listing: a suite line "Suite." (maybe "  # TypeParam = ..."), then its cases indented by
# two spaces (maybe "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    set(case "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_" AND NOT case MATCHES "^DISABLED_"
       AND NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

set(command "")
if(emulator)
  string(REPLACE "|" ";" emulator "${emulator}")
  foreach(word IN LISTS emulator)
    string(APPEND command "[==[${word}]==] ")
  endforeach()
endif()
string(APPEND command "[==[${program}]==]")
# The suites that run alone: those the costs file ("NAME RUNS SECONDS" lines) records by
# themselves at 2 s or more. A suite is recorded by itself once it ran alone, which the first
# grouping gave the suites of 4 s or more; the lower bar keeps it alone while its time wanders
# around that, so that a costs file refreshed from a run names the tests the next run makes.
set(alone "")
if(costs_file AND EXISTS "${costs_file}")
  file(STRINGS "${costs_file}" cost_lines REGEX "^[^ ]+ [0-9]+ [0-9.]+$")
  foreach(cost_line IN LISTS cost_lines)
    string(REPLACE " " ";" cost_fields "${cost_line}")
    list(GET cost_fields 0 cost_name)
    list(GET cost_fields 2 cost_seconds)
    if(cost_seconds GREATER_EQUAL 2 AND cost_name IN_LIST suites)
      list(APPEND alone "${cost_name}")
    endif()
  endforeach()
endif()

set(groups "")
set(group "")
set(group_size 0)
foreach(suite IN LISTS suites)
  if(suite IN_LIST alone)
    list(APPEND groups "${suite}")
    continue()
  endif()
  if(group_size EQUAL 6)
    list(APPEND groups "${group}")
    set(group "")
    set(group_size 0)
  endif()
  if(group_size EQUAL 0)
    set(group "${suite}")
  else()
    string(APPEND group "+${suite}")
  endif()
  math(EXPR group_size "${group_size} + 1")
endforeach()
if(group_size GREATER 0)
  list(APPEND groups "${group}")
endif()

# Suites that keep every processor busy on purpose (to hear speech under load) run with no other
# test beside them: their load is then their own, and they starve no test that keeps time, such
# as two hosts sharing a room.
set(serial_suites SpokenColoursTest)
set(text "")
foreach(name IN LISTS groups)
  string(REPLACE "+" ".*:" filter "${name}")
  string(REPLACE "+" ";" members "${name}")
  set(serial "")
  foreach(member IN LISTS members)
    if(member IN_LIST serial_suites)
      set(serial "RUN_SERIAL TRUE ")
    endif()
  endforeach()
  string(APPEND text
         "add_test([=[${name}]=] ${command} [==[--gtest_filter=${filter}.*]==])\n"
         "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${working_directory}]==] "
         "SKIP_RETURN_CODE 77 ${serial}"
         "ENVIRONMENT [==[${environment}]==] ENVIRONMENT_MODIFICATION [==[${environment_modification}]==])\n")
endforeach()
file(WRITE "${tests_file}" "${text}")
