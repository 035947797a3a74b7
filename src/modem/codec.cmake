# Pure codecs: standard library only, linked by the engine and by their tests.
add_library(celloblip_codec STATIC
  ${CMAKE_CURRENT_LIST_DIR}/charsets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp1250.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datetime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hex_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_pdu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_splitter.cpp
)
target_include_directories(celloblip_codec PUBLIC ${CMAKE_CURRENT_LIST_DIR})
