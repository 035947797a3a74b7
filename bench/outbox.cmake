# The outbox in its state store draining to a loopback script; it uses the
# tests' loopback HTTP server, so it is built with the tests.
if(TARGET celloblip_testsupport)
  add_executable(bench_outbox ${CMAKE_CURRENT_LIST_DIR}/bench_outbox.cpp
                 ${PROJECT_SOURCE_DIR}/tests/web/message_sink.cpp)
  target_include_directories(bench_outbox PRIVATE ${PROJECT_SOURCE_DIR}/tests/web)
  target_link_libraries(bench_outbox PRIVATE celloblip_gateway celloblip_testsupport)
endif()
