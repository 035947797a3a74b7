# Pure codecs: standard library only, linked by the engine and by their tests.
add_library(celloblip_codec STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cp1250.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datetime.cpp
)
target_include_directories(celloblip_codec PUBLIC ${CMAKE_CURRENT_LIST_DIR})
