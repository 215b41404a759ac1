# Every .sh file of the guests under shellcheck, as busybox's sh (each file
# says so), following the files each sources: cmake -DSHELLCHECK=... -P.
if(NOT SHELLCHECK)
  message(FATAL_ERROR "shellcheck not found: scripts/setup test installs it")
endif()
file(GLOB scripts ${CMAKE_CURRENT_LIST_DIR}/guest/*.sh)
if(NOT scripts)
  message(FATAL_ERROR "no .sh file in ${CMAKE_CURRENT_LIST_DIR}/guest")
endif()
execute_process(COMMAND ${SHELLCHECK} --external-sources --source-path=SCRIPTDIR ${scripts}
                WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/guest RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "shellcheck found faults in the guests' shell (status ${status})")
endif()
message(STATUS "shellcheck: the guests' shell is clean")
