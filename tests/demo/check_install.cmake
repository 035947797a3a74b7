# Installs the build into a fresh prefix and checks that a desktop can find
# the program (the binary, the desktop entry naming it and its icon) and that
# systemd can run it as a service (the unit, in the Debian package too); the
# package passes lintian and its program Debian's hardening check (not in a
# sanitizer build, whose package nobody installs). In CI (CI=true) a missing
# lintian or hardening-check fails; elsewhere it skips.
# Run as: cmake -DBUILD_DIR=... -DPREFIX=... [-DSANITIZE=address|thread] -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(entry "${PREFIX}/share/applications/celloblip.desktop")
foreach(file bin/celloblip share/applications/celloblip.desktop lib/systemd/system/celloblip.service
        share/man/man1/celloblip.1.gz share/doc/celloblip/changelog.gz
        share/doc/celloblip/copyright share/icons/hicolor/scalable/apps/celloblip.svg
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

# The service runs the installed program headless, as its own user in the
# serial ports' group, and comes back after a failure.
file(STRINGS "${PREFIX}/lib/systemd/system/celloblip.service" unit)
foreach(expected "ExecStart=/usr/bin/celloblip --headless" "User=celloblip"
        "SupplementaryGroups=dialout" "Restart=on-failure" "StateDirectory=celloblip"
        "WantedBy=multi-user.target" "DevicePolicy=closed" "DeviceAllow=char-ttyUSB rw"
        "DeviceAllow=char-ttyACM rw" "DeviceAllow=char-ttyS rw"
        "SystemCallFilter=@system-service" "ProtectProc=invisible" "ProcSubset=pid"
        "MemoryDenyWriteExecute=yes" "RestartPreventExitStatus=1 2 5" "StartLimitBurst=10"
        "LimitNOFILE=4096")
  if(NOT "${expected}" IN_LIST unit)
    message(FATAL_ERROR "celloblip.service lacks ${expected}")
  endif()
endforeach()
find_program(analyze systemd-analyze)
if(analyze)
  # Only the unit's own syntax: the program is not at /usr/bin here.
  execute_process(COMMAND "${analyze}" verify "${PREFIX}/lib/systemd/system/celloblip.service"
                  ERROR_VARIABLE complaints RESULT_VARIABLE result)
  string(REGEX REPLACE "[^\n]*is not executable[^\n]*\n?" "" complaints "${complaints}")
  if(NOT complaints STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify: ${complaints}")
  endif()
  # The hardening as systemd rates it (0 best, 10 worst); older versions
  # cannot rate a unit file offline and are skipped.
  execute_process(COMMAND "${analyze}" security --offline=yes --no-pager
                          "${PREFIX}/lib/systemd/system/celloblip.service"
                  OUTPUT_VARIABLE rating ERROR_QUIET RESULT_VARIABLE result)
  if(result EQUAL 0 AND rating MATCHES "Overall exposure level for [^:]*: ([0-9]+)\\.([0-9])")
    math(EXPR tenths "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
    if(tenths GREATER 25)
      message(FATAL_ERROR "celloblip.service exposure ${CMAKE_MATCH_1}.${CMAKE_MATCH_2} > 2.5")
    endif()
  endif()
endif()

# The Debian package carries the unit and the script that makes its user.
find_program(dpkg_deb dpkg-deb)
if(dpkg_deb AND EXISTS "${BUILD_DIR}/CPackConfig.cmake")
  execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" --config "${BUILD_DIR}/CPackConfig.cmake"
                          -B "${PREFIX}/deb"
                  RESULT_VARIABLE result OUTPUT_QUIET)
  file(GLOB debs "${PREFIX}/deb/celloblip_*.deb")
  if(NOT result EQUAL 0 OR NOT debs)
    message(FATAL_ERROR "cpack made no package: ${result}")
  endif()
  execute_process(COMMAND "${dpkg_deb}" --contents ${debs} OUTPUT_VARIABLE contents)
  foreach(file ./usr/bin/celloblip ./usr/lib/systemd/system/celloblip.service)
    string(FIND "${contents}" " ${file}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the package lacks ${file}:\n${contents}")
    endif()
  endforeach()
  execute_process(COMMAND "${dpkg_deb}" --info ${debs} postinst OUTPUT_VARIABLE postinst)
  if(NOT postinst MATCHES "useradd --system" OR NOT postinst MATCHES "dialout")
    message(FATAL_ERROR "the package's postinst does not make the service user:\n${postinst}")
  endif()

  # The changelog's newest entry is this version.
  execute_process(COMMAND "${dpkg_deb}" --field ${debs} Version OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${dpkg_deb}" -x ${debs} "${PREFIX}/unpacked")
  execute_process(COMMAND gzip -dc "${PREFIX}/unpacked/usr/share/doc/celloblip/changelog.gz"
                  OUTPUT_VARIABLE changelog)
  if(NOT changelog MATCHES "^celloblip \\(${version}\\) ")
    message(FATAL_ERROR "the changelog's newest entry is not version ${version}:\n${changelog}")
  endif()

  function(package_tool name out)
    find_program(${out}_path ${name})
    if(NOT SANITIZE STREQUAL "")
      set(${out}_path "")
    elseif(NOT ${out}_path AND "$ENV{CI}" STREQUAL "true")
      message(FATAL_ERROR "${name} is missing (test.sh installs it)")
    elseif(NOT ${out}_path)
      message(STATUS "${name} is missing: its check skips")
    endif()
    set(${out} ${${out}_path} PARENT_SCOPE)
  endfunction()
  # No error and no warning; the informational tags are not asked for.
  package_tool(lintian lintian)
  if(lintian)
    execute_process(COMMAND "${lintian}" --fail-on error,warning --tag-display-limit 0 ${debs}
                    OUTPUT_VARIABLE tags ERROR_VARIABLE complaints RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "lintian: ${result}\n${tags}${complaints}")
    endif()
  endif()
  # Stack protector, FORTIFY, RELRO, BIND_NOW and PIE in the packaged program.
  # Not control-flow protection: Debian 12's C start files lack its marks,
  # so no program linked on it has them.
  package_tool(hardening-check hardening_check)
  if(hardening_check)
    execute_process(COMMAND "${hardening_check}" --nocfprotection
                            "${PREFIX}/unpacked/usr/bin/celloblip"
                    OUTPUT_VARIABLE report RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "hardening-check:\n${report}")
    endif()
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
