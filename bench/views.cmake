# Speed of the operator's views of the settings and the call log: the
# settings file check, a filter over a full log and its CSV.
add_executable(bench_views ${CMAKE_CURRENT_LIST_DIR}/bench_views.cpp)
target_link_libraries(bench_views PRIVATE celloblip_gateway benchmark::benchmark_main)
