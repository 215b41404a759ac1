# What wdgkeeper.exe needs beside it on Windows: Qt's DLLs, the platform and
# style plugins, and (MinGW) the compiler's runtime. Copied into the build's
# bin folder, so the build runs as it is, and installed into the package.
set(_qt_dlls $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
set(_runtime_dlls "")
if(MINGW)
  foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
      message(FATAL_ERROR "The compiler does not know where ${_dll} is")
    endif()
    get_filename_component(_path "${_path}" REALPATH)
    list(APPEND _runtime_dlls "${_path}")
  endforeach()
endif()
set(_platform_plugin $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>)
set(_style_plugin $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)

set(_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
add_custom_target(wdg_windows_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_bin}/platforms ${_bin}/styles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_qt_dlls} ${_runtime_dlls} ${_bin}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_platform_plugin} ${_bin}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_style_plugin} ${_bin}/styles
  VERBATIM)

install(FILES ${_qt_dlls} ${_runtime_dlls} DESTINATION .)
install(FILES ${_platform_plugin} DESTINATION platforms)
install(FILES ${_style_plugin} DESTINATION styles)

# The notices of what the folder ships besides the program: Qt (LGPL-3) and,
# from MinGW-w64, its runtime (winpthreads) and GCC's runtime libraries
# (libstdc++, libgcc: GPL-3 with the GCC Runtime Library Exception), taken
# from the copyright files Debian ships with the packages they come from, and
# the program's own terms. A Windows user has no /usr/share/common-licenses:
# each reference to a text there names instead the file of the folder that
# holds it, and that text goes into the folder. Line ends are CRLF, which
# every Notepad shows.
include(${CMAKE_CURRENT_LIST_DIR}/Notices.cmake)
set(_notices
  "Qt.txt|/usr/share/doc/libqt6core6/copyright"
  "wdgkeeper.txt|${PROJECT_SOURCE_DIR}/app/linux/copyright")
if(MINGW)
  list(APPEND _notices
    "MinGW-w64 runtime.txt|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
    "GCC runtime libraries.txt|/usr/share/doc/gcc-mingw-w64-base/copyright")
endif()
set(_licences_dir ${CMAKE_BINARY_DIR}/licences)
file(REMOVE_RECURSE ${_licences_dir})
# Qt's own terms, which licences/README.txt names, whatever the notices cite.
set(_licence_texts LGPL-3 GPL-3)
foreach(_entry ${_notices})
  string(REPLACE "|" ";" _entry "${_entry}")
  list(GET _entry 0 _name)
  list(GET _entry 1 _file)
  if(NOT EXISTS "${_file}")
    message(WARNING "${_file} is missing: the package will lack licences/${_name}")
    continue()
  endif()
  wdg_notice_for_windows("${_file}" "${_licences_dir}/${_name}" _cited)
  list(APPEND _licence_texts ${_cited})
endforeach()
list(REMOVE_DUPLICATES _licence_texts)
foreach(_text ${_licence_texts})
  if(EXISTS /usr/share/common-licenses/${_text})
    wdg_text_for_windows(/usr/share/common-licenses/${_text} "${_licences_dir}/${_text}.txt")
  else()
    message(WARNING "/usr/share/common-licenses/${_text} is missing: the package will lack licences/${_text}.txt")
  endif()
endforeach()

# Which Qt is shipped, and how it was built: a Qt built by
# scripts/build-qt-mingw says in its stamp which Debian source package it
# was built from; otherwise it is the version of the host tools, which the
# build needs to match.
set(_qt_prefix "${QT6_INSTALL_PREFIX}")
if(NOT _qt_prefix)
  get_filename_component(_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
endif()
set(WDG_QT_DEBIAN_VERSION "")
if(EXISTS "${_qt_prefix}/.wdgkeeper-complete")
  file(STRINGS "${_qt_prefix}/.wdgkeeper-complete" _stamp REGEX "^qt6-base ")
  string(REGEX REPLACE "^qt6-base " "" WDG_QT_DEBIAN_VERSION "${_stamp}")
else()
  execute_process(COMMAND dpkg-query -W -f=\${Version} qt6-base-dev-tools
    OUTPUT_VARIABLE WDG_QT_DEBIAN_VERSION RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    set(WDG_QT_DEBIAN_VERSION "")
  endif()
endif()
string(REGEX REPLACE "^[0-9]+:" "" WDG_QT_DEBIAN_VERSION "${WDG_QT_DEBIAN_VERSION}")
string(REGEX REPLACE "\\+.*" "" _upstream "${WDG_QT_DEBIAN_VERSION}")
if(NOT WDG_QT_DEBIAN_VERSION OR NOT _upstream STREQUAL Qt6_VERSION)
  message(WARNING "Qt ${Qt6_VERSION} for Windows is not known to come from Debian's qt6-base "
    "(found '${WDG_QT_DEBIAN_VERSION}'): licences/README.txt will say where its source is wrongly")
endif()
set(WDG_QT_VERSION ${Qt6_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/app/windows/licences.txt.in ${CMAKE_BINARY_DIR}/licences.README.txt @ONLY)
wdg_text_for_windows(${CMAKE_BINARY_DIR}/licences.README.txt "${_licences_dir}/README.txt")
wdg_text_for_windows(${PROJECT_SOURCE_DIR}/scripts/build-qt-mingw "${_licences_dir}/Qt build script.txt")
wdg_text_for_windows(${PROJECT_SOURCE_DIR}/cmake/mingw64.cmake "${_licences_dir}/Qt toolchain file.txt")
install(DIRECTORY ${_licences_dir}/ DESTINATION licences)
