# cmake -DCASE=NAME -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P run.cmake:
# configures fixture/ as case NAME of cases.cmake says, and fails unless the
# configure's exit status and output are the case's.
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/cases.cmake)
if(NOT CASE IN_LIST WDG_CONFIGURE_CASES)
  message(FATAL_ERROR "no case ${CASE} in cases.cmake")
endif()
set(_build ${WORK_DIR}/${CASE})
file(REMOVE_RECURSE ${_build})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/fixture -B ${_build} -G ${GENERATOR}
    -DWDG_SOURCE_DIR=${SOURCE_DIR} -DASK=${WDG_CASE_${CASE}_ASK} -DNAME=${WDG_CASE_${CASE}_NAME}
    -DOMIT=${WDG_CASE_${CASE}_OMIT}
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
set(_output "${_out}${_err}")
string(REGEX REPLACE "[ \t\r\n]+" " " _flat "${_output}")
string(FIND "${_flat}" "${WDG_CASE_${CASE}_TEXT}" _at)

set(_result fails)
if(_status EQUAL 0)
  set(_result succeeds)
endif()
if(NOT _result STREQUAL WDG_CASE_${CASE}_RESULT OR _at EQUAL -1)
  message(FATAL_ERROR "${CASE}: the configure ${_result} (exit status ${_status}), expected: it "
    "${WDG_CASE_${CASE}_RESULT} and says \"${WDG_CASE_${CASE}_TEXT}\" "
    "(found: ${_at}). Its output:\n${_output}")
endif()
message(STATUS "${CASE}: ${_result} (exit status ${_status}) and says \"${WDG_CASE_${CASE}_TEXT}\"")
