include(GoogleTest)

# tovix_library(NAME DIR dir [PUBLIC deps...] [PRIVATE deps...])
# A static library from DIR/src/*.cpp (tests excluded), headers in DIR/include.
function(tovix_library name)
  cmake_parse_arguments(ARG "" "DIR" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${ARG_DIR}/include PRIVATE ${ARG_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# tovix_tests(NAME DIRS dirs... LIBS libs... [REGISTERED_APART cases...] [EXCLUDED files...])
# One GoogleTest program from every *_test.cpp under DIRS but the EXCLUDED files (full paths), each test case
# registered with CTest, except the REGISTERED_APART cases (Suite.Case), which the caller registers the way they have
# to run. The suites that run threads of the code under test are named in their own file, on a line
#   // Thread suites (the tsan preset runs them): SuiteA SuiteB
# and their cases carry the label "threads": the tsan preset runs those. The fuzz build has no test programs.
function(tovix_tests name)
  if(TOVIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;REGISTERED_APART;EXCLUDED" ${ARGN})
  # The cases Wine cannot prove (cmake/TovixWindows.cmake says why) are left unregistered in the Windows build.
  if(WIN32)
    list(APPEND ARG_REGISTERED_APART ${TOVIX_WINE_UNPROVABLE})
  endif()
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDED AND sources)
    list(REMOVE_ITEM sources ${ARG_EXCLUDED})
  endif()
  if(NOT sources)
    return()
  endif()
  tovix_thread_suites(ARG_THREAD_SUITES ${sources})
  # Each test program runs in a temporary folder of its own, which must be empty again when it ends.
  set(private_tmpdir ${PROJECT_SOURCE_DIR}/tests/support/private_tmpdir.cpp)
  set_source_files_properties(${private_tmpdir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  add_executable(${name} ${sources} ${private_tmpdir})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # The tests' own code is built for debugging rather than speed: the code under test keeps its library's
  # optimisation, and -Og takes about half the compiler time -O2 takes over the test batches' templates.
  # GCC's -Og leaves out the passes that let it see a value set on every path, so its "may be used uninitialized"
  # is noise there (std::optional of a shared_ptr, for one); -O2 builds of the same code keep the warning.
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>
                                         $<$<AND:$<NOT:$<CONFIG:Debug>>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)
  # A GoogleTest filter is "included:...-excluded:...".
  set(apart "")
  if(ARG_REGISTERED_APART)
    list(JOIN ARG_REGISTERED_APART ":" apart)
  endif()
  set(thread_cases "")
  if(ARG_THREAD_SUITES)
    list(TRANSFORM ARG_THREAD_SUITES APPEND ".*" OUTPUT_VARIABLE thread_cases)
    list(JOIN thread_cases ":" thread_cases)
    set(thread_filter "${thread_cases}")
    if(apart)
      set(thread_filter "${thread_filter}-${apart}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 TEST_FILTER "${thread_filter}"
      PROPERTIES TIMEOUT 60 LABELS threads)
  endif()
  set(filter "*")
  if(apart OR thread_cases)
    string(JOIN ":" excluded ${apart} ${thread_cases})
    set(filter "-${excluded}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 TEST_FILTER "${filter}"
    PROPERTIES TIMEOUT 60)
endfunction()

# tovix_thread_suites(VAR sources...): the thread suites the sources name on their mark line (see tovix_tests). A
# named suite without a case in its file is refused, so a mark cannot outlive its suite unseen.
function(tovix_thread_suites var)
  set(mark "^// Thread suites \\(the tsan preset runs them\\): ")
  set(suites)
  foreach(source ${ARGN})
    file(STRINGS ${source} lines REGEX "${mark}")
    foreach(line ${lines})
      string(REGEX REPLACE "${mark}" "" named "${line}")
      separate_arguments(named)
      foreach(suite ${named})
        file(STRINGS ${source} cases REGEX "^(TEST|TEST_F|TEST_P)\\(${suite},")
        if(NOT cases)
          message(FATAL_ERROR "${source} marks ${suite} as a thread suite but has no case of it")
        endif()
        list(APPEND suites ${suite})
      endforeach()
    endforeach()
  endforeach()
  set(${var} ${suites} PARENT_SCOPE)
endfunction()

# tovix_umockdev_launcher(VAR)
# Sets VAR to a program that runs its arguments with umockdev's preload library, as umockdev-wrapper does. In an
# AddressSanitizer or ThreadSanitizer build the sanitizer's runtime is preloaded in front of it: the sanitizers
# refuse to start when another library comes first.
function(tovix_umockdev_launcher var)
  set(launcher ${CMAKE_BINARY_DIR}/umockdev-run)
  set(TOVIX_PRELOAD_FIRST "")
  set(sanitizer_runtime "")
  if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize=[^ ]*address")
    set(sanitizer_runtime libasan.so)
  elseif("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize=[^ ]*thread")
    set(sanitizer_runtime libtsan.so)
  endif()
  if(sanitizer_runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${sanitizer_runtime}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${runtime_path}" runtime_path)
    if(NOT EXISTS "${runtime_path}")
      message(FATAL_ERROR "the sanitizer runtime ${sanitizer_runtime} of ${CMAKE_CXX_COMPILER} is not installed")
    endif()
    set(TOVIX_PRELOAD_FIRST "${runtime_path}:")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/umockdev-run.in ${launcher}
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE
                 @ONLY)
  set(${var} ${launcher} PARENT_SCOPE)
endfunction()
