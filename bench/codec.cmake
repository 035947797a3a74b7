# Speed of the SMS codecs: decoding, encoding and splitting.
add_executable(bench_codec ${CMAKE_CURRENT_LIST_DIR}/bench_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_at_reader.cpp)
target_link_libraries(bench_codec PRIVATE celloblip_codec benchmark::benchmark_main)
# Optional: another SMS library's PDU decoder measured beside ours in the same
# run (Debian's libgammu-dev). Never required; without it the comparison is
# left out.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(GAMMU QUIET IMPORTED_TARGET gammu)
endif()
if(GAMMU_FOUND)
  target_link_libraries(bench_codec PRIVATE PkgConfig::GAMMU)
  target_compile_definitions(bench_codec PRIVATE CELLOBLIP_HAVE_GAMMU)
endif()
