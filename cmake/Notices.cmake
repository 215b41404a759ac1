# Text files for the Windows folder, written at configure time (and again
# whenever their source changes).

# SRC copied to DST with CRLF line ends.
function(wdg_text_for_windows src dst)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${src}")
  file(READ "${src}" _text)
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "\n" "\r\n" _text "${_text}")
  file(WRITE "${dst}" "${_text}")
endfunction()

# A Debian copyright file SRC copied to DST for a reader without
# /usr/share/common-licenses: each reference to a text there becomes
# licences\NAME.txt, NAME the file it resolves to (GPL is GPL-3). The
# names, without .txt, go into the variable named by CITED, for the caller
# to put those texts beside it.
function(wdg_notice_for_windows src dst cited)
  set(_dir /usr/share/common-licenses)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${src}")
  file(READ "${src}" _text)
  # A name ends before a sentence's full stop: "found in .../LGPL-3."
  string(REGEX MATCHALL "${_dir}/[A-Za-z0-9.+-]*[A-Za-z0-9+]" _references "${_text}")
  list(REMOVE_DUPLICATES _references)
  # Longest first, so that .../GPL is not replaced inside .../GPL-3.
  set(_ordered "")
  foreach(_length RANGE 80 1 -1)
    foreach(_reference ${_references})
      string(LENGTH "${_reference}" _l)
      if(_l EQUAL _length)
        list(APPEND _ordered "${_reference}")
      endif()
    endforeach()
  endforeach()
  set(_names "")
  foreach(_reference ${_ordered})
    get_filename_component(_real "${_reference}" REALPATH)
    get_filename_component(_name "${_real}" NAME)
    string(REPLACE "${_reference}" "licences\\${_name}.txt" _text "${_text}")
    list(APPEND _names "${_name}")
  endforeach()
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "\n" "\r\n" _text "${_text}")
  file(WRITE "${dst}" "${_text}")
  set(${cited} ${_names} PARENT_SCOPE)
endfunction()
