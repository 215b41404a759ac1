# Read by cpack for each generator, after its -D settings: what follows from
# the version the package is made with (cpack -D CPACK_PACKAGE_VERSION=...).
if(CPACK_GENERATOR STREQUAL "NSIS")
  # The installer holds the folder's content itself, not a folder of it.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Its version information wants four numbers.
  string(REGEX MATCHALL "[0-9]+" _numbers "${CPACK_PACKAGE_VERSION}")
  list(APPEND _numbers 0 0 0 0)
  list(SUBLIST _numbers 0 4 _numbers)
  string(JOIN "." CPACK_WDG_VERSION4 ${_numbers})
endif()
