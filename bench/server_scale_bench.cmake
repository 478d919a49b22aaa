kalvoro_add_bench(server_scale
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_scale.cpp
  LIBS kalvoro_server kalvoro_platform_qt Qt6::Core Qt6::Network)
target_include_directories(server_scale PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform)
