# The libraries that need no Qt (the codecs, the state store and, on
# Windows, the Win32 layer) with their tests, alone: the build for a system
# without Qt here, the Windows cross-build (./test.sh --windows with
# cmake/mingw-w64.cmake).
add_subdirectory(src/codec)
add_subdirectory(src/store)
if(WIN32)
  add_subdirectory(src/win32)
endif()

enable_testing()
# GoogleTest from its sources (Debian's googletest package puts them in
# /usr/src/googletest), compiled for the target like the rest.
set(CELLOBLIP_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${CELLOBLIP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own code: built without our warning flags (it names its targets
# GTest::gtest and GTest::gtest_main as the installed package does).
foreach(target gtest gtest_main)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "-w")
endforeach()
include(GoogleTest)
# Listing a program's tests runs it (under wine when cross-building): done
# by ctest when asked, not after every link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
add_subdirectory(tests/codec)
add_subdirectory(tests/store)
if(WIN32)
  add_subdirectory(tests/win32)
endif()
