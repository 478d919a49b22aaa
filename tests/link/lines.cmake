# Line mode: VDN text lines read through a hub engine on a simulated serial line.
kalvoro_add_test(link_lines_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LineModeTest.cpp
  LIBS kalvoro_link kalvoro_platform_sim)
