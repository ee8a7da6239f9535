# cmake -DHOME=folder -DSTEP=made|untouched -P test_home.cmake: makes the tests' sentinel home empty, or fails,
# naming what is there, unless it still is.
if(STEP STREQUAL "made")
  file(REMOVE_RECURSE ${HOME})
  file(MAKE_DIRECTORY ${HOME})
  return()
endif()
file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${HOME} ${HOME}/* ${HOME}/.*)
if(found)
  list(SORT found)
  list(JOIN found "\n  " names)
  message(FATAL_ERROR "the tests wrote into the home they were given (${HOME}) rather than folders of their own:\n  ${names}")
endif()
message(STATUS "the sentinel home ${HOME} is still empty")
