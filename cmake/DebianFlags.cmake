# Debian's build flags (dpkg-buildflags, every hardening feature asked for):
# stack protector, _FORTIFY_SOURCE, format checks, full RELRO and bind-now,
# and PIE (the compiler's default on Debian) for every binary and library.
# The optimisation and debug levels it gives are left out: the build type
# owns those, so that a hardened build differs from a plain one only in its
# hardening. Included before any target is made.
find_program(WDG_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT WDG_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "WDG_DEBIAN_FLAGS needs dpkg-buildflags (Debian's dpkg-dev)")
endif()
if(WDG_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  # _FORTIFY_SOURCE needs optimisation, and the sanitizers bring their own checks.
  message(FATAL_ERROR "WDG_DEBIAN_FLAGS is for optimised builds without WDG_SANITIZE")
endif()
foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${WDG_DPKG_BUILDFLAGS} --get ${_kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${_kind} failed")
  endif()
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  list(FILTER _flags EXCLUDE REGEX "^-(O[0-9sgz]?|g[0-9]?)$")
  set(WDG_DEBIAN_${_kind} ${_flags})
endforeach()
add_compile_options(${WDG_DEBIAN_CPPFLAGS} ${WDG_DEBIAN_CXXFLAGS})
add_link_options(${WDG_DEBIAN_LDFLAGS})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
message(STATUS "Debian's flags: ${WDG_DEBIAN_CPPFLAGS} ${WDG_DEBIAN_CXXFLAGS}; linking: ${WDG_DEBIAN_LDFLAGS}")
