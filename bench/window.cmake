# Script latencies through the main window: a harness that prints them. It
# uses the tests' loopback HTTP server, so it is built with the tests.
if(TARGET celloblip_testsupport)
  add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/bench_window.cpp)
  target_link_libraries(bench_window PRIVATE celloblip_app celloblip_testsupport modemsim)
endif()
