# The X helpers the end-to-end tests and the benchmark share; either may
# include this first.
if(NOT TARGET wdg_xwindows)
  find_package(X11 REQUIRED)
  add_library(wdg_xwindows STATIC ${CMAKE_CURRENT_LIST_DIR}/XWindows.h ${CMAKE_CURRENT_LIST_DIR}/XLib.h
    ${CMAKE_CURRENT_LIST_DIR}/XWindows.cpp)
  target_include_directories(wdg_xwindows PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(wdg_xwindows PUBLIC X11::X11)
endif()
