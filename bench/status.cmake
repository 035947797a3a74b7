# The local endpoint of the real program: metrics and API latencies, and the
# memory of the endpoint off and on.
if(TARGET celloblip_gateway_rig)
  add_executable(bench_status ${CMAKE_CURRENT_LIST_DIR}/bench_status.cpp)
  target_link_libraries(bench_status PRIVATE celloblip_gateway_rig Qt6::Network)
endif()
