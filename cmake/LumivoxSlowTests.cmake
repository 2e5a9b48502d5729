# Read by CTest after a test folder's GoogleTest cases are listed: the cases that
# tests/slow-tests.txt names lose the "fast" label they were given and are labelled "slow".
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tests/slow-tests.txt lumivox_slow_tests REGEX "^[^#]")
foreach(lumivox_slow_test IN LISTS lumivox_slow_tests)
  set_tests_properties(${lumivox_slow_test} PROPERTIES LABELS slow)
endforeach()
