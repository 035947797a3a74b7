# Speed of the SMS codecs: decoding, encoding and splitting.
add_executable(bench_codec ${CMAKE_CURRENT_LIST_DIR}/bench_codec.cpp)
target_link_libraries(bench_codec PRIVATE celloblip_codec benchmark::benchmark_main)
