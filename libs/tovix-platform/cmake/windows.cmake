# The Windows build of tovix-platform: each facility's Windows implementation, over the system's own libraries, and
# its tests, which run under Wine.
tovix_library(tovix-platform DIR ${PROJECT_SOURCE_DIR}/libs/tovix-platform PUBLIC tovix-base)
tovix_platform_sources(tovix-platform)
# The Credential Manager and the security descriptors (advapi32), DPAPI (crypt32), the known folders (shell32,
# ole32).
target_link_libraries(tovix-platform PRIVATE advapi32 crypt32 shell32 ole32)

tovix_tests(tovix-platform-tests DIRS ${PROJECT_SOURCE_DIR}/libs/tovix-platform/src LIBS tovix-platform
  tovix-base-testing)
tovix_platform_sources(tovix-platform-tests)
if(TARGET tovix-platform-tests)
  target_include_directories(tovix-platform-tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(tovix-platform-tests PRIVATE advapi32 crypt32)
endif()
