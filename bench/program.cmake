# The whole program's start-up, memory and idle CPU, driven like the
# whole-program test: a harness that prints them, built with the tests.
if(TARGET celloblip_gateway_rig)
  add_executable(bench_program ${CMAKE_CURRENT_LIST_DIR}/bench_program.cpp)
  target_link_libraries(bench_program PRIVATE celloblip_gateway_rig)
endif()
