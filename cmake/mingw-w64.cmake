# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, for std::thread and std::mutex). Used by ./test.sh --windows; the
# programs it makes run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CELLOBLIP_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${CELLOBLIP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CELLOBLIP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CELLOBLIP_MINGW_PREFIX}-windres)

# Headers and libraries from the target's own tree, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CELLOBLIP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and winpthread linked in: a test program is one .exe that
# runs without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(CELLOBLIP_WINE NAMES wine64 wine)
if(CELLOBLIP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CELLOBLIP_WINE})
endif()
