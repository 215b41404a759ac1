# Packages made by CPack from the install rules: a Debian package on Linux
# (cpack -G DEB); on Windows a zip of the folder that runs as it is
# (cpack -G ZIP) and an installer of the same folder (cpack -G NSIS, with
# cmake/NSIS.template.in). Included last, so that its install steps run
# after all others.
set(WDG_MAINTAINER "wdgkeeper developers <wdgkeeper@example.org>" CACHE STRING
  "Name <address> of the packages' maintainer")

set(CPACK_PACKAGE_NAME wdgkeeper)
set(CPACK_PACKAGE_VENDOR "wdgkeeper developers")
set(CPACK_PACKAGE_CONTACT "${WDG_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a hardware watchdog card alive")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGE_FILE_NAME wdgkeeper-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The installer: our own template, found before CPack's own.
  list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY wdgkeeper)
  set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/windows/wdgkeeper.ico)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackOptions.cmake)
  # The simulated card's Start-menu entry, where there is its program.
  set(CPACK_WDG_SIMULATED ${WDG_CARDSIM})

  # Every binary in the folder stripped when stripping is asked for (cmake
  # --install --strip, cpack): install(TARGETS) strips only the project's
  # own, and the runtime's DLLs come with their debug information.
  if(CMAKE_STRIP)
    install(CODE "set(WDG_STRIP \"${CMAKE_STRIP}\")")
    install(CODE [[
      if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE _binaries "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll"
          "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.exe")
        foreach(_binary ${_binaries})
          execute_process(COMMAND "${WDG_STRIP}" --strip-unneeded "${_binary}" RESULT_VARIABLE _rc)
          if(NOT _rc EQUAL 0)
            message(FATAL_ERROR "Could not strip ${_binary}")
          endif()
        endforeach()
      endif()
    ]])
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WDG_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # adduser: the group is made in the postinst.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, adduser")
  set(CPACK_PACKAGE_DESCRIPTION "wdgkeeper opens the machine's watchdog device, starts it and pets it
every half timeout, and shows in one window how the card's operations
fare: the start-up, pets and temperature reads. Closing the window stops
the watchdog; if the program is killed, the watchdog resets the machine.
.
Starting wdgkeeper arms the machine's watchdog. The watchdog devices are
given to the group ${WDG_GROUP}, which has no members until the administrator
adds one (sudo adduser USER ${WDG_GROUP}); a member can start the machine's
watchdog. wdgkeeper-simulated runs the same program on a simulated card and
does not touch the machine's watchdog.")

  # The changelog and manual pages compressed as Debian keeps them.
  set(_packaging ${CMAKE_BINARY_DIR}/packaging)
  configure_file(${PROJECT_SOURCE_DIR}/app/linux/changelog.in ${_packaging}/changelog @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/app/linux/wdgkeeper.1.in ${_packaging}/wdgkeeper.1 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/app/linux/wdgkeeper-simulated.1 ${_packaging}/wdgkeeper-simulated.1 COPYONLY)
  foreach(_file changelog wdgkeeper.1 wdgkeeper-simulated.1)
    execute_process(COMMAND gzip -n -9 -f ${_packaging}/${_file} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Could not compress ${_file}")
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/app/linux/copyright ${_packaging}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${_packaging}/wdgkeeper.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The watchdog devices to the group WDG_GROUP: a udev rule where Debian's
  # packages keep theirs (udev reads /usr/lib/udev/rules.d, so a prefix
  # other than /usr leaves it inert), the group made by the postinst.
  configure_file(${PROJECT_SOURCE_DIR}/app/linux/60-wdgkeeper.rules.in ${_packaging}/60-wdgkeeper.rules @ONLY)
  install(FILES ${_packaging}/60-wdgkeeper.rules DESTINATION lib/udev/rules.d)
  foreach(_script postinst postrm)
    configure_file(${PROJECT_SOURCE_DIR}/app/linux/${_script}.in ${_packaging}/${_script} @ONLY)
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_packaging}/postinst ${_packaging}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(WDG_CARDSIM)
    install(FILES ${_packaging}/wdgkeeper-simulated.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

include(CPack)
