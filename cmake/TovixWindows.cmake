# What the Windows build (the `windows` preset, cmake/mingw-w64-x86_64.cmake) adds to the top-level project.
if(TOVIX_FUZZ)
  message(FATAL_ERROR "the fuzz build is clang's libFuzzer on Linux: use the fuzz preset")
endif()

# The Makefile's step for the fuzz targets finds nothing to build: they are clang's libFuzzer, on Linux.
add_custom_target(fuzzers)

# The programs target Windows 10 and 11 (Asio asks which version); <windows.h> keeps its min and max macros to
# itself, which would otherwise replace std::min and std::max.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)

# The prefix's include folder stands where /usr/include stands on Linux, for the header-only libraries taken from
# there one by one (Boost, CLI11, nlohmann/json).
include_directories(SYSTEM ${TOVIX_WINDOWS_DEPS}/include)

# The Wine prefix the tests run in is made by the build, so that no test's discovery waits the seconds wineboot
# takes.
add_custom_command(OUTPUT ${TOVIX_WINE_PREFIX}/.made
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd.exe /c exit 0
  COMMENT "Making the Wine prefix ${TOVIX_WINE_PREFIX}")
add_custom_target(wine-prefix ALL DEPENDS ${TOVIX_WINE_PREFIX}/.made)

# Portable cases that Wine 8 cannot prove, each for a lack of Wine's that Windows does not have: built into their
# test programs like every case, never registered with CTest here (a run under Wine would only show Wine's gap), and
# run on Linux as always. Each one's reason:
#  - StoreFile.RacingThreadsNeverTearTheFileNorFailAWrite: Wine refuses to rename a file over one that another handle
#    holds open, which Windows 10 and 11 allow through their POSIX rename semantics; the writers then wait for ever.
#  - AcceptLoop.AnyOtherFailureEndsItAndIsReported: Wine's AcceptEx waits on a socket that never listened, where
#    Windows fails it at once (WSAEINVAL).
#  - LoopbackPeer.OurOwnConnectionIsOwnedByOurUserFromAnIpv4OrADualStackSocket: Wine's TCP table names no owning
#    process (every row has process id 0), so no peer is known as our own user's there.
#  - The driver helper's cases that plant a link for its file operations to refuse (Inf.ALinkPlantedAtTheInfPath…,
#    Package.AFileOrLinkWhereThePackageFolder…, RecoveryState.SaveRefusesToFollowALink…,
#    RecoveryState.ANamedStateDirIsTakenOnlyInItsOwnPlainForm): Wine 8 makes no reparse point (CreateSymbolicLinkW
#    answers success and makes nothing, and a Unix link in the prefix shows as what it names), so no link can be
#    planted there; on Windows the helper opens each component without following reparse points.
#  - TrustStore.ConcurrentSavesNeverTearTheFileNorFail: the store file's race again (Wine's rename over an open file).
#  - The companion link's cases with phones on other hosts, which stand on loopback addresses of their own (127.0.0.2,
#    127.0.0.3): a UDP socket bound to one of them sends from 127.0.0.1 under Wine, where Windows keeps the bound
#    address, so every phone there is one host.
#  - ShellTransport.OnlyTheRightHostOriginLabelAndTokenReachAHandler: Wine builds that TCP table by looking through
#    every process's descriptors, 150 to 550 ms for each connection the shell accepts here, so the page that comes
#    back after its socket closed cannot land within the shell's 100 ms grace, and its window is gone.
set(TOVIX_WINE_UNPROVABLE
    StoreFile.RacingThreadsNeverTearTheFileNorFailAWrite
    AcceptLoop.AnyOtherFailureEndsItAndIsReported
    LoopbackPeer.OurOwnConnectionIsOwnedByOurUserFromAnIpv4OrADualStackSocket
    Inf.ALinkPlantedAtTheInfPathIsNotFollowed
    Package.AFileOrLinkWhereThePackageFolderGoesIsNotRemoved
    RecoveryState.SaveRefusesToFollowALinkAndReportsFolderFailures
    RecoveryState.ANamedStateDirIsTakenOnlyInItsOwnPlainForm
    TrustStore.ConcurrentSavesNeverTearTheFileNorFail
    DatagramHandlerPeerMoves.AHandshakeFromThePortThePhoneLeftNeverTakesTheLinkBack
    HandshakeDuringARun.StrangersHoldingTheCodeCostTheCalibratingPhoneNothing
    SocketLoop.TenThousandMalformedAndRandomDatagramsLeaveTheLinkAnswering
    SocketLoop.AFloodOfEveryKindFromOtherHostsLeavesThePeerItsAnswers
    SenderLimits.AGuesserOfAnyKindLosesOnlyItsOwnManualCodesWhileOthersPair
    SenderLimits.ManyGuessingHostsWithdrawTheManualCodesButNotTheTokens
    SenderLimits.AStrangerDrawsABurstOfAnswersThenAFewASecondAndThePeerIsNotLimited
    ShellTransport.OnlyTheRightHostOriginLabelAndTokenReachAHandler)

# tovix_windows_program(TARGET): a program shipped to Windows users. It links the limit on the DLL search
# (libs/tovix-base/program/windows/dll_search.cpp) and joins the folder a user runs (tovix_windows_folder).
function(tovix_windows_program target)
  target_link_libraries(${target} PRIVATE tovix-windows-program)
  find_program(TOVIX_NM x86_64-w64-mingw32-nm REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/pe-load-config ${TOVIX_NM} $<TARGET_FILE:${target}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TOVIX_WINDOWS_PROGRAMS ${target})
endfunction()

# tovix_windows_folder(): after every folder, the programs of tovix_windows_program in one folder, build/windows/Tovix
# (tovix.exe carries its UI inside it), and a zip of that folder beside it, made by every build.
function(tovix_windows_folder)
  get_property(programs GLOBAL PROPERTY TOVIX_WINDOWS_PROGRAMS)
  set(folder ${CMAKE_BINARY_DIR}/Tovix)
  set(zip ${CMAKE_BINARY_DIR}/Tovix-${PROJECT_VERSION}-windows-x64.zip)
  # The copies leave out the debugging information, most of what the build's programs hold.
  find_program(TOVIX_STRIP x86_64-w64-mingw32-strip REQUIRED)
  set(copies)
  foreach(program ${programs})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}> ${folder}/
                       COMMAND ${TOVIX_STRIP} --strip-debug ${folder}/$<TARGET_FILE_NAME:${program}>)
  endforeach()
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    ${copies}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip Tovix
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ${programs}
    COMMENT "The folder a Windows user runs, and its zip")
  add_custom_target(windows-folder ALL DEPENDS ${zip})
  set(TOVIX_WINDOWS_FOLDER ${folder} PARENT_SCOPE)
  set(TOVIX_WINDOWS_ZIP ${zip} PARENT_SCOPE)
  set(TOVIX_WINDOWS_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()
