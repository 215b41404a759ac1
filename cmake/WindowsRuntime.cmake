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
