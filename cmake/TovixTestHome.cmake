# Every test runs with a sentinel home: before any test starts, ctest sets HOME to an empty folder of the build's and
# unsets the XDG and Windows data folders (which then fall back under it). Each test and bench gives what it runs
# folders of its own, so the sentinel must still be empty once the last test has run: hygiene.home_untouched checks
# that, and a test that would write into the home of whoever runs it fails there instead of filling a developer's
# real folders. The sentinel is a fixture every test requires, so that it is made first and checked last however
# the tests are picked (-R, -L); the hook below gives the fixture to each test as ctest reads its registration,
# the ones GoogleTest discovers at test time included.

set(TOVIX_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)

file(WRITE ${CMAKE_BINARY_DIR}/test-home.cmake "\
set(ENV{HOME} \"${TOVIX_TEST_HOME}\")
foreach(name XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME APPDATA LOCALAPPDATA)
  unset(ENV{\${name}})
endforeach()
function(add_test name)
  _add_test(\${name} \${ARGN})
  if(NOT name MATCHES \"^hygiene[.]home_\")
    set_tests_properties(\${name} PROPERTIES FIXTURES_REQUIRED test_home)
  endif()
endfunction()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/test-home.cmake)

foreach(step made untouched)
  add_test(NAME hygiene.home_${step}
    COMMAND ${CMAKE_COMMAND} -DHOME=${TOVIX_TEST_HOME} -DSTEP=${step} -P ${CMAKE_CURRENT_LIST_DIR}/test_home.cmake)
endforeach()
set_tests_properties(hygiene.home_made PROPERTIES FIXTURES_SETUP test_home LABELS hygiene)
set_tests_properties(hygiene.home_untouched PROPERTIES FIXTURES_CLEANUP test_home LABELS hygiene)
