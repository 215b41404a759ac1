# Which program binds which card library, on each system, said once.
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
#
# The table below has a row per card library and per program. A card
# library's row goes onto its target as properties when the CMakeLists.txt
# that makes the target calls wdg_card_library; a program's row names its
# card by the name the card is offered as (wdg::card::<name>, an alias).
# app/ asks with wdg_card_binding, the card libraries with
# wdg_card_install_dir; a name that matches no row stops the configure, since
# a look-up that quietly found nothing would build or install the wrong thing.

set(WDG_CARD simulated CACHE STRING
  "Card library the build's program links: simulated, linuxwdg, or the path of a libQUBWDG.so")
set_property(CACHE WDG_CARD PROPERTY STRINGS simulated linuxwdg)
if(WDG_CARD STREQUAL "simulated" AND NOT WDG_CARDSIM)
  message(FATAL_ERROR "WDG_CARD=simulated needs WDG_CARDSIM=ON; name another card library with WDG_CARD")
endif()
# WDG_BUILD_CARD: the card the build's program binds, which card/'s
# wdg_card_link links. On Windows it is the import library of QUBWDG.dll.
set(WDG_CARD_PATH "")
if(WIN32)
  set(WDG_BUILD_CARD wdg::card::dll)
elseif(WDG_CARD STREQUAL "simulated" OR WDG_CARD STREQUAL "linuxwdg")
  set(WDG_BUILD_CARD wdg::card::${WDG_CARD})
else()
  set(WDG_CARD_PATH ${WDG_CARD})
  set(WDG_BUILD_CARD wdg::card::path)
endif()
# The simulated card's DLL for wdgkeeper-simulated.exe, without ".dll".
set(WDG_SIMULATED_DLL wdgsim)

define_property(TARGET PROPERTY WDG_CARD_KIND
  BRIEF_DOCS "What the --help of a program bound to this card library calls it: linuxwdg, simulated or other."
  FULL_DOCS "Set from cmake/CardBinding.cmake by wdg_card_library.")
define_property(TARGET PROPERTY WDG_CARD_RUNPATH
  BRIEF_DOCS "The run path by which the build's own program, in bin/, finds this card library."
  FULL_DOCS "Set from cmake/CardBinding.cmake by wdg_card_library; empty on Windows.")
define_property(TARGET PROPERTY WDG_CARD_INSTALL_DIR
  BRIEF_DOCS "The folder under the install prefix in which the installed programs find this card library."
  FULL_DOCS "Set from cmake/CardBinding.cmake by wdg_card_library. A card library built here is installed there; empty when no installed program binds it, and then it is not installed.")

# _wdg_card(NAME KIND RUNPATH INSTALL_DIR): the row of the card library
# offered as NAME, kept until its target takes it.
function(_wdg_card name kind runpath install_dir)
  set_property(GLOBAL APPEND PROPERTY WDG_CARD_NAMES ${name})
  set_property(GLOBAL PROPERTY _WDG_CARD_ROW_${name} "${kind}" "${runpath}" "${install_dir}")
endfunction()
# _wdg_program(PROGRAM CARD INSTALLED): the executable target PROGRAM binds
# the card library offered as CARD (none: this build has no PROGRAM). An
# installed program finds the card in the card's folder under the prefix,
# the others by the card's run path.
function(_wdg_program program card installed)
  set_property(GLOBAL APPEND PROPERTY WDG_PROGRAMS ${program})
  set_property(GLOBAL PROPERTY _WDG_PROGRAM_CARD_${program} "${card}")
  set_property(GLOBAL PROPERTY _WDG_PROGRAM_INSTALLED_${program} ${installed})
endfunction()

if(WIN32)
  set(_simulated "")
  if(WDG_CARDSIM)
    set(_simulated wdg::card::wdgsim)
  endif()
  #         offered as            kind       run path  folder under the prefix
  _wdg_card(wdg::card::dll        other      ""        "")
  _wdg_card(wdg::card::simulated  simulated  ""        "")
  _wdg_card(wdg::card::wdgsim     simulated  ""        .)
  #            program              card               installed
  _wdg_program(wdgkeeper            wdg::card::dll     ON)
  _wdg_program(wdgkeeper-simulated  "${_simulated}"    ON)
else()
  set(_simulated "")
  if(WDG_CARDSIM)
    set(_simulated wdg::card::simulated)
  endif()
  # The build's program finds the simulated card beside it in bin/, the
  # Linux watchdog's library in bin/linuxwdg/, a library named by path in
  # its own folder (not bin/, where the simulated card would come first).
  #         offered as            kind       run path            folder under the prefix
  _wdg_card(wdg::card::simulated  simulated  "\$ORIGIN"          ${WDG_LIBDIR}/simulated)
  _wdg_card(wdg::card::linuxwdg   linuxwdg   "\$ORIGIN/linuxwdg" ${WDG_LIBDIR}/linuxwdg)
  set(_installed wdg::card::linuxwdg)
  if(WDG_CARD_PATH)
    # Not ours to install: the installed wdgkeeper looks in the card
    # libraries' folder, then (the link path) where it was linked from.
    get_filename_component(_folder "${WDG_CARD_PATH}" DIRECTORY)
    _wdg_card(wdg::card::path     other      "${_folder}"        ${WDG_LIBDIR})
    set(_installed wdg::card::path)
  endif()
  #            program                      card               installed
  _wdg_program(wdgkeeper                    ${WDG_BUILD_CARD}  OFF)
  _wdg_program(wdgkeeper_command            ${_installed}      ON)
  _wdg_program(wdgkeeper-simulated_command  "${_simulated}"    ON)
endif()

# The card libraries and their targets, for a message.
function(_wdg_card_list out)
  get_property(_names GLOBAL PROPERTY WDG_CARD_NAMES)
  set(_list "")
  foreach(_name IN LISTS _names)
    if(TARGET ${_name})
      get_target_property(_target ${_name} ALIASED_TARGET)
      list(APPEND _list "${_name} (target ${_target})")
    else()
      list(APPEND _list "${_name} (no target yet)")
    endif()
  endforeach()
  list(JOIN _list ", " _list)
  set(${out} "${_list}" PARENT_SCOPE)
endfunction()

# wdg_card_library(TARGET NAME): TARGET, a card library this build makes,
# offered as NAME (an alias made here), takes NAME's row as its properties.
# Its folder under the prefix stays only where an installed program binds it.
function(wdg_card_library target name)
  get_property(_names GLOBAL PROPERTY WDG_CARD_NAMES)
  if(NOT name IN_LIST _names)
    _wdg_card_list(_have)
    message(FATAL_ERROR "wdg_card_library(${target} ${name}): cmake/CardBinding.cmake has no card library "
      "offered as ${name}; it has: ${_have}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "wdg_card_library(${target} ${name}): there is no target ${target}")
  endif()
  get_target_property(_aliased ${target} ALIASED_TARGET)
  if(_aliased)
    message(FATAL_ERROR "wdg_card_library(${target} ${name}): ${target} is an alias of ${_aliased}; name the target")
  endif()
  if(TARGET ${name})
    get_target_property(_taken ${name} ALIASED_TARGET)
    message(FATAL_ERROR "wdg_card_library(${target} ${name}): ${name} is taken already, by ${_taken}")
  endif()
  get_property(_row GLOBAL PROPERTY _WDG_CARD_ROW_${name})
  list(GET _row 0 _kind)
  list(GET _row 1 _runpath)
  list(GET _row 2 _dir)
  set(_bound OFF)
  get_property(_programs GLOBAL PROPERTY WDG_PROGRAMS)
  foreach(_program IN LISTS _programs)
    get_property(_card GLOBAL PROPERTY _WDG_PROGRAM_CARD_${_program})
    get_property(_installed GLOBAL PROPERTY _WDG_PROGRAM_INSTALLED_${_program})
    if(_installed AND _card STREQUAL name)
      set(_bound ON)
    endif()
  endforeach()
  if(NOT _bound)
    set(_dir "")
  endif()
  add_library(${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    WDG_CARD_KIND "${_kind}" WDG_CARD_RUNPATH "${_runpath}" WDG_CARD_INSTALL_DIR "${_dir}")
endfunction()

# _wdg_card_row(CALL NAME KIND RUNPATH INSTALL_DIR): the properties of the
# card library offered as NAME; CALL, the look-up, for the message.
function(_wdg_card_row call name kind runpath install_dir)
  get_property(_names GLOBAL PROPERTY WDG_CARD_NAMES)
  if(NOT name IN_LIST _names)
    _wdg_card_list(_have)
    message(FATAL_ERROR "${call}: cmake/CardBinding.cmake has no card library offered as ${name}; it has: ${_have}")
  endif()
  if(NOT TARGET ${name})
    _wdg_card_list(_have)
    message(FATAL_ERROR "${call}: no target is offered as ${name} yet (its CMakeLists.txt calls "
      "wdg_card_library, and is added before the programs'); the card libraries: ${_have}")
  endif()
  get_target_property(_target ${name} ALIASED_TARGET)
  foreach(_property kind runpath install_dir)
    string(TOUPPER ${_property} _upper)
    get_target_property(_value ${_target} WDG_CARD_${_upper})
    set(${${_property}} "${_value}" PARENT_SCOPE)
  endforeach()
endfunction()

# wdg_card_binding(PROGRAM CARD KIND RUNPATH): the card PROGRAM binds, by the
# name it is offered as (empty when this build has no PROGRAM), what its
# --help calls it, and the run path by which PROGRAM finds it.
function(wdg_card_binding program card kind runpath)
  get_property(_programs GLOBAL PROPERTY WDG_PROGRAMS)
  if(NOT program IN_LIST _programs)
    list(JOIN _programs ", " _have)
    message(FATAL_ERROR "wdg_card_binding(${program}): cmake/CardBinding.cmake has no program ${program}; "
      "it has: ${_have}")
  endif()
  get_property(_card GLOBAL PROPERTY _WDG_PROGRAM_CARD_${program})
  set(_kind "")
  set(_runpath "")
  if(_card)
    _wdg_card_row("wdg_card_binding(${program})" ${_card} _kind _runpath _dir)
    get_property(_installed GLOBAL PROPERTY _WDG_PROGRAM_INSTALLED_${program})
    if(_installed)
      set(_runpath "")
      if(_dir)
        set(_runpath "\$ORIGIN/../${_dir}")
      endif()
    endif()
  endif()
  set(${card} "${_card}" PARENT_SCOPE)
  set(${kind} "${_kind}" PARENT_SCOPE)
  set(${runpath} "${_runpath}" PARENT_SCOPE)
endfunction()

# wdg_card_install_dir(NAME FOLDER): where the card library offered as NAME
# is installed, under the prefix; empty when no installed program binds it.
function(wdg_card_install_dir name folder)
  _wdg_card_row("wdg_card_install_dir(${name})" ${name} _kind _runpath _dir)
  set(${folder} "${_dir}" PARENT_SCOPE)
endfunction()

# A card library named by path: a target of its own, to carry its row.
if(WDG_CARD_PATH)
  add_library(wdg_card_path INTERFACE)
  target_link_libraries(wdg_card_path INTERFACE ${WDG_CARD_PATH})
  wdg_card_library(wdg_card_path wdg::card::path)
endif()
