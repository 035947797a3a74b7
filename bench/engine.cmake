# Engine figures against the simulated modem: a harness that prints them. It
# waits with the tests' helper, so it is built with the tests.
if(TARGET celloblip_testsupport)
  add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/bench_engine.cpp)
  target_link_libraries(bench_engine PRIVATE celloblip_modem modemsim celloblip_testsupport Qt6::Core)
  add_dependencies(bench_engine modemsim_program)
  target_compile_definitions(bench_engine PRIVATE
    MODEMSIM_PROGRAM="$<TARGET_FILE:modemsim_program>")
endif()
