# Read by CTest for each test folder, after the lists of its GoogleTest suites (the
# *_tests.cmake files their programs wrote when built): each suite is labelled "slow" when
# it took 2 s or more in the recorded whole run (cmake/LumivoxSlowTests.cmake), else "fast".
# lumivox_test_folder is the folder in the build tree.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW) # if(IN_LIST): CTest reads these files without a project's policies
include(${CMAKE_CURRENT_LIST_DIR}/LumivoxSlowTests.cmake)
file(GLOB lumivox_case_lists ${lumivox_test_folder}/*_tests.cmake)
foreach(lumivox_case_list IN LISTS lumivox_case_lists)
  file(STRINGS ${lumivox_case_list} lumivox_cases REGEX "^add_test\\(")
  foreach(lumivox_case IN LISTS lumivox_cases)
    if(lumivox_case MATCHES "^add_test\\(\\[=\\[([^]]+)\\]=\\]")
      if(CMAKE_MATCH_1 IN_LIST lumivox_slow_tests)
        set_tests_properties(${CMAKE_MATCH_1} PROPERTIES LABELS slow)
      else()
        set_tests_properties(${CMAKE_MATCH_1} PROPERTIES LABELS fast)
      endif()
    endif()
  endforeach()
endforeach()
cmake_policy(POP)
