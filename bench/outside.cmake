# What comes from outside against the real program: a huge list answer taken
# while rings come, the endpoint's memory under hostile clients.
if(TARGET celloblip_gateway_rig AND TARGET celloblip_http_fetch)
  add_executable(bench_outside ${CMAKE_CURRENT_LIST_DIR}/bench_outside.cpp)
  target_link_libraries(bench_outside PRIVATE celloblip_gateway_rig celloblip_http_fetch)
endif()
