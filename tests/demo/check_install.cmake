# Installs the build into a fresh prefix and checks that a desktop can find
# the program: the binary, the desktop entry naming it and its icon.
# Run as: cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(entry "${PREFIX}/share/applications/celloblip.desktop")
foreach(file bin/celloblip share/applications/celloblip.desktop
        share/icons/hicolor/scalable/apps/celloblip.svg
        share/icons/hicolor/48x48/apps/celloblip.png)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The entry must start the installed program and show the installed icon.
file(STRINGS "${entry}" lines)
foreach(expected "Exec=celloblip" "Icon=celloblip" "Name=CelloBlip" "Type=Application")
  if(NOT "${expected}" IN_LIST lines)
    message(FATAL_ERROR "${entry} lacks ${expected}")
  endif()
endforeach()
list(FILTER lines INCLUDE REGEX "^Categories=")
if(NOT lines MATCHES "Network;" OR NOT lines MATCHES "Telephony;")
  message(FATAL_ERROR "${entry}: categories ${lines}")
endif()
find_program(validate desktop-file-validate)
if(validate)
  execute_process(COMMAND "${validate}" "${entry}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate rejects ${entry}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
