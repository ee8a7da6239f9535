# The Windows build of tovix-platform: each facility's Windows implementation, over the system's own libraries, and
# its tests, which run under Wine.
tovix_library(tovix-platform DIR ${PROJECT_SOURCE_DIR}/libs/tovix-platform PUBLIC tovix-base)
tovix_platform_sources(tovix-platform)
# The Credential Manager, the tokens and the security descriptors (advapi32), DPAPI (crypt32), the known folders and
# the shell's "runas" (shell32, ole32), the windows, raw input and cursor (user32).
target_link_libraries(tovix-platform PRIVATE advapi32 crypt32 shell32 ole32 user32)

# The capture's cases need an X server for Wine's X11 driver, and xdotool to move its pointer through XTEST: each
# runs under with_xvfb.sh, which makes a server of its own. The foreground window and the clip are the Wine
# desktop's, which every program of the Wine server shares, whatever its X server: one such case at a time.
set(tovix_x_cases Win32Capture.XTestMotionButtonsAndWheelReachTheRawInputWindow
  Win32Capture.AClipHoldsTheXPointerUntilItIsLifted
  Win32Capture.TheInputGoesBackToTheEarlierWindowWhenTheNewerRegistrationEnds)
tovix_tests(tovix-platform-tests DIRS ${PROJECT_SOURCE_DIR}/libs/tovix-platform/src LIBS tovix-platform
  tovix-base-testing REGISTERED_APART ${tovix_x_cases})
tovix_platform_sources(tovix-platform-tests)
if(TARGET tovix-platform-tests)
  # The tests of a Windows helper of the library's own (the command line) include it as the library does.
  target_include_directories(tovix-platform-tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
    ${PROJECT_SOURCE_DIR}/libs/tovix-platform/src)
  target_link_libraries(tovix-platform-tests PRIVATE advapi32 crypt32 shell32)
  find_program(XVFB Xvfb REQUIRED)
  find_program(XDOTOOL xdotool REQUIRED)
  foreach(case ${tovix_x_cases})
    add_test(NAME ${case}
      COMMAND sh ${PROJECT_SOURCE_DIR}/libs/tovix-platform/tests/with_xvfb.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
        $<TARGET_FILE:tovix-platform-tests> --gtest_filter=${case})
    set_tests_properties(${case} PROPERTIES TIMEOUT 60 LABELS threads RESOURCE_LOCK wine_desktop)
  endforeach()
endif()
