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
    TrustStore.ConcurrentSavesNeverTearTheFileNorFail
    DatagramHandlerPeerMoves.AHandshakeFromThePortThePhoneLeftNeverTakesTheLinkBack
    HandshakeDuringARun.StrangersHoldingTheCodeCostTheCalibratingPhoneNothing
    SocketLoop.TenThousandMalformedAndRandomDatagramsLeaveTheLinkAnswering
    SocketLoop.AFloodOfEveryKindFromOtherHostsLeavesThePeerItsAnswers
    SenderLimits.AGuesserOfAnyKindLosesOnlyItsOwnManualCodesWhileOthersPair
    SenderLimits.ManyGuessingHostsWithdrawTheManualCodesButNotTheTokens
    SenderLimits.AStrangerDrawsABurstOfAnswersThenAFewASecondAndThePeerIsNotLimited
    ShellTransport.OnlyTheRightHostOriginLabelAndTokenReachAHandler)
