# The configures of fixture/: each case a look-up (ASK, NAME, OMIT as the
# fixture reads them), whether the configure succeeds, and a text its
# output must hold (compared with runs of white space made one space, as
# CMake wraps its messages).
set(WDG_CONFIGURE_CASES)
macro(_case name ask card_name omit result text)
  list(APPEND WDG_CONFIGURE_CASES ${name})
  set(WDG_CASE_${name}_ASK ${ask})
  set(WDG_CASE_${name}_NAME ${card_name})
  set(WDG_CASE_${name}_OMIT "${omit}")
  set(WDG_CASE_${name}_RESULT ${result})
  set(WDG_CASE_${name}_TEXT "${text}")
endmacro()

set(_cards "it has: wdg::card::simulated (target stand_in_simulated), wdg::card::linuxwdg (target stand_in_linuxwdg)")

# What the look-ups answer when they match.
_case(InstallDir install_dir wdg::card::linuxwdg "" succeeds
  "answer: lib/wdgkeeper/linuxwdg")
_case(BuildProgram binding wdgkeeper "" succeeds
  "answer: wdg::card::simulated simulated $ORIGIN")
_case(InstalledProgram binding wdgkeeper-simulated_command "" succeeds
  "answer: wdg::card::simulated simulated $ORIGIN/../lib/wdgkeeper/simulated")

# Look-ups that match nothing stop the configure, naming what was asked and what there is.
_case(InstallDirOfTarget install_dir stand_in_linuxwdg "" fails
  "wdg_card_install_dir(stand_in_linuxwdg): cmake/CardBinding.cmake has no card library offered as stand_in_linuxwdg; ${_cards}")
_case(InstallDirOfUnknown install_dir wdg::card::nonesuch "" fails
  "wdg_card_install_dir(wdg::card::nonesuch): cmake/CardBinding.cmake has no card library offered as wdg::card::nonesuch; ${_cards}")
_case(LibraryOfUnknown library wdg::card::nonesuch "" fails
  "wdg_card_library(stand_in_other wdg::card::nonesuch): cmake/CardBinding.cmake has no card library offered as wdg::card::nonesuch; ${_cards}")
_case(LibraryTakenTwice library wdg::card::simulated "" fails
  "wdg_card_library(stand_in_other wdg::card::simulated): wdg::card::simulated is taken already, by stand_in_simulated")
_case(UnknownProgram binding wdgkeeper_commnd "" fails
  "wdg_card_binding(wdgkeeper_commnd): cmake/CardBinding.cmake has no program wdgkeeper_commnd; it has: wdgkeeper, wdgkeeper_command, wdgkeeper-simulated_command")
_case(ProgramOfMissingCard binding wdgkeeper_command wdg::card::linuxwdg fails
  "wdg_card_binding(wdgkeeper_command): no target is offered as wdg::card::linuxwdg yet")
