# Installation of the program with its desktop entry, icons and service unit,
# and a Debian package of it built by CPack (cpack -G DEB in a configured
# build folder).
include(GNUInstallDirs)

set(CELLOBLIP_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS celloblip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CELLOBLIP_PACKAGING_DIR}/celloblip.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CELLOBLIP_PACKAGING_DIR}/celloblip.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The headless gateway as a system service (systemd looks in
# <prefix>/lib/systemd/system; the unit starts /usr/bin/celloblip).
install(FILES ${CELLOBLIP_PACKAGING_DIR}/celloblip.service
        DESTINATION lib/systemd/system)
# The manual page, the changelog and the copyright file, compressed as
# Debian wants them (gzip -9n: no name or time stamp in the file).
set(CELLOBLIP_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/celloblip)
set(CELLOBLIP_GZIPPED)
foreach(source celloblip.1 debian/changelog)
  get_filename_component(name ${source} NAME)
  set(gzipped ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${gzipped}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
                     COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip
                             ${CELLOBLIP_PACKAGING_DIR}/${source} ${gzipped}
                     DEPENDS ${CELLOBLIP_PACKAGING_DIR}/${source} VERBATIM)
  list(APPEND CELLOBLIP_GZIPPED ${gzipped})
endforeach()
add_custom_target(celloblip_package_docs ALL DEPENDS ${CELLOBLIP_GZIPPED})
install(FILES ${PROJECT_BINARY_DIR}/packaging/celloblip.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
              ${CELLOBLIP_PACKAGING_DIR}/debian/copyright
        DESTINATION ${CELLOBLIP_DOC_DIR})
# Renderings of the SVG for desktops that want bitmaps.
foreach(size 16 32 48 64 128 256)
  install(FILES ${CELLOBLIP_PACKAGING_DIR}/icons/celloblip-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME celloblip.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME celloblip)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "CelloBlip")
# Whoever builds a package for others puts their own name and address here
# (and in packaging/debian/changelog).
set(CELLOBLIP_PACKAGE_MAINTAINER "CelloBlip maintainers <maintainers@celloblip.example>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_PACKAGE_CONTACT "${CELLOBLIP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GSM gateway between phones on serial ports and web scripts")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "CelloBlip drives up to three GSM phones or modems on serial ports. It hangs up\n"
       "incoming calls and reports the caller to a web script, forwards every received\n"
       "SMS to a script and sends the SMS a script lists.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The service's user is made on install (useradd, from passwd); the unit is
# handled through deb-systemd-helper and deb-systemd-invoke
# (init-system-helpers, essential), stopped before a removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CELLOBLIP_PACKAGING_DIR}/debian/postinst
    ${CELLOBLIP_PACKAGING_DIR}/debian/prerm ${CELLOBLIP_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Qt 6 libraries (and the C++ runtime) from what the program links.
find_program(CELLOBLIP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CELLOBLIP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(CONCAT CPACK_DEBIAN_PACKAGE_DEPENDS
         "libqt6core6, libqt6gui6, libqt6widgets6, libqt6network6, libqt6serialport6, "
         "libsystemd0, libsqlite3-0")
endif()
set(CPACK_DEBIAN_PACKAGE_PREDEPENDS "passwd")
include(CPack)
