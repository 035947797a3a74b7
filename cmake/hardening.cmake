# Debian's hardening flags, as dpkg-buildflags gives them with every
# hardening feature on: the stack protector, FORTIFY, read-only relocations
# bound at start (RELRO, BIND_NOW) and a position-independent program (the
# compiler's default on Debian). The optimisation and debug flags stay the
# build type's. Sanitizer builds go without: FORTIFY's checked functions hide
# accesses from AddressSanitizer.
option(CELLOBLIP_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT CELLOBLIP_HARDENING OR NOT CELLOBLIP_SANITIZE STREQUAL "")
  return()
endif()
find_program(CELLOBLIP_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT CELLOBLIP_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: built without Debian's hardening flags")
  return()
endif()

function(celloblip_buildflags variable out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${CELLOBLIP_DPKG_BUILDFLAGS} --get ${variable}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

celloblip_buildflags(CXXFLAGS cxxflags)
celloblip_buildflags(CPPFLAGS cppflags)
celloblip_buildflags(LDFLAGS ldflags)
add_compile_options(${cxxflags})
# FORTIFY needs the optimiser: an unoptimised build would only be warned.
foreach(flag IN LISTS cppflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(${ldflags})
# The stack clash probes, which newer dpkg versions add too. (Control-flow
# protection is left out: Debian 12's C start files carry no CET marks, so
# no program linked here gets them.)
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection)
  string(MAKE_C_IDENTIFIER "CELLOBLIP_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
    list(APPEND cxxflags ${flag})
  endif()
endforeach()
message(STATUS "Debian's hardening flags: ${cxxflags} ${cppflags} ${ldflags}")
