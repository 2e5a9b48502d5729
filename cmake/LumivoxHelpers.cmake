# Each source folder is one component: a static, position-independent library named
# lv_<name>. Components name the components and packages they use; tests link the
# components they exercise, and liblumivox.so takes them all whole.

set_property(GLOBAL PROPERTY LUMIVOX_COMPONENTS "")

function(lv_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(lv_${name} STATIC ${ARG_SOURCES})
  target_include_directories(lv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(lv_${name} PUBLIC ${ARG_DEPS})
  lv_unity_batches(lv_${name} BATCH_SIZE ${LUMIVOX_ENGINE_UNITY_BATCH_SIZE})
  set_property(GLOBAL APPEND PROPERTY LUMIVOX_COMPONENTS lv_${name})
endfunction()

# Under ThreadSanitizer every test program and the example host carry the project's
# suppressions (tests/support/tsan.supp) compiled in, so no environment has to name them.
if(LUMIVOX_TSAN)
  set(LUMIVOX_TSAN_SUPPRESSIONS_CPP ${PROJECT_BINARY_DIR}/tsan_suppressions.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/tsan.supp)
  file(READ ${PROJECT_SOURCE_DIR}/tests/support/tsan.supp text)
  string(REGEX REPLACE "#[^\n]*\n" "" text "${text}")
  file(CONFIGURE OUTPUT ${LUMIVOX_TSAN_SUPPRESSIONS_CPP}
    CONTENT "extern \"C\" const char* __tsan_default_suppressions()\n{\n    return R\"(${text})\";\n}\n")
endif()

# Programs not built with the sanitizers that load our sanitized libraries (Debian's Python
# interpreter, mono) need the runtime first in their library list: tests that run them take
# this environment, which preloads it and turns leak detection off, since those programs keep
# their objects until they exit.
set(LUMIVOX_SANITIZER_PRELOAD_ENVIRONMENT "")
if(LUMIVOX_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(LUMIVOX_SANITIZER_PRELOAD_ENVIRONMENT "LD_PRELOAD=${asan_runtime}:${ubsan_runtime}" "ASAN_OPTIONS=detect_leaks=0")
endif()

# ThreadSanitizer's runtime cannot be loaded after the program has started (its thread-local
# storage is reserved at start), so a program built without it that loads our sanitized
# libraries (Debian's Python interpreter, mono) starts with it preloaded. The preload goes on
# that program's own command line, never into a test's environment: the shells and the X
# server that run beside it crash with the runtime in them. Such a program does not carry the
# compiled-in suppressions, so it reads them from the file.
set(LUMIVOX_TSAN_PRELOAD_COMMAND "")
if(LUMIVOX_TSAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE tsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(LUMIVOX_TSAN_PRELOAD_COMMAND env LD_PRELOAD=${tsan_runtime}
      TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp)
endif()

# A sanitized engine runs many times slower: every test of the calling folder (call it after
# the folder's tests) gets its limit scaled, and its scripts the same scale for the limits they
# set on the runs they start (LUMIVOX_TEST_TIME_SCALE, read by tests/examples/hostfixtures.py).
function(lv_scale_sanitized_timeouts)
  if(NOT LUMIVOX_SANITIZE AND NOT LUMIVOX_TSAN)
    return()
  endif()
  set(scale 8)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(timeout)
      math(EXPR timeout "${timeout} * ${scale}")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "LUMIVOX_TEST_TIME_SCALE=${scale}")
  endforeach()
endfunction()

# Under AddressSanitizer the programs carry their default options compiled in
# (cmake/asandefaults.cpp).
# They stay units of their own in a unity build: they belong to no test's batch.
function(lv_add_sanitizer_defaults target)
  set(sources "")
  if(LUMIVOX_TSAN)
    list(APPEND sources ${LUMIVOX_TSAN_SUPPRESSIONS_CPP})
  endif()
  if(LUMIVOX_SANITIZE)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/cmake/asandefaults.cpp)
  endif()
  if(sources)
    target_sources(${target} PRIVATE ${sources})
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Every test is labelled "fast" (`ctest -L fast`) unless it took 2 s or more in the whole run
# recorded in tests/test-costs.txt, which labels it "slow"; the whole suite runs both. A
# folder's own tests (add_test) are labelled at its end; GoogleTest suites are only known once
# their program is built, so CTest labels them when it reads the folder
# (cmake/LumivoxTestLabels.cmake, after the suites' own lists).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/test-costs.txt)
function(_lv_label_folder_tests)
  include(${PROJECT_SOURCE_DIR}/cmake/LumivoxSlowTests.cmake)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(test IN_LIST lumivox_slow_tests)
      set_tests_properties(${test} PROPERTIES LABELS slow)
    else()
      set_tests_properties(${test} PROPERTIES LABELS fast)
    endif()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/lumivox_test_labels.cmake)
  file(WRITE ${script} "set(lumivox_test_folder [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
                       "include([==[${PROJECT_SOURCE_DIR}/cmake/LumivoxTestLabels.cmake]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Labels the calling folder's tests once the folder is read (call it anywhere in the folder).
function(lv_label_tests)
  get_property(deferred DIRECTORY PROPERTY LUMIVOX_LABELS_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY LUMIVOX_LABELS_DEFERRED TRUE)
    cmake_language(DEFER CALL _lv_label_folder_tests)
  endif()
endfunction()

# Most of a unit's compile is parsing the engine's headers it shares with the other units of
# its target: with LUMIVOX_UNITY the sources of a test program or of an engine component are
# compiled in batches, each of which parses them once. A test program's batches hold
# LUMIVOX_UNITY_BATCH_SIZE sources, an engine component's LUMIVOX_ENGINE_UNITY_BATCH_SIZE (its
# sources are larger). The support libraries and the fake runtimes do not join: they declare
# the same entries differently in files of one target. A source marked
# SKIP_UNITY_BUILD_INCLUSION in its folder stays a unit of its own: one whose names clash with a
# neighbour's, and the engine's longest units, which alone already take 20 s or more, so that
# no step of the build grows past a minute. So does an engine source that a libFuzzer program
# of the tree compiles with clang (LUMIVOX_FUZZ_UNITS_OF_THEIR_OWN, fuzz/targets.cmake): the
# program's instrumented copy takes the place of the library's object of that source, which a
# batch would bring in beside it.
#
# The batches are made here rather than by CMake's UNITY_BUILD, which links a program's batches
# last first: GoogleTest lists suites in the order the program registers them, CTest's tests are
# named after runs of consecutive suites (cmake/LumivoxGTestSuites.cmake), and the recorded costs
# go by those names. Here every unit keeps its sources' place, so a program registers its suites
# (and a component runs its static initialisers) in the same order as when each source is
# compiled alone.
set(LUMIVOX_UNITY_BATCH_SIZE 8)
set(LUMIVOX_ENGINE_UNITY_BATCH_SIZE 8)
function(lv_unity_batches target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "" ${ARGN})
  if(NOT ARG_BATCH_SIZE)
    set(ARG_BATCH_SIZE ${LUMIVOX_UNITY_BATCH_SIZE})
  endif()
  if(LUMIVOX_UNITY)
    # At the end of the folder, once its sources' properties are set.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _lv_unity_batches [[${target}]] ${ARG_BATCH_SIZE})")
  endif()
endfunction()

macro(_lv_unity_flush)
  list(LENGTH batch batch_length)
  if(batch_length EQUAL 1)
    list(APPEND units ${batch})
  elseif(batch_length GREATER 1)
    set(content "")
    foreach(path IN LISTS batch)
      string(APPEND content "#include \"${path}\"\n")
    endforeach()
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch_${batch_index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
    list(APPEND units ${unit})
    math(EXPR batch_index "${batch_index} + 1")
  endif()
  set(batch "")
endmacro()

function(_lv_unity_batches target batch_size)
  get_target_property(sources ${target} SOURCES)
  get_property(fuzz_units GLOBAL PROPERTY LUMIVOX_FUZZ_UNITS_OF_THEIR_OWN)
  set(units "")
  set(batch "")
  set(batch_index 0)
  foreach(source IN LISTS sources)
    set(joins FALSE)
    if(source MATCHES "\\.(cpp|cxx|cc)$")
      get_filename_component(path ${source} ABSOLUTE)
      get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
      if(NOT skip AND NOT path IN_LIST fuzz_units)
        set(joins TRUE)
      endif()
    endif()
    if(joins)
      list(APPEND batch ${path})
      list(LENGTH batch batch_length)
      if(batch_length EQUAL batch_size)
        _lv_unity_flush()
      endif()
    else()
      _lv_unity_flush()
      list(APPEND units ${source})
    endif()
  endforeach()
  _lv_unity_flush()
  list(LENGTH units unit_count)
  list(LENGTH sources source_count)
  if(unit_count LESS source_count)
    set_property(TARGET ${target} PROPERTY SOURCES ${units})
    # Included into its batch, a source looks like a header to the compiler, which then warns
    # of every class in an anonymous namespace that a class of the source derives from or holds.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# One GoogleTest executable per test folder; every test suite becomes a CTest test. Every
# known folder of the engine is redirected below the build tree, so no test touches the
# real home folder; temporary test folders go there too, each test process below a folder
# of its own. Sound goes to OpenAL's null output, never to a real device.
function(lv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:lv_processroot>)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} lv_testsupport GTest::gtest lv_gtest_main)
  lv_unity_batches(${name})
  lv_add_sanitizer_defaults(${name})
  lv_discover_gtests(${name})
endfunction()

# Every suite of a GoogleTest program is run by a CTest test, alone or with a few others
# (cmake/LumivoxGTestSuites.cmake, once the program is linked) with the tests' environment: the engine's folders below the build
# tree and OpenAL's null output, run by the program's emulator if it has one. Until the program
# is built, its folder holds one test that says so.
function(lv_discover_gtests name)
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  # A folder that runs its programs under a private X server says so with an emulator.
  get_property(emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "|" emulator "${emulator}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D program=$<TARGET_FILE:${name}> -D tests_file=${tests_file} -D emulator=${emulator}
            -D working_directory=${CMAKE_CURRENT_BINARY_DIR} -D environment=LUMIVOX_ROOT=${CMAKE_BINARY_DIR}/testroot
            -D environment_modification=ALSOFT_DRIVERS=set:null
            -D costs_file=${PROJECT_SOURCE_DIR}/tests/test-costs.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/LumivoxGTestSuites.cmake
    BYPRODUCTS ${tests_file}
    VERBATIM)
  file(WRITE ${include_file}
       "if(EXISTS [==[${tests_file}]==])\n"
       "  include([==[${tests_file}]==])\n"
       "else()\n"
       "  add_test([=[${name}_NOT_BUILT]=] [=[${name}_NOT_BUILT]=])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  lv_label_tests()
endfunction()

function(lv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# A component made of every .cpp directly in the calling folder (not its sub-folders).
function(lv_add_folder_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  lv_add_component(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# A test executable made of every .cpp directly in the calling folder.
function(lv_add_folder_gtest name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  lv_add_gtest(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# Adds each listed folder below base that has a CMakeLists.txt.
function(lv_add_folders base)
  foreach(folder IN LISTS ARGN)
    if(EXISTS ${base}/${folder}/CMakeLists.txt)
      add_subdirectory(${base}/${folder} ${CMAKE_CURRENT_BINARY_DIR}/${folder})
    endif()
  endforeach()
endfunction()
