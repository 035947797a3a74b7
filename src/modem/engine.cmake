# The GSM engine: the modem component, its worker and the serial layer.
add_library(celloblip_modem STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_queue.h
  ${CMAKE_CURRENT_LIST_DIR}/datetime_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ini_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kept_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kept_send_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oxgsm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oxgsm.h
  ${CMAKE_CURRENT_LIST_DIR}/oxgsm_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oxgsm_reception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oxgsm_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oxgsm_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oxgsm_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oxgsm_thread.h
  ${CMAKE_CURRENT_LIST_DIR}/port_finder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_finder.h
  ${CMAKE_CURRENT_LIST_DIR}/recipients.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_parsers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_cipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unsolicited_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wake_signal.cpp
)
target_include_directories(celloblip_modem PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(celloblip_modem PUBLIC celloblip_codec Qt6::Core Qt6::SerialPort)
