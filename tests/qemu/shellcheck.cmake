# Every .sh file of the guests under shellcheck, as busybox's sh (each file
# says so), following the files each sources: the QEMU test's (guest/) and
# bench/swap's (bench/guest/), which sources this test's console.sh.
# cmake -DSHELLCHECK=... -P.
if(NOT SHELLCHECK)
  message(FATAL_ERROR "shellcheck not found: scripts/setup test installs it")
endif()
get_filename_component(bench_guest ${CMAKE_CURRENT_LIST_DIR}/../../bench/guest ABSOLUTE)
set(scripts)
foreach(dir ${CMAKE_CURRENT_LIST_DIR}/guest ${bench_guest})
  file(GLOB found ${dir}/*.sh)
  if(NOT found)
    message(FATAL_ERROR "no .sh file in ${dir}")
  endif()
  list(APPEND scripts ${found})
endforeach()
execute_process(COMMAND ${SHELLCHECK} --external-sources --source-path=SCRIPTDIR ${scripts}
                WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/guest RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "shellcheck found faults in the guests' shell (status ${status})")
endif()
message(STATUS "shellcheck: the guests' shell is clean")
