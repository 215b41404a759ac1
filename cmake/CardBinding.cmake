# Which program binds which card library, on each system, said once. card/,
# app/ and the card libraries ask with wdg_card_binding and
# wdg_card_install_folder.
#
# The build's own program, target wdgkeeper, binds the card WDG_CARD names
# (on Windows, whichever QUBWDG.dll stands beside it). Installed on Linux,
# wdgkeeper binds the Linux watchdog device's library (or the card library
# named by path, from the folder it was linked from) and wdgkeeper-simulated
# the simulated card, each library in a folder of its own. Installed on
# Windows, wdgkeeper.exe is the build's program and wdgkeeper-simulated.exe
# imports the simulated card as wdgsim.dll: a name no card maker's DLL has,
# so that neither a QUBWDG.dll beside it nor one in the system folder can
# stand in for it.

set(WDG_CARD simulated CACHE STRING
  "Card library the build's program links: simulated, linuxwdg, or the path of a libQUBWDG.so")
set_property(CACHE WDG_CARD PROPERTY STRINGS simulated linuxwdg)
if(WDG_CARD STREQUAL "simulated" OR WDG_CARD STREQUAL "linuxwdg")
  set(WDG_CARD_PATH "")
  # Each card library of the project offers itself as wdg::card::<name>.
  set(WDG_BUILD_CARD wdg::card::${WDG_CARD})
else()
  set(WDG_CARD_PATH ${WDG_CARD})
  set(WDG_BUILD_CARD ${WDG_CARD_PATH})
endif()
if(WDG_CARD STREQUAL "simulated" AND NOT WDG_CARDSIM)
  message(FATAL_ERROR "WDG_CARD=simulated needs WDG_CARDSIM=ON; name another card library with WDG_CARD")
endif()
# The simulated card's DLL for wdgkeeper-simulated.exe, without ".dll".
set(WDG_SIMULATED_DLL wdgsim)

# One row: PROGRAM, the executable target; CARD, the card library's target
# (wdg_card_link: the build's choice, made in card/); KIND, what its --help
# names (linuxwdg, simulated, other); FOLDER, where it finds the card: for an
# installed program the library's folder under the prefix ("" when the
# library is not ours to install), for the build's own Linux program its
# RUNPATH.
macro(_wdg_binds program card kind folder)
  set(WDG_BINDING_${program}_CARD ${card})
  set(WDG_BINDING_${program}_KIND ${kind})
  set(WDG_BINDING_${program}_FOLDER "${folder}")
endmacro()
if(WIN32)
  set(WDG_INSTALLED_PROGRAMS wdgkeeper wdgkeeper-simulated)
  _wdg_binds(wdgkeeper wdg_card_link other "")
  if(WDG_CARDSIM)
    _wdg_binds(wdgkeeper-simulated wdg_simulated_card simulated .)
  endif()
else()
  set(WDG_INSTALLED_PROGRAMS wdgkeeper_command wdgkeeper-simulated_command)
  # The build's program: the simulated card beside it in bin/, the Linux
  # watchdog's library in bin/linuxwdg/, a library named by path in its own
  # folder (not bin/, where the simulated card would come first).
  if(WDG_CARD_PATH)
    get_filename_component(_folder "${WDG_CARD_PATH}" DIRECTORY)
    _wdg_binds(wdgkeeper wdg_card_link other "${_folder}")
    _wdg_binds(wdgkeeper_command wdg_card_link other ${WDG_LIBDIR})
  else()
    if(WDG_CARD STREQUAL "linuxwdg")
      _wdg_binds(wdgkeeper wdg_card_link linuxwdg "\$ORIGIN/linuxwdg")
    else()
      _wdg_binds(wdgkeeper wdg_card_link ${WDG_CARD} "\$ORIGIN")
    endif()
    _wdg_binds(wdgkeeper_command wdg::card::linuxwdg linuxwdg ${WDG_LIBDIR}/linuxwdg)
  endif()
  if(WDG_CARDSIM)
    _wdg_binds(wdgkeeper-simulated_command wdg::card::simulated simulated ${WDG_LIBDIR}/simulated)
  endif()
endif()

# wdg_card_binding(PROGRAM CARD KIND FOLDER): PROGRAM's row in the variables
# CARD, KIND and FOLDER; CARD is empty when this build has no PROGRAM.
function(wdg_card_binding program card kind folder)
  set(${card} "${WDG_BINDING_${program}_CARD}" PARENT_SCOPE)
  set(${kind} "${WDG_BINDING_${program}_KIND}" PARENT_SCOPE)
  set(${folder} "${WDG_BINDING_${program}_FOLDER}" PARENT_SCOPE)
endfunction()

# wdg_card_install_folder(CARD FOLDER): where the installed programs find the
# card library CARD, under the prefix; empty when none binds it, and then it
# is not installed.
function(wdg_card_install_folder card folder)
  set(_found "")
  foreach(_program IN LISTS WDG_INSTALLED_PROGRAMS)
    if("${WDG_BINDING_${_program}_CARD}" STREQUAL "${card}")
      set(_found "${WDG_BINDING_${_program}_FOLDER}")
    endif()
  endforeach()
  set(${folder} "${_found}" PARENT_SCOPE)
endfunction()
