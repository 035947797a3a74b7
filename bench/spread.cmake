# Device-0 SMS spread over three simulated devices with a slow network: the
# gateway core alone, waiting with the tests' helper.
if(TARGET celloblip_testsupport)
  add_executable(bench_spread ${CMAKE_CURRENT_LIST_DIR}/bench_spread.cpp)
  target_link_libraries(bench_spread PRIVATE celloblip_gateway modemsim celloblip_testsupport
                        Qt6::Core)
endif()
