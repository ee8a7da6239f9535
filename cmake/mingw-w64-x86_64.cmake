# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread and std::mutex), against
# the libraries scripts/setup-windows builds into TOVIX_WINDOWS_DEPS, and runs what it builds under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

set(TOVIX_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows/deps" CACHE PATH
    "The prefix of the Windows libraries (scripts/setup-windows assembles it)")
get_filename_component(TOVIX_WINDOWS_DEPS "${TOVIX_WINDOWS_DEPS}" ABSOLUTE)
set(TOVIX_WINE_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows/wine" CACHE PATH
    "The Wine prefix the Windows programs run in here")
get_filename_component(TOVIX_WINE_PREFIX "${TOVIX_WINE_PREFIX}" ABSOLUTE)
# try_compile projects read this file again: they get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVIX_WINDOWS_DEPS TOVIX_WINE_PREFIX)

# Libraries, headers and packages come from the prefix only: the host's /usr/include and /usr/lib are glibc's.
set(CMAKE_FIND_ROOT_PATH "${TOVIX_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH /)
set(ENV{PKG_CONFIG_LIBDIR} "${TOVIX_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Static archives first, so that no program needs a DLL of ours beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)

# The compiler's own runtime (libgcc, libstdc++, winpthread) is linked in: Windows would otherwise look for its DLLs
# along the search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${TOVIX_WINE_PREFIX}")
