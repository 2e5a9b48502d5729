# Run after a GoogleTest program is linked (cmake -P): lists its cases and writes one CTest
# test per test suite, which runs the suite's cases in one process. Starting a test process
# that loads the engine and a GL driver costs about as much as a whole test, so one process
# per case spent most of the suite's time starting programs.
#
#   -D program=PROGRAM -D tests_file=FILE -D working_directory=DIR
#   -D environment=NAME=VALUE -D environment_modification=NAME=OP:VALUE
#   -D emulator=COMMAND|ARGUMENT|...   (what runs the program, e.g. under a private X server)
#
# Each test is named after its suite ("FrameTest", "Prefix/ParameterisedSuite") and runs
# PROGRAM --gtest_filter=SUITE.*. A suite whose every case skipped (no headless GL here, say)
# is reported skipped (the programs' main ends such a run with 77, tests/support/gtestmain.cpp); disabled cases are left out, as GoogleTest leaves them out of a run.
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
set(text "")
foreach(suite IN LISTS suites)
  string(APPEND text
         "add_test([=[${suite}]=] ${command} [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${working_directory}]==] "
         "SKIP_RETURN_CODE 77 "
         "ENVIRONMENT [==[${environment}]==] ENVIRONMENT_MODIFICATION [==[${environment_modification}]==])\n")
endforeach()
file(WRITE "${tests_file}" "${text}")
