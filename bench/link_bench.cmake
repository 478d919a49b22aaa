kalvoro_add_bench(link_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_bench.cpp
  LIBS kalvoro_link kalvoro_platform_qt kalvoro_sim_qt Qt6::Core Qt6::Network)
kalvoro_add_bench(link_idle
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_idle.cpp
  LIBS kalvoro_link kalvoro_platform_qt Qt6::Core Qt6::Network)
