# The web script bridge: the value encoding and the list answer parsing.
add_executable(bench_web ${CMAKE_CURRENT_LIST_DIR}/bench_web.cpp)
target_link_libraries(bench_web PRIVATE celloblip_web benchmark::benchmark)
