kalvoro_add_bench(engine_footprint
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_footprint.cpp
  LIBS kalvoro_server kalvoro_platform_qt Qt6::Core)
