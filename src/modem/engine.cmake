add_library(celloblip_modem INTERFACE)
target_link_libraries(celloblip_modem INTERFACE celloblip_codec Qt6::Core Qt6::SerialPort)
