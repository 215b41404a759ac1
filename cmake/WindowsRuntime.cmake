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
# (libstdc++, libgcc: GPL-3 with the GCC Runtime Library Exception). Taken
# from the copyright files Debian ships with the packages they come from.
set(_licences
  "Qt.txt|/usr/share/doc/libqt6core6/copyright"
  "LGPL-3.txt|/usr/share/common-licenses/LGPL-3"
  "GPL-3.txt|/usr/share/common-licenses/GPL-3")
if(MINGW)
  list(APPEND _licences
    "MinGW-w64 runtime.txt|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
    "GCC runtime libraries.txt|/usr/share/doc/gcc-mingw-w64-base/copyright")
endif()
foreach(_entry ${_licences})
  string(REPLACE "|" ";" _entry "${_entry}")
  list(GET _entry 0 _name)
  list(GET _entry 1 _file)
  if(EXISTS "${_file}")
    install(FILES "${_file}" DESTINATION licences RENAME "${_name}")
  else()
    message(WARNING "${_file} is missing: the package will lack licences/${_name}")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/app/windows/licences.txt DESTINATION licences RENAME README.txt)
